// The remote file system over a server class: the user's disk on the network-disk service,
// with the operations that change it (create, rename, delete, copy, move), the copy and move
// engine, the relays of the transfer answers and the disk time-stamp timer (100).
// CRemoteFileSystem is this over the HTTP server; tests use it over a scripted server.
//
// The class is declared here with the plugin core's operations and the relays; its other
// members are defined by concern in remote_fs/: the copy and move engine (copy_move.h), the
// confirmation of answers to resent commands and the late answers of undone operations
// (resent.h), the cache following what the service did (cache_follow.h). Path handling is in
// remote_fs/paths.h, the machine's named states in remote_fs/states.h.
//
// References of the context: the source and destination entries hold FindEntry's
// references until the operation ends; each request sent for an entry holds references of
// its own, which its answer gives back.
#pragma once

#include "data/stowa_db.h"
#include "pipewell/disk_path.h"
#include "pipewell/ipc_server.h"
#include "server/service_protocol.h"
#include "tessel/zvtimer.h"
#include "vemidisk/disk_limits.h"
#include "vemidisk/file_data_mgr.h"
#include "vemidisk/file_system.h"
#include "vemidisk/remote_fs/paths.h"
#include "vemidisk/remote_fs/states.h"
#include "vemidisk/remote_msgs.h"

namespace Stowa {

inline constexpr UINT_PTR kTimestampTimer = 100;

template <class Server>
class CRemoteFileSystemOf : public CFileSystem<CFileDataMgr<&Db::Remote>, Server>,
                            public CMsgHandler,
                            public CMsgHelper {
    using Base = CFileSystem<CFileDataMgr<&Db::Remote>, Server>;

public:
    using Mode = RemoteMode;

    CRemoteFileSystemOf() : Base(u"RemoteFileSystem"), m_timer(this, &CRemoteFileSystemOf::OnTimer)
    {
        ListEntry::InitializeListHead(&m_copyList);
    }
    ~CRemoteFileSystemOf() override
    {
        ZvTimer::EraseTimerCallback(m_timer, kTimestampTimer);
        Reset();
    }

    int GetMode() const { return static_cast<int>(m_mode); }

    // Operations for the plugin core ---------------------------------------------------------

    int CreateFolder(const CZvStringW& path)
    {
        if (!DiskUtil::IsPathValid(path)) return 11;
        if (DiskLimits::CountExceeded(1)) return 16;
        CZvStringW name;
        DiskUtil::GetFileName(path, name);
        if (!DiskUtil::IsFileNameValid(name)) return 12;
        if (DiskLimits::DepthExceeded(DiskUtil::GetPathLevel(path, u"\\"))) return 17;
        CZvStringW parentPath;
        DiskUtil::GetFilePath(path, parentPath);
        _DENTRY* parent = this->FindEntry(parentPath);
        if (parent == nullptr) return 8;
        if (!DEntry::IsFolder(parent)) {
            this->ReleaseEntryPath(parent);
            return 6;
        }
        if (_DENTRY* existing = this->FindEntry(path)) {
            this->ReleaseEntryPath(existing);
            this->ReleaseEntryPath(parent);
            return 9;
        }
        const int rc = this->GetServer().CreateFolder(parent, path);
        if (rc != 1) this->ReleaseEntryPath(parent);
        return rc;
    }

    int CreateFile(const CZvStringW& path)
    {
        if (_DENTRY* existing = this->FindEntry(path)) {
            this->ReleaseEntryPath(existing);
            return 9;
        }
        return this->GetServer().CreateFileW(path);
    }

    int RenameFile(const CZvStringW& path, const CZvStringW& name)
    {
        if (!DiskUtil::IsPathValid(path) || !DiskUtil::IsFileNameValid(name)) return 10;
        CZvStringW current;
        DiskUtil::GetFileName(path, current);
        if (current == name) return 14;
        CZvStringW parentPath;
        DiskUtil::GetFilePath(path, parentPath);
        if (!RemotePath::SameNoCase(current, name)) {
            CZvStringW target;
            DEntry::CombineName(target, parentPath.GetString(), name.GetString());
            if (_DENTRY* existing = this->FindEntry(target)) {
                this->ReleaseEntryPath(existing);
                return 13;
            }
        }
        _DENTRY* entry = this->FindEntry(path);
        if (entry == nullptr) return 8;
        // A deleted child of the new name steps aside, so that the look-ups find the renamed
        // entry; "?" can be in no name of the disk.
        if (_DENTRY* deleted = DCache::GetDeletedEntry(this->GetCache(), entry->parent, name.GetString())) {
            CZvStringW aside(name);
            aside += u"?";
            DCache::Rename(this->GetCache(), deleted, aside.GetString());
        }
        const int rc = this->GetServer().RenameFile(entry, name);
        if (rc != 1) this->ReleaseEntryPath(entry);
        return rc;
    }

    int DeleteFile(const CZvStringW& path)
    {
        VdLog(u"FileSys", u"Delele file %s", path);
        _DENTRY* entry = this->FindEntry(path);
        if (entry == nullptr || entry == this->GetRootEntry()) {
            VdLog(u"FileSys", u"Invalid path %s", path);
            return 11;
        }
        if (DEntry::IsState(entry, kStateUploading | kStateDownloading)) {
            VdLog(u"FileSys", u"Can not delete file which is downloading/uploading %s", path);
            this->ReleaseEntryPath(entry);
            return 20;
        }
        const int rc = this->GetServer().DeleteFileW(entry);
        if (rc != 1) this->ReleaseEntryPath(entry);
        return rc;
    }

    int PreDownloadByPath(const CZvStringW& path)
    {
        if (path.IsEmpty()) return 11;
        _DENTRY* entry = this->FindEntry(path);
        if (entry == nullptr) return 8;
        const int rc = this->GetServer().PreDownloadFile(entry);
        if (rc != 1) this->ReleaseEntryPath(entry);
        return rc;
    }

    // 200 when the folder is current, 1 when a listing went out on the primary proxy.
    int GetFileListEx(_DENTRY* folder)
    {
        if (!DEntry::IsFolder(folder)) return 10;
        VdLog(u"FileSys", u"GetFileListEx for folder %s", FsDetail::FullName(folder));
        if (this->IsCurrent(folder)) return 200;
        this->AddRefPath(folder);
        const int rc = this->GetServer().GetFileListEx(folder);
        if (rc != 1) this->ReleaseEntryPath(folder);
        return rc;
    }

    int StartFolderUpdate(const CZvStringW& path);
    int CopyFile(const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo)
    {
        return Begin(Mode::kCopy, source, destination, overwrite, undo);
    }
    int MoveFile(const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo)
    {
        return Begin(Mode::kMove, source, destination, overwrite, undo);
    }

    // Forwarders to the server.
    int DataImport(int flag) { return this->GetServer().DataImport(flag); }
    int PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE* digest16, const BYTE* sha1)
    {
        return this->GetServer().PreUploadFile(folder, info, digest16, sha1);
    }
    int ResumeFile(_DENTRY* entry) { return entry != nullptr ? this->GetServer().ResumeFile(entry) : 3; }
    void SetSignature(const CZvStringW& text) { this->GetServer().SetSignature(text); }
    int GetUserInfo() { return this->GetServer().GetUserInfo(); }
    int ApplyDisk() { return this->GetServer().ApplyDisk(); }
    int ReportProgress(_DENTRY* entry, int flag) { return this->GetServer().ReportProgress(entry, flag); }

