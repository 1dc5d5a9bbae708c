// CLocalFileSystem: the user's local files, reached through the local server: file
// information, folder creation, deletion and one-level listings for folder uploads.
//
// The core sets its callback and uses its server; it is never mounted, so it has no
// directory cache, no entry store and no started server proxies. Local change notifications
// have no source in the system and are not taken.
#pragma once

#include "server/local_server.h"
#include "vemidisk/file_data_mgr.h"
#include "vemidisk/file_system.h"
#include "data/stowa_db.h"

namespace Stowa {

extern template class CFileDataMgr<&Db::Local>;

class CLocalFileSystem : public CFileSystem<CFileDataMgr<&Db::Local>, CLocalServer> {
    using Base = CFileSystem<CFileDataMgr<&Db::Local>, CLocalServer>;

public:
    CLocalFileSystem() : Base(u"LocalFileSystem") {}

    void SetCallback(IFileSysCallback* callback) { m_pCallback = callback; }

    int GetLocalFileInfo(const CZvStringW& path, IPC::tagFileInfo& info)
    {
        return GetServer().GetLocalFileInfo(path, info);
    }
    int CreateLocalFolder(const CZvStringW& path) { return GetServer().CreateLocalFolder(path); }
    int DeleteLocalFile(const CZvStringW& path) { return GetServer().DeleteLocalFile(path); }
    int GetLocalFileList(const CZvStringW& path) { return GetServer().GetLocalFileList(path); }

    // The list goes to the core, which hands it to the task manager; without a core it is
    // freed here.
    void OnLocalFileListComplete(const CZvStringW& path, DiskUtil::tagFileTask* list, int count, ULONGLONG size,
                                 int code) override;
};

}  // namespace Stowa
