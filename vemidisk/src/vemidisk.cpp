/*
 * Runs a mounted disk as a queue of requests with one slot. Handle passes a message to its
 * handler, which answers over IPC at once with the message's cookie; code 1 means pending, and for
 * most kinds it then holds the slot in m_busy. The matching completion frees the slot with Settle,
 * sends the final answer with cookie -1 and calls TryNextRequest for those waiting in m_queue.
 * Requests of the task manager share the same slot. Mount builds the parts in the order they
 * depend on each other and must succeed before messages are handled.
 */
#include "vemidisk/vemidisk.h"

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "vemidisk/disk_limits.h"
#include "vemidisk/local_file_system.h"
#include "vemidisk/remote_file_system.h"
#include "vemidisk/transfer_mgr.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

namespace {

CIPCServer* Ipc() { return CIPCServer::GetSingletonPtr(); }

constexpr int kTaskNotSupported = 27;

// An entry with size 100 and completedSize 60 is incomplete and AddDownload refuses it; an empty
// file with 0 and 0 is complete.
bool IsComplete(const _DENTRY* entry) { return entry->size == entry->completedSize; }

}  // namespace

CVemiDisk::CVemiDisk() : m_cleanTimer(this, &CVemiDisk::OnTimer), m_signatureTimer(this, &CVemiDisk::OnTimer)
{
    VdLog(u"TaskLog", u"CVemiDisk::CVemiDisk thread=%d", static_cast<int>(GetCurrentThreadId()));
}

CVemiDisk::~CVemiDisk()
{
    // The timers go first because OnTimer uses the remote file system and the IPC server deleted
    // below.
    ZvTimer::EraseTimerCallback(m_cleanTimer, kCleanTimer);
    ZvTimer::EraseTimerCallback(m_signatureTimer, kSignatureTimer);
    // The manager writes its tasks back into the database, and its requests use the remote
    // file system: both go first.
    m_pTaskMgr.reset();
    m_pTaskRequests.reset();
    delete m_pLocal;
    m_pLocal = nullptr;
    delete m_pRemote;
    m_pRemote = nullptr;
    if (CIPCServer* ipc = Ipc()) {
        ipc->Shutdown();
        delete ipc;
    }
    delete CDataMgr::GetSingleton();
    delete CConfigCenter::GetSingleton();
    // Flushed only here, after the task manager has gone, so that the tasks it wrote back are
    // included.
    if (CStowaDb* db = CStowaDb::GetSingletonPtr()) {
        db->Flush();
        delete db;
    }
    // The queue owns its messages, so those that never reached Dispatch are deleted here.
    for (CMsgBase* msg : m_queue)
        delete msg;
    m_queue.clear();
}

// Returns 1 when the disk is mounted and 0 when the database, the IPC server or the task manager
// fails to start.
int CVemiDisk::Mount(const CZvStringW& ipcName, ULONG uin)
{
    // The database, configuration and IPC server are not kept in members: later code reaches them
    // through their singleton accessors, and the destructor deletes them that way too.
    auto* db = new CStowaDb;
    if (!db->Open(uin)) {
        VdLog(u"VemiDisk", u"Open database for %lu failed", uin);
        return 0;
    }
    auto* config = new CConfigCenter;
    config->Initialize(uin);
    auto* ipc = new CIPCServer(this);
    if (!ipc->Startup(ipcName)) {
        VdLog(u"VemiDisk", u"Create ipc server failed for %lu failed", uin);
        return 0;
    }
    m_pLocal = new CLocalFileSystem;
    m_pLocal->SetCallback(this);
    m_pRemote = new CRemoteFileSystem;
    m_pRemote->Mount(this);
    m_pTaskRequests = std::make_unique<CTaskRequestsOf<CRemoteFileSystem>>(*m_pRemote, *this);
    // The transfer back-ends start from the components beside the host program; without them
    // the task manager cannot load, and the disk is not mounted.
    m_pTaskMgr = std::make_unique<CDiskTaskMgr>(
        *m_pTaskRequests, [](CDiskTaskMgr& tasks) { return MakeTransferMgr(tasks, tasks); });
    // The requests and the manager refer to each other. The manager takes the requests when it is
    // built, and the requests get the manager here, before Load can make use of them.
    m_pTaskRequests->SetTaskManager(m_pTaskMgr.get());
    if (!m_pTaskMgr->Load()) {
        VdLog(u"VemiDisk", u"Task manager init failed for %lu failed", uin);
        return 0;
    }
    // Started only once everything has loaded, so a failed mount leaves no timer running.
    ZvTimer::SetInterval(kCleanPeriodMs, m_cleanTimer, kCleanTimer);
    ZvTimer::SetInterval(kSignaturePeriodMs, m_signatureTimer, kSignatureTimer);
    return 1;
}