    // IFileSystem overrides -------------------------------------------------------------------

    // The answers the copy and move engine takes part in (copy_move.h).
    void OnUpdateComplete(int code) override;
    void OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int primary, int code) override;
    void OnCreateFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                              int code, int) override;
    void OnCopyFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                            int code) override;
    void OnMoveFileComplete(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const FILETIME* time,
                            int code) override;
    // The answers that may be confirmed when resent (resent.h).
    void OnDeleteFileComplete(_DENTRY* entry, const FILETIME* parentTime, int code) override;
    void OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time, const FILETIME* parentTime,
                              int code) override;

    void OnUpdateTimestampComplete(const FILETIME* time, int code) override
    {
        VdLog(u"FileSys", u"Update timestamp end, nCode=%d", code);
        if (code == 200 && time != nullptr) {
            CConfigCenter::GetSingleton()->SetUserMTime(*time);
            this->GetRootEntry()->stamps.diskStamp = *time;
        }
        ArmTimestamp();
    }

    void OnConfigComplete(int code) override
    {
        TakeConfig(code);
        if (this->m_pCallback != nullptr) this->m_pCallback->OnConfigComplete(code);
    }

    void OnApplyDiskComplete(int code) override
    {
        TakeConfig(code);
        if (this->m_pCallback != nullptr) this->m_pCallback->OnApplyDiskComplete(code);
    }

    void OnPreUploadComplete(const CZvStringW& path, tagPreUploadData* data, int code) override
    {
        if ((code == 200 || code == 1023) && data != nullptr) AddUploaded(path, *data);
        if (this->m_pCallback != nullptr) this->m_pCallback->OnPreUploadComplete(path, data, code);
    }

    void OnPreDownloadComplete(const CZvStringW& path, _DENTRY* entry, tagPreDownloadData* data, int code) override
    {
        if (this->m_pCallback != nullptr) this->m_pCallback->OnPreDownloadComplete(path, entry, data, code);
        if (entry == nullptr) return;
        DEntry::AddState(entry, kStateDownloading);
        this->ReleaseEntryPath(entry);
    }

    void OnResumeComplete(_DENTRY* entry, tagPreUploadData* data, int code) override
    {
        const CZvStringW path = FsDetail::FullName(entry);
        this->ReleaseEntryPath(entry);
        if (this->m_pCallback != nullptr) this->m_pCallback->OnPreUploadComplete(path, data, code);
    }

    void OnDataImportComplete(int code) override
    {
        if (this->m_pCallback != nullptr) this->m_pCallback->OnDataImportComplete(code);
    }

    void OnReportProgressComplete(int code) override
    {
        if (this->m_pCallback != nullptr) this->m_pCallback->OnReportProgressComplete(code);
    }

    // The engine's continuations, posted to itself (copy_move.h).
    int OnMessage(CMsgBase* msg) override;

    LRESULT OnTimer(UINT_PTR id)
    {
        if (id != kTimestampTimer) return 0;
        VdLog(u"VemiDisk", u"Update timestamp start...");
        ZvTimer::EraseTimerCallback(m_timer, kTimestampTimer);
        this->GetServer().UpdateTimestamp();
        // The server sends nothing while no pool proxy is idle, and no answer would re-arm
        // the timer then; the answer re-arms it again, so the period counts from its end.
        ArmTimestamp();
        return 0;
    }

