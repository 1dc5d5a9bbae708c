// CVemiDisk: the network-disk core of one user. It owns the user's database, the
// configuration centre, the IPC server towards the disk's user interface and the two file
// systems; every request of the user interface arrives as a message on the host's thread and
// is answered there with the request's cookie.
//
// One server request at a time. A request that the service answers later (result 1) holds
// the busy slot until its completion callback; the slot records which kind of request holds
// it, so that a completion only frees the slot of its own request (an apply-disk that fails
// reports twice, and an undone copy may still report). While the slot is held:
//   1. copy, move and open-folder requests do not wait: an open is handled at once, an undo
//      of the running copy or move cancels it and frees the slot, any other copy or move is
//      answered 5 (busy) at once, and an undo with nothing of its kind running is answered 3;
//   2. every other request waits in a first-in, first-out queue without an answer, and is
//      answered when its turn comes;
//   3. when the slot is freed, queued requests are taken in order until one holds the slot
//      again or the queue is empty.
// Destruction frees the queued requests without answering them.
//
// Threads: construction, Mount, every message and timer, and destruction run on the host's
// thread, which dispatches thread message kStowaMessage to this object's DispatchMessageW
// and runs the framework's timers (ZvTimer initialised on it).
//
// Tasks: Mount creates the task manager over the core's task requests (task_request_ops.h),
// whose server requests share the busy slot and the queue; the user interface's task actions
// go to the manager, and a disk operation that a task holds is refused with 20.
#pragma once

#include <deque>
#include <memory>

#include "pipewell/ipc_msg.h"
#include "pipewell/ipc_server.h"
#include "strata/msg.h"
#include "strata/singleton.h"
#include "tessel/zvtimer.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/file_sys_callback.h"
#include "vemidisk/task_request_ops.h"

namespace Stowa {

class CLocalFileSystem;
class CRemoteFileSystem;

class CVemiDisk : public Singleton<CVemiDisk>,
                  public IFileSysCallback,
                  public ITaskRequestHost,
                  public CMsgHelper,
                  public CMsgHandler {
public:
    // Timer 110 cleans the deleted folders out of the entry store; timer 120 sends the user
    // interface the signature notification. Each period counts from the end of the last run.
    static constexpr UINT_PTR kCleanTimer = 110;
    static constexpr UINT_PTR kSignatureTimer = 120;
    static constexpr UINT kCleanPeriodMs = 10000;
    static constexpr UINT kSignaturePeriodMs = 30000;

    CVemiDisk();
    CVemiDisk(const CVemiDisk&) = delete;
    CVemiDisk& operator=(const CVemiDisk&) = delete;
    ~CVemiDisk() override;

    // 1 when mounted: the user's database, the configuration, the IPC server listening under
    // ipcName, both file systems and the two timers. 0 with a log line when the database or
    // the IPC server cannot be had; what was created stays until destruction.
    int Mount(const CZvStringW& ipcName, ULONG uin);

    // Always 1; the message is deleted or kept in the queue.
    int OnMessage(CMsgBase* msg) override;
    LRESULT OnTimer(UINT_PTR id);
    // Takes queued requests while the busy slot is free (see above).
    void TryNextRequest() override;

    // The entry of a disk path with its children loaded when it is a folder; null when there
    // is none. CloseFolder gives back what OpenFolder took.
    _DENTRY* OpenFolder(const CZvStringW& path, int update, int refresh);
    void CloseFolder(_DENTRY* entry);

    // True while a server request of the core is outstanding; the number of waiting requests.
    bool IsBusy() const { return m_busy != Request::kNone; }
    std::size_t QueuedCount() const { return m_queue.size(); }

    static CVemiDisk* GetSingletonPtr() { return GetSingleton(); }

    // IFileSysCallback -------------------------------------------------------------------------
    void OnUpdateComplete(IFileSystem* fs, const CZvStringW& path, int code) override;
    void OnConfigComplete(int code) override;
    void OnApplyDiskComplete(int code) override;
    void OnFileAdded(IFileSystem*, _DENTRY*, int) override {}
    void OnFileDeleted(IFileSystem*, _DENTRY*) override {}
    void OnFileChanged(IFileSystem*, _DENTRY*) override {}
    void OnFileRenamed(IFileSystem* fs, const CZvStringW& path, const CZvStringW& name, const FILETIME* time,
                       int code) override;
    void OnFileComment(IFileSystem* fs, const CZvStringW& path, const CZvStringW& text, const FILETIME* time,
                       int code) override;
    void OnFolderChanged(IFileSystem* fs, _DENTRY* folder) override;
    void OnFileNotifyBegin() override;
    void OnFileNotify(_FILE_NOTIFY* notify, _DENTRY* entry) override;
    void OnFileNotifyEnd() override;
    void OnCreateFileComplete(IFileSystem* fs, _DENTRY* parent, const CZvStringW& path, _DENTRY* entry,
                              int code) override;
    void OnDeleteFileComplete(IFileSystem* fs, const CZvStringW& path, int code) override;
    void OnCopyComplete(IFileSystem* fs, const CZvStringW& source, const CZvStringW& destination, int undo,
                        int code) override;
    void OnMoveComplete(IFileSystem* fs, const CZvStringW& source, const CZvStringW& destination, int undo,
                        int code) override;
    void OnDataImportComplete(int code) override;
    void OnPreUploadComplete(const CZvStringW& path, void* data, int code) override;
    void OnPreDownloadComplete(const CZvStringW& path, _DENTRY* entry, void* data, int code) override;
    void OnReportProgressComplete(int code) override;
    void OnServerIdle(IFileSystem* fs) override;
    // A local folder listing of a folder upload: to the task manager, which owns it then.
    void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                 int code) override;

