#include "vemidisk/disk_task_mgr.h"

#include <cstddef>
#include <cstring>

#include "data/config_center.h"
#include "pipewell/disk_path.h"
#include "strata/list_entry.h"
#include "vemidisk/disk_limits.h"
#include "vemidisk/task_requests.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

namespace {

constexpr const WCHAR* kLog = u"TaskLog";

tagTASK_DATA* FromLink(PLIST_ENTRY link)
{
    return reinterpret_cast<tagTASK_DATA*>(reinterpret_cast<char*>(link) - offsetof(tagTASK_DATA, link));
}

tagTASK_DATA* FromHashLink(PLIST_ENTRY link)
{
    return reinterpret_cast<tagTASK_DATA*>(reinterpret_cast<char*>(link) - offsetof(tagTASK_DATA, hashLink));
}

CConfigCenter& Config() { return *CConfigCenter::GetSingleton(); }

bool Related(const CZvStringW& taskPath, const CZvStringW& path, bool taskIsFolder)
{
    if (taskPath == path) return true;
    if (taskIsFolder && CDiskTaskMgr::IsAtOrBelow(path, taskPath)) return true;  // a folder task above path
    return CDiskTaskMgr::IsAtOrBelow(taskPath, path);                            // the task lies below path
}

}  // namespace

CDiskTaskMgr::CDiskTaskMgr(ITaskCore& core, TransferFactory makeTransfers)
    : m_core(core), m_makeTransfers(std::move(makeTransfers)), m_store(std::make_unique<CTaskDataMgr>())
{
    ListEntry::InitializeListHead(&m_taskList);
    for (auto& bucket : m_buckets) ListEntry::InitializeListHead(&bucket);
    VdLog(kLog, u"CDiskTaskMgr::CDiskTaskMgr thread=%d", static_cast<int>(GetCurrentThreadId()));
}

CDiskTaskMgr::~CDiskTaskMgr()
{
    m_transfers.reset();
    m_store->Clear();
    while (!ListEntry::IsListEmpty(&m_taskList)) {
        tagTASK_DATA* task = FromLink(m_taskList.Flink);
        if (task->state != kTaskComplete) SaveTask(task, false);
        TaskData::Free(task);
    }
    m_store->Flush();
    m_taskCount = 0;
}

bool CDiskTaskMgr::IsAtOrBelow(const CZvStringW& path, const CZvStringW& base)
{
    const int n = base.GetLength();
    if (path.GetLength() < n || path.Left(n) != base) return false;
    return path.GetLength() == n || path.GetString()[n] == u'\\';
}

unsigned int CDiskTaskMgr::Bucket(const CZvStringW& path)
{
    ULONGLONG hash = 0;
    const WCHAR* text = path.GetString();
    for (int i = 0; i < path.GetLength(); ++i) {
        const unsigned int unit = text[i];
        for (unsigned int byte : {unit & 0xFFu, unit >> 8}) {
            hash *= 16777619ull;
            if (byte >= 'a' && byte <= 'z') byte -= 'a' - 'A';
            hash ^= byte;
        }
    }
    return static_cast<unsigned int>(hash & 0xFF);
}

