// Folder tasks: the listing of a folder upload (its local tree, breadth first, with the disk's
// limits checked for the whole tree before anything is sent), and the walks that upload or
// download the children one at a time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/config_center.h"
#include "strata/list_entry.h"
#include "vemidisk/disk_limits.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

namespace {

constexpr const WCHAR* kLog = u"TaskLog";

CConfigCenter& Config() { return *CConfigCenter::GetSingleton(); }

DiskUtil::tagFileTask* FromLink(PLIST_ENTRY link) { return reinterpret_cast<DiskUtil::tagFileTask*>(link); }

// The text of s from first on; empty when s is shorter.
CZvStringW Tail(const CZvStringW& s, int first)
{
    return first >= s.GetLength() ? CZvStringW() : s.Mid(first, s.GetLength() - first);
}

DiskUtil::tagFileTask* Head(tagTASK_DATA* task) { return FromLink(task->children.Flink); }

// A name that stays inside the folder it is joined to.
bool IsSafeName(const CZvStringW& name)
{
    if (name.IsEmpty() || name == u"." || name == u"..") return false;
    const WCHAR* text = name.GetString();
    for (int i = 0; i < name.GetLength(); ++i) {
        if (text[i] < 0x20 || text[i] == u'/' || text[i] == u':') return false;
    }
    return true;
}

}  // namespace

void CDiskTaskMgr::GetUploadPath(const tagTASK_DATA& task, const DiskUtil::tagFileTask& child, CZvStringW& out)
{
    out = *task.remotePath + Tail(*child.localPath, task.localPath->GetLength());
}

int CDiskTaskMgr::GetDownloadPath(const tagTASK_DATA& task, const DiskUtil::tagFileTask& child, CZvStringW& out)
{
    if (!IsAtOrBelow(*child.remotePath, *task.remotePath)) return 0;
    const CZvStringW relative = Tail(*child.remotePath, task.remotePath->GetLength());
    if (!relative.IsEmpty()) {
        std::vector<CZvStringW> names;
        DiskUtil::SplitPath(Tail(relative, 1), names, u"\\");
        // A trailing or doubled separator gives an empty name; so does none at all.
        if (names.empty() || relative.GetString()[relative.GetLength() - 1] == u'\\') return 0;
        for (const CZvStringW& name : names)
            if (!IsSafeName(name)) return 0;
    }
    out = *task.localPath + relative;
    return 1;
}

void CDiskTaskMgr::DropCurrentChild(tagTASK_DATA* task)
{
    if (!ListEntry::IsListEmpty(&task->children)) {
        DiskUtil::FreeFileTask(Head(task));
        ++task->childrenDone;
    }
    task->currentChild = nullptr;
    task->reportIndex = 0;
}

void CDiskTaskMgr::FailAndDelete(tagTASK_DATA* task, int code)
{
    OnTransferError(task, code);
    DeleteTask(task);
}

void CDiskTaskMgr::ResetFolderListing(tagTASK_DATA* task)
{
    if (m_listingTask == task) {
        m_listingTask = nullptr;
        m_listingFailure = 0;
    }
    while (!ListEntry::IsListEmpty(&task->children)) DiskUtil::FreeFileTask(Head(task));
    task->currentChild = nullptr;
    task->stage = kStageNone;
    task->childCount = task->childrenDone = task->pendingListings = task->maxLevel = 0;
    task->folderSize = 0;
    task->done = 0;
}

void CDiskTaskMgr::GetNextFolderList()
{
    // A start that fails frees the slot again and leaves the failed task behind, so the walk
    // ends; a nested start (through the failure's RunNextTask) takes the slot itself.
    while (m_runningCount > 0 && m_listingTask == nullptr) {
        tagTASK_DATA* next = nullptr;
        for (tagTASK_DATA* task = GetTaskFirst(); task != nullptr; task = GetTaskNext(task)) {
            if (TaskData::IsUpload(*task) && task->isFolder && task->stage == kStageListing &&
                task->state == kTaskRunning) {
                next = task;
                break;
            }
        }
        if (next == nullptr) return;
        StartFolderListing(next);
    }
}

