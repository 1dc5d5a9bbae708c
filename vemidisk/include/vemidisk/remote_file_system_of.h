// The remote file system over a server class: the user's disk on the network-disk service,
// with the operations that change it (create, rename, delete, copy, move), the copy and move
// engine, the relays of the transfer answers and the disk time-stamp timer (100).
// CRemoteFileSystem is this over the HTTP server; tests use it over a scripted server.
//
// Copy and move. Mode 0 accepts one copy, move or folder update for a task. A copy or move
// first brings the destination folder up to date (a listing, or nothing when its stamp is
// current); a folder source is then walked in full (the update walk) so that the whole tree
// is in the cache, and copied entry by entry (a folder copy) or moved in one request. The
// engine is idle again before its completion callback runs, so the callback may start the
// next operation. Undo cancels at any stage; the request it cancelled may still hold the
// server's connection (or the cancelled walk its listings) until the service answers it, and
// the callback hears OnServerIdle once those late answers are in.
//
// Resent commands. The HTTP client sends a request again when its connection closes before
// the answer, and the service may have carried out the first one: a create or copy then meets
// its own result (9), a delete, rename or move no longer finds its entry (8). Such an answer to
// a resent request is not reported as it stands: the folder is listed on the primary
// connection first, and what the listing shows decides (the folder or copy there, the entry
// gone, the new name there, the moved entry in its destination: 200, and a copy goes on; else
// the code). Every other answer, a 9 or 8 to a request sent once included, stands as it came.
//
// References of the context: the source and destination entries hold FindEntry's
// references until the operation ends; each request sent for an entry holds references of
// its own, which its answer gives back.
#pragma once

#include "data/stowa_db.h"
#include "pal/text.h"
#include "pipewell/disk_path.h"
#include "pipewell/ipc_server.h"
#include "server/service_protocol.h"
#include "tessel/zvstringbundle.h"
#include "tessel/zvtimer.h"
#include "vemidisk/file_data_mgr.h"
#include "vemidisk/file_system.h"
#include "vemidisk/remote_msgs.h"

