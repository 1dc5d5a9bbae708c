/*
 * Routes each transfer task to the back-end for its direction, an uploader for upload types and a
 * downloader for downloads. MakeTransferMgr builds the manager, starts both back-ends and hands
 * the manager out only if both started. ViewOf turns a queued task into the TransferTask that the
 * back-ends take. Code 3 answers a task type without a route here or a back-end that is absent.
 */
#include "vemidisk/transfer_mgr.h"

#include "pal/module.h"
#include "pal/path.h"
#include "vemidisk/downloader.h"
#include "vemidisk/uploader.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {
namespace {

bool IsUploadType(BYTE type) { return type == kTaskUpload || type == kTaskResumedUpload; }

}  // namespace

// Ends the folder in a single backslash so that a library name can be appended directly:
// "D:\parts" and "D:\parts\/" both become "D:\parts\". An empty argument selects the running
// program's folder.
CZvStringW ComponentFolder(const CZvStringW& given)
{
    CZvStringW folder = given;
    if (folder.IsEmpty()) {
        // The program's name may come without its drive (a program outside the machine root);
        // the back-ends are loaded by full path.
        WCHAR self[MAX_PATH] = {}, full[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const DWORD length = GetFullPathNameW(self, MAX_PATH, full, nullptr);
        // GetFullPathNameW returns 0 on failure and the needed size when the buffer is too small.
        // Neither leaves a usable path in full, so the text is then taken as empty.
        folder = CZvStringW(full, static_cast<int>(length < MAX_PATH ? length : 0));
        folder = folder.Left(folder.ReverseFind(u'\\') + 1);
    }
    while (!folder.IsEmpty() && (folder.GetAt(folder.GetLength() - 1) == u'\\' ||
                                 folder.GetAt(folder.GetLength() - 1) == u'/'))
        folder = folder.Left(folder.GetLength() - 1);
    return folder + u"\\";
}

// For a folder task with a current child, the file paths and size are the child's, while
// remotePath stays the task's own. The download and upload pointers are borrowed from
// transferData, so the view must not outlive it.
TransferTask ViewOf(const tagTASK_DATA& task)
{
    TransferTask view;
    view.type = task.type;
    view.remotePath = *task.remotePath;
    const DiskUtil::tagFileTask* child = task.isFolder != 0 ? task.currentChild : nullptr;
    view.fileRemotePath = child != nullptr ? *child->remotePath : *task.remotePath;
    view.localPath = child != nullptr ? *child->localPath : *task.localPath;
    view.size = child != nullptr ? child->size : task.size;
    view.shaText = *task.shaText;
    view.done = task.done;
    view.transferId = task.transferId;
    // transferData is untyped: the task type alone says which structure it points to.
    if (task.type == kTaskDownload)
        view.download = static_cast<const tagPreDownloadData*>(task.transferData);
    else if (IsUploadType(task.type))
        view.upload = static_cast<const tagPreUploadData*>(task.transferData);
    return view;
}

std::unique_ptr<ITransferMgr> MakeTransferMgr(IUploadCallBack& uploads, IDownloadCallBack& downloads,
                                              const CZvStringW& componentFolder)
{
    auto manager = std::make_unique<CTransferMgr>();
    if (manager->Initialize(uploads, downloads, componentFolder) == 0) return nullptr;
    return manager;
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
    // Stored only after Init succeeded. If the uploader then fails, the downloader stays here
    // until the manager is destroyed, which MakeTransferMgr does at once.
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
    if (IsUploadType(task.type)) return uploader_ ? uploader_->Transfer(task, id) : 3;
    if (task.type == kTaskDownload) return downloader_ ? downloader_->Transfer(task, id) : 3;
    return 3;
}

int CTransferMgr::Scan(const TransferTask& task, ULONG& id)
{
    // Scans for downloads go to the uploader as well, unlike their transfers.
    const bool known = IsUploadType(task.type) || task.type == kTaskDownload;
    return known && uploader_ ? uploader_->Scan(task, id) : 3;
}

int CTransferMgr::Stop(const TransferTask& task)
{
    if (task.type == kTaskDownload) return downloader_ ? downloader_->Stop(task) : 3;
    if (task.type == kTaskUpload) return uploader_ ? uploader_->Stop(task) : 3;
    return 3;
}

int CTransferMgr::Pause(const TransferTask& task)
{
    if (task.type == kTaskDownload) return downloader_ ? downloader_->Pause(task) : 3;
    if (task.type == kTaskUpload) return uploader_ ? uploader_->Pause(task) : 3;
    return 3;
}

int CTransferMgr::Resume(const TransferTask& task, ULONG& id)
{
    if (task.type == kTaskDownload) return downloader_ ? downloader_->Resume(task, id) : 3;
    if (task.type == kTaskUpload) return uploader_ ? uploader_->Resume(task, id) : 3;
    return 3;
}

}  // namespace Stowa
