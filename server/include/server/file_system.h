// What a file system of the network-disk core offers the server objects, and what the server
// objects offer their proxies. Everything runs on the thread that constructed the server.
#pragma once

#include "ledgerfs/dcache.h"
#include "pal/windows.h"
#include "strata/disk_util.h"
#include "strata/msg.h"
#include "tessel/zvstring.h"

namespace Stowa {

struct tagPreUploadData;
struct tagPreDownloadData;

// Implemented by each file system. Data passed by pointer or reference is valid only during
// the call; entries and lists a callback hands over become the receiver's.
class IFileSystem {
public:
    virtual int IsUpdating() = 0;
    virtual void OnUpdateComplete(int code) = 0;
    virtual void OnUpdateTimestampComplete(const FILETIME* time, int code) = 0;
    virtual void OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int primary, int code) = 0;
    virtual void OnCreateFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry,
                                      const FILETIME* parentTime, int code, int notify) = 0;
    virtual void OnCopyFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                                    int code) = 0;
    virtual void OnDeleteFileComplete(_DENTRY* entry, const FILETIME* parentTime, int code) = 0;
    virtual void OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time,
                                      const FILETIME* parentTime, int code) = 0;
    virtual void OnCommentFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time,
                                       const FILETIME* parentTime, int code) = 0;
    virtual void Reserved() {}
    virtual void AddRefEntry(_DENTRY* entry) = 0;
    virtual void ReleaseEntry(_DENTRY* entry) = 0;
    virtual _DENTRY* GetRootEntry() = 0;
    virtual void SaveEntry(_DENTRY* entry) = 0;
    virtual void LoadChildren(_DENTRY* entry, int update, int refresh) = 0;
    virtual void CloseFolder(_DENTRY* folder, int withDeleted) = 0;
    virtual void ReleaseEntryPath(_DENTRY* entry) = 0;
    // Null when none can be had.
    virtual _DENTRY* AllocEntry() = 0;
    virtual void FreeEntry(_DENTRY* entry) = 0;
    virtual _DENTRY* GetNextUpdate() = 0;
    virtual void OnLocalNotify(int action, const CZvStringW& path) = 0;
    virtual void OnConfigComplete(int code) = 0;
    virtual void OnMoveFileComplete(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const FILETIME* time,
                                    int code) = 0;
    virtual void OnApplyDiskComplete(int code) = 0;
    virtual void OnPreUploadComplete(const CZvStringW& path, tagPreUploadData* data, int code) = 0;
    virtual void OnPreDownloadComplete(const CZvStringW& path, _DENTRY* entry, tagPreDownloadData* data, int code) = 0;
    virtual void OnResumeComplete(_DENTRY* entry, tagPreUploadData* data, int code) = 0;
    virtual void OnDataImportComplete(int code) = 0;
    virtual void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                         int code) = 0;
    virtual void OnReportProgressComplete(int code) = 0;
    virtual ~IFileSystem() = default;
};

// The owner of a server's proxies. index is the answering proxy's place in the pool, -1 for
// the primary proxy.
class IServerBase : public CMsgHandler {
public:
    virtual IFileSystem* GetFileSystem() = 0;
    virtual void OnGetFileListComplete(int index, _DENTRY* folder, _DENTRY* list, int code);
    virtual void OnReportProgressComplete(int index, int code);
    virtual void OnUpdateTimestampComplete(int index, const FILETIME* time, int code);
};

}  // namespace Stowa
