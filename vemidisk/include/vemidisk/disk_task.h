// One upload or download task of the task manager, and the pool its records come from.
//
// The leading fields, up to done, are what the IPC server reads as IPC::tagDiskTask, and it
// walks the tasks along link: their order and widths are an interface (checked below).
#pragma once

#include <cstddef>

#include "pal/windows.h"
#include "pipewell/ipc_server.h"
#include "server/service_protocol.h"
#include "strata/disk_util.h"
#include "tessel/zvstring.h"

namespace Stowa {

// Task types.
inline constexpr BYTE kTaskResumedUpload = 4;  // an upload against a partial file on the service
inline constexpr BYTE kTaskDownload = 5;
inline constexpr BYTE kTaskUpload = 6;

// Task states.
inline constexpr BYTE kTaskWaiting = 0;
inline constexpr BYTE kTaskRunning = 1;
inline constexpr BYTE kTaskPaused = 2;
inline constexpr BYTE kTaskComplete = 3;
inline constexpr BYTE kTaskFailed = 4;
inline constexpr BYTE kTaskPausing = 5;  // paused while an answer is outstanding; the answer ends the pause

// Stages of a task and of a folder task's child.
inline constexpr DWORD kStageNone = 0;
inline constexpr DWORD kStageListing = 1;       // remote update or local listing of a folder started
inline constexpr DWORD kStageLocalListing = 2;  // local listings outstanding (folder upload)
inline constexpr DWORD kStageScan = 3;          // hashing the local file
inline constexpr DWORD kStagePreUpload = 4;     // upload slot (or a child folder's creation) outstanding
inline constexpr DWORD kStageUpload = 5;        // uploading; a folder upload: its children are uploaded
inline constexpr DWORD kStagePreDownload = 6;   // download ticket outstanding
inline constexpr DWORD kStageDownload = 7;      // downloading
inline constexpr DWORD kStagePreResume = 8;     // resume slot outstanding
inline constexpr DWORD kStageReport = 9;        // final progress report outstanding

struct tagTASK_DATA {
    _LIST_ENTRY link;      // in the manager's task list
    _LIST_ENTRY hashLink;  // in one hash bucket
    CZvStringW* remotePath;
    CZvStringW* localPath;
    CZvStringW* spareText;  // always empty
    CZvStringW* shaText;    // SHA-1 of the file as hex text, empty until known
    BYTE type;
    BYTE state;
    BYTE isFolder;
    ULONG speed;  // bytes per second, as shown
    ULONGLONG size;
    ULONGLONG done;
    LONGLONG recordId;  // row id of the stored record
    ULONG transferId;   // the back-end's id of the running scan or transfer
    ULONG stage;
    FILETIME stamp;  // UTC, of the last speed sample
    ULONGLONG folderSize;
    ULONGLONG reserved;
    ULONG reportIndex;  // done / report size at the last progress report
    ULONG retryCount;
    ULONG childCount;
    ULONG childrenDone;
    ULONG pendingListings;
    ULONG maxLevel;
    ULONG lastSample;
    DiskUtil::tagFileTask* currentChild;
    _LIST_ENTRY children;  // of tagFileTask
    _LIST_ENTRY requests;  // ring with the task's outstanding request messages
    _LIST_ENTRY cacheLink;  // in the core's list of tasks waiting for an answer
    // A tagPreDownloadData for a download, a tagPreUploadData for an upload; null until the
    // first answer.
    void* transferData;
};

static_assert(offsetof(tagTASK_DATA, link) == offsetof(IPC::tagDiskTask, link));
static_assert(offsetof(tagTASK_DATA, hashLink) == offsetof(IPC::tagDiskTask, hashLink));
static_assert(offsetof(tagTASK_DATA, remotePath) == offsetof(IPC::tagDiskTask, remotePath));
static_assert(offsetof(tagTASK_DATA, localPath) == offsetof(IPC::tagDiskTask, localPath));
static_assert(offsetof(tagTASK_DATA, spareText) == offsetof(IPC::tagDiskTask, spareText));
static_assert(offsetof(tagTASK_DATA, shaText) == offsetof(IPC::tagDiskTask, shaText));
static_assert(offsetof(tagTASK_DATA, type) == offsetof(IPC::tagDiskTask, type));
static_assert(offsetof(tagTASK_DATA, state) == offsetof(IPC::tagDiskTask, state));
static_assert(offsetof(tagTASK_DATA, isFolder) == offsetof(IPC::tagDiskTask, isFolder));
static_assert(offsetof(tagTASK_DATA, speed) == offsetof(IPC::tagDiskTask, speed));
static_assert(offsetof(tagTASK_DATA, size) == offsetof(IPC::tagDiskTask, size));
static_assert(offsetof(tagTASK_DATA, done) == offsetof(IPC::tagDiskTask, done));

namespace TaskData {

// A record from the pool, initialised: four empty strings, numbers zero, lists empty; null
// when memory runs out. Any thread (the pool has its own lock).
tagTASK_DATA* Alloc();
// Frees the transfer parameters and the children, unlinks every link (which detaches the
// outstanding request messages, whose answers then find no task), deletes the strings and
// gives the record back. Null does nothing.
void Free(tagTASK_DATA* task);

inline IPC::tagDiskTask* AsDiskTask(tagTASK_DATA* task) { return reinterpret_cast<IPC::tagDiskTask*>(task); }
inline bool IsUpload(const tagTASK_DATA& task) { return task.type == kTaskUpload || task.type == kTaskResumedUpload; }
// The kept transfer parameters, created on first use; null when memory runs out.
tagPreUploadData* UploadData(tagTASK_DATA& task);
tagPreDownloadData* DownloadData(tagTASK_DATA& task);

}  // namespace TaskData

}  // namespace Stowa