namespace Stowa {

inline constexpr UINT_PTR kTimestampTimer = 100;

template <class Server>
class CRemoteFileSystemOf : public CFileSystem<CFileDataMgr<&Db::Remote>, Server>,
                            public CMsgHandler,
                            public CMsgHelper {
    using Base = CFileSystem<CFileDataMgr<&Db::Remote>, Server>;

public:
    enum Mode { kIdle = 0, kMove = 1, kCopy = 2, kFolderUpdate = 3 };

    CRemoteFileSystemOf() : Base(u"RemoteFileSystem"), m_timer(this, &CRemoteFileSystemOf::OnTimer)
    {
        ListEntry::InitializeListHead(&m_copyList);
    }
    ~CRemoteFileSystemOf() override
    {
        ZvTimer::EraseTimerCallback(m_timer, kTimestampTimer);
        Reset();
    }

    int GetMode() const { return m_nMode; }

    // Operations for the plugin core ---------------------------------------------------------

    int CreateFolder(const CZvStringW& path)
    {
        CConfigCenter* config = CConfigCenter::GetSingleton();
        if (!DiskUtil::IsPathValid(path)) return 11;
        if (config->GetFileCount() >= config->GetMaxFileCount()) return 16;
        CZvStringW name;
        DiskUtil::GetFileName(path, name);
        if (!DiskUtil::IsFileNameValid(name)) return 12;
        if (DiskUtil::GetPathLevel(path, u"\\") > config->GetFolderDeep()) return 17;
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
        if (!SameNoCase(current, name)) {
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

    int StartFolderUpdate(const CZvStringW& path)
    {
        if (m_nMode != kIdle) return 5;
        if (!DiskUtil::IsPathValid(path)) return 11;
        _DENTRY* entry = this->FindEntry(path);
        const bool folder = DEntry::IsFolder(entry) != 0;
        this->ReleaseEntryPath(entry);
        if (!folder) return 8;
        m_strSource = path;
        m_nMode = kFolderUpdate;
        const int rc = StartUpdate(path);
        if (rc != 1) Reset();
        return rc;
    }

    int CopyFile(const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo)
    {
        return Begin(kCopy, source, destination, overwrite, undo);
    }

    int MoveFile(const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo)
    {
        return Begin(kMove, source, destination, overwrite, undo);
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

    void OnUpdateComplete(int code) override
    {
        const int level = this->m_nUpdateLevel;
        if (this->m_nWalkFailure != 0) code = this->m_nWalkFailure;
        this->m_nWalkFailure = 0;
        Base::OnUpdateComplete(code);
        if (m_nMode != kIdle) SendMsg(this, new CUpdateCompleteMsg(code, level));
        NoteLateAnswer();
    }

    void OnUpdateTimestampComplete(const FILETIME* time, int code) override
    {
        VdLog(u"FileSys", u"Update timestamp end, nCode=%d", code);
        if (code == 200 && time != nullptr) {
            CConfigCenter::GetSingleton()->SetUserMTime(*time);
            this->GetRootEntry()->stamps.diskStamp = *time;
        }
        ArmTimestamp();
    }

    void OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int primary, int code) override
    {
        const bool confirming = m_confirm.kind != Confirm::kNone && primary && folder == m_confirm.folder;
        // A confirming listing of the destination is no step of the copy or move.
        const bool destination = !confirming && (m_nMode == kCopy || m_nMode == kMove) && folder != nullptr &&
                                 folder == m_pDestination && primary;
        Base::OnGetFileListComplete(folder, list, background, primary, code);
        if (destination) SendMsg(this, new CGetListCompleteMsg(code, folder));
        if (confirming) FinishConfirm(code == 200 || code == 1018);
        NoteLateAnswer();
    }

    void OnCreateFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                              int code, int) override
    {
        const bool copying = m_nMode == kCopy;
        // The late answer to a folder that an undone copy was creating: the cache follows the
        // service, but nobody asked for this create, so it is not reported as one.
        const bool undone = !copying && m_folderCreate.undone && path == m_folderCreate.path;
        if (copying || undone) m_folderCreate = FolderCreate{};
        if (!undone && code == 9 && this->GetServer().IsAnswerResent() &&
            StartConfirm(copying ? Confirm::kCopyFolder : Confirm::kCreate, parent, path, CZvStringW(), code)) {
            this->FreeEntry(entry);
            this->ReleaseEntryPath(parent);
            return;
        }
        Base::OnCreateFileComplete(parent, path, entry, parentTime, code, copying || undone ? 0 : 1);
        if (!copying) {
            NoteLateAnswer();
            return;
        }
        if (code == 200 && entry != nullptr) {
            CopyNext();
        } else {
            EndCopy(code == 200 ? 3 : code);
        }
    }

    void OnCopyFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                            int code) override
    {
        if (m_nMode != kCopy) {
            // Undone meanwhile: the copy exists all the same, but what it copied is no longer
            // known here, so the folder is listed again.
            this->FreeEntry(entry);
            if (code == 200 && parent != nullptr) {
                this->MarkStale(parent);
                this->SaveEntry(parent);
                this->Flush();
                this->GetFileList(parent, 1);
            }
            this->ReleaseEntryPath(parent);
            NoteLateAnswer();
            return;
        }
        if (code != 200 || entry == nullptr) {
            this->FreeEntry(entry);
            const bool confirming = code == 9 && this->GetServer().IsAnswerResent() &&
                                    StartConfirm(Confirm::kCopyFile, parent, path, CZvStringW(), code);
            this->ReleaseEntryPath(parent);
            if (!confirming) EndCopy(code == 200 ? 3 : code);
            return;
        }
        if (_DENTRY* source = this->FindEntry(m_strCurrentSource)) {
            entry->flags = source->flags;
            entry->size = source->size;
            entry->completedSize = source->completedSize;
            entry->stored = source->stored;
            entry->creationTime = source->creationTime;
            entry->modificationTime = source->modificationTime;
            DEntry::SetMd5(entry, source->md5);
            DEntry::SetSha(entry, source->sha);
            this->ReleaseEntryPath(source);
        }
        Base::OnCreateFileComplete(parent, path, entry, parentTime, 200, 0);
        CopyNext();
    }

    void OnDeleteFileComplete(_DENTRY* entry, const FILETIME* parentTime, int code) override
    {
        if (code == 8 && entry != nullptr && this->GetServer().IsAnswerResent() &&
            StartConfirm(Confirm::kDelete, entry->parent, FsDetail::FullName(entry), CZvStringW(), code)) {
            this->ReleaseEntryPath(entry);
            return;
        }
        Base::OnDeleteFileComplete(entry, parentTime, code);
    }

    void OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time, const FILETIME* parentTime,
                              int code) override
    {
        if (code == 8 && entry != nullptr && name != nullptr && this->GetServer().IsAnswerResent() &&
            StartConfirm(Confirm::kRename, entry->parent, FsDetail::FullName(entry), *name, code)) {
            this->ReleaseEntryPath(entry);
            return;
        }
        Base::OnRenameFileComplete(entry, name, time, parentTime, code);
    }

