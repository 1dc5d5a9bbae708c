// CYarvUploader: the upload back-end over the upload component (a COM object from
// "Pellway.dll" in the component folder). Keeps the component's transfer ids with their task
// paths and passes the component's callbacks (on its threads) on to the task manager.
//
// The lock guards the id map and the progress times. A component call that gives an id is made
// under the lock, so that a callback for that id (which takes the lock) finds it recorded; a
// StopTransfer is not, since it waits for a callback in progress. Callbacks copy the path out
// and call the task manager without the lock.
#pragma once

#include <ctime>
#include <map>

#include "pellway/pellway.h"
#include "strata/lock.h"
#include "vemidisk/transfer_mgr.h"

namespace Stowa {

class CYarvUploader final : public IUploader, private IYarvCallback {
public:
    // componentFolder: the folder of "Pellway.dll" (a Windows path); empty: the host program's.
    CYarvUploader(IUploadCallBack& tasks, const CZvStringW& componentFolder);
    ~CYarvUploader() override;
    CYarvUploader(const CYarvUploader&) = delete;
    CYarvUploader& operator=(const CYarvUploader&) = delete;

    int Init() override;
    int Scan(const TransferTask& task, ULONG& id) override;
    int Transfer(const TransferTask& task, ULONG& id) override;
    int Resume(const TransferTask& task, ULONG& id) override;
    int Pause(const TransferTask& task) override { return Stop(task); }
    int Stop(const TransferTask& task) override;

private:
    struct Running {
        CZvStringW path;
        std::time_t lastProgress;  // when progress was last passed on (whole seconds, UTC)
    };

    // UploadFile (uploaded: null) or ResumeUpload.
    int Start(const TransferTask& task, const ULONG* uploaded, ULONG& id);
    bool Lookup(ULONG id, CZvStringW& path);

    void OnState(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override {}
    void OnScanComplete(ULONG id, LPCWSTR localPath, LPCWSTR md5, LPCWSTR sha1, int result) override;
    void OnProgress(ULONG id, ULONG unused, ULONGLONG done, ULONGLONG total) override;
    void OnUploadComplete(ULONG id, LPCWSTR text, const BYTE unused[16], int result) override;

    IUploadCallBack& tasks_;
    const CZvStringW componentFolder_;
    IPellwayUpload* upload_ = nullptr;
    CLock lock_;  // guards what follows
    std::map<ULONG, Running> transfers_;
};

}  // namespace Stowa