int CDiskTaskMgr::StringToByte(const CZvStringW& text, unsigned char* bytes, int n)
{
    CZvStringA narrow;
    DiskUtil::WCharToMByte(text, narrow);
    narrow.MakeUpper();
    narrow.Trim();
    if (bytes == nullptr || n <= 0 || narrow.GetLength() != 2 * n) return 0;
    const char* digits = narrow.GetString();
    auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    for (int i = 0; i < n; ++i) {
        const int high = value(digits[2 * i]);
        const int low = value(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            VdLog(kLog, u"Invalid charater found in %s\r\n", text);
            return 0;
        }
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return 1;
}

tagTASK_DATA* CDiskTaskMgr::GetTask(const CZvStringW& path)
{
    if (path.IsEmpty()) return nullptr;
    PLIST_ENTRY bucket = &m_buckets[Bucket(path)];
    for (PLIST_ENTRY link = bucket->Flink; link != bucket; link = link->Flink) {
        tagTASK_DATA* task = FromHashLink(link);
        if (*task->remotePath == path) return task;
    }
    return nullptr;
}

tagTASK_DATA* CDiskTaskMgr::GetTaskFirst()
{
    return ListEntry::IsListEmpty(&m_taskList) ? nullptr : FromLink(m_taskList.Flink);
}

tagTASK_DATA* CDiskTaskMgr::GetTaskLast()
{
    return ListEntry::IsListEmpty(&m_taskList) ? nullptr : FromLink(m_taskList.Blink);
}

tagTASK_DATA* CDiskTaskMgr::GetTaskNext(tagTASK_DATA* task)
{
    if (task == nullptr || task->link.Flink == &m_taskList) return nullptr;
    return FromLink(task->link.Flink);
}

int CDiskTaskMgr::IsOperationAllowed(const CZvStringW& path, const CZvStringW& second)
{
    if (m_taskCount == 0) return 1;
    CZvStringW upper = path;
    upper.MakeUpper();
    CZvStringW upperSecond = second;
    upperSecond.MakeUpper();
    for (tagTASK_DATA* task = GetTaskFirst(); task != nullptr; task = GetTaskNext(task)) {
        CZvStringW own = *task->remotePath;
        own.MakeUpper();
        if (Related(own, upper, task->isFolder != 0)) return 0;
        if (!upperSecond.IsEmpty() && task->isFolder && task->type != kTaskDownload &&
            Related(own, upperSecond, true)) {
            return 0;
        }
    }
    return 1;
}

int CDiskTaskMgr::SaveTask(tagTASK_DATA* task, bool flush)
{
    tagTaskRecord record;
    record.remotePath = *task->remotePath;
    record.localPath = *task->localPath;
    record.sha = *task->shaText;
    record.type = task->type;
    record.isFolder = task->isFolder;
    record.state = task->state;
    record.size = task->size;
    record.transferred = task->done;
    if (!m_store->Add(&record)) return 0;
    if (flush && !m_store->Flush()) return 0;
    task->recordId = record.id;
    return 1;
}

int CDiskTaskMgr::AddTask(int type, const CZvStringW& remote, const CZvStringW& local, const IPC::tagFileInfo& info,
                          IPC::tagDiskTask** out)
{
    if (!DiskUtil::IsPathValid(remote) || !DiskUtil::IsPathValid(local)) {
        VdLog(kLog, u"Add task failed for path invalid");
        return 11;
    }
    if (GetTask(remote) != nullptr) {
        VdLog(kLog, u"Add task failed for task already exists");
        return 9;
    }
    const bool isFolder = (info.attributes & 1) != 0;
    if (type == kTaskUpload) {
        if (isFolder) {
            if (DiskLimits::DepthExceeded(DiskUtil::GetPathLevel(remote, u"\\") + 1)) {
                VdLog(kLog, u"Add task failed, folder limit exceed");
                return 17;
            }
        } else if (info.size == 0) {
            VdLog(kLog, u"Add task failed for file is empty");
            return 26;
        } else if (DiskLimits::SizeUnsupported(info.size)) {
            VdLog(kLog, u"Add task failed for file size not supported");
            return 19;
        } else if (DiskLimits::SpaceExceeded(info.size)) {
            VdLog(kLog, u"Add task failed for limit exceed used=%I64u, file=%I64u", Config().GetUsedSpace(),
                  info.size);
            return 18;
        }
    }
    tagTASK_DATA* task = TaskData::Alloc();
    if (task == nullptr) {
        VdLog(kLog, u"Add task failed for memory failure");
        return 4;
    }
    *task->remotePath = remote;
    *task->localPath = local;
    task->type = static_cast<BYTE>(type);
    task->isFolder = isFolder ? 1 : 0;
    task->size = isFolder ? 0 : info.size;
    task->state = kTaskWaiting;
    if (!SaveTask(task, true)) {
        VdLog(kLog, u"Save task failed %s %s", remote, local);
        TaskData::Free(task);
        return 3;
    }
    ListEntry::InsertTailList(&m_buckets[Bucket(remote)], &task->hashLink);
    ListEntry::InsertTailList(&m_taskList, &task->link);
    ++m_taskCount;
    RunNextTask(task);
    // The start may have ended the task already (a limit met at once); hand out what is left.
    if (out != nullptr) *out = TaskData::AsDiskTask(GetTask(remote));
    return 0;
}

void CDiskTaskMgr::RunNextTask()
{
    StartWaitingTasks();
    // A freed listing slot, or a new folder upload, lets the next folder upload be listed.
    GetNextFolderList();
}

void CDiskTaskMgr::StartWaitingTasks()
{
    if (m_runningCount >= Config().GetMaxRunningTask()) {
        VdLog(kLog, u"Max running task achieved, wait for complete");
        return;
    }
    // From the front each time: a start may fail, complete or delete tasks (also by a nested
    // walk), so no pointer into the list is held across it. Every start takes one task out of
    // the waiting state, so the walk ends.
    while (m_runningCount < Config().GetMaxRunningTask()) {
        tagTASK_DATA* waiting = nullptr;
        for (tagTASK_DATA* task = GetTaskFirst(); task != nullptr; task = GetTaskNext(task)) {
            if (task->state == kTaskWaiting) {
                waiting = task;
                break;
            }
        }
        if (waiting == nullptr) return;
        RunNextTask(waiting);
    }
}

void CDiskTaskMgr::RunNextTask(tagTASK_DATA* task)
{
    if (m_runningCount < 0) m_runningCount = 0;
    if (m_runningCount >= Config().GetMaxRunningTask()) {
        VdLog(kLog, u"Max running task achieved, wait for complete");
        return;
    }
    VdLog(kLog, u"Run next task %d %s", static_cast<int>(task->state), *task->remotePath);
    if (task->state != kTaskWaiting) return;
    ++m_runningCount;
    task->state = kTaskRunning;
    if (TaskData::IsUpload(*task)) {
        RunUpload(task);
    } else {
        RunDownload(task);
    }
}

int CDiskTaskMgr::UploadLimit(const tagTASK_DATA* task)
{
    if (m_core.IsRemoteFileExist(*task->remotePath, nullptr)) return 0;
    return FileLimit(task->size);
}

int CDiskTaskMgr::FileLimit(ULONGLONG size)
{
    const int limit = DiskLimits::AddLimit(size, 1);
    if (limit == 18) {
        VdLog(kLog, u"Run task failed for limit exceed used=%I64u, file=%I64u", Config().GetUsedSpace(), size);
    } else if (limit == 16) {
        VdLog(kLog, u"Run task failed for limit exceed file count=%d, max=%d", static_cast<int>(Config().GetFileCount()),
              static_cast<int>(Config().GetMaxFileCount()));
    }
    return limit;
}

void CDiskTaskMgr::RunUpload(tagTASK_DATA* task)
{
    if (task->isFolder) {
        if (task->stage == kStageNone || task->stage == kStageListing) {
            task->stage = kStageListing;  // waits for its turn to be listed
            GetNextFolderList();
        } else if (task->stage != kStageLocalListing) {
            FolderUpload(task);
        }
        return;
    }
    // An interrupted upload (stage 5) starts again from its scan as any other: the local file
    // may have changed while the task was paused, and the scan result decides whether the
    // partial file on the service may be resumed (same SHA-1) or not.
    const int limit = UploadLimit(task);
    if (limit != 0) {
        OnTransferError(task, limit);
        DeleteTask(task);
        return;
    }
    task->stage = kStageScan;
    ULONG id = 0;
    const int code = m_transfers ? m_transfers->Scan(*task, id) : 3;
    if (code == 1) {
        task->transferId = id;
        return;
    }
    VdLog(kLog, u"Scan file failed %s", *task->remotePath);
    OnTransferError(task, code);
}

void CDiskTaskMgr::RunDownload(tagTASK_DATA* task)
{
    if (task->isFolder) {
        if (task->stage == kStageDownload) {
            FolderDownload(task);
            return;
        }
        if (task->stage != kStageNone) return;
        task->stage = kStageListing;
        const int code = m_core.UpdateFolder(task, *task->remotePath, 0);
        if (code != 1 && code != 5) OnTransferError(task, code);
        return;
    }
    const bool ticketHeld = task->stage == kStageDownload && task->transferData != nullptr;
    if (!ticketHeld) task->stage = kStagePreDownload;
    ContinueDownload(task, ticketHeld, *task->remotePath);
}

void CDiskTaskMgr::ContinueDownload(tagTASK_DATA* task, bool ticketHeld, const CZvStringW& remotePath)
{
    if (ticketHeld) {
        ULONG id = 0;
        const int code = m_transfers ? m_transfers->Transfer(*task, id) : 3;
        if (code == 1) {
            task->transferId = id;
        } else {
            OnTransferError(task, code);
        }
        return;
    }
    const int code = m_core.PreDownload(task, remotePath);
    if (code == 1 || code == 5) return;
    VdLog(kLog, u"Pre download file failed %s", remotePath);
    OnTransferError(task, code);
}

void CDiskTaskMgr::LeaveRunning(tagTASK_DATA* task, BYTE newState)
{
    if (task->state == kTaskRunning) --m_runningCount;
    task->state = newState;
}

void CDiskTaskMgr::ClearFileStates(tagTASK_DATA* task)
{
    if (task->isFolder && task->currentChild != nullptr) {
        m_core.ClearTaskFileState(*task->currentChild->remotePath);
    } else {
        m_core.ClearTaskFileState(*task->remotePath);
    }
}

void CDiskTaskMgr::Notify(tagTASK_DATA* task, int code) { m_core.OnDiskTask(task, code, CZvStringW()); }

void CDiskTaskMgr::OnTransferError(tagTASK_DATA* task, int code)
{
    VdLog(kLog, u"OnTransferError %d", code);
    if (!task->isFolder) task->stage = kStageNone;
    // A folder task that failed before its walk began has no usable child list: it lists
    // again from the start when resumed, instead of taking the empty list as done.
    if (task->isFolder && (task->stage == kStageListing || task->stage == kStageLocalListing)) {
        ResetFolderListing(task);
    }
    task->retryCount = 0;
    LeaveRunning(task, kTaskFailed);
    if (task->type == kTaskResumedUpload) task->type = kTaskUpload;
    ClearFileStates(task);
    Notify(task, code);
    RunNextTask();
}

void CDiskTaskMgr::CompleteTask(tagTASK_DATA* task)
{
    LeaveRunning(task, kTaskComplete);
    task->speed = 0;
    Notify(task, 200);
    DeleteTask(task);
    RunNextTask();
}

int CDiskTaskMgr::DeleteTask(tagTASK_DATA* task)
{
    if (m_listingTask == task) m_listingTask = nullptr;
    if (!m_store->Delete(task->recordId) || !m_store->Flush()) {
        VdLog(kLog, u"Delete task from db failed");
        return 0;
    }
    VdLog(kLog, u"Delete task succeed %s", *task->remotePath);
    if (task->state == kTaskRunning) --m_runningCount;
    TaskData::Free(task);
    --m_taskCount;
    return 1;
}

bool CDiskTaskMgr::HasRequestOutstanding(tagTASK_DATA* task)
{
    // Queued: a message in its ring; sent: the task in the core's list of tasks waiting for
    // answers.
    return !ListEntry::IsListEmpty(&task->requests) || !ListEntry::IsListEmpty(&task->cacheLink);
}

void CDiskTaskMgr::StopTransfers(tagTASK_DATA* task)
{
    // Only this task's own folder update is cancelled; a task that waits for its turn has none,
    // and the update running for another task goes on.
    if (task->stage == kStageListing && HasRequestOutstanding(task)) {
        m_core.UpdateFolder(task, *task->remotePath, 1);
    }
    if ((task->stage == kStageUpload || task->stage == kStageDownload) && m_transfers) {
        VdLog(kLog, u"Stop running task %s", *task->remotePath);
        m_transfers->Stop(*task);
    }
}

int CDiskTaskMgr::RemoveTask(const CZvStringW& path)
{
    if (!DiskUtil::IsPathValid(path)) return 11;
    tagTASK_DATA* task = GetTask(path);
    if (task == nullptr) {
        VdLog(kLog, u"Remove task failed, no task found %s", path);
        return 8;
    }
    StopTransfers(task);
    m_core.ClearTaskFileState(*task->remotePath);
    if (task->isFolder && task->currentChild != nullptr) m_core.ClearTaskFileState(*task->currentChild->remotePath);
    // The path may be the task's own text, which goes with the task.
    const CZvStringW removed(path.GetString(), path.GetLength());
    if (!DeleteTask(task)) return 3;
    VdLog(kLog, u"Remove task succeed %s", removed);
    RunNextTask();
    return 0;
}

int CDiskTaskMgr::Pause(const CZvStringW& path, IPC::tagDiskTask** out)
{
    if (!DiskUtil::IsPathValid(path)) return 11;
    tagTASK_DATA* task = GetTask(path);
    if (task == nullptr) {
        VdLog(kLog, u"Pause task failed, task not found %s", path);
        return 8;
    }
    if (out != nullptr) *out = TaskData::AsDiskTask(task);
    if (task->state != kTaskRunning) {
        VdLog(kLog, u"Task is not running %s", path);
        return 0;
    }
    auto outstanding = [](DWORD stage) {
        return stage == kStageScan || stage == kStagePreUpload || stage == kStagePreDownload ||
               stage == kStagePreResume || stage == kStageReport;
    };
    DWORD stage = task->stage;
    bool waitsForAnswer = false;
    if (task->isFolder) {
        if (stage == kStageListing || stage == kStageLocalListing) {
            // A folder upload that waits for its turn to be listed expects no answer: pausing
            // would wait for ever and refuse every resume.
            waitsForAnswer = HasRequestOutstanding(task) || task->pendingListings != 0;
        } else if (stage == kStageUpload || stage == kStageDownload) {
            waitsForAnswer = task->currentChild != nullptr && outstanding(task->currentChild->stage);
            stage = task->currentChild != nullptr ? task->currentChild->stage : kStageNone;
        }
    } else {
        waitsForAnswer = outstanding(stage);
    }
    if ((stage == kStageUpload || stage == kStageDownload) && m_transfers) {
        VdLog(kLog, u"Pause task %s", path);
        m_transfers->Pause(*task);
    }
    LeaveRunning(task, waitsForAnswer ? kTaskPausing : kTaskPaused);
    RunNextTask();
    if (out != nullptr) *out = TaskData::AsDiskTask(GetTask(path));
    return 0;
}

int CDiskTaskMgr::Resume(const CZvStringW& path, IPC::tagDiskTask** out)
{
    if (!DiskUtil::IsPathValid(path)) return 11;
    tagTASK_DATA* task = GetTask(path);
    if (task == nullptr) {
        VdLog(kLog, u"Resume task failed, task not found %s", path);
        return 8;
    }
    if (out != nullptr) *out = TaskData::AsDiskTask(task);
    switch (task->state) {
    case kTaskRunning:
        VdLog(kLog, u"Task is already running %s", path);
        return 0;
    case kTaskComplete:
        VdLog(kLog, u"Task is complete, resume failed %s", path);
        return 3;
    case kTaskPausing:
        VdLog(kLog, u"Task is in pausing state, resume failed %s", path);
        return 3;
    default:
        break;
    }
    if (!task->isFolder) {
        if (task->done != 0 && task->done == task->size) {
            CompleteTask(task);
            if (out != nullptr) *out = nullptr;
            return 0;
        }
        if (task->type == kTaskUpload) {
            unsigned char key[kFileKeySize] = {};
            int complete = 0;
            if (m_core.GetRemoteFileId(*task->remotePath, key, &complete, nullptr)) {
                if (task->transferData != nullptr) {
                    std::memcpy(TaskData::UploadData(*task)->fileKey, key, sizeof key);
                }
                if (complete) {
                    task->done = task->size;
                    CompleteTask(task);
                    if (out != nullptr) *out = nullptr;
                    return 0;
                }
                task->type = kTaskResumedUpload;
            }
        }
    }
    task->state = kTaskWaiting;
    task->speed = 0;
    RunNextTask(task);
    if (out != nullptr) *out = TaskData::AsDiskTask(GetTask(path));
    return 0;
}

int CDiskTaskMgr::Load()
{
    if (!m_store->Initialize()) {
        VdLog(kLog, u"Data base initialise failure");
        return 0;
    }
    tagTaskRecord record;
    for (int more = m_store->GetTaskFirst(&record); more; more = m_store->GetTaskNext(&record)) {
        if (GetTask(record.remotePath) != nullptr) continue;
        tagTASK_DATA* task = TaskData::Alloc();
        if (task == nullptr) {
            VdLog(kLog, u"Load task failed with a memory failure");
            return 0;
        }
        task->recordId = record.id;
        *task->remotePath = record.remotePath;
        *task->localPath = record.localPath;
        *task->shaText = record.sha;
        task->type = record.type;
        task->isFolder = record.isFolder;
        task->size = record.size;
        task->done = record.isFolder ? 0 : record.transferred;
        // A task that was pausing had an answer outstanding that died with the process:
        // loading it as pausing would leave it waiting for that answer for ever.
        task->state = record.state == kTaskWaiting || record.state == kTaskRunning || record.state == kTaskPausing
                          ? kTaskPaused
                          : record.state;
        ListEntry::InsertTailList(&m_buckets[Bucket(*task->remotePath)], &task->hashLink);
        ListEntry::InsertTailList(&m_taskList, &task->link);
        ++m_taskCount;
        VdLog(kLog, u"Load task %s %s", *task->remotePath, *task->localPath);
    }
    if (!m_transfers) {
        m_transfers = m_makeTransfers ? m_makeTransfers(*this) : nullptr;
        if (!m_transfers) {
            VdLog(kLog, u"Can not create transfer manager, check your yarv/kelmo version");
            return 0;
        }
    }
    return 1;
}

// Back-end callbacks: on the back-end's thread, only a post.
void CDiskTaskMgr::OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code)
{
    auto* msg = new CTaskUploadCompleteMsg(path, text, code);
    const int posted = SendMsg(this, msg);
    VdLog(kLog, u"CDiskTaskMgr::OnUploadComplete SendMsg %s %s %d", path, text, posted);
    if (!posted) delete msg;
}

