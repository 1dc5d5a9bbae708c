// CDiskTaskMgr: the user's upload and download tasks. A table of task records in insertion
// order with a 256-bucket hash on the disk path, one ":task" record per task in the user's
// database, a limit on the tasks that run at once, and the state machine that carries each
// task through its server requests (asked of the plugin core, ITaskCore) and its transfer
// (handed to the transfer back-ends, ITransferMgr).
//
// Rules:
//  1. Construction binds the manager to the constructing thread; every operation, every
//     answer and event handler and the destruction run there, so tables, counters and task
//     fields need no lock.
//  2. The back-end callbacks (IUploadCallBack, IDownloadCallBack) may run on any thread: they
//     only post a pooled message to the manager, which handles it on its thread.
//  3. An answer or event whose task is gone (removed meanwhile) is logged and dropped.
//  4. A task's record is written when it is added and at destruction (all records again, in
//     list order), and deleted when the task ends; progress is not written while it runs.
//     Tasks loaded after a restart are paused (or failed), never started by themselves.
//  5. runningCount counts the tasks in state running; it changes only when a task enters or
//     leaves that state.
#pragma once

#include <functional>
#include <memory>

#include "data/task_data_mgr.h"
#include "pipewell/ipc_server.h"
#include "strata/msg.h"
#include "strata/singleton.h"
#include "vemidisk/disk_task.h"
#include "vemidisk/task_backends.h"
#include "vemidisk/transfer_callbacks.h"

namespace Stowa {

class CTaskPreDownloadMsg;
class CTaskPreUploadMsg;
class CTaskReportProgressMsg;
class CTaskUpdateFolderMsg;
class CTaskCreateFolderMsg;

class CDiskTaskMgr : public Singleton<CDiskTaskMgr>,
                     public IUploadCallBack,
                     public IDownloadCallBack,
                     public CMsgHandler,
                     public CMsgHelper {
public:
    static constexpr int kBuckets = 256;
    // The upload retries after a failed transfer; a file is tried at most once more than this.
    static constexpr ULONG kMaxUploadRetries = 3;

    // Makes the back-ends when Load runs; null when they cannot be had.
    using TransferFactory = std::function<std::unique_ptr<ITransferMgr>(CDiskTaskMgr&)>;

    // Needs CStowaDb open (for Load) and CConfigCenter for the limits.
    CDiskTaskMgr(ITaskCore& core, TransferFactory makeTransfers);
    CDiskTaskMgr(const CDiskTaskMgr&) = delete;
    CDiskTaskMgr& operator=(const CDiskTaskMgr&) = delete;
    // Stops the back-ends, rewrites the records of every task not complete (new row ids in
    // list order) and frees the tasks.
    ~CDiskTaskMgr() override;

    // Once after construction: takes the stored tasks (none started) and makes the back-ends.
    // 1, or 0 on a database or back-end failure.
    int Load();

    // type 5 download or 6 upload; info: size and attributes (bit 0 folder). 0 added, else
    // 11, 9, 17, 26, 19, 18, 4 or 3. out (may be null) receives the task.
    int AddTask(int type, const CZvStringW& remote, const CZvStringW& local, const IPC::tagFileInfo& info,
                IPC::tagDiskTask** out);
    // 0, 11, 8 or 3.
    int RemoveTask(const CZvStringW& path);
    // 0, 11 or 8.
    int Pause(const CZvStringW& path, IPC::tagDiskTask** out);
    // 0, 11, 8 or 3.
    int Resume(const CZvStringW& path, IPC::tagDiskTask** out);

    // The task of the path (exact, case-sensitive); null for none or the empty path.
    tagTASK_DATA* GetTask(const CZvStringW& path);
    tagTASK_DATA* GetTaskFirst();
    tagTASK_DATA* GetTaskLast();
    tagTASK_DATA* GetTaskNext(tagTASK_DATA* task);
    int GetTaskCount() const { return m_taskCount; }
    int GetRunningCount() const { return m_runningCount; }
    // 0 when a task holds path (or, for a non-empty second, a folder upload holds second):
    // the same path, a folder above it, or a path below it (compared upper-cased).
    int IsOperationAllowed(const CZvStringW& path, const CZvStringW& second);

    // Starts waiting tasks from the front of the list while the running limit allows.
    void RunNextTask();

    int OnMessage(CMsgBase* msg) override;

    // One local folder listing of the folder upload being listed; the manager owns the list
    // (the first record of a ring) from here on, also when it belongs to no task any more.
    void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                 int code);
    // Where a child of a folder task goes: the upload path on the disk, or the download path
    // in the local target folder. The download path is refused (0) when the child's remote
    // path is not below the task's or one of its names could leave the target folder.
    static void GetUploadPath(const tagTASK_DATA& task, const DiskUtil::tagFileTask& child, CZvStringW& out);
    static int GetDownloadPath(const tagTASK_DATA& task, const DiskUtil::tagFileTask& child, CZvStringW& out);

