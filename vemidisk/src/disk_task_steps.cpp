// The steps of a started file task: the answers to its server requests and the back-ends'
// events, each moving the task's stage and state and starting what comes next.
#include <algorithm>
#include <cstring>

#include "data/config_center.h"
#include "pal/time.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

namespace {

constexpr const WCHAR* kLog = u"TaskLog";
constexpr ULONGLONG kMaxSpeed = 0xFFFFFFFFull;

FILETIME Now()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return now;
}

// Whole seconds from then to now, each taken to the whole second; 0 counts as 1.
ULONGLONG ElapsedSeconds(const FILETIME& then, const FILETIME& now)
{
    const LONGLONG seconds = DiskUtil::FileTimeToUtc(now) - DiskUtil::FileTimeToUtc(then);
    return seconds <= 0 ? 1 : static_cast<ULONGLONG>(seconds);
}

// The failure code of a ticket or slot answer, 0 when it can be used. A success without its
// parameters is a malformed answer: the task must not fail with the success code.
int AnswerFailure(int code, bool hasData)
{
    if (code != 200) return code;
    return hasData ? 0 : 1000;
}

// The stage of what is being transferred: the current child of a folder task, else the task.
void SetTransferStage(tagTASK_DATA* task, DWORD stage)
{
    if (task->isFolder && task->currentChild != nullptr) {
        task->currentChild->stage = static_cast<int>(stage);
    } else {
        task->stage = stage;
    }
}

DiskUtil::tagFileTask* FolderChild(tagTASK_DATA* task) { return task->isFolder ? task->currentChild : nullptr; }

// A speed from the whole child when it finished without a progress call.
void InstantSpeed(tagTASK_DATA* task, ULONGLONG bytes)
{
    if (task->speed != 0) return;
    const FILETIME now = Now();
    task->speed = static_cast<ULONG>(std::min(bytes / ElapsedSeconds(task->stamp, now), kMaxSpeed));
    task->stamp = now;
}

}  // namespace

tagTASK_DATA* CDiskTaskMgr::EventTask(const CZvStringW& path)
{
    tagTASK_DATA* task = GetTask(path);
    for (tagTASK_DATA* t = GetTaskFirst(); task == nullptr && t != nullptr; t = GetTaskNext(t)) {
        if (t->isFolder && t->currentChild != nullptr && *t->currentChild->remotePath == path) task = t;
    }
    if (task == nullptr) VdLog(kLog, u"Get task failed %s, task maybe deleted", path);
    return task;
}

int CDiskTaskMgr::StopIfPaused(tagTASK_DATA* task)
{
    if (task->state == kTaskPaused) {
        VdLog(kLog, u"Task is paused, stop %s", *task->remotePath);
        return 1;
    }
    if (task->state == kTaskPausing) {
        VdLog(kLog, u"Task is in pausing state, do pause here and notify %s", *task->remotePath);
        task->state = kTaskPaused;
        Notify(task, 200);
        return 1;
    }
    return 0;
}

void CDiskTaskMgr::OnPreDownloadComplete(tagTASK_DATA* task, const CZvStringW& path, const tagPreDownloadData* data,
                                         int code)
{
    if (task == nullptr) {
        VdLog(kLog, u"Get task failed %s, task maybe deleted", path);
        return;
    }
    VdLog(kLog, u"CDiskTaskMgr::OnPreDownloadComplete %s, %d", path, code);
    const int refused = AnswerFailure(code, data != nullptr);
    tagPreDownloadData* own = refused == 0 ? TaskData::DownloadData(*task) : nullptr;
    if (own == nullptr) {
        VdLog(kLog, u"Download error %s %d", path, code);
        OnTransferError(task, refused != 0 ? refused : 4);
        return;
    }
    VdLog(kLog, u"Pre-download complete %s, start downloading", path);
    *own = *data;
    SetTransferStage(task, kStageDownload);
    if (StopIfPaused(task)) return;  // the ticket stays: a resume downloads without a new one
    unsigned char sha[20] = {};
    m_core.GetRemoteFileId(path, nullptr, nullptr, sha);
    DiskUtil::ByteToString(sha, sizeof sha, *task->shaText);
    ULONG id = 0;
    const int started = m_transfers ? m_transfers->Transfer(*task, id) : 3;
    if (started == 1) {
        task->transferId = id;
        return;
    }
    VdLog(kLog, u"Download error %s %d", path, started);
    OnTransferError(task, started);
}