// The queue ---------------------------------------------------------------------------------

int CVemiDisk::OnMessage(CMsgBase* msg)
{
    // Takes ownership of the message on each path: Dispatch and TransferWhileBusy delete it, and a
    // queued one is deleted after its turn.
    const unsigned int id = msg->GetId();
    if (m_busy != Request::kNone) {
        // Copies and moves never wait in the queue. While the slot is held they are answered at
        // once, so that an undo can reach the transfer that is running.
        if (id == CCopyFileMsg::ID || id == CMoveFileMsg::ID) {
            TransferWhileBusy(msg);
            return 1;
        }
        // Opening a folder may run beside a pending request because its outcome never takes the
        // slot.
        if (id != COpenFolderMsg::ID) {
            m_queue.push_back(msg);
            return 1;
        }
    }
    // Requests wait only while the slot is held, so none waits now.
    Dispatch(msg);
    return 1;
}

// Answers a copy or move that arrives while the slot is held. A plain one gets 5, and an undo gets
// 3 unless the same kind is pending. With kCopy pending, an undo copy runs and frees the slot,
// while an undo move gets 3.
void CVemiDisk::TransferWhileBusy(CMsgBase* msg)
{
    const bool copy = msg->GetId() == CCopyFileMsg::ID;
    CTransferFileRequest* request = TransferOf(msg);
    const Request kind = copy ? Request::kCopy : Request::kMove;
    int code = 5;
    if (request->IsUndo() && m_busy != kind) {
        code = 3;
    } else if (request->IsUndo()) {
        VdLog(u"VemiDisk", u"%s %s", copy ? u"Receive undo copy file msg" : u"Reveive undo move file msg",
              request->GetSrc());
        code = RunTransfer(request, copy, 1);
        // Freed without waiting for the completion of the undone transfer. When that arrives,
        // OnCopyComplete or OnMoveComplete finds the slot no longer its own and stays silent.
        Settle(kind);
    }
    AnswerTransfer(request, copy, code);
    delete msg;
    // Does nothing after code 5 or 3, since the slot is then still held.
    TryNextRequest();
}

// Casts through the message's own class, so that the compiler applies the right base conversion.
// Call it only for a copy or move message, as any other id would be cast as a move.
CTransferFileRequest* CVemiDisk::TransferOf(CMsgBase* msg)
{
    if (msg->GetId() == CCopyFileMsg::ID) return static_cast<CCopyFileMsg*>(msg);
    return static_cast<CMoveFileMsg*>(msg);
}

// Handles one message and deletes it, so handlers must not keep pointers into it. For example, a
// delete that returns 1 sets m_busy to kDelete, while one refused with 20 leaves the slot free.
// The slot is taken only after the handler returns, so a completion has to come later than that to
// free it.
void CVemiDisk::Dispatch(CMsgBase* msg)
{
    const Outcome outcome = Handle(msg);
    if (outcome.code == 1 && outcome.kind != Request::kNone) m_busy = outcome.kind;
    delete msg;
}

// Runs waiting requests until one holds the slot or none is left. With rename, delete and create
// waiting, a rename refused with 20 is followed at once by the delete; if that returns 1, the
// create stays queued.
void CVemiDisk::TryNextRequest()
{
    // A handler may lead back here through a completion. The inner call returns and the outer loop
    // goes on, so requests are neither nested nor taken out of order.
    if (m_bDraining) return;
    m_bDraining = true;
    while (m_busy == Request::kNone && !m_queue.empty()) {
        CMsgBase* msg = m_queue.front();
        // Removed before it is dispatched, so that a request put back at the front by
        // WaitForServer is not the one popped here.
        m_queue.pop_front();
        VdLog(u"TaskLog", u"Try next request %d %d", static_cast<int>(msg->GetId()), static_cast<int>(m_queue.size()));
        Dispatch(msg);
    }
    m_bDraining = false;
}

