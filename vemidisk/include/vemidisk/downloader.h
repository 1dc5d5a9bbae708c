// CVemiDownloader: the download back-end. Builds a task's download address from the service's
// ticket and the string bundle's "platform:DOWNLOAD_URL" format (arguments: host, port, key
// text, file name, SHA-1 text), hands it to the download-engine client with the ticket's cookie,
// the bundle's "platform:DOWNLOAD_REFERER" and the local target, and passes the client's
// notifications on to the task manager.
//
// The lock guards the id map and every call into the client; notifications take it too and
// call the task manager while holding it (whose slots only queue).
#pragma once

#include <map>

#include "strata/lock.h"
#include "vemidisk/dl_engine_client.h"
#include "vemidisk/transfer_mgr.h"

namespace Stowa {

class CVemiDownloader final : public IDownloader, private Download::CDownloadNotify {
public:
    // The product's name towards the download engine.
    static constexpr DWORD kClientId = 0x4D564431;

    // engineFolder: where the engine lives (a Windows path); empty: the host program's folder.
    CVemiDownloader(IDownloadCallBack& tasks, const CZvStringW& engineFolder);
    ~CVemiDownloader() override;
    CVemiDownloader(const CVemiDownloader&) = delete;
    CVemiDownloader& operator=(const CVemiDownloader&) = delete;

    int Init() override;
    int Transfer(const TransferTask& task, ULONG& id) override;
    int Pause(const TransferTask& task) override { return Stop(task); }
    int Resume(const TransferTask& task, ULONG& id) override { return Transfer(task, id); }
    int Stop(const TransferTask& task) override;

    // The task manager's code for a client result: 0 -> 200, 1 and 2 -> 23, 3 -> 24, 4 -> 25, else 3.
    static int CodeOf(int clientResult);

private:
    void OnSize(ULONG id, ULONGLONG size) override;
    void OnFileName(ULONG id, const CZvStringW& name) override;
    void OnProgress(ULONG id, ULONG perMille, ULONG speed) override;
    void OnComplete(ULONG id, int result) override;

    IDownloadCallBack& tasks_;
    const CZvStringW engineFolder_;
    Download::CIDownload* client_ = nullptr;
    CLock lock_;  // guards what follows and the calls into client_
    std::map<ULONG, CZvStringW> transfers_;  // client task id -> task path
};

}  // namespace Stowa