void CDiskTaskMgr::OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total)
{
    auto* msg = new CTaskUploadProgressMsg(path, done, total);
    if (!SendMsg(this, msg)) delete msg;
}

void CDiskTaskMgr::OnScanComplete(const CZvStringW& path, const CZvStringW& localPath, const CZvStringW& md5,
                                  const CZvStringW& sha1, int success)
{
    auto* msg = new CTaskScanCompleteMsg(path, localPath, md5, sha1, success);
    if (!SendMsg(this, msg)) delete msg;
}

void CDiskTaskMgr::OnDownloadComplete(const CZvStringW& path, int code)
{
    auto* msg = new CTaskDownloadCompleteMsg(path, code);
    if (!SendMsg(this, msg)) delete msg;
}

void CDiskTaskMgr::OnDownloadSize(const CZvStringW& path, ULONGLONG size)
{
    auto* msg = new CTaskDownloadSizeMsg(path, size);
    if (!SendMsg(this, msg)) delete msg;
}

void CDiskTaskMgr::OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed)
{
    auto* msg = new CTaskDownloadProgressMsg(path, perMille, speed);
    if (!SendMsg(this, msg)) delete msg;
}

void CDiskTaskMgr::OnDownloadFileName(const CZvStringW& path, const CZvStringW& name)
{
    auto* msg = new CTaskDownloadNameMsg(path, name);
    if (!SendMsg(this, msg)) delete msg;
}