// Frees the slot only if this kind holds it, so a late or unrelated completion cannot release
// another request's slot. The result tells the caller whether the completion was the awaited one.
bool CVemiDisk::Settle(Request kind)
{
    if (m_busy != kind) return false;
    m_busy = Request::kNone;
    return true;
}

// The ids are drawn at run time, so they cannot be switch labels and are compared one by one. Each
// cast relies on the id matching the message's class.
CVemiDisk::Outcome CVemiDisk::Handle(CMsgBase* msg)
{
    const unsigned int id = msg->GetId();
    if (id == CUserInfoMsg::ID) return UserInfo(static_cast<CUserInfoMsg*>(msg));
    if (id == CApplyDiskMsg::ID) return ApplyDisk(static_cast<CApplyDiskMsg*>(msg));
    if (id == CDataImportMsg::ID) return DataImport(static_cast<CDataImportMsg*>(msg));
    if (id == CSignatureMsg::ID) return Signature(static_cast<CSignatureMsg*>(msg));
    if (id == COpenFolderMsg::ID) return Open(static_cast<COpenFolderMsg*>(msg));
    if (id == CCopyFileMsg::ID || id == CMoveFileMsg::ID) return Transfer(TransferOf(msg), id == CCopyFileMsg::ID);
    if (id == CDeleteFileMsg::ID) return Delete(static_cast<CDeleteFileMsg*>(msg));
    if (id == CCreateFileMsg::ID) return Create(static_cast<CCreateFileMsg*>(msg));
    if (id == CRenameFileMsg::ID) return Rename(static_cast<CRenameFileMsg*>(msg));
    if (id == CDiskTaskMsg::ID) return Task(static_cast<CDiskTaskMsg*>(msg));
    if (id == CTaskUpdateFolderMsg::ID || id == CTaskCreateFolderMsg::ID || id == CTaskPreDownloadMsg::ID ||
        id == CTaskPreResumeMsg::ID || id == CTaskPreUploadMsg::ID || id == CTaskReportProgressMsg::ID) {
        // Code 1 from RunQueued keeps the slot for the task manager until SetCoreBusy(0) or
        // another release of kTask.
        return {m_pTaskRequests->RunQueued(static_cast<CRequestTask*>(msg)), Request::kTask};
    }
    // An unknown message gets no answer; Dispatch just deletes it.
    return {0, Request::kNone};
}

// Timers ------------------------------------------------------------------------------------

LRESULT CVemiDisk::OnTimer(UINT_PTR id)
{
    if (id == kCleanTimer) {
        // The timer is removed during the work and set again afterwards, so the period counts from
        // the end of the cleaning and a slow run cannot overlap the next.
        ZvTimer::EraseTimerCallback(m_cleanTimer, kCleanTimer);
        if (m_pRemote == nullptr || m_pRemote->GetDataMgr() == nullptr || !m_pRemote->GetDataMgr()->CleanRecycle())
            VdLog(u"VemiDisk", u"Clean database failed");
        ZvTimer::SetInterval(kCleanPeriodMs, m_cleanTimer, kCleanTimer);
    } else if (id == kSignatureTimer) {
        ZvTimer::EraseTimerCallback(m_signatureTimer, kSignatureTimer);
        // No request is behind this call, so -1 stands in place of a cookie.
        if (Ipc() != nullptr) Ipc()->OnSignatureComplete(-1);
        ZvTimer::SetInterval(kSignaturePeriodMs, m_signatureTimer, kSignatureTimer);
    }
    return 0;
}

// Requests of the user interface -------------------------------------------------------------

IPC::tagDiskUserInfo CVemiDisk::UserInformation()
{
    const CConfigCenter* config = CConfigCenter::GetSingleton();
    // Zeroed first, so a field not set below does not carry stray stack data to the client.
    IPC::tagDiskUserInfo info{};
    info.userType = config->GetUserType();
    info.userState = config->GetUserState();
    info.fileCount = config->GetFileCount();
    info.usedBytes = config->GetUsedSpace();
    info.totalBytes = config->GetTotalSpace();
    info.creationTime = config->GetUserCTime();
    info.modificationTime = config->GetUserMTime();
    info.maxFileSize = config->GetMaxFileSize();
    return info;
}