    // The request's own references go back here; the context's stay until the reset. An
    // answer that arrives after an undo still moves the entry in the cache, as the service
    // did.
    void OnMoveFileComplete(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name, const FILETIME* time,
                            int code) override
    {
        _DENTRY* oldParent = entry != nullptr ? entry->parent : nullptr;
        if (code == 200 && entry != nullptr && destination != nullptr &&
            !MoveInCache(entry, destination, name, time)) {
            Relist(entry, oldParent, destination);
        }
        const bool confirming =
            code == 8 && m_nMode == kMove && entry != nullptr && entry == m_pSource && destination != nullptr &&
            this->GetServer().IsAnswerResent() &&
            StartConfirm(Confirm::kMove, destination,
                         Child(FsDetail::FullName(destination), name.IsEmpty() ? DEntry::GetName(entry) : name.GetString()),
                         CZvStringW(), code);
        this->ReleaseEntry(entry);
        this->ReleaseEntryPath(oldParent);
        this->ReleaseEntryPath(destination);
        if (confirming) return;
        if (m_nMode == kMove) {
            EndMove(code);
        } else {
            NoteLateAnswer();
        }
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

    int OnMessage(CMsgBase* msg) override
    {
        if (msg == nullptr) return 1;
        if (msg->GetId() == CGetListCompleteMsg::ID) {
            OnDestinationListed(static_cast<CGetListCompleteMsg*>(msg)->GetCode());
        } else if (msg->GetId() == CUpdateCompleteMsg::ID) {
            auto* done = static_cast<CUpdateCompleteMsg*>(msg);
            OnWalkComplete(done->GetCode(), done->GetLevel());
        } else if (msg->GetId() == CServerIdleMsg::ID) {
            if (this->m_pCallback != nullptr) this->m_pCallback->OnServerIdle(this);
        }
        return 1;
    }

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
    int StartUpdate(const CZvStringW& path)
    {
        if (this->IsUpdating() || this->m_pCurrentUpdate != nullptr) return 5;
        _DENTRY* entry = this->FindEntry(path);
        if (entry == nullptr) return 8;
        if (!DEntry::IsFolder(entry)) {
            this->ReleaseEntryPath(entry);
            return 8;
        }
        this->StartWalk(entry, DiskUtil::GetPathLevel(path, u"\\"));
        return 1;
    }

private:
    static bool SameNoCase(const CZvStringW& a, const CZvStringW& b)
    {
        return pal::CompareNoCase(a.GetString(), static_cast<std::size_t>(a.GetLength()), b.GetString(),
                                  static_cast<std::size_t>(b.GetLength())) == 0;
    }

    // destination is source itself or lies inside it.
    static bool IsInside(const CZvStringW& destination, const CZvStringW& source)
    {
        const int n = source.GetLength();
        if (destination.GetLength() < n) return false;
        if (!SameNoCase(destination.Left(n), source)) return false;
        return destination.GetLength() == n || destination.GetString()[n] == u'\\';
    }

    // folder path + "\" + name, where the disk's top "\" adds no second separator.
    static CZvStringW Child(const CZvStringW& folder, const WCHAR* name)
    {
        CZvStringW out;
        DEntry::CombineName(out, folder == u"\\" ? u"" : folder.GetString(), name);
        return out;
    }

    // An answer whose folder is listed before it is reported.
    struct Confirm {
        // kCopyFolder, kCopyFile: a step of the copy under way, which goes on once confirmed.
        enum Kind { kNone, kCreate, kCopyFolder, kCopyFile, kDelete, kRename, kMove } kind = kNone;
        CZvStringW path;  // the entry the command named (a move's: where it went)
        CZvStringW name;  // a rename's new name
        int code = 0;     // the answer as the service gave it
        _DENTRY* folder = nullptr;
    };

    // Lists the folder of an answer that a resent command may have met (see the top); false
    // when the listing cannot go out, and the answer is reported as it stands.
    bool StartConfirm(typename Confirm::Kind kind, _DENTRY* folder, const CZvStringW& path, const CZvStringW& name,
                      int code)
    {
        if (folder == nullptr || m_confirm.kind != Confirm::kNone) return false;
        VdLog(u"FileSys", u"Answer %d for %s, list the folder before it is reported", code, path);
        this->MarkStale(folder);
        folder->stamps.listTime = FILETIME{};
        this->SaveEntry(folder);
        if (this->GetFileListEx(folder) != 1) return false;
        m_confirm = {kind, path, name, code, folder};
        return true;
    }

    // The listing of a confirmed answer is in the cache (listed says it came): the command's
    // own answer goes to the callback.
    void FinishConfirm(bool listed)
    {
        const Confirm c = m_confirm;
        m_confirm = Confirm{};
        _DENTRY* entry = listed ? this->FindEntry(c.path) : nullptr;
        IFileSysCallback* callback = this->m_pCallback;
        if (c.kind == Confirm::kCopyFolder || c.kind == Confirm::kCopyFile || c.kind == Confirm::kMove) {
            const bool wantFolder = c.kind == Confirm::kCopyFolder ||
                                    (c.kind == Confirm::kMove && m_pSource != nullptr && DEntry::IsFolder(m_pSource));
            const bool done = entry != nullptr && (DEntry::IsFolder(entry) != 0) == wantFolder;
            this->ReleaseEntryPath(entry);
            const int code = done ? 200 : c.code;
            VdLog(u"FileSys", u"%s %s confirmed %d", c.kind == Confirm::kMove ? u"Move" : u"Copy", c.path, code);
            // An operation undone meanwhile: the listing brought the cache up to date, and
            // nobody waits for the answer.
            if (c.kind == Confirm::kMove) {
                if (m_nMode != kMove) return;
                if (done) {
                    // The listing holds the entry in its destination; its old place goes.
                    ForgetMoved(m_pSource, m_pSource->parent);
                    this->Flush();
                }
                EndMove(code);
            } else if (m_nMode == kCopy) {
                if (done) {
                    CopyNext();
                } else {
                    EndCopy(code);
                }
            }
            return;
        }
        if (c.kind == Confirm::kCreate) {
            const bool made = entry != nullptr && DEntry::IsFolder(entry);
            VdLog(u"FileSys", u"Create %s confirmed %d", c.path, made ? 200 : c.code);
            if (callback != nullptr)
                callback->OnCreateFileComplete(this, made ? entry->parent : nullptr, c.path, made ? entry : nullptr,
                                               made ? 200 : c.code);
        } else if (c.kind == Confirm::kDelete) {
            const int code = listed && entry == nullptr ? 200 : c.code;
            VdLog(u"FileSys", u"Delete %s confirmed %d", c.path, code);
            if (callback != nullptr) callback->OnDeleteFileComplete(this, c.path, code);
        } else if (c.kind == Confirm::kRename) {
            CZvStringW parentPath, target;
            DiskUtil::GetFilePath(c.path, parentPath);
            DEntry::CombineName(target, parentPath.GetString(), c.name.GetString());
            _DENTRY* renamed = listed && entry == nullptr ? this->FindEntry(target) : nullptr;
            const int code = renamed != nullptr ? 200 : c.code;
            VdLog(u"FileSys", u"Rename %s confirmed %d", c.path, code);
            if (callback != nullptr)
                callback->OnFileRenamed(this, c.path, c.name, renamed != nullptr ? &renamed->modificationTime : nullptr,
                                        code);
            this->ReleaseEntryPath(renamed);
        }
        this->ReleaseEntryPath(entry);
    }

    // The primary connection has a request out, or a walk still waits for its listings.
    bool IsServerHeld() { return this->GetServer().IsBusy() || this->IsUpdating(); }

    // After an answer: when it was the last one an undone operation still had out, the
    // server takes requests again, and whoever met it held is told.
    void NoteLateAnswer()
    {
        if (!m_bUndoneOutstanding || IsServerHeld()) return;
        m_bUndoneOutstanding = false;
        // Told after the answer's handling has unwound, as the walk's end is.
        SendMsg(this, new CServerIdleMsg);
    }

    void HoldPath(_DENTRY* entry)
    {
        for (_DENTRY* e = entry; e != nullptr && e != this->GetRootEntry(); e = e->parent)
            this->AddRefEntry(e);
    }

    int Begin(Mode mode, const CZvStringW& source, const CZvStringW& destination, int overwrite, int undo)
    {
        if (undo) {
            if (m_nMode != mode) return 3;
            VdLog(u"FileSys", u"Cancle %s...", mode == kCopy ? u"copy" : u"move");
            const CZvStringW creating = m_folderCreate.path;
            Reset();
            m_folderCreate = {creating, !creating.IsEmpty()};
            this->CancelUpdate();
            m_bUndoneOutstanding = IsServerHeld();
            return 200;
        }
        if (m_nMode != kIdle) return 5;
        if (mode == kMove && overwrite) return 27;
        if (!DiskUtil::IsPathValid(source) || !DiskUtil::IsPathValid(destination)) return 11;
        if (IsInside(destination, source)) return 10;
        _DENTRY* folder = this->FindEntry(destination);
        _DENTRY* entry = this->FindEntry(source);
        const auto fail = [&](int code) {
            this->ReleaseEntryPath(folder);
            this->ReleaseEntryPath(entry);
            return code;
        };
        if (folder == nullptr || entry == nullptr) return fail(8);
        CConfigCenter* config = CConfigCenter::GetSingleton();
        if (!DEntry::IsFolder(entry)) {
            if (mode == kCopy && config->GetUsedSpace() + entry->size > config->GetTotalSpace()) return fail(18);
            if (mode == kCopy && config->GetFileCount() >= config->GetMaxFileCount()) return fail(16);
        } else if (config->GetFolderDeep() < DiskUtil::GetPathLevel(destination, u"\\") + 1) {
            return fail(17);
        }
        m_pSource = entry;
        m_pDestination = folder;
        m_nMode = mode;
        m_strSource = source;
        m_strDestination = destination;
        VdLog(u"FileSys", u"Update destination folder before %s %s", mode == kCopy ? u"copy" : u"move", destination);
        const int rc = GetFileListEx(folder);
        if (rc == 200) {
            SendMsg(this, new CGetListCompleteMsg(200, folder));
            return 1;
        }
        if (rc == 1) return 1;
        Reset();
        return rc;
    }

    void OnDestinationListed(int code)
    {
        if (m_nMode != kCopy && m_nMode != kMove) return;
        const bool copy = m_nMode == kCopy;
        if (code != 200 && code != 1018) {
            VdLog(u"FileSys", u"Update destination folder failed %s %d", m_strDestination, code);
            End(code);
            return;
        }
        VdLog(u"FileSys", u"Update destination folder success, %s file %s %s", copy ? u"copy" : u"move", m_strSource,
              m_strDestination);
        const int rc = Step();
        if (rc == 1) return;
        VdLog(u"FileSys", u"%s file failed %s %d", copy ? u"Copy" : u"Move", m_strSource, rc);
        End(rc);
    }

    // A free name for a file that meets its own name in the destination.
    int FreeName(const WCHAR* name, CZvStringW& out)
    {
        for (int n = 1; n <= 255; ++n) {
            out.Empty();
            if (m_nMode == kCopy) {
                const CZvStringW format =
                    ZvStringBundle::LoadStringW(CZvStringW(n == 1 ? u"platform:FILE_NCOPY" : u"platform:FILE_COPY"));
                if (!format.IsEmpty()) {
                    if (n == 1) {
                        out.Format(format.GetString(), name);
                    } else {
                        out.Format(format.GetString(), n, name);
                    }
                }
            }
            if (out.IsEmpty()) {
                if (n == 1) {
                    out.Format(u"复件 %s", name);
                } else {
                    out.Format(u"复件 (%d) %s", n, name);
                }
            }
            _DENTRY* taken = this->FindEntry(Child(m_strDestination, out.GetString()));
            if (taken == nullptr) return 1;
            this->ReleaseEntryPath(taken);
        }
        return 0;
    }

    // The copy or move step once the destination is current: 1 when it runs on.
    int Step()
    {
        const CZvStringW target = Child(m_strDestination, DEntry::GetName(m_pSource));
        m_strCurrentSource = m_strSource;
        CZvStringW name;
        if (_DENTRY* existing = this->FindEntry(target)) {
            this->ReleaseEntryPath(existing);
            if (DEntry::IsFolder(m_pSource)) return 9;
            if (!FreeName(DEntry::GetName(m_pSource), name)) return 9;
        } else if (DEntry::IsFolder(m_pSource)) {
            if (DiskUtil::GetPathLevel(m_strDestination, u"\\") >= CConfigCenter::GetSingleton()->GetFolderDeep())
                return 17;
            VdLog(u"FileSys", u"Update src folder before %s... %s", m_nMode == kCopy ? u"copy" : u"move", m_strSource);
            return StartUpdate(m_strSource);
        }
        CZvStringW extra;
        const FILETIME* time = nullptr;
        if (!name.IsEmpty()) {
            extra.SetString(reinterpret_cast<const WCHAR*>(m_pSource->extraData), m_pSource->extraLength / 2);
            time = &m_pSource->modificationTime;
        }
        if (m_nMode == kCopy) {
            HoldPath(m_pDestination);
            const int rc = this->GetServer().CopyFileW(m_pDestination, m_pSource, name, extra, time);
            if (rc != 1) this->ReleaseEntryPath(m_pDestination);
            return rc;
        }
        VdLog(u"FileSys", u"Move file %s %s", m_strSource, m_strDestination);
        return SendMove(name, extra, time);
    }

    void OnWalkComplete(int code, int level)
    {
        VdLog(u"FileSys", u"File list update complete %s", m_strSource);
        if (m_nMode == kFolderUpdate) {
            const CZvStringW path = m_strSource;
            Reset();
            if (this->m_pCallback != nullptr) this->m_pCallback->OnUpdateComplete(this, path, code);
            return;
        }
        if (m_nMode != kMove && m_nMode != kCopy) return;
        if (m_nMode == kMove) VdLog(u"FileSys", u"File move: Update complete %s", m_strSource);
        if (code != 200) {
            VdLog(u"FileSys", u"Update failed %s", m_strSource);
            End(code);
            return;
        }
        const int depth = DiskUtil::GetPathLevel(m_strDestination, u"\\") + level -
                          DiskUtil::GetPathLevel(m_strSource, u"\\");
        if (depth >= CConfigCenter::GetSingleton()->GetFolderDeep()) {
            if (m_nMode == kMove) VdLog(u"FileSys", u"File move: limit exceed %s %s", m_strSource, m_strDestination);
            End(17);
            return;
        }
        if (m_nMode == kMove) {
            VdLog(u"FileSys", u"File move: move file %s %s", m_strSource, m_strDestination);
            const int rc = SendMove(CZvStringW(), CZvStringW(), nullptr);
            if (rc != 1) End(rc);
            return;
        }
        this->AddRefEntry(m_pSource);
        ListEntry::InsertTailList(&m_copyList, &m_pSource->updateLink);
        CopyNext();
    }

    // Copies the first entry of the copy list (a folder's children join the list).
    void CopyNext()
    {
        if (m_nMode != kCopy) return;
        if (ListEntry::IsListEmpty(&m_copyList)) {
            End(200);
            return;
        }
        _DENTRY* entry = FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_copyList));
        CConfigCenter* config = CConfigCenter::GetSingleton();
        if (DEntry::IsFolder(entry)) {
            this->LoadChildren(entry, 0, 0);
            for (_DENTRY* c = this->FirstChild(entry); c != nullptr; c = this->NextChild(entry, c)) {
                if (!ListEntry::IsListEmpty(&c->updateLink)) continue;
                this->AddRefEntry(c);
                ListEntry::InsertTailList(&m_copyList, &c->updateLink);
            }
            this->CloseFolder(entry, 0);
        } else {
            int limit = 0;
            if (config->GetUsedSpace() + entry->size > config->GetTotalSpace()) limit = 18;
            else if (config->GetFileCount() >= config->GetMaxFileCount()) limit = 16;
            if (limit != 0) {
                this->ReleaseEntry(entry);
                End(limit);
                return;
            }
        }
        m_strCurrentSource = FsDetail::FullName(entry);
        VdLog(u"ServerLog", u"Copy next file %s", m_strCurrentSource);
        const CZvStringW sourceParent = FsDetail::FullName(m_pSource->parent);
        CZvStringW target(m_strDestination == u"\\" ? CZvStringW() : m_strDestination);
        target += m_strCurrentSource.Mid(sourceParent.GetLength(), m_strCurrentSource.GetLength() - sourceParent.GetLength());
        CZvStringW parentPath;
        DiskUtil::GetFilePath(target, parentPath);
        _DENTRY* parent = this->FindEntry(parentPath);
        if (parent == nullptr) {
            this->ReleaseEntry(entry);
            End(8);
            return;
        }
        int rc = 0;
        if (DEntry::IsFolder(entry)) {
            rc = this->GetServer().CreateFolder(parent, target);
            if (rc == 1) m_folderCreate = {target, false};
        } else {
            rc = this->GetServer().CopyFileW(parent, entry, CZvStringW(), CZvStringW(), nullptr);
        }
        this->ReleaseEntry(entry);
        if (rc == 1) return;
        this->ReleaseEntryPath(parent);
        End(rc);
    }

    // Moves the entry in the cache and the store as the service did. False when the cache
    // cannot follow (the entry or the folder is gone from it meanwhile, or the store fails).
    bool MoveInCache(_DENTRY* entry, _DENTRY* folder, const CZvStringW& name, const FILETIME* time)
    {
        if (DEntry::IsDeleted(entry) || DEntry::IsDeleted(folder)) return false;
        const CZvStringW from = FsDetail::FullName(entry);
        const CZvStringW to = FsDetail::FullName(folder);
        VdLog(u"FileSys", u"Move file in dcache %s %s", from, to);
        _DENTRY* old = entry->parent;
        if (!name.IsEmpty() && !DCache::Rename(this->GetCache(), entry, name.GetString())) return false;
        if (!DCache::Move(this->GetCache(), entry, folder)) return false;
        // The context's references on the source's parents follow it to its new place.
        if (entry == m_pSource) {
            HoldPath(folder);
            this->ReleaseEntryPath(old);
        }
        if (old->count > 0) --old->count;
        ++folder->count;
        if (old->counts.childCount > 0) --old->counts.childCount;
        if (old->counts.memoryCount > 0) --old->counts.memoryCount;
        ++folder->counts.childCount;
        ++folder->counts.memoryCount;
        if (time != nullptr) {
            old->modificationTime = *time;
            folder->modificationTime = *time;
        }
        VdLog(u"FileSys", u"Move file in db %s %s", from, to);
        if (this->GetDataMgr() == nullptr || !this->GetDataMgr()->UpdateRecord(entry, false)) {
            VdLog(u"FileSys", u"Move file in db failed");
            return false;
        }
        this->SaveEntry(old);
        this->SaveEntry(folder);
        this->Flush();
        return true;
    }

    // After the service moved an entry the cache could not follow: the entry is dropped and
    // both folders become stale; the destination is listed again at once, the old folder
    // when it is next opened.
    void Relist(_DENTRY* entry, _DENTRY* oldParent, _DENTRY* folder)
    {
        ForgetMoved(entry, oldParent);
        if (folder != nullptr) {
            this->MarkStale(folder);
            this->SaveEntry(folder);
        }
        this->Flush();
        if (!DEntry::IsDeleted(folder)) this->GetFileList(folder, 1);
    }

    // The service moved entry out of oldParent: the cache drops it there and the folder
    // becomes stale, to be listed when it is next opened. The caller flushes.
    void ForgetMoved(_DENTRY* entry, _DENTRY* oldParent)
    {
        if (entry->parent == oldParent) this->DeleteEntry(entry, 0);
        if (oldParent == nullptr) return;
        this->MarkStale(oldParent);
        this->SaveEntry(oldParent);
    }

    // Sends the move of the context's source into its destination folder, with references
    // of the request's own.
    int SendMove(const CZvStringW& name, const CZvStringW& extra, const FILETIME* time)
    {
        HoldPath(m_pSource);
        HoldPath(m_pDestination);
        const int rc = this->GetServer().MoveFileW(m_pSource, m_pDestination, name, extra, time);
        if (rc != 1) {
            this->ReleaseEntryPath(m_pSource);
            this->ReleaseEntryPath(m_pDestination);
        }
        return rc;
    }

    void End(int code)
    {
        if (m_nMode == kCopy) {
            EndCopy(code);
        } else if (m_nMode == kMove) {
            EndMove(code);
        }
    }

    void EndCopy(int code)
    {
        const CZvStringW source = m_strSource;
        const CZvStringW destination = m_strDestination;
        Reset();
        if (this->m_pCallback != nullptr) this->m_pCallback->OnCopyComplete(this, source, destination, 0, code);
    }

    void EndMove(int code)
    {
        const CZvStringW source = m_strSource;
        const CZvStringW destination = m_strDestination;
        Reset();
        if (this->m_pCallback != nullptr) this->m_pCallback->OnMoveComplete(this, source, destination, 0, code);
    }

    void Reset()
    {
        m_nMode = kIdle;
        m_strSource.Empty();
        m_strDestination.Empty();
        m_strCurrentSource.Empty();
        if (!m_folderCreate.undone) m_folderCreate = FolderCreate{};
        while (!ListEntry::IsListEmpty(&m_copyList))
            this->ReleaseEntry(FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_copyList)));
        this->ReleaseEntryPath(m_pSource);
        this->ReleaseEntryPath(m_pDestination);
        m_pSource = nullptr;
        m_pDestination = nullptr;
    }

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

    // The uploaded file's entry under its folder, marked uploading.
    void AddUploaded(const CZvStringW& path, const tagPreUploadData& data)
    {
        CZvStringW parentPath;
        DiskUtil::GetFilePath(path, parentPath);
        _DENTRY* parent = this->FindEntry(parentPath);
        if (parent == nullptr) return;
        parent->modificationTime = data.secondTime;
        _DENTRY* entry = this->AllocEntry();
        if (entry == nullptr) {
            this->ReleaseEntryPath(parent);
            return;
        }
        CZvStringW name;
        DiskUtil::GetFileName(path, name);
        DEntry::SetName(entry, name.GetString());
        std::memcpy(entry->fileKey, data.fileKey, sizeof entry->fileKey);
        entry->creationTime = data.firstTime;
        entry->modificationTime = data.firstTime;
        entry->size = data.fileSize;
        Base::OnCreateFileComplete(parent, path, entry, &data.secondTime, 200, 0);
        if (_DENTRY* added = this->FindEntry(path)) {
            DEntry::AddState(added, kStateUploading);
            this->ReleaseEntryPath(added);
        }
    }

    int m_nMode = kIdle;
    CZvStringW m_strSource;
    CZvStringW m_strDestination;
    CZvStringW m_strCurrentSource;
    // The folder create a copy has out at the service; undone: the copy was undone meanwhile,
    // so the answer only brings the cache up to date and is reported to nobody.
    struct FolderCreate {
        CZvStringW path;
        bool undone = false;
    };
    FolderCreate m_folderCreate;
    // An undone operation's request (or its cancelled walk) is still out at the service.
    bool m_bUndoneOutstanding = false;
    // The answer whose folder is being listed before it is reported.
    Confirm m_confirm;
    _DENTRY* m_pSource = nullptr;
    _DENTRY* m_pDestination = nullptr;
    LIST_ENTRY m_copyList;
    CZvTimerCallbackPtr<CRemoteFileSystemOf> m_timer;
};

}  // namespace Stowa
