// The requests of the disk's user interface, as messages that the IPC server posts to the
// core's handler. Each class draws its id once when the library loads, in the order below.
// The server turns auto-delete off before posting: the receiver deletes each message.
#pragma once

#include "strata/msg.h"
#include "tessel/zvstring.h"

namespace Stowa {

// The second base of every request: the cookie that the answer carries back.
class CIPCRequest {
public:
    explicit CIPCRequest(int cookie) : m_nCookie(cookie) {}
    virtual int GetCookie() { return m_nCookie; }
    virtual ~CIPCRequest() = default;

protected:
    int m_nCookie;
};

class CUserInfoMsg : public CMsgBase, public CIPCRequest {
public:
    explicit CUserInfoMsg(int cookie) : CIPCRequest(cookie) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
};

class CApplyDiskMsg : public CMsgBase, public CIPCRequest {
public:
    explicit CApplyDiskMsg(int cookie) : CIPCRequest(cookie) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
};

class CDataImportMsg : public CMsgBase, public CIPCRequest {
public:
    CDataImportMsg(int cookie, int result) : CIPCRequest(cookie), m_nResult(result) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    int GetResult() const { return m_nResult; }

private:
    int m_nResult;
};

class CSignatureMsg : public CMsgBase, public CIPCRequest {
public:
    CSignatureMsg(int cookie, const CZvStringW& signature) : CIPCRequest(cookie), m_strSignature(signature) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    const CZvStringW& GetSignature() const { return m_strSignature; }

private:
    CZvStringW m_strSignature;
};

class COpenFolderMsg : public CMsgBase, public CIPCRequest {
public:
    COpenFolderMsg(int cookie, const CZvStringW& path, int update, int refresh)
        : CIPCRequest(cookie), m_strPath(path), m_nUpdate(update), m_nRefresh(refresh)
    {
    }
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    const CZvStringW& GetPath() const { return m_strPath; }
    int IsUpdate() const { return m_nUpdate; }
    int IsRefresh() const { return m_nRefresh; }

private:
    CZvStringW m_strPath;
    int m_nUpdate;
    int m_nRefresh;
};

// What a copy and a move carry.
class CTransferFileRequest : public CIPCRequest {
public:
    CTransferFileRequest(int cookie, const CZvStringW& src, const CZvStringW& dst, int undo, int overwrite)
        : CIPCRequest(cookie), m_strSrc(src), m_strDst(dst), m_nUndo(undo), m_nOverWrite(overwrite)
    {
    }
    const CZvStringW& GetSrc() const { return m_strSrc; }
    const CZvStringW& GetDst() const { return m_strDst; }
    int IsUndo() const { return m_nUndo; }
    int IsOverWrite() const { return m_nOverWrite; }

private:
    CZvStringW m_strSrc;
    CZvStringW m_strDst;
    int m_nUndo;
    int m_nOverWrite;
};

class CCopyFileMsg : public CMsgBase, public CTransferFileRequest {
public:
    using CTransferFileRequest::CTransferFileRequest;
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
};

class CMoveFileMsg : public CMsgBase, public CTransferFileRequest {
public:
    using CTransferFileRequest::CTransferFileRequest;
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
};

class CDeleteFileMsg : public CMsgBase, public CIPCRequest {
public:
    CDeleteFileMsg(int cookie, const CZvStringW& path) : CIPCRequest(cookie), m_strPath(path) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    const CZvStringW& GetPath() const { return m_strPath; }

private:
    CZvStringW m_strPath;
};

class CCreateFileMsg : public CMsgBase, public CIPCRequest {
public:
    CCreateFileMsg(int cookie, const CZvStringW& path, int folder)
        : CIPCRequest(cookie), m_strPath(path), m_nFolder(folder)
    {
    }
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    const CZvStringW& GetPath() const { return m_strPath; }
    int IsFolder() const { return m_nFolder; }

private:
    CZvStringW m_strPath;
    int m_nFolder;
};

class CRenameFileMsg : public CMsgBase, public CIPCRequest {
public:
    CRenameFileMsg(int cookie, const CZvStringW& path, const CZvStringW& newName)
        : CIPCRequest(cookie), m_strPath(path), m_strNewName(newName)
    {
    }
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    const CZvStringW& GetPath() const { return m_strPath; }
    const CZvStringW& GetNewName() const { return m_strNewName; }

private:
    CZvStringW m_strPath;
    CZvStringW m_strNewName;
};

// Task actions: 1 list, 2 remove, 3 pause, 4 resume, 5 add download, 6 add upload; the server
// passes any other number on, for the core to refuse.
class CDiskTaskMsg : public CMsgBase, public CIPCRequest {
public:
    CDiskTaskMsg(int cookie, int action, const CZvStringW& path, const CZvStringW& localPath)
        : CIPCRequest(cookie), m_nAction(action), m_strPath(path), m_strLocalPath(localPath)
    {
    }
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    int GetAction() const { return m_nAction; }
    const CZvStringW& GetPath() const { return m_strPath; }
    const CZvStringW& GetLocalPath() const { return m_strLocalPath; }

private:
    int m_nAction;
    CZvStringW m_strPath;
    CZvStringW m_strLocalPath;
};

}  // namespace Stowa