// Sends the figures only with code 200; any other code, the pending 1 included, goes out with a
// null pointer. Callers set unsolicited to 1 when a finished delete or copy, not a request, is the
// cause.
void CVemiDisk::AnswerUserInfo(int cookie, int unsolicited, int code)
{
    if (code != 200) {
        VdLog(u"VemiDisk", u"Get user info pending or failed %d", code);
        Ipc()->OnUserInfoComplete(cookie, nullptr, unsolicited, code);
        return;
    }
    VdLog(u"VemiDisk", u"Get user info successfully completed");
    // Lives on this stack frame, so the pointer is good only during the call.
    IPC::tagDiskUserInfo info = UserInformation();
    Ipc()->OnUserInfoComplete(cookie, &info, unsolicited, 200);
}

CVemiDisk::Outcome CVemiDisk::UserInfo(CUserInfoMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive user info msg");
    // A pending result is answered twice: here with the request's cookie and code 1, then from
    // OnConfigComplete with cookie -1 and the outcome.
    const int code = m_pRemote->GetUserInfo();
    AnswerUserInfo(msg->GetCookie(), 0, code);
    return {code, Request::kUserInfo};
}

CVemiDisk::Outcome CVemiDisk::ApplyDisk(CApplyDiskMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive apply vemidisk msg");
    // Users of type 2 are refused with code 3 before the server is asked, and the slot stays free.
    if (CConfigCenter::GetSingleton()->GetUserType() == 2) {
        VdLog(u"VemiDisk", u"Response apply vemidisk result with failure");
        Ipc()->OnApplyDiskComplete(msg->GetCookie(), nullptr, 3);
        return {3, Request::kNone};
    }
    const int code = m_pRemote->ApplyDisk();
    Ipc()->OnApplyDiskComplete(msg->GetCookie(), nullptr, code);
    return {code, Request::kApplyDisk};
}

CVemiDisk::Outcome CVemiDisk::DataImport(CDataImportMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive import data msg");
    const int code = m_pRemote->DataImport(msg->GetResult());
    Ipc()->OnDataImportComplete(msg->GetCookie(), code);
    return {code, Request::kDataImport};
}

CVemiDisk::Outcome CVemiDisk::Signature(CSignatureMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive signature msg");
    m_pRemote->SetSignature(msg->GetSignature());
    Ipc()->OnSignatureComplete(msg->GetCookie());
    return {0, Request::kNone};
}

// Returns null when the path is not found. A file entry comes back as it is, since only folders
// have children to load. The caller must hand the result to CloseFolder.
_DENTRY* CVemiDisk::OpenFolder(const CZvStringW& path, int update, int refresh)
{
    _DENTRY* entry = m_pRemote->FindEntry(path);
    if (entry != nullptr && DEntry::IsFolder(entry)) m_pRemote->LoadChildren(entry, update, refresh);
    return entry;
}

// Undoes OpenFolder: the folder is closed before the path reference from FindEntry is released,
// because the entry is still used for the close. Null is accepted.
void CVemiDisk::CloseFolder(_DENTRY* entry)
{
    if (entry == nullptr) return;
    if (DEntry::IsFolder(entry)) m_pRemote->CloseFolder(entry, 0);
    m_pRemote->ReleaseEntryPath(entry);
}

CVemiDisk::Outcome CVemiDisk::Open(COpenFolderMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive open folder msg %s", msg->GetPath());
    _DENTRY* folder = OpenFolder(msg->GetPath(), msg->IsUpdate(), msg->IsRefresh());
    // 200 says only that the entry was found; a path that names a file gets it too.
    const int code = folder != nullptr ? 200 : 8;
    Ipc()->OpenFolderComplete(msg->GetCookie(), msg->GetPath(), folder, code);
    // Released only after the answer, which reads the entry.
    CloseFolder(folder);
    return {code, Request::kNone};
}

