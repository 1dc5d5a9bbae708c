// What the task manager asks of the plugin core and of the transfer manager: the two narrow
// seams it drives its tasks through. The plugin core and the transfer manager implement them;
// tests put scripted doubles behind them.
//
// Every call comes from the task manager's thread. Request operations return 1 when the
// request was sent and 5 when it was queued; in both cases exactly one answer follows later as
// a request message (task_requests.h) posted to the manager. Any other value is the request's
// final result and no answer follows.
#pragma once

#include "server/service_protocol.h"
#include "vemidisk/disk_task.h"

namespace Stowa {

class ITaskCore {
public:
    virtual int PreDownload(tagTASK_DATA* task, const CZvStringW& remote) = 0;
    virtual int PreUpload(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local,
                          const unsigned char* md5, const unsigned char* sha1) = 0;
    virtual int PreResume(tagTASK_DATA* task, const CZvStringW& remote, const CZvStringW& local,
                          const unsigned char* sha1) = 0;
    virtual int UpdateFolder(tagTASK_DATA* task, const CZvStringW& path, int cancel) = 0;
    virtual int CreateFolder(tagTASK_DATA* task, const CZvStringW& path, int local) = 0;
    virtual int ReportProgress(tagTASK_DATA* task, const CZvStringW& path, unsigned long long done,
                               unsigned long long total, int withAnswer) = 0;

    // Tells the user interface of a change of the task; an empty path means the task itself.
    virtual void OnDiskTask(tagTASK_DATA* task, int code, const CZvStringW& path) = 0;
    // Clears the uploading and downloading marks of a remote entry.
    virtual void ClearTaskFileState(const CZvStringW& path) = 0;
    // 1 for a remote file, writing each answer whose pointer is not null; 0 when there is none.
    virtual int GetRemoteFileId(const CZvStringW& path, unsigned char* key36, int* complete, unsigned char* sha20) = 0;
    virtual int IsRemoteFileExist(const CZvStringW& path, int* isFolder) = 0;
    // 1 with the size of a local file; 0 when it is missing or a folder.
    virtual int GetLocalFileSize(const CZvStringW& path, ULONGLONG* size) = 0;
    virtual void UpdateRemoteFileSha(const CZvStringW& path, const unsigned char* sha1, const unsigned char* md5) = 0;
    // Appends the task's remote entry and, for a folder, its tree to the task's children.
    virtual void BuildDownloadList(tagTASK_DATA* task) = 0;
    // Starts the one-level listing of a local folder: 1, and the listing arrives later as
    // CDiskTaskMgr::OnLocalFileListComplete; 5 when no listing can start now; else a failure.
    virtual int GetLocalFileList(const CZvStringW& path) = 0;

protected:
    ~ITaskCore() = default;
};

// The transfer back-ends, chosen by the task's type. Transfer and Scan return 1 with the
// back-end's id when started; every operation returns 3 when it has no back-end for the type.
class ITransferMgr {
public:
    virtual ~ITransferMgr() = default;
    virtual int Transfer(tagTASK_DATA& task, ULONG& id) = 0;
    virtual int Scan(tagTASK_DATA& task, ULONG& id) = 0;
    virtual int Stop(tagTASK_DATA& task) = 0;
    virtual int Pause(tagTASK_DATA& task) = 0;
};

}  // namespace Stowa
