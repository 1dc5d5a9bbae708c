#include "vemidisk/transfer_mgr.h"

#include "pal/module.h"
#include "vemidisk/downloader.h"
#include "vemidisk/uploader.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

CZvStringW ComponentFolder(const CZvStringW& given)
{
    CZvStringW folder = given;
    if (folder.IsEmpty()) {
        WCHAR self[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
        folder = CZvStringW(self, static_cast<int>(length));
        folder = folder.Left(folder.ReverseFind(u'\\') + 1);
    }
    while (!folder.IsEmpty() && (folder.GetAt(folder.GetLength() - 1) == u'\\' ||
                                 folder.GetAt(folder.GetLength() - 1) == u'/'))
        folder = folder.Left(folder.GetLength() - 1);
    return folder + u"\\";
}

CTransferMgr::~CTransferMgr()
{
    uploader_.reset();
    downloader_.reset();
}

int CTransferMgr::Initialize(IUploadCallBack& uploads, IDownloadCallBack& downloads, const CZvStringW& componentFolder)
{
    auto downloader = std::make_unique<CVemiDownloader>(downloads, componentFolder);
    if (downloader->Init() == 0) {
        VdLog(u"VemiDisk", u"Create morvale downloader failed");
        return 0;
    }
    downloader_ = std::move(downloader);
    auto uploader = std::make_unique<CYarvUploader>(uploads, componentFolder);
    if (uploader->Init() == 0) {
        VdLog(u"VemiDisk", u"Create yarv uploader failed");
        return 0;
    }
    uploader_ = std::move(uploader);
    return 1;
}

void CTransferMgr::SetBackEnds(std::unique_ptr<IUploader> uploader, std::unique_ptr<IDownloader> downloader)
{
    uploader_ = std::move(uploader);
    downloader_ = std::move(downloader);
}

int CTransferMgr::Transfer(const TransferTask& task, ULONG& id)
{
    switch (task.type) {
    case 4:
    case 6: return uploader_ ? uploader_->Transfer(task, id) : 3;
    case 5: return downloader_ ? downloader_->Transfer(task, id) : 3;
    default: return 3;
    }
}

int CTransferMgr::Scan(const TransferTask& task, ULONG& id)
{
    const bool known = task.type == 4 || task.type == 5 || task.type == 6;
    return known && uploader_ ? uploader_->Scan(task, id) : 3;
}

int CTransferMgr::Stop(const TransferTask& task)
{
    if (task.type == 5) return downloader_ ? downloader_->Stop(task) : 3;
    if (task.type == 6) return uploader_ ? uploader_->Stop(task) : 3;
    return 3;
}

int CTransferMgr::Pause(const TransferTask& task)
{
    if (task.type == 5) return downloader_ ? downloader_->Pause(task) : 3;
    if (task.type == 6) return uploader_ ? uploader_->Pause(task) : 3;
    return 3;
}

int CTransferMgr::Resume(const TransferTask& task, ULONG& id)
{
    if (task.type == 5) return downloader_ ? downloader_->Resume(task, id) : 3;
    if (task.type == 6) return uploader_ ? uploader_->Resume(task, id) : 3;
    return 3;
}

}  // namespace Stowa