CVemiDisk::Outcome CVemiDisk::Transfer(CTransferFileRequest* msg, bool copy)
{
    VdLog(u"VemiDisk", u"Receive %s file msg %s", copy ? u"copy" : u"move", msg->GetSrc());
    // 20 is the answer when a transfer task uses the source or the destination; the remote file
    // system is then not called.
    int code = 20;
    if (TransferTouches(msg->GetSrc(), msg->GetDst())) {
        VdLog(u"VemiDisk", u"%s file failed %s %d", copy ? u"Copy" : u"Move", msg->GetSrc(), code);
    } else {
        code = RunTransfer(msg, copy, msg->IsUndo());
    }
    AnswerTransfer(msg, copy, code);
    // An undo never takes the slot, even when its code is 1, so no completion is awaited for it.
    return {code, msg->IsUndo() ? Request::kNone : copy ? Request::kCopy : Request::kMove};
}

int CVemiDisk::RunTransfer(CTransferFileRequest* msg, bool copy, int undo)
{
    return copy ? m_pRemote->CopyFile(msg->GetSrc(), msg->GetDst(), msg->IsOverWrite(), undo)
                : m_pRemote->MoveFile(msg->GetSrc(), msg->GetDst(), msg->IsOverWrite(), undo);
}

void CVemiDisk::AnswerTransfer(CTransferFileRequest* msg, bool copy, int code)
{
    if (copy) {
        Ipc()->CopyFileComplete(msg->GetCookie(), msg->GetSrc(), msg->GetDst(), msg->IsUndo(), code);
    } else {
        Ipc()->MoveFileComplete(msg->GetCookie(), msg->GetSrc(), msg->GetDst(), msg->IsUndo(), code);
    }
}

CVemiDisk::Outcome CVemiDisk::Delete(CDeleteFileMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive delete file msg %s", msg->GetPath());
    int code = 20;
    // Delete has one path, so the second is passed empty.
    if (TransferTouches(msg->GetPath(), CZvStringW())) {
        VdLog(u"VemiDisk", u"Delete file failed %s %d", msg->GetPath(), code);
    } else {
        code = m_pRemote->DeleteFile(msg->GetPath());
    }
    Ipc()->DeleteFileComplete(msg->GetCookie(), msg->GetPath(), code);
    // The kind is given even for a refusal: Dispatch looks at it only when the code is 1.
    return {code, Request::kDelete};
}

CVemiDisk::Outcome CVemiDisk::Create(CCreateFileMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive create file msg %s", msg->GetPath());
    const int code = msg->IsFolder() ? m_pRemote->CreateFolder(msg->GetPath()) : m_pRemote->CreateFile(msg->GetPath());
    // The first answer has no entry to show; OnCreateFileComplete sends it when the creation is
    // done.
    Ipc()->CreateFileComplete(msg->GetCookie(), msg->GetPath(), nullptr, code);
    return {code, Request::kCreate};
}

CVemiDisk::Outcome CVemiDisk::Rename(CRenameFileMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive rename file msg %s %s", msg->GetPath(), msg->GetNewName());
    int code = 20;
    if (TransferTouches(msg->GetPath(), CZvStringW())) {
        VdLog(u"VemiDisk", u"Rename file failed %s %d", msg->GetPath(), code);
    } else {
        code = m_pRemote->RenameFile(msg->GetPath(), msg->GetNewName());
    }
    Ipc()->RenameFileComplete(msg->GetCookie(), msg->GetPath(), msg->GetNewName(), nullptr, code);
    return {code, Request::kRename};
}

CVemiDisk::Outcome CVemiDisk::Task(CDiskTaskMsg* msg)
{
    VdLog(u"VemiDisk", u"Receive disk task msg %s %s", msg->GetPath(), msg->GetLocalPath());
    const int action = msg->GetAction();
    // Action 1 asks for the task list and is answered with its first and last tasks, with no path
    // and code 0.
    if (action == 1) {
        Ipc()->OnDiskTask(msg->GetCookie(), 1, CZvStringW(), 0, TaskData::AsDiskTask(m_pTaskMgr->GetTaskFirst()),
                          TaskData::AsDiskTask(m_pTaskMgr->GetTaskLast()));
        return {0, Request::kNone};
    }
    // Stays null unless the chosen call fills it in. Action 2 passes no address for it, so its
    // answer carries no task.
    IPC::tagDiskTask* task = nullptr;
    int code = kTaskNotSupported;
    switch (action) {
    case 2:
        code = m_pTaskMgr->RemoveTask(msg->GetPath());
        break;
    case 3:
        code = m_pTaskMgr->Pause(msg->GetPath(), &task);
        break;
    case 4:
        code = m_pTaskMgr->Resume(msg->GetPath(), &task);
        break;
    case 5:
        code = AddDownload(msg, &task);
        break;
    case 6:
        code = AddUpload(msg, &task);
        break;
    default:
        Ipc()->OnDiskTask(msg->GetCookie(), action, CZvStringW(), kTaskNotSupported, nullptr, nullptr);
        return {kTaskNotSupported, Request::kNone};
    }
    Ipc()->OnDiskTask(msg->GetCookie(), action, msg->GetPath(), code, task, nullptr);
    // Task actions never hold the slot, whatever their code.
    return {code, Request::kNone};
}