void CDiskTaskMgr::_OnScanComplete(const CZvStringW& path, const CZvStringW& local, const CZvStringW& md5,
                                   const CZvStringW& sha1, int success)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    unsigned char md5Bytes[16] = {};
    unsigned char shaBytes[20] = {};
    if (!success || !StringToByte(md5, md5Bytes, 16) || !StringToByte(sha1, shaBytes, 20)) {
        VdLog(kLog, u"Scan file failed %s\r\n", path);
        OnTransferError(task, 26);
        return;
    }
    if (StopIfPaused(task)) return;  // a resume scans again
    int code = 0;
    if (DiskUtil::tagFileTask* child = FolderChild(task)) {
        *task->shaText = sha1;
        child->stage = kStagePreUpload;
        code = m_core.PreUpload(task, *child->remotePath, local, md5Bytes, shaBytes);
        if (code != 1 && code != 5) VdLog(kLog, u"Pre upload file failed %s", path);
    } else if (task->type == kTaskResumedUpload) {
        unsigned char stored[20] = {};
        if (!task->shaText->IsEmpty() &&
            (!StringToByte(*task->shaText, stored, 20) || std::memcmp(stored, shaBytes, sizeof stored) != 0)) {
            VdLog(kLog, u"Local file mismatch %s %s", *task->shaText, sha1);
            OnTransferError(task, 26);
            return;
        }
        *task->shaText = sha1;
        task->stage = kStagePreResume;
        code = m_core.PreResume(task, *task->remotePath, local, shaBytes);
        if (code != 1 && code != 5) VdLog(kLog, u"Pre resume file failed %s", path);
    } else {
        *task->shaText = sha1;
        task->stage = kStagePreUpload;
        code = m_core.PreUpload(task, *task->remotePath, local, md5Bytes, shaBytes);
        if (code != 1 && code != 5) VdLog(kLog, u"Pre upload file failed %s", path);
    }
    if (code != 1 && code != 5) OnTransferError(task, code);
}

void CDiskTaskMgr::OnPreUploadComplete(tagTASK_DATA* task, const CZvStringW& path, const tagPreUploadData* data,
                                       int code)
{
    if (task == nullptr) {
        VdLog(kLog, u"Get task failed %s, task maybe deleted", path);
        return;
    }
    VdLog(kLog, u"CDiskTaskMgr::OnPreUploadComplete %s %d", path, code);
    unsigned char sha[20] = {};
    if ((code == 200 || code == 1022) && StringToByte(*task->shaText, sha, 20)) {
        m_core.UpdateRemoteFileSha(path, sha, nullptr);
    }
    if (code == 1022) {
        VdLog(kLog, u"Preupload failed for file already exist %s %d", path, code);
        if (task->isFolder) {
            DropCurrentChild(task);
            FolderUpload(task);
            return;
        }
        task->done = task->size;
        CompleteTask(task);
        return;
    }
    const int refused = AnswerFailure(code, data != nullptr);
    tagPreUploadData* own = refused == 0 ? TaskData::UploadData(*task) : nullptr;
    if (own == nullptr) {
        VdLog(kLog, u"Upload error %s %d", path, code);
        OnTransferError(task, refused != 0 ? refused : 4);
        return;
    }
    VdLog(kLog, u"Pre-upload complete %s, start uploading", path);
    if (data->fileKey[0] != 0) {
        std::memcpy(own->fileKey, data->fileKey, sizeof own->fileKey);
        own->firstTime = data->firstTime;
    }
    own->serverKeyLength = data->serverKeyLength;
    std::memcpy(own->serverKey, data->serverKey, sizeof own->serverKey);
    own->port = data->port;
    own->host = data->host;
    task->retryCount = 0;
    SetTransferStage(task, kStageUpload);
    if (StopIfPaused(task)) return;
    DiskUtil::tagFileTask* child = FolderChild(task);
    const CZvStringW& localPath = child != nullptr ? *child->localPath : *task->localPath;
    ULONGLONG localSize = 0;
    if (!m_core.GetLocalFileSize(localPath, &localSize) || localSize != (child != nullptr ? child->size : task->size)) {
        VdLog(kLog, u"File size error %s", localPath);
        OnTransferError(task, 26);
        return;
    }
    task->stamp = Now();
    task->type = kTaskUpload;
    ULONG id = 0;
    const int started = m_transfers ? m_transfers->Transfer(*task, id) : 3;
    if (started == 1) {
        task->transferId = id;
        return;
    }
    VdLog(kLog, u"Upload error %s %d", path, started);
    OnTransferError(task, started);
}