    // IUploadCallBack, IDownloadCallBack: post to the manager's thread.
    void OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code) override;
    void OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total) override;
    void OnScanComplete(const CZvStringW& path, const CZvStringW& localPath, const CZvStringW& md5,
                        const CZvStringW& sha1, int success) override;
    void OnDownloadComplete(const CZvStringW& path, int code) override;
    void OnDownloadSize(const CZvStringW& path, ULONGLONG size) override;
    void OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed) override;
    void OnDownloadFileName(const CZvStringW& path, const CZvStringW& name) override;

    // The bucket of a path: an FNV-style product over its UTF-16LE bytes with 'a'..'z' folded.
    static unsigned int Bucket(const CZvStringW& path);
    // Exactly 2n hex digits (trimmed, any case) into n bytes, high nibble first; 1, or 0.
    static int StringToByte(const CZvStringW& text, unsigned char* bytes, int n);
    // path equals base, or continues with "\" right after it.
    static bool IsAtOrBelow(const CZvStringW& path, const CZvStringW& base);

    using Singleton<CDiskTaskMgr>::GetSingleton;
    using Singleton<CDiskTaskMgr>::GetSingletonPtr;

private:
    void RunNextTask(tagTASK_DATA* task);
    void StartWaitingTasks();
    void RunUpload(tagTASK_DATA* task);
    void RunDownload(tagTASK_DATA* task);
    // Ends a started task with code: failed, its record kept for a resume.
    void OnTransferError(tagTASK_DATA* task, int code);
    void CompleteTask(tagTASK_DATA* task);
    // Leaves the running state (running count) for newState.
    void LeaveRunning(tagTASK_DATA* task, BYTE newState);
    // Adds the task's record (new row id); 1, or 0.
    int SaveTask(tagTASK_DATA* task, bool flush);
    // Deletes the record and frees the task; 1, or 0 when the delete failed (the task stays).
    int DeleteTask(tagTASK_DATA* task);
    // Stops what the task has outstanding towards the back-ends and the core.
    void StopTransfers(tagTASK_DATA* task);
    static bool HasRequestOutstanding(tagTASK_DATA* task);
    void ClearFileStates(tagTASK_DATA* task);
    void Notify(tagTASK_DATA* task, int code);
    // The limits checked before a file upload starts; 0 when allowed, else 18 or 16.
    int UploadLimit(const tagTASK_DATA* task);
    // The space and file-count limits for one more file of that size: 0, 18 or 16, logged.
    int FileLimit(ULONGLONG size);
    // Pausing: the answer arrived, the pause completes (1); paused: nothing more (1); else 0.
    int StopIfPaused(tagTASK_DATA* task);
    // The task of a back-end event: by the task's path, or the folder task whose current
    // child has the path.
    tagTASK_DATA* EventTask(const CZvStringW& path);

    // Folder tasks (folder_transfer.cpp).
    // Starts the listing of the first running folder upload that waits for it, while no other
    // is listed.
    void GetNextFolderList();
    void StartFolderListing(tagTASK_DATA* task);
    // The listing of the task's own local folder, once its remote folder is known.
    void ListFolderRoot(tagTASK_DATA* task);
    // All listings arrived: the limits of the whole tree decide, then the walk starts.
    void FinishFolderListing(tagTASK_DATA* task);
    // Frees the children and counters of a folder task whose listing did not finish (and the
    // listing slot), so that it lists again from the start.
    void ResetFolderListing(tagTASK_DATA* task);
    void FolderUpload(tagTASK_DATA* task);
    void FolderDownload(tagTASK_DATA* task);
    // A download whose ticket is held starts its transfer; otherwise the ticket of remotePath
    // is asked for (the caller marks that stage first).
    void ContinueDownload(tagTASK_DATA* task, bool ticketHeld, const CZvStringW& remotePath);
    // The upload of the interrupted current child goes on; true when the walk moves on.
    bool ContinueChildUpload(tagTASK_DATA* task, DiskUtil::tagFileTask* child);
    // The head of the children (the current child) is done with.
    static void DropCurrentChild(tagTASK_DATA* task);
    void FailAndDelete(tagTASK_DATA* task, int code);

    // Answers and events (the task's transfer steps).
    void OnPreDownloadComplete(tagTASK_DATA* task, const CZvStringW& path, const tagPreDownloadData* data, int code);
    void OnPreUploadComplete(tagTASK_DATA* task, const CZvStringW& path, const tagPreUploadData* data, int code);
    void OnReportProgressComplete(tagTASK_DATA* task, int code);
    void OnUpdateComplete(tagTASK_DATA* task, const CZvStringW& path, int code);
    void OnCreateFolderComplete(tagTASK_DATA* task, const CZvStringW& path, int code);
    void _OnScanComplete(const CZvStringW& path, const CZvStringW& local, const CZvStringW& md5,
                         const CZvStringW& sha1, int success);
    void _OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total);
    void _OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code);
    void _OnDownloadComplete(const CZvStringW& path, int code);
    void _OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed);
    void _OnDownloadFileName(const CZvStringW& path, const CZvStringW& name);
    void _OnDownloadSize(const CZvStringW& path, ULONGLONG size);

    ITaskCore& m_core;
    TransferFactory m_makeTransfers;
    std::unique_ptr<ITransferMgr> m_transfers;
    std::unique_ptr<CTaskDataMgr> m_store;
    int m_taskCount = 0;
    int m_runningCount = 0;
    _LIST_ENTRY m_taskList;
    _LIST_ENTRY m_buckets[kBuckets];
    tagTASK_DATA* m_listingTask = nullptr;
    // The first failure among the listings of m_listingTask (0 none): the task fails with it
    // once every listing it started has come back.
    int m_listingFailure = 0;
    // The folder of a folder upload that the disk named taken although the cache did not know
    // it, and whose parent was listed again for it; a second refusal fails the task.
    CZvStringW m_refreshedFolder;
};

}  // namespace Stowa