int CVemiDisk::AddDownload(CDiskTaskMsg* msg, IPC::tagDiskTask** task)
{
    // Checked from cheap to costly, before an entry is taken. With a limit of 5 and 5 tasks
    // present the answer is 15, a path that already has a task gets 9 and an unknown one 8.
    if (m_pTaskMgr->GetTaskCount() >= CConfigCenter::GetSingleton()->GetMaxTask()) return 15;
    if (m_pTaskMgr->GetTask(msg->GetPath()) != nullptr) return 9;
    _DENTRY* entry = m_pRemote->FindEntry(msg->GetPath());
    if (entry == nullptr) return 8;
    int code = 3;
    if (!DEntry::IsFolder(entry) && !IsComplete(entry)) {
        VdLog(u"VemiDisk", u"Can not download uncompleted file %s", msg->GetPath());
    } else {
        IPC::tagFileInfo info{};
        // Bit 0 of attributes marks a folder. A folder is added with size 0, as its own entry size
        // is not the size of its contents.
        info.size = DEntry::IsFolder(entry) ? 0 : entry->size;
        info.attributes = DEntry::IsFolder(entry) ? 1 : 0;
        code = m_pTaskMgr->AddTask(kTaskDownload, msg->GetPath(), msg->GetLocalPath(), info, task);
        // The download starts from an empty file.
        if (code == 0) m_pLocal->DeleteLocalFile(msg->GetLocalPath());
    }
    // Reached by each path after a successful FindEntry, so the reference is given back on refusal
    // as well.
    m_pRemote->ReleaseEntryPath(entry);
    return code;
}

int CVemiDisk::AddUpload(CDiskTaskMsg* msg, IPC::tagDiskTask** task)
{
    CConfigCenter* config = CConfigCenter::GetSingleton();
    if (m_pTaskMgr->GetTaskCount() >= config->GetMaxTask()) return 15;
    if (DiskLimits::CountExceeded(1)) return 16;
    if (m_pTaskMgr->GetTask(msg->GetPath()) != nullptr) return 9;
    _DENTRY* existing = m_pRemote->FindEntry(msg->GetPath());
    // From here each step runs only while code is still 0. The first refusal therefore stands, and
    // the single exit below releases whichever entries were found.
    int code = 0;
    if (existing != nullptr && !DEntry::IsFolder(existing)) code = 9;
    CZvStringW parentPath;
    DiskUtil::GetFilePath(msg->GetPath(), parentPath);
    _DENTRY* parent = code == 0 ? m_pRemote->FindEntry(parentPath) : nullptr;
    IPC::tagFileInfo info{};
    // Covers both a remote parent folder that does not exist and a local path that cannot be read.
    if (code == 0 && (parent == nullptr || !m_pLocal->GetLocalFileInfo(msg->GetLocalPath(), info))) code = 8;
    // A remote folder of the same name while the local path is a file (the other way round
    // was refused above).
    if (code == 0 && existing != nullptr && (info.attributes & 1) == 0) code = 9;
    if (code == 0) code = m_pTaskMgr->AddTask(kTaskUpload, msg->GetPath(), msg->GetLocalPath(), info, task);
    if (parent != nullptr) m_pRemote->ReleaseEntryPath(parent);
    if (existing != nullptr) m_pRemote->ReleaseEntryPath(existing);
    return code;
}

bool CVemiDisk::TransferTouches(const CZvStringW& path, const CZvStringW& second) const
{
    // Without a task manager there is no transfer to disturb, so the answer is false.
    return m_pTaskMgr != nullptr && !m_pTaskMgr->IsOperationAllowed(path, second);
}