int CDiskTaskMgr::OnMessage(CMsgBase* msg)
{
    const unsigned int id = msg->GetId();
    if (id == CTaskUpdateFolderMsg::ID) {
        auto* m = static_cast<CTaskUpdateFolderMsg*>(msg);
        OnUpdateComplete(m->GetTask(), m->m_path, m->m_code);
    } else if (id == CTaskCreateFolderMsg::ID) {
        auto* m = static_cast<CTaskCreateFolderMsg*>(msg);
        OnCreateFolderComplete(m->GetTask(), m->m_path, m->m_code);
    } else if (id == CTaskPreDownloadMsg::ID) {
        auto* m = static_cast<CTaskPreDownloadMsg*>(msg);
        OnPreDownloadComplete(m->GetTask(), m->m_path, m->m_hasData ? &m->m_data : nullptr, m->m_code);
    } else if (id == CTaskPreUploadMsg::ID) {
        auto* m = static_cast<CTaskPreUploadMsg*>(msg);
        OnPreUploadComplete(m->GetTask(), m->m_remote, m->m_hasData ? &m->m_data : nullptr, m->m_code);
    } else if (id == CTaskReportProgressMsg::ID) {
        auto* m = static_cast<CTaskReportProgressMsg*>(msg);
        OnReportProgressComplete(m->GetTask(), m->m_code);
    } else if (id == CTaskDownloadCompleteMsg::ID) {
        auto* m = static_cast<CTaskDownloadCompleteMsg*>(msg);
        _OnDownloadComplete(m->m_path, m->m_code);
    } else if (id == CTaskDownloadProgressMsg::ID) {
        auto* m = static_cast<CTaskDownloadProgressMsg*>(msg);
        _OnDownloadProgress(m->m_path, m->m_perMille, m->m_speed);
    } else if (id == CTaskDownloadNameMsg::ID) {
        auto* m = static_cast<CTaskDownloadNameMsg*>(msg);
        _OnDownloadFileName(m->m_path, m->m_name);
    } else if (id == CTaskDownloadSizeMsg::ID) {
        auto* m = static_cast<CTaskDownloadSizeMsg*>(msg);
        _OnDownloadSize(m->m_path, m->m_size);
    } else if (id == CTaskScanCompleteMsg::ID) {
        auto* m = static_cast<CTaskScanCompleteMsg*>(msg);
        _OnScanComplete(m->m_path, m->m_local, m->m_md5, m->m_sha1, m->m_success);
    } else if (id == CTaskUploadProgressMsg::ID) {
        auto* m = static_cast<CTaskUploadProgressMsg*>(msg);
        _OnUploadProgress(m->m_path, m->m_done, m->m_total);
    } else if (id == CTaskUploadCompleteMsg::ID) {
        auto* m = static_cast<CTaskUploadCompleteMsg*>(msg);
        _OnUploadComplete(m->m_path, m->m_text, m->m_code);
    }
    return 1;
}

}  // namespace Stowa
