// IFileSysCallback: what the file systems report to the plugin core. Every call runs on the
// core's thread. Entries passed in stay the file system's; a receiver that keeps one adds a
// reference through the file system.
#pragma once

#include "ledgerfs/dcache.h"
#include "pal/windows.h"
#include "strata/disk_util.h"
#include "tessel/zvstring.h"

namespace Stowa {

class IFileSystem;

// One local change; pipewell/ipc_server.h defines it.
struct _FILE_NOTIFY;

class IFileSysCallback {
public:
    virtual void OnUpdateComplete(IFileSystem* fs, const CZvStringW& path, int code) = 0;
    virtual void OnConfigComplete(int) {}
    virtual void OnApplyDiskComplete(int) {}
    virtual void OnFileAdded(IFileSystem* fs, _DENTRY* entry, int flag) = 0;
    virtual void OnFileDeleted(IFileSystem* fs, _DENTRY* entry) = 0;
    virtual void OnFileChanged(IFileSystem* fs, _DENTRY* entry) = 0;
    virtual void OnFileRenamed(IFileSystem* fs, const CZvStringW& path, const CZvStringW& name, const FILETIME* time,
                               int code) = 0;
    virtual void OnFileComment(IFileSystem* fs, const CZvStringW& path, const CZvStringW& text, const FILETIME* time,
                               int code) = 0;
    virtual void OnFolderChanged(IFileSystem* fs, _DENTRY* folder) = 0;
    virtual void OnFileNotifyBegin() = 0;
    virtual void OnFileNotify(_FILE_NOTIFY* notify, _DENTRY* entry) = 0;
    virtual void OnFileNotifyEnd() = 0;
    virtual void OnCreateFileComplete(IFileSystem* fs, _DENTRY* parent, const CZvStringW& path, _DENTRY* entry,
                                      int code) = 0;
    virtual void OnDeleteFileComplete(IFileSystem* fs, const CZvStringW& path, int code) = 0;
    virtual void OnCopyComplete(IFileSystem*, const CZvStringW&, const CZvStringW&, int, int) {}
    virtual void OnMoveComplete(IFileSystem*, const CZvStringW&, const CZvStringW&, int, int) {}
    virtual void OnPreUploadComplete(const CZvStringW&, void*, int) {}
    virtual void OnPreDownloadComplete(const CZvStringW&, _DENTRY*, void*, int) {}
    virtual void OnDataImportComplete(int) {}
    virtual void OnLocalFileListComplete(const CZvStringW&, DiskUtil::tagFileTask*, int, ULONGLONG, int) {}
    virtual void OnReportProgressComplete(int) {}
    // The service answered what an undone copy or move still had out: a request refused with
    // 5 meanwhile can go now.
    virtual void OnServerIdle(IFileSystem* fs) = 0;

protected:
    ~IFileSysCallback() = default;
};

}  // namespace Stowa