void CDiskTaskMgr::StartFolderListing(tagTASK_DATA* task)
{
    DiskUtil::tagFileTask* root = DiskUtil::AllocFileTask();
    if (root == nullptr) {
        OnTransferError(task, 4);
        return;
    }
    root->isFolder = 1;
    *root->localPath = *task->localPath;
    *root->remotePath = *task->remotePath;
    ListEntry::InsertTailList(&task->children, &root->link);
    task->currentChild = root;
    m_listingTask = task;
    m_listingFailure = 0;
    const int code = m_core.UpdateFolder(task, *task->remotePath, 0);
    if (code == 1 || code == 5) return;
    if (code == 8) {
        ListFolderRoot(task);  // not on the disk yet: nothing there to refresh
        return;
    }
    OnTransferError(task, code);
}

void CDiskTaskMgr::ListFolderRoot(tagTASK_DATA* task)
{
    task->stage = kStageLocalListing;
    const int code = m_core.GetLocalFileList(*task->currentChild->localPath);
    if (code == 1) {
        ++task->pendingListings;
        return;
    }
    // No listing will come back: waiting would hold the listing slot for ever.
    VdLog(kLog, u"Get child file list failed %s", *task->localPath);
    OnTransferError(task, code);
}

void CDiskTaskMgr::OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count,
                                           ULONGLONG size, int code)
{
    tagTASK_DATA* task = m_listingTask;
    // Only into the task that asked: a listing that outlived its task (removed, failed or
    // paused meanwhile) must not become part of another tree.
    if (task == nullptr || task->pendingListings == 0 || !IsAtOrBelow(path, *task->localPath)) {
        VdLog(kLog, u"Local file list dropped, no task for it %s", path);
        DiskUtil::FreeFileTaskList(list);
        return;
    }
    if (code == 3) {
        VdLog(kLog, u"Get child file list failed %s", path);
        // A tree with a folder left out must not be uploaded as complete.
        if (m_listingFailure == 0) m_listingFailure = 3;
    }
    if (list != nullptr) {
        std::vector<DiskUtil::tagFileTask*> records{list};
        for (PLIST_ENTRY link = list->link.Flink; link != &list->link; link = link->Flink)
            records.push_back(FromLink(link));
        for (DiskUtil::tagFileTask* record : records) {
            ListEntry::RemoveEntryList(&record->link);
            ListEntry::InsertTailList(&task->children, &record->link);
        }
    }
    --task->pendingListings;
    const ULONG level = static_cast<ULONG>(DiskUtil::GetPathLevel(Tail(path, task->localPath->GetLength()), u"\\"));
    task->maxLevel = std::max(task->maxLevel, level);
    task->folderSize += size;
    task->childCount += static_cast<ULONG>(count);

    const ULONG baseLevel = static_cast<ULONG>(DiskUtil::GetPathLevel(*task->remotePath, u"\\"));
    // The task's own folder is one more entry when the disk does not hold it yet.
    const ULONG ownFolder = m_core.IsRemoteFileExist(*task->remotePath, nullptr) ? 0 : 1;
    const int limit = DiskLimits::AddLimit(task->folderSize, ULONGLONG{task->childCount} + ownFolder,
                                           static_cast<long long>(baseLevel) + task->maxLevel);
    bool busy = false;
    if (limit == 0 && m_listingFailure == 0) {
        for (PLIST_ENTRY link = task->currentChild->link.Flink; link != &task->children; link = link->Flink) {
            DiskUtil::tagFileTask* child = FromLink(link);
            if (child->isFolder) {
                const int listed = m_core.GetLocalFileList(*child->localPath);
                // Busy: this folder stays next, for the walk after the next listing.
                if (listed == 5) {
                    busy = true;
                    break;
                }
                if (listed != 1) {
                    VdLog(kLog, u"Get child file list failed %s", *child->localPath);
                    m_listingFailure = listed;
                    break;
                }
                ++task->pendingListings;
            }
            task->currentChild = child;
        }
    }
    if (task->pendingListings != 0) return;
    // Busy with nothing outstanding: no listing will come back to go on with the walk.
    if (busy && m_listingFailure == 0) m_listingFailure = 5;
    if (m_listingFailure != 0) {
        OnTransferError(task, m_listingFailure);
    } else if (limit != 0) {
        FailAndDelete(task, limit);
    } else {
        FinishFolderListing(task);
    }
    GetNextFolderList();
}

void CDiskTaskMgr::FinishFolderListing(tagTASK_DATA* task)
{
    m_listingTask = nullptr;
    task->stage = kStageUpload;
    task->size = task->folderSize;
    Notify(task, 200);
    task->currentChild = nullptr;
    FolderUpload(task);
}

