// A proxy turns one operation into one request to the network-disk service and its answer
// into one callback. Operations return 1 when the request went out and exactly one callback
// follows, 5 while a command is pending, and any other value as their immediate result (3:
// the channel did not take it, 10: a bad argument or a request the format cannot carry).
#pragma once

#include <vector>

#include "server/file_system.h"
#include "server/http_channel.h"
#include "server/service_protocol.h"

namespace Stowa::IPC {
struct tagFileInfo;
}

namespace Stowa {

// One connection's request state.
class CServerProxy {
public:
    CServerProxy(IServerBase* owner, int index) : m_pOwner(owner), m_nIndex(index) {}
    virtual ~CServerProxy() = default;
    virtual int Init(ULONG uin);
    virtual int GetFileList(_DENTRY* folder);
    virtual int CreateFolder(_DENTRY* parent, const CZvStringW& path);
    virtual int CreateFileW(const CZvStringW& path);
    virtual int CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW& extra,
                          const FILETIME* time);
    virtual int DeleteFileW(_DENTRY* entry);
    virtual int RenameFile(_DENTRY* entry, const CZvStringW& name);

protected:
    ULONG m_uin = 0;
    IServerBase* m_pOwner;
    int m_nIndex;
};

class CHttpProxy : public CServerProxy, public CHttpChannelCallback {
public:
    CHttpProxy(IServerBase* owner, int index);

    int Init(ULONG uin) override;
    int GetFileList(_DENTRY* folder) override;
    int CreateFolder(_DENTRY* parent, const CZvStringW& path) override;
    int CopyFileW(_DENTRY* folder, _DENTRY* source, const CZvStringW& name, const CZvStringW& extra,
                  const FILETIME* time) override;
    int DeleteFileW(_DENTRY* entry) override;
    int RenameFile(_DENTRY* entry, const CZvStringW& name) override;

    int GetUserInfo();
    int ApplyDisk();
    int DataImport(int flag);
    int PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE* digest16, const BYTE* sha1);
    int ReportProgress(_DENTRY* entry);
    int ResumeFile(_DENTRY* entry);
    int PreDownloadFile(_DENTRY* entry);
    int MoveFileW(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const CZvStringW& extra,
                  const FILETIME* time);
    int UpdateTimestamp();

    int IsBusy() const { return m_nPending != -1; }
    // During the callback of an answer: the answer came to a resent request.
    bool IsAnswerResent() const { return m_channel.IsAnswerResent(); }
    // The channel, for a host that pumps its thread's queue itself.
    CHttpChannel& Channel() { return m_channel; }

    void OnResponse(const unsigned char* data, int length, int result) override;

private:
    int Send(CRequestWriter& w, WORD code);
    IFileSystem* Fs() { return m_pOwner->GetFileSystem(); }
    bool AdoptSequence(const unsigned char* data, int length, int result);

    void OnUserInfo(const BYTE* data, int length, int result);
    void OnFileList(const BYTE* data, int length, int result);
    void OnCreateFolder(const BYTE* data, int length, int result);
    void OnCopyFile(const BYTE* data, int length, int result);
    void OnDelete(WORD code, const BYTE* data, int length, int result);
    void OnRename(const BYTE* data, int length, int result);
    void OnMove(const BYTE* data, int length, int result);
    void OnPreUpload(const BYTE* data, int length, int result);
    void OnResume(const BYTE* data, int length, int result);
    void OnPreDownload(const BYTE* data, int length, int result);
    void OnUpdateTimestamp(const BYTE* data, int length, int result);

    ULONG m_uinOwn = 0;
    CHttpChannel m_channel;
    _DENTRY* m_pEntry = nullptr;
    _DENTRY* m_pSecond = nullptr;
    CZvStringW m_strPath;
    CZvStringW m_strName;
    FILETIME m_requestTime = {};
    ULONGLONG m_size = 0;
    int m_bApplyDisk = 0;
    std::vector<BYTE> m_request;  // sized to the request; unchanged until its answer
    ULONG m_sequence = 0;
    int m_nPending = -1;
};

}  // namespace Stowa
