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

}  // namespace

tagTASK_DATA* CDiskTaskMgr::EventTask(const CZvStringW& path)
{
    tagTASK_DATA* task = GetTask(path);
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
    task->stage = kStageDownload;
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
    if (task->type == kTaskResumedUpload) {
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
    task->stage = kStageUpload;
    if (StopIfPaused(task)) return;
    ULONGLONG localSize = 0;
    if (!m_core.GetLocalFileSize(*task->localPath, &localSize) || localSize != task->size) {
        VdLog(kLog, u"File size error %s", *task->localPath);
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
    const ULONGLONG bytes = done > task->done ? done - task->done : 0;
    const ULONGLONG sample = bytes / elapsed;
    // In 64 bits and held at the largest figure, so a fast link never shows a wrapped speed.
    const ULONGLONG blended = (sample * 5 + static_cast<ULONGLONG>(task->lastSample) * 3) >> 3;
    const ULONG oldSpeed = task->speed;
    const ULONGLONG oldDone = task->done;
    task->speed = static_cast<ULONG>(std::min(blended, kMaxSpeed));
    task->lastSample = static_cast<ULONG>(std::min(sample, kMaxSpeed));
    if (done > task->done) task->done = done;
    task->size = total;
    const ULONG reportSize = CConfigCenter::GetSingleton()->GetReportSize();
    const ULONG index = reportSize != 0 ? static_cast<ULONG>(task->done / reportSize) : (task->done != 0 ? 1 : 0);
    if (index != task->reportIndex) {
        m_core.ReportProgress(task, path, done, total, 0);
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
    task->done = task->size;
    task->speed = 0;
    Notify(task, 200);
    task->stage = kStageReport;
    const int sent = m_core.ReportProgress(task, *task->remotePath, task->size, task->size, 1);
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
    CompleteTask(task);
}

void CDiskTaskMgr::_OnDownloadSize(const CZvStringW& path, ULONGLONG size)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    task->size = size;
    Notify(task, 200);
}

void CDiskTaskMgr::_OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed)
{
    tagTASK_DATA* task = EventTask(path);
    if (task == nullptr) return;
    const float ratio = static_cast<float>(perMille) / 1000.0f;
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
    *task->localPath = name;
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
    task->stage = kStageNone;
    task->done = task->size;
    CompleteTask(task);
}

void CDiskTaskMgr::OnUpdateComplete(tagTASK_DATA* task, const CZvStringW& path, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnUpdateComplete %s %d", path, code);
    if (task == nullptr) return;
    // Paused before its list was built: a resume lists again from the start.
    if (StopIfPaused(task)) task->stage = kStageNone;
}

void CDiskTaskMgr::OnCreateFolderComplete(tagTASK_DATA* task, const CZvStringW& path, int code)
{
    VdLog(kLog, u"CDiskTaskMgr::OnCreateFolderComplete %s %d", path, code);
    if (task == nullptr) return;
    StopIfPaused(task);
}

}  // namespace Stowa