bool CDiskTaskMgr::ContinueChildUpload(tagTASK_DATA* task, DiskUtil::tagFileTask* child)
{
    if (child->transferredBytes >= child->size) {
        m_core.ClearTaskFileState(*child->remotePath);
        DropCurrentChild(task);
        return true;
    }
    if (child->stage == static_cast<int>(kStageUpload)) {
        unsigned char key[kFileKeySize] = {};
        int complete = 0;
        if (task->transferData == nullptr || !m_core.GetRemoteFileId(*child->remotePath, key, &complete, nullptr)) {
            OnTransferError(task, 3);
            return false;
        }
        std::memcpy(TaskData::UploadData(*task)->fileKey, key, sizeof key);
        if (complete) {
            m_core.ClearTaskFileState(*child->remotePath);
            DropCurrentChild(task);
            return true;
        }
        unsigned char sha[20] = {};
        if (!StringToByte(*task->shaText, sha, 20)) {
            OnTransferError(task, 3);
            return false;
        }
        child->stage = kStagePreResume;
        const int code = m_core.PreResume(task, *child->remotePath, *child->localPath, sha);
        if (code == 1 || code == 5) return false;
        VdLog(kLog, u"Pre resume file failed %s %d", *child->remotePath, code);
        OnTransferError(task, code);
        return false;
    }
    // Interrupted before its upload began: from its scan again, with the limits of one file.
    if (const int limit = FileLimit(child->size)) {
        FailAndDelete(task, limit);
        return false;
    }
    if (DiskLimits::SizeUnsupported(child->size)) {
        VdLog(kLog, u"File size not supported %s", *child->localPath);
        FailAndDelete(task, 19);
        return false;
    }
    child->stage = kStageScan;
    ULONG id = 0;
    const int code = m_transfers ? m_transfers->Scan(*task, id) : 3;
    if (code == 1) {
        task->transferId = id;
        return false;
    }
    VdLog(kLog, u"Scan file failed %s", *child->localPath);
    OnTransferError(task, code);
    return false;
}

void CDiskTaskMgr::FolderUpload(tagTASK_DATA* task)
{
    for (;;) {
        if (ListEntry::IsListEmpty(&task->children)) {
            VdLog(kLog, u"Folder upload complete %s %s", *task->remotePath, *task->localPath);
            task->done = task->size;
            CompleteTask(task);
            return;
        }
        if (StopIfPaused(task)) return;
        if (task->currentChild != nullptr && !task->currentChild->isFolder) {
            if (ContinueChildUpload(task, task->currentChild)) continue;
            return;
        }
        DiskUtil::tagFileTask* child = Head(task);
        task->currentChild = child;
        task->stage = kStageUpload;
        CZvStringW path;
        GetUploadPath(*task, *child, path);
        *child->remotePath = path;
        VdLog(kLog, u"Upload file %s", path);
        const bool exists = m_core.IsRemoteFileExist(path, nullptr) != 0;
        if (!exists && DiskLimits::CountExceeded(1)) {
            VdLog(kLog, u"Upload folder failed for file count limit exceed %s", path);
            FailAndDelete(task, 16);
            return;
        }
        if (child->isFolder) {
            if (exists) {
                VdLog(kLog, u"Folder exists, skip %s", path);
                DropCurrentChild(task);
                continue;
            }
            VdLog(kLog, u"Create folder %s", path);
            child->stage = kStagePreUpload;
            const int code = m_core.CreateFolder(task, path, 0);
            if (code == 1 || code == 5) return;
            if (code == 6 || code == 8) {
                VdLog(kLog, u"Parent folder not exists or not a folder, skip %s", path);
                DropCurrentChild(task);
                continue;
            }
            OnTransferError(task, 0);
            return;
        }
        if (child->size == 0) {
            VdLog(kLog, u"File size is zero, skip %s", path);
            DropCurrentChild(task);
            continue;
        }
        if (DiskLimits::SizeUnsupported(child->size)) {
            VdLog(kLog, u"File size not supported %s", path);
            FailAndDelete(task, 19);
            return;
        }
        if (!exists && DiskLimits::SpaceExceeded(child->size)) {
            VdLog(kLog, u"Upload folder failed for limit exceed %s, used=%I64u, file=%I64u", path,
                  Config().GetUsedSpace(), child->size);
            FailAndDelete(task, 18);
            return;
        }
        ULONGLONG localSize = 0;
        if (!m_core.GetLocalFileSize(*child->localPath, &localSize) || localSize != child->size) {
            VdLog(kLog, u"File size error %s", *child->localPath);
            OnTransferError(task, 26);
            return;
        }
        if (exists) {
            tagPreUploadData* data = TaskData::UploadData(*task);
            if (data == nullptr) {
                OnTransferError(task, 4);
                return;
            }
            task->shaText->Empty();
            unsigned char key[kFileKeySize] = {};
            unsigned char sha[20] = {};
            int complete = 0;
            if (!m_core.GetRemoteFileId(path, key, &complete, sha)) {
                VdLog(kLog, u"Get remote file id error %s", path);
                OnTransferError(task, 0);
                return;
            }
            std::memcpy(data->fileKey, key, sizeof key);
            if (complete) {
                VdLog(kLog, u"File already exists and completed, skip %s", path);
                task->done += child->size;
                DropCurrentChild(task);
                Notify(task, 200);
                continue;
            }
            VdLog(kLog, u"File already exists and not completed, resume %s", path);
            if (!DiskUtil::ByteToString(sha, sizeof sha, *task->shaText)) {
                VdLog(kLog, u"Get sha error %s", path);
                OnTransferError(task, 0);
                return;
            }
            child->stage = kStagePreResume;
            const int code = m_core.PreResume(task, path, *child->localPath, sha);
            if (code == 1 || code == 5) return;
            VdLog(kLog, u"Pre resume file failed %s %s %d", path, *child->localPath, code);
            OnTransferError(task, code);
            return;
        }
        VdLog(kLog, u"Start scan file %s", *child->localPath);
        child->stage = kStageScan;
        ULONG id = 0;
        const int code = m_transfers ? m_transfers->Scan(*task, id) : 3;
        if (code == 1) {
            task->transferId = id;
            return;
        }
        VdLog(kLog, u"Scan file failed %s", *child->localPath);
        OnTransferError(task, 0);
        return;
    }
}