// Completions ------------------------------------------------------------------------------

void CVemiDisk::OnUpdateComplete(IFileSystem* fs, const CZvStringW& path, int code)
{
    // The remote file system is mounted before the requests exist and outlives them on shutdown,
    // hence the check for null.
    if (fs == m_pRemote && m_pTaskRequests) m_pTaskRequests->OnUpdateComplete(path, code);
}

void CVemiDisk::OnPreUploadComplete(const CZvStringW& path, void* data, int code)
{
    // The untyped pointer must really be a tagPreUploadData, or null; nothing here can check it.
    m_pTaskRequests->OnPreUploadComplete(path, static_cast<tagPreUploadData*>(data), code);
}

void CVemiDisk::OnPreDownloadComplete(const CZvStringW& path, _DENTRY*, void* data, int code)
{
    m_pTaskRequests->OnPreDownloadComplete(path, static_cast<tagPreDownloadData*>(data), code);
}

void CVemiDisk::OnReportProgressComplete(int code) { m_pTaskRequests->OnReportProgressComplete(code); }

// Puts the request ahead of those already waiting, so it is the first to run again. The
// kServerHeld slot keeps the others queued until OnServerIdle.
void CVemiDisk::WaitForServer(CRequestTask* msg)
{
    m_queue.push_front(msg);
    m_busy = Request::kServerHeld;
}

void CVemiDisk::OnServerIdle(IFileSystem* fs)
{
    // The order matters: Settle runs only for the remote file system, so another source cannot
    // free the slot. An idle notice while nothing waits for the server is ignored.
    if (fs != static_cast<IFileSystem*>(m_pRemote) || !Settle(Request::kServerHeld)) return;
    VdLog(u"TaskLog", u"Server idle again, %d requests waiting", static_cast<int>(m_queue.size()));
    TryNextRequest();
}

// Busy takes the slot without looking at its holder, but idle frees it only from kTask. Idle does
// not start a waiting request; that needs a later TryNextRequest.
void CVemiDisk::SetCoreBusy(int busy)
{
    if (busy) {
        m_busy = Request::kTask;
    } else {
        Settle(Request::kTask);
    }
}

int CVemiDisk::CreateLocalFolder(const CZvStringW& path) { return m_pLocal->CreateLocalFolder(path); }

int CVemiDisk::GetLocalFileInfo(const CZvStringW& path, IPC::tagFileInfo& info)
{
    return m_pLocal->GetLocalFileInfo(path, info);
}

// Returns 0 for a missing path or a folder and then leaves *size untouched.
int CVemiDisk::GetLocalFileSize(const CZvStringW& path, ULONGLONG* size)
{
    IPC::tagFileInfo info{};
    if (!m_pLocal->GetLocalFileInfo(path, info) || (info.attributes & 1) != 0) return 0;
    *size = info.size;
    return 1;
}

int CVemiDisk::GetLocalFileList(const CZvStringW& path) { return m_pLocal->GetLocalFileList(path); }

void CVemiDisk::OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count,
                                        ULONGLONG size, int code)
{
    // The list changes hands here: the manager takes it, or it is freed when the manager is
    // already gone during shutdown.
    if (m_pTaskMgr) {
        m_pTaskMgr->OnLocalFileListComplete(path, list, count, size, code);
    } else {
        DiskUtil::FreeFileTaskList(list);
    }
}

void CVemiDisk::SendDiskTask(int action, const CZvStringW& path, int code, tagTASK_DATA* task)
{
    if (Ipc() != nullptr) Ipc()->OnDiskTask(-1, action, path, code, TaskData::AsDiskTask(task), nullptr);
}

void CVemiDisk::OnConfigComplete(int code)
{
    // Also the failing half of an apply-disk, whose own answer frees the slot.
    Settle(Request::kUserInfo);
    AnswerUserInfo(-1, 0, code);
    TryNextRequest();
}

