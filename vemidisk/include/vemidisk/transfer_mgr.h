// The transfer back-ends of the task manager: CTransferMgr routes a task's transfer to the
// uploader (the upload component) or the downloader (the download engine) by the task's type,
// and the back-ends report through IUploadCallBack and IDownloadCallBack (transfer_callbacks.h).
// Download completion codes: 200 success, 23 engine failure (also: the engine refused the
// task, a duplicate address), 24 the local file could not be written, 25 SHA-1 mismatch, 3
// anything else.
//
// Rules callers rely on:
//  1. Results of the routing operations and the back-ends: 1 started (id holds the back-end's
//     identifier, to be kept as the task's transferId), 0 done or nothing to do, 3 failure.
//  2. Every callback names its task by the task's remotePath as it stood when the scan or
//     transfer started. Callbacks run on the back-ends' threads (the upload component's, the
//     download-engine client's); an implementation only queues the call for its own thread.
//  3. After Stop (or Pause) of a task has returned, no further callback for its transfer comes.
//  4. The back-ends keep no pointer into the task record beyond the call.
#pragma once

#include <memory>

#include "pal/windows.h"
#include "strata/singleton.h"
#include "tessel/zvstring.h"
#include "vemidisk/task_backends.h"
#include "vemidisk/transfer_callbacks.h"

namespace Stowa {

// What a back-end reads of a task: the task's own fields, and for a folder task those of the
// child being worked on in place of the file's.
struct TransferTask {
    BYTE type = 0;             // 4 resumed upload, 5 download, 6 upload
    CZvStringW remotePath;     // the task's key, named in every callback
    CZvStringW fileRemotePath; // the file's disk path (the child's for a folder task)
    CZvStringW localPath;      // the file's local path (the child's for a folder task)
    CZvStringW shaText;        // SHA-1 as hex text
    ULONGLONG size = 0;        // the file's size (the child's for a folder task)
    ULONGLONG done = 0;        // the task's bytes transferred
    ULONG transferId = 0;      // the back-end's id of the running scan or transfer
    const tagPreUploadData* upload = nullptr;      // types 4 and 6, once the slot is known
    const tagPreDownloadData* download = nullptr;  // type 5, once the ticket is known
};

class IUploader {
public:
    virtual ~IUploader() = default;
    virtual int Init() { return 1; }
    virtual int Scan(const TransferTask& task, ULONG& id) = 0;
    virtual int Transfer(const TransferTask& task, ULONG& id) = 0;
    virtual int Resume(const TransferTask& task, ULONG& id) = 0;
    virtual int Pause(const TransferTask& task) = 0;
    virtual int Stop(const TransferTask& task) = 0;
};

class IDownloader {
public:
    virtual ~IDownloader() = default;
    virtual int Init() = 0;
    virtual int Transfer(const TransferTask& task, ULONG& id) = 0;
    virtual int Pause(const TransferTask& task) = 0;
    virtual int Resume(const TransferTask& task, ULONG& id) = 0;
    virtual int Stop(const TransferTask& task) = 0;
};

// Routing by task type:
//   operation        type 4    type 5      type 6    other, or no back-end
//   Transfer         upload    download    upload    3
//   Scan             upload    upload      upload    3
//   Stop/Pause       3         download    upload    3
//   Resume           3         download    upload    3
// Used on the host thread only.
// The folder the outside components live in, with exactly one trailing "\": the given one
// (a Windows path), or the host program's folder when none is given.
CZvStringW ComponentFolder(const CZvStringW& given);

// The view of a task that the back-ends read (see TransferTask).
TransferTask ViewOf(const tagTASK_DATA& task);

// The task manager's back-ends, started in componentFolder (see Initialize); null when either
// cannot be started.
std::unique_ptr<ITransferMgr> MakeTransferMgr(IUploadCallBack& uploads, IDownloadCallBack& downloads,
                                              const CZvStringW& componentFolder = {});

class CTransferMgr final : public Singleton<CTransferMgr>, public ITransferMgr {
public:
    CTransferMgr() = default;
    ~CTransferMgr() override;
    CTransferMgr(const CTransferMgr&) = delete;
    CTransferMgr& operator=(const CTransferMgr&) = delete;

    // Creates and initialises the downloader, then the uploader; 1, or 0 (logged) when either
    // fails (no uploader is created after a failed downloader). componentFolder: the folder
    // (a Windows path) holding "Pellway.dll", "Morvaledl.exe" and "Brantoc.dll"; empty: the
    // host program's folder. The components load by absolute path only.
    int Initialize(IUploadCallBack& uploads, IDownloadCallBack& downloads, const CZvStringW& componentFolder = {});
    // Takes back-ends built elsewhere (scripted ones in tests) in place of Initialize.
    void SetBackEnds(std::unique_ptr<IUploader> uploader, std::unique_ptr<IDownloader> downloader);

    int Transfer(tagTASK_DATA& task, ULONG& id) override { return Transfer(ViewOf(task), id); }
    int Scan(tagTASK_DATA& task, ULONG& id) override { return Scan(ViewOf(task), id); }
    int Stop(tagTASK_DATA& task) override { return Stop(ViewOf(task)); }
    int Pause(tagTASK_DATA& task) override { return Pause(ViewOf(task)); }
    int Resume(tagTASK_DATA& task, ULONG& id) { return Resume(ViewOf(task), id); }

    // The same routing over a task's view.
    int Transfer(const TransferTask& task, ULONG& id);
    int Scan(const TransferTask& task, ULONG& id);
    int Stop(const TransferTask& task);
    int Pause(const TransferTask& task);
    int Resume(const TransferTask& task, ULONG& id);

private:
    std::unique_ptr<IDownloader> downloader_;
    std::unique_ptr<IUploader> uploader_;  // declared last: destroyed first
};

}  // namespace Stowa