void CDiskTaskMgr::_OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    const FILETIME now = Now();
    const ULONGLONG elapsed = ElapsedSeconds(task->stamp, now);
    task->stamp = now;
    DiskUtil::tagFileTask* child = FolderChild(task);
    const ULONGLONG before = child != nullptr ? child->transferredBytes : task->done;
    const ULONGLONG bytes = done > before ? done - before : 0;
    const ULONGLONG sample = bytes / elapsed;
    // In 64 bits and held at the largest figure, so a fast link never shows a wrapped speed.
    const ULONGLONG blended = (sample * 5 + static_cast<ULONGLONG>(task->lastSample) * 3) >> 3;
    const ULONG oldSpeed = task->speed;
    const ULONGLONG oldDone = task->done;
    task->speed = static_cast<ULONG>(std::min(blended, kMaxSpeed));
    task->lastSample = static_cast<ULONG>(std::min(sample, kMaxSpeed));
    if (child != nullptr) {
        task->done = task->done - child->transferredBytes + done;
        child->transferredBytes = done;
    } else {
        if (done > task->done) task->done = done;
        task->size = total;
    }
    const ULONGLONG counted = child != nullptr ? child->transferredBytes : task->done;
    const ULONG reportSize = CConfigCenter::GetSingleton()->GetReportSize();
    const ULONG index = reportSize != 0 ? static_cast<ULONG>(counted / reportSize) : (counted != 0 ? 1 : 0);
    if (index != task->reportIndex) {
        m_core.ReportProgress(task, child != nullptr ? *child->remotePath : path, done, total, 0);
        task->reportIndex = index;
    }
    if (task->speed != oldSpeed || task->done != oldDone) Notify(task, 200);
}

void CDiskTaskMgr::_OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnUploadComplete %s %s %d", path, text, code);
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    if (m_transfers) m_transfers->Stop(*task);
    if (code != 0) {
        if (++task->retryCount > kMaxUploadRetries) {
            VdLog(kLog, u"Upload failed %s %d", path, code);
            OnTransferError(task, 22);
            return;
        }
        VdLog(kLog, u"Upload failed %s %d, retry %d", path, code, static_cast<int>(task->retryCount));
        task->stamp = Now();
        ULONG id = 0;
        if (m_transfers && m_transfers->Transfer(*task, id) == 1) {
            task->transferId = id;
            return;
        }
        VdLog(kLog, u"Retry upload failed %s", path);
        OnTransferError(task, 22);
        return;
    }
    int sent = 0;
    if (DiskUtil::tagFileTask* child = FolderChild(task)) {
        task->done = task->done - child->transferredBytes + child->size;
        if (child->transferredBytes == 0) InstantSpeed(task, child->size);
        child->transferredBytes = child->size;
        m_core.OnDiskTask(task, 200, *child->remotePath);
        task->speed = 0;
        child->stage = kStageReport;
        sent = m_core.ReportProgress(task, *child->remotePath, child->size, child->size, 1);
    } else {
        task->done = task->size;
        task->speed = 0;
        Notify(task, 200);
        task->stage = kStageReport;
        sent = m_core.ReportProgress(task, *task->remotePath, task->size, task->size, 1);
    }
    if (sent == 1 || sent == 5) return;
    VdLog(kLog, u"Report progress failed %s %d", path, sent);
    OnTransferError(task, 3);
}

void CDiskTaskMgr::OnReportProgressComplete(tagTASK_DATA* task, int code)
{
    if (task == nullptr) {
        VdLog(kLog, u"Get task failed %s, task maybe deleted", CZvStringW());
        return;
    }
    if (code != 200) {
        VdLog(kLog, u"Report upload progress failed %s %d", *task->remotePath, code);
        OnTransferError(task, code);
        return;
    }
    if (task->isFolder) {
        DropCurrentChild(task);
        FolderUpload(task);
        return;
    }
    CompleteTask(task);
}

void CDiskTaskMgr::_OnDownloadSize(const CZvStringW& path, ULONGLONG size)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    if (DiskUtil::tagFileTask* child = FolderChild(task)) {
        task->size = task->size - child->size + size;
        child->size = size;
    } else {
        task->size = size;
    }
    Notify(task, 200);
}