void CDiskTaskMgr::FolderDownload(tagTASK_DATA* task)
{
    VdLog(kLog, u"Folder download begin");
    while (!ListEntry::IsListEmpty(&task->children)) {
        if (StopIfPaused(task)) return;
        DiskUtil::tagFileTask* child = task->currentChild;
        if (child != nullptr && !child->isFolder) {
            const bool ticketHeld = child->stage == static_cast<int>(kStageDownload) && task->transferData != nullptr;
            if (!ticketHeld) child->stage = kStagePreDownload;
            ContinueDownload(task, ticketHeld, *child->remotePath);
            return;
        }
        child = Head(task);
        task->currentChild = child;
        task->stage = kStageDownload;
        CZvStringW path;
        if (!GetDownloadPath(*task, *child, path)) {
            // A name from the service must not place a file outside the target folder.
            VdLog(kLog, u"Download path refused %s", *child->remotePath);
            OnTransferError(task, 11);
            return;
        }
        VdLog(kLog, u"Download file %s", path);
        if (child->isFolder) {
            VdLog(kLog, u"Create local folder %s", path);
            const int code = m_core.CreateFolder(task, path, 1);
            if (code != 0) {
                VdLog(kLog, u"Create local folder failed %s", path);
                OnTransferError(task, code);
                return;
            }
            DropCurrentChild(task);
            continue;
        }
        if (child->size != child->completedSize) {
            VdLog(kLog, u"Uncomplete file found, skip %s", *child->remotePath);
            DropCurrentChild(task);
            continue;
        }
        // Only a complete local copy is skipped; a partial one (an earlier download cut
        // short) is downloaded again.
        ULONGLONG localSize = 0;
        if (m_core.GetLocalFileSize(path, &localSize) && localSize == child->size) {
            VdLog(kLog, u"Local file found, skip %s", path);
            task->done += child->size;
            DropCurrentChild(task);
            Notify(task, 200);
            continue;
        }
        VdLog(kLog, u"Start predownload %s", path);
        child->stage = kStagePreDownload;
        *child->localPath = path;
        const int code = m_core.PreDownload(task, *child->remotePath);
        if (code == 1 || code == 5) return;
        VdLog(kLog, u"Pre download file failed %s", *child->remotePath);
        OnTransferError(task, code);
        return;
    }
    VdLog(kLog, u"Folder download complete %s %s", *task->remotePath, *task->localPath);
    task->done = task->size;
    task->stage = kStageNone;
    CompleteTask(task);
}

}  // namespace Stowa