void CVemiDisk::OnApplyDiskComplete(int code)
{
    // Each completion frees the slot first and drains the queue last, so the final answer goes out
    // before the next request starts.
    Settle(Request::kApplyDisk);
    if (code == 200) {
        VdLog(u"VemiDisk", u"Apply vemidisk successfully completed");
        IPC::tagDiskUserInfo info = UserInformation();
        Ipc()->OnApplyDiskComplete(-1, &info, 200);
    } else {
        VdLog(u"VemiDisk", u"Apply vemidisk failed");
        Ipc()->OnApplyDiskComplete(-1, nullptr, code);
    }
    TryNextRequest();
}

void CVemiDisk::OnDataImportComplete(int code)
{
    Settle(Request::kDataImport);
    VdLog(u"VemiDisk", u"On data import complete %d", code);
    Ipc()->OnDataImportComplete(-1, code);
    TryNextRequest();
}

void CVemiDisk::OnFileRenamed(IFileSystem*, const CZvStringW& path, const CZvStringW& name, const FILETIME* time,
                              int code)
{
    Settle(Request::kRename);
    VdLog(u"VemiDisk", u"File rename completed %s %s %d", path, name, code);
    // Second answer to a pending rename, now with the time that the first one left null.
    Ipc()->RenameFileComplete(-1, path, name, time, code);
    TryNextRequest();
}

void CVemiDisk::OnFileComment(IFileSystem*, const CZvStringW& path, const CZvStringW& text, const FILETIME* time,
                              int code)
{
    // Comments have no kind in the slot, so there is nothing to settle.
    VdLog(u"VemiDisk", u"File comment completed %s %s %d", path, text, code);
    Ipc()->CommentFileComplete(-1, path, text, time, code);
    TryNextRequest();
}

void CVemiDisk::OnFolderChanged(IFileSystem* fs, _DENTRY* folder)
{
    if (fs != static_cast<IFileSystem*>(m_pRemote) || folder == nullptr || !DEntry::IsFolder(folder)) return;
    CZvStringW name;
    DEntry::GetFullName(folder, name);
    // Gives the client the folder's name and code 21 with a null entry, so it gets no contents
    // from this call.
    Ipc()->OpenFolderComplete(-1, name, nullptr, 21);
}

void CVemiDisk::OnFileNotifyBegin() { Ipc()->OnFileNotifyBegin(); }

void CVemiDisk::OnFileNotify(_FILE_NOTIFY* notify, _DENTRY* entry) { Ipc()->OnFileNotify(notify, entry); }

void CVemiDisk::OnFileNotifyEnd() { Ipc()->OnFileNotifyEnd(); }

void CVemiDisk::OnCreateFileComplete(IFileSystem*, _DENTRY*, const CZvStringW& path, _DENTRY* entry, int code)
{
    // A creation made for a task leaves a kTask slot alone here; the requests below learn of it by
    // path.
    Settle(Request::kCreate);
    Ipc()->CreateFileComplete(-1, path, entry, code);
    m_pTaskRequests->OnCreateFileComplete(path, code);
    TryNextRequest();
}

void CVemiDisk::OnDeleteFileComplete(IFileSystem*, const CZvStringW& path, int code)
{
    Settle(Request::kDelete);
    Ipc()->DeleteFileComplete(-1, path, code);
    // Sends the user figures again after a successful delete, marked unsolicited because the
    // client did not ask for them.
    if (code == 200) AnswerUserInfo(-1, 1, 200);
    TryNextRequest();
}

void CVemiDisk::OnCopyComplete(IFileSystem*, const CZvStringW& source, const CZvStringW& destination, int undo,
                               int code)
{
    VdLog(u"VemiDisk", u"On copy complete %s %s %d", source, destination, code);
    // An undone copy was answered with its undo; what it still reports is not its answer.
    if (!Settle(Request::kCopy)) return;
    Ipc()->CopyFileComplete(-1, source, destination, undo, code);
    if (code == 200) AnswerUserInfo(-1, 1, 200);
    TryNextRequest();
}

void CVemiDisk::OnMoveComplete(IFileSystem*, const CZvStringW& source, const CZvStringW& destination, int undo,
                               int code)
{
    VdLog(u"VemiDisk", u"On move complete %s %s %d", source, destination, code);
    // As with copies, the late report of an undone move ends here, and the client does not get a
    // second answer.
    if (!Settle(Request::kMove)) return;
    Ipc()->MoveFileComplete(-1, source, destination, undo, code);
    TryNextRequest();
}

}  // namespace Stowa