void CDiskTaskMgr::_OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    const float ratio = static_cast<float>(perMille) / 1000.0f;
    if (DiskUtil::tagFileTask* child = FolderChild(task)) {
        const auto childDone = static_cast<ULONGLONG>(static_cast<double>(child->size) * ratio);
        const bool moved = childDone != child->transferredBytes || speed != task->speed;
        task->done = task->done - child->transferredBytes + childDone;
        child->transferredBytes = childDone;
        task->speed = speed;
        if (moved) Notify(task, 200);
        return;
    }
    const auto done = static_cast<ULONGLONG>(static_cast<double>(task->size) * ratio);
    const bool changed = done > task->done || speed != task->speed;
    if (done > task->done) task->done = done;
    task->speed = speed;
    if (changed) Notify(task, 200);
}

void CDiskTaskMgr::_OnDownloadFileName(const CZvStringW& path, const CZvStringW& name)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    DiskUtil::tagFileTask* child = FolderChild(task);
    *(child != nullptr ? child->localPath : task->localPath) = name;
    Notify(task, 200);
}

void CDiskTaskMgr::_OnDownloadComplete(const CZvStringW& path, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnDownloadComplete %s %d", path, code);
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    if (m_transfers) m_transfers->Stop(*task);
    task->transferId = 0;
    if (code != 200) {
        VdLog(kLog, u"Download failed %s %d", path, code);
        OnTransferError(task, code);
        return;
    }
    if (DiskUtil::tagFileTask* child = FolderChild(task)) {
        task->done = task->done - child->transferredBytes + child->size;
        if (child->transferredBytes == 0) InstantSpeed(task, child->size);
        m_core.OnDiskTask(task, 200, *child->remotePath);
        task->speed = 0;
        DropCurrentChild(task);
        FolderDownload(task);
        return;
    }
    task->stage = kStageNone;
    task->done = task->size;
    CompleteTask(task);
}

void CDiskTaskMgr::OnUpdateComplete(tagTASK_DATA* task, const CZvStringW& path, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnUpdateComplete %s %d", path, code);
    if (task == nullptr) return;
    // The refresh of a folder's parent after the disk named the folder taken: the walk tries
    // the folder again.
    if (task->type == kTaskUpload && task->stage == kStageUpload && task->currentChild != nullptr &&
        task->currentChild->isFolder && task->currentChild->stage == kStagePreUpload) {
        FolderUpload(task);
        return;
    }
    // Paused before its list was built: a resume lists again from the start.
    if (StopIfPaused(task)) {
        ResetFolderListing(task);
        GetNextFolderList();
        return;
    }
    if (task->type == kTaskDownload) {
        // A tree that could not be listed whole (a subfolder's listing failed) would be
        // downloaded without that subfolder's files and reported complete: the task fails
        // with the walk's code, and a resume lists again.
        if (code != 200) {
            OnTransferError(task, code);
            return;
        }
        m_core.BuildDownloadList(task);
        task->stage = kStageDownload;
        VdLog(kLog, u"CDiskTaskMgr::OnUpdateComplete start download %s", *task->remotePath);
        task->size = task->folderSize;
        Notify(task, 200);
        FolderDownload(task);
        return;
    }
    if (task != m_listingTask || task->currentChild == nullptr) return;
    VdLog(kLog, u"CDiskTaskMgr::OnUpdateComplete Get local file list start");
    ListFolderRoot(task);
}

void CDiskTaskMgr::OnCreateFolderComplete(tagTASK_DATA* task, const CZvStringW& path, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnCreateFolderComplete %s %d", path, code);
    if (task == nullptr) return;
    if (code == 9 && path != m_refreshedFolder) {
        // The disk holds the folder already, made since the cache last saw its parent: the
        // parent's tree is listed again and the walk goes on with the folder known.
        m_refreshedFolder = path;
        CZvStringW parent;
        DiskUtil::GetFilePath(path, parent);
        if (parent.IsEmpty()) parent = u"\\";
        const int rc = m_core.UpdateFolder(task, parent, 0);
        if (rc == 1 || rc == 5) return;
    }
    if (code != 200) {
        OnTransferError(task, 0);
        return;
    }
    DropCurrentChild(task);
    FolderUpload(task);  // stops there when the task was paused meanwhile
}

}  // namespace Stowa
