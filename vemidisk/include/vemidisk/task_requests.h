// The task manager's messages: the six request messages between it and the plugin core (a
// request that waits in the core's queue, and the core's answer of the same class), and the
// seven transfer-callback messages by which the back-ends' events reach the manager's thread.
//
// A request message names its task through a ring: its constructor links the message into
// the task's requests ring, the task's clean-up unlinks every member, and destroying the
// message unlinks it. So a message whose link is alone in the ring has lost its task (removed
// meanwhile), and GetTask answers null; the answer is then logged and dropped.
//
// Each class comes from a fixed-size pool of its own with its own lock, so the back-ends'
// threads may create callback messages; ids are drawn when the library loads, request
// messages first.
#pragma once

#include "server/service_protocol.h"
#include "strata/msg.h"
#include "vemidisk/disk_task.h"
#include "vemidisk/pooled.h"

namespace Stowa {

class CRequestTask : public CMsgBase {
public:
    // Links the message into the task's requests ring; a null task leaves it alone.
    explicit CRequestTask(tagTASK_DATA* task);
    CRequestTask(const CRequestTask&) = delete;
    CRequestTask& operator=(const CRequestTask&) = delete;
    ~CRequestTask() override;
    // The task, or null once it was removed.
    tagTASK_DATA* GetTask() const;

private:
    LIST_ENTRY m_link;
    tagTASK_DATA* m_pTask;  // valid only while the ring holds the task
};

class CTaskUpdateFolderMsg final : public CRequestTask, public CPooled<CTaskUpdateFolderMsg> {
public:
    CTaskUpdateFolderMsg(tagTASK_DATA* task, const CZvStringW& path, int code)
        : CRequestTask(task), m_path(path), m_code(code) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    CZvStringW m_path;
    int m_code;
};

class CTaskCreateFolderMsg final : public CRequestTask, public CPooled<CTaskCreateFolderMsg> {
public:
    CTaskCreateFolderMsg(tagTASK_DATA* task, const CZvStringW& path, int code)
        : CRequestTask(task), m_path(path), m_code(code) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    CZvStringW m_path;
    int m_code;
};

class CTaskPreDownloadMsg final : public CRequestTask, public CPooled<CTaskPreDownloadMsg> {
public:
    // A copy of the ticket (its host too) when data is given.
    CTaskPreDownloadMsg(tagTASK_DATA* task, const CZvStringW& path, int code, const tagPreDownloadData* data)
        : CRequestTask(task), m_path(path), m_code(code), m_hasData(data != nullptr)
    {
        if (data != nullptr) m_data = *data;
    }
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    CZvStringW m_path;
    int m_code;
    bool m_hasData;
    tagPreDownloadData m_data;
};

class CTaskPreResumeMsg final : public CRequestTask, public CPooled<CTaskPreResumeMsg> {
public:
    CTaskPreResumeMsg(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local, const unsigned char* sha1);
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    CZvStringW m_remote;
    CZvStringW m_local;
    unsigned char m_sha1[20] = {};
};

class CTaskPreUploadMsg final : public CRequestTask, public CPooled<CTaskPreUploadMsg> {
public:
    // The request: paths and hashes.
    CTaskPreUploadMsg(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local, const unsigned char* sha1,
                      const unsigned char* md5);
    // The answer: the remote path, the code and a copy of the slot (zeroed without one).
    CTaskPreUploadMsg(tagTASK_DATA* task, const CZvStringW& remote, const tagPreUploadData* data, int code);
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    CZvStringW m_remote;
    CZvStringW m_local;
    unsigned char m_sha1[20] = {};
    unsigned char m_md5[16] = {};
    int m_code = 0;
    bool m_hasData = false;
    tagPreUploadData m_data;
};

class CTaskReportProgressMsg final : public CRequestTask, public CPooled<CTaskReportProgressMsg> {
public:
    CTaskReportProgressMsg(tagTASK_DATA* task, int code, const CZvStringW& path, ULONGLONG done, ULONGLONG total)
        : CRequestTask(task), m_code(code), m_path(path), m_done(done), m_total(total) {}
    unsigned int GetId() override { return ID; }
    static const unsigned int ID;
    using CPooled::operator new;
    using CPooled::operator delete;
    int m_code;
    CZvStringW m_path;
    ULONGLONG m_done;
    ULONGLONG m_total;
};

// Transfer-callback messages; path is the task's remote path as the back-end recorded it.
template <class T>
class CTaskEventMsg : public CMsgBase, public CPooled<T> {
public:
    explicit CTaskEventMsg(const CZvStringW& path) : m_path(path) {}
    unsigned int GetId() override { return T::ID; }
    using CPooled<T>::operator new;
    using CPooled<T>::operator delete;
    CZvStringW m_path;
};

class CTaskDownloadCompleteMsg final : public CTaskEventMsg<CTaskDownloadCompleteMsg> {
public:
    CTaskDownloadCompleteMsg(const CZvStringW& path, int code) : CTaskEventMsg(path), m_code(code) {}
    static const unsigned int ID;
    int m_code;
};

class CTaskDownloadProgressMsg final : public CTaskEventMsg<CTaskDownloadProgressMsg> {
public:
    CTaskDownloadProgressMsg(const CZvStringW& path, ULONG perMille, ULONG speed)
        : CTaskEventMsg(path), m_perMille(perMille), m_speed(speed) {}
    static const unsigned int ID;
    ULONG m_perMille;
    ULONG m_speed;
};

class CTaskDownloadNameMsg final : public CTaskEventMsg<CTaskDownloadNameMsg> {
public:
    CTaskDownloadNameMsg(const CZvStringW& path, const CZvStringW& name) : CTaskEventMsg(path), m_name(name) {}
    static const unsigned int ID;
    CZvStringW m_name;
};

class CTaskDownloadSizeMsg final : public CTaskEventMsg<CTaskDownloadSizeMsg> {
public:
    CTaskDownloadSizeMsg(const CZvStringW& path, ULONGLONG size) : CTaskEventMsg(path), m_size(size) {}
    static const unsigned int ID;
    ULONGLONG m_size;
};

class CTaskUploadProgressMsg final : public CTaskEventMsg<CTaskUploadProgressMsg> {
public:
    CTaskUploadProgressMsg(const CZvStringW& path, ULONGLONG done, ULONGLONG total)
        : CTaskEventMsg(path), m_done(done), m_total(total) {}
    static const unsigned int ID;
    ULONGLONG m_done;
    ULONGLONG m_total;
};

class CTaskUploadCompleteMsg final : public CTaskEventMsg<CTaskUploadCompleteMsg> {
public:
    CTaskUploadCompleteMsg(const CZvStringW& path, const CZvStringW& text, int code)
        : CTaskEventMsg(path), m_text(text), m_code(code) {}
    static const unsigned int ID;
    CZvStringW m_text;
    int m_code;
};

class CTaskScanCompleteMsg final : public CTaskEventMsg<CTaskScanCompleteMsg> {
public:
    CTaskScanCompleteMsg(const CZvStringW& path, const CZvStringW& local, const CZvStringW& md5,
                         const CZvStringW& sha1, int success)
        : CTaskEventMsg(path), m_local(local), m_md5(md5), m_sha1(sha1), m_success(success) {}
    static const unsigned int ID;
    CZvStringW m_local;
    CZvStringW m_md5;
    CZvStringW m_sha1;
    int m_success;
};

}  // namespace Stowa