protected:
    // Walks the tree below path with the server's update walk. 5 while a walk runs.
    int StartUpdate(const CZvStringW& path);

private:
    // The copy and move engine (copy_move.h).
    int Begin(Mode mode, const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo);
    void OnDestinationListed(int code);
    int FreeName(const WCHAR* name, CZvStringW& out);
    int Step();
    void OnWalkComplete(int code, int level);
    void CopyNext();
    int SendMove(const CZvStringW& name, const CZvStringW& extra, const FILETIME* time);
    void HoldPath(_DENTRY* entry);
    void End(int code);
    void EndCopy(int code);
    void EndMove(int code);
    void Reset();

    // Answers to resent commands and late answers of undone operations (resent.h).
    bool StartConfirm(ResentConfirm::Kind kind, _DENTRY* folder, const CZvStringW& path, const CZvStringW& name,
                      int code);
    void FinishConfirm(bool listed);
    bool IsServerHeld();
    void NoteLateAnswer();

    // The cache following what the service did (cache_follow.h).
    bool MoveInCache(_DENTRY* entry, _DENTRY* folder, const CZvStringW& name, const FILETIME* time);
    void Relist(_DENTRY* entry, _DENTRY* oldParent, _DENTRY* folder);
    void ForgetMoved(_DENTRY* entry, _DENTRY* oldParent);
    void AddUploaded(const CZvStringW& path, const tagPreUploadData& data);

    void TakeConfig(int code)
    {
        if (code != 200) return;
        CConfigCenter* config = CConfigCenter::GetSingleton();
        _DENTRY* root = this->GetRootEntry();
        std::memcpy(root->folder.id, config->GetRootKey(), sizeof root->folder.id);
        root->stamps.diskStamp = config->GetUserMTime();
        this->SaveEntry(root);
        this->Flush();
        ArmTimestamp();
    }

    void ArmTimestamp()
    {
        const ULONG interval = CConfigCenter::GetSingleton()->GetTimeStampInterval();
        if (interval != 0) ZvTimer::SetInterval(interval * 1000, m_timer, kTimestampTimer);
    }

    Mode m_mode = Mode::kIdle;
    CZvStringW m_strSource;
    CZvStringW m_strDestination;
    CZvStringW m_strCurrentSource;
    FolderCreate m_folderCreate;
    // An undone operation's request (or its cancelled walk) is still out at the service.
    bool m_bUndoneOutstanding = false;
    // The answer whose folder is being listed before it is reported.
    ResentConfirm m_confirm;
    _DENTRY* m_pSource = nullptr;
    _DENTRY* m_pDestination = nullptr;
    LIST_ENTRY m_copyList;
    CZvTimerCallbackPtr<CRemoteFileSystemOf> m_timer;
};

}  // namespace Stowa

#include "vemidisk/remote_fs/cache_follow.h"
#include "vemidisk/remote_fs/copy_move.h"
#include "vemidisk/remote_fs/resent.h"
