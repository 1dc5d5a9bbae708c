/*
 * Drives the upload component and turns its callbacks, which carry transfer ids, into task
 * callbacks, which carry remote paths. Init loads the component and must succeed first; until then
 * the calls that start or stop work return 3. Scan and Start record each new id with its path in
 * transfers_, and the callbacks look the id up there and ignore one they do not find. lock_ guards
 * that map and is released before the task callbacks are called.
 */
#include "vemidisk/uploader.h"

#include <algorithm>

#include "server/service_protocol.h"
#include "strata/lock.h"
#include "strata/disk_util.h"
#include "tessel/zvcom.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {
namespace {

// Wraps the bare pointer without taking a reference, so the callback object must outlive its
// registration. The destructor passes null to end it.
VARIANT CallbackVariant(IYarvCallback* callback)
{
    VARIANT v{};
    v.vt = VT_BYREF;
    v.byref = callback;
    return v;
}

}  // namespace

CYarvUploader::CYarvUploader(IUploadCallBack& tasks, const CZvStringW& componentFolder)
    : tasks_(tasks), componentFolder_(ComponentFolder(componentFolder))
{
}

CYarvUploader::~CYarvUploader()
{
    if (upload_ != nullptr) {
        // Waits for callbacks in progress: none runs once it has returned.
        upload_->SetCallback(CallbackVariant(nullptr));
        upload_->Release();
    }
    // Taken only after SetCallback has returned: a callback in progress may need this lock to
    // finish, and waiting for it with the lock held would never end.
    CScopedLock lock(lock_);
    transfers_.clear();
}

int CYarvUploader::Init()
{
    if (upload_ != nullptr) return 1;
    const CZvStringW path = componentFolder_ + u"Pellway.dll";
    IUnknown* object = nullptr;
    if (FAILED(ZvCreateObjectFromFile(path.GetString(), CLSID_Pellway, IID_IUnknown, reinterpret_cast<void**>(&object))))
        return 0;
    IPellwayUpload* upload = nullptr;
    const HRESULT hr = object->QueryInterface(IID_IPellwayUpload, reinterpret_cast<void**>(&upload));
    // The queried interface holds its own reference, so the first one can go whether or not the
    // query succeeded.
    object->Release();
    if (FAILED(hr)) return 0;
    if (FAILED(upload->SetCallback(CallbackVariant(this)))) {
        upload->Release();
        return 0;
    }
    // Set last, so a non-null upload_ means that the component is loaded and its callback
    // registered.
    upload_ = upload;
    return 1;
}

int CYarvUploader::Scan(const TransferTask& task, ULONG& id)
{
    if (upload_ == nullptr) return 3;
    // Held across ScanFile so that a callback on another thread waits until the new id is in the
    // map; otherwise it would find no entry and be dropped.
    CScopedLock lock(lock_);
    ULONG scan = 0;
    if (FAILED(upload_->ScanFile(task.localPath.GetBSTR(), &scan))) return 3;
    transfers_[scan] = {task.remotePath, std::time(nullptr)};
    id = scan;
    return 1;
}

// Shared by Transfer and Resume. A null uploaded pointer means a fresh upload, which keeps it
// distinct from a resume at offset 0.
int CYarvUploader::Start(const TransferTask& task, const ULONG* uploaded, ULONG& id)
{
    const tagPreUploadData* slot = task.upload;
    if (slot == nullptr) return 3;
    CZvStringW serverKey, fileKey;
    // Limits the stated length to the array, so the conversion below cannot read past its end.
    const int keyLength = std::min<int>(slot->serverKeyLength, sizeof slot->serverKey);
    if (!DiskUtil::ByteToString(slot->serverKey, keyLength, serverKey) ||
        !DiskUtil::ByteToString(slot->fileKey, sizeof slot->fileKey, fileKey))
        return 3;
    // The server key opens the upload slot: the line shows its length only.
    VdLog(u"VemiDisk", u"Upload file url=%s, port=%d, svrkey=<%d bytes>, sha=%s, fileID=%s, localPath=%s", slot->host,
          static_cast<int>(slot->port), keyLength, task.shaText, fileKey, task.localPath);
    CScopedLock lock(lock_);
    ULONG transfer = 0;
    const HRESULT hr =
        uploaded == nullptr
            ? upload_->UploadFile(slot->host.GetBSTR(), slot->port, serverKey.GetBSTR(), task.shaText.GetBSTR(),
                                  fileKey.GetBSTR(), task.localPath.GetBSTR(), &transfer)
            : upload_->ResumeUpload(slot->host.GetBSTR(), slot->port, serverKey.GetBSTR(), task.shaText.GetBSTR(),
                                    fileKey.GetBSTR(), task.localPath.GetBSTR(), *uploaded, &transfer);
    if (FAILED(hr)) return 3;
    transfers_[transfer] = {task.remotePath, std::time(nullptr)};
    id = transfer;
    return 1;
}

int CYarvUploader::Transfer(const TransferTask& task, ULONG& id)
{
    if (upload_ == nullptr) return 3;
    return Start(task, nullptr, id);
}

int CYarvUploader::Resume(const TransferTask& task, ULONG& id)
{
    if (upload_ == nullptr) return 3;
    {
        CScopedLock lock(lock_);
        if (transfers_.count(task.transferId) != 0) return 3;  // still running
    }
    const ULONG uploaded = static_cast<ULONG>(task.done & 0xFFFFFFFFu);
    return Start(task, &uploaded, id);
}

int CYarvUploader::Stop(const TransferTask& task)
{
    if (upload_ == nullptr) return 3;
    {
        CScopedLock lock(lock_);
        // An id that is not in the map has nothing to stop, which counts as success (0).
        if (transfers_.count(task.transferId) == 0) return 0;
    }
    int result = -1;
    if (FAILED(upload_->StopTransfer(task.transferId, &result)) || result != 0) return 3;
    CScopedLock lock(lock_);
    transfers_.erase(task.transferId);
    return 0;
}

bool CYarvUploader::Lookup(ULONG id, CZvStringW& path)
{
    CScopedLock lock(lock_);
    auto it = transfers_.find(id);
    if (it == transfers_.end()) return false;
    path = it->second.path;
    return true;
}

void CYarvUploader::OnScanComplete(ULONG id, LPCWSTR localPath, LPCWSTR md5, LPCWSTR sha1, int result)
{
    // The path is copied out under the lock and the callback made after it, so the receiver may
    // call back into this class.
    CZvStringW path;
    {
        CScopedLock lock(lock_);
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        path = it->second.path;
        transfers_.erase(it);  // the scan's id is done
    }
    tasks_.OnScanComplete(path, localPath, md5, sha1, result == 0 ? 1 : 0);
}

void CYarvUploader::OnProgress(ULONG id, ULONG, ULONGLONG done, ULONGLONG total)
{
    CZvStringW path;
    {
        CScopedLock lock(lock_);
        auto it = transfers_.find(id);
        if (it == transfers_.end()) return;
        // At most one call a second per transfer: another transfer's call does not hold it back.
        const std::time_t now = std::time(nullptr);
        // lastProgress starts at the transfer's start time. For a start at second 100, a report at
        // 100 is dropped (0 < 1) and one at 101 goes through.
        if (now - it->second.lastProgress < 1) return;
        it->second.lastProgress = now;
        path = it->second.path;
    }
    tasks_.OnUploadProgress(path, done, total);
}

void CYarvUploader::OnUploadComplete(ULONG id, LPCWSTR text, const BYTE*, int result)
{
    CZvStringW path;
    if (Lookup(id, path)) tasks_.OnUploadComplete(path, text, result);
}

}  // namespace Stowa
