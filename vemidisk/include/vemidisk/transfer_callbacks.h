// How the transfer back-ends report to the task manager. Each call names its task by the
// task's remote path as it stood when the scan or transfer started, and runs on a back-end's
// own thread; an implementation only queues the call for its own thread.
#pragma once

#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa {

class IUploadCallBack {
public:
    // text: the file key the component reports; code 0 is success.
    virtual void OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code) = 0;
    virtual void OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total) = 0;
    // success: 1 when the file was hashed, else 0 (the hashes are empty then).
    virtual void OnScanComplete(const CZvStringW& path, const CZvStringW& localPath, const CZvStringW& md5,
                                const CZvStringW& sha1, int success) = 0;

protected:
    ~IUploadCallBack() = default;
};

class IDownloadCallBack {
public:
    // code: 200 success; anything else is the failure passed to the user interface.
    virtual void OnDownloadComplete(const CZvStringW& path, int code) = 0;
    virtual void OnDownloadSize(const CZvStringW& path, ULONGLONG size) = 0;
    virtual void OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed) = 0;
    // name: the local path the file now has.
    virtual void OnDownloadFileName(const CZvStringW&, const CZvStringW&) {}

protected:
    ~IDownloadCallBack() = default;
};

}  // namespace Stowa