    // ITaskRequestHost -------------------------------------------------------------------------
    int IsCoreBusy() override { return IsBusy() ? 1 : 0; }
    void SetCoreBusy(int busy) override;
    void QueueRequest(CRequestTask* msg) override { m_queue.push_back(msg); }
    void WaitForServer(CRequestTask* msg) override;
    int CreateLocalFolder(const CZvStringW& path) override;
    int GetLocalFileInfo(const CZvStringW& path, IPC::tagFileInfo& info) override;
    int GetLocalFileSize(const CZvStringW& path, ULONGLONG* size) override;
    int GetLocalFileList(const CZvStringW& path) override;
    void SendDiskTask(int action, const CZvStringW& path, int code, tagTASK_DATA* task) override;
    void SendUserInfo() override { AnswerUserInfo(-1, 1, 200); }

private:
    // Which request holds the busy slot.
    // kServerHeld: nothing of the core's is out, but a task request waits first in the queue for
    // the server that an undone copy or move still holds.
    enum class Request {
        kNone,
        kUserInfo,
        kApplyDisk,
        kDataImport,
        kCopy,
        kMove,
        kDelete,
        kCreate,
        kRename,
        kTask,
        kServerHeld
    };

    // Handles a message now: answers it, takes the busy slot when a server request was sent,
    // deletes it.
    void Dispatch(CMsgBase* msg);
    // The result code and the kind of request it leaves outstanding when the code is 1.
    struct Outcome {
        int code;
        Request kind;
    };
    Outcome Handle(CMsgBase* msg);
    Outcome UserInfo(CUserInfoMsg* msg);
    Outcome ApplyDisk(CApplyDiskMsg* msg);
    Outcome DataImport(CDataImportMsg* msg);
    Outcome Signature(CSignatureMsg* msg);
    Outcome Open(COpenFolderMsg* msg);
    // A copy (copy true) or a move; the undo of a running one cancels it.
    Outcome Transfer(CTransferFileRequest* msg, bool copy);
    Outcome Delete(CDeleteFileMsg* msg);
    Outcome Create(CCreateFileMsg* msg);
    Outcome Rename(CRenameFileMsg* msg);
    Outcome Task(CDiskTaskMsg* msg);
    int AddDownload(CDiskTaskMsg* msg, IPC::tagDiskTask** task);
    int AddUpload(CDiskTaskMsg* msg, IPC::tagDiskTask** task);
    // True when a task holds path (or second): the operation must wait for it.
    bool TransferTouches(const CZvStringW& path, const CZvStringW& second) const;
    // A copy or move while the busy slot is held.
    void TransferWhileBusy(CMsgBase* msg);
    static CTransferFileRequest* TransferOf(CMsgBase* copyOrMove);
    int RunTransfer(CTransferFileRequest* msg, bool copy, int undo);
    static void AnswerTransfer(CTransferFileRequest* msg, bool copy, int code);

    // Frees the busy slot when kind holds it; true when it did.
    bool Settle(Request kind);
    // The user information from the configuration centre.
    static IPC::tagDiskUserInfo UserInformation();
    // Answers a user-information request or notification with the code, and the information
    // on 200.
    static void AnswerUserInfo(int cookie, int unsolicited, int code);

    CZvTimerCallbackPtr<CVemiDisk> m_cleanTimer;
    CZvTimerCallbackPtr<CVemiDisk> m_signatureTimer;
    CLocalFileSystem* m_pLocal = nullptr;
    CRemoteFileSystem* m_pRemote = nullptr;
    std::unique_ptr<CTaskRequestsOf<CRemoteFileSystem>> m_pTaskRequests;
    std::unique_ptr<CDiskTaskMgr> m_pTaskMgr;  // destroyed before the requests it uses
    std::deque<CMsgBase*> m_queue;  // owns its messages
    Request m_busy = Request::kNone;
    bool m_bDraining = false;  // TryNextRequest runs (a completion inside a handler)
};

}  // namespace Stowa
