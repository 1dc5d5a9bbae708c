// Answers to resent commands and late answers of undone operations in CRemoteFileSystemOf;
// included by remote_file_system_of.h.
//
// The HTTP client sends a request again when its connection closes before the answer, and the
// service may have carried out the first one: a create or copy then meets its own result (9),
// a delete, rename or move no longer finds its entry (8). Such an answer to a resent request
// is not reported as it stands: the folder is listed on the primary connection first, and
// what the listing shows decides (the folder or copy there, the entry gone, the new name
// there, the moved entry in its destination: 200, and a copy goes on; else the code). Every
// other answer, a 9 or 8 to a request sent once included, stands as it came.
#pragma once

namespace Stowa {

template <class Server>
void CRemoteFileSystemOf<Server>::OnDeleteFileComplete(_DENTRY* entry, const FILETIME* parentTime, int code)
{
    if (code == 8 && entry != nullptr && this->GetServer().IsAnswerResent() &&
        StartConfirm(ResentConfirm::Kind::kDelete, entry->parent, FsDetail::FullName(entry), CZvStringW(), code)) {
        this->ReleaseEntryPath(entry);
        return;
    }
    Base::OnDeleteFileComplete(entry, parentTime, code);
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time,
                                                       const FILETIME* parentTime, int code)
{
    if (code == 8 && entry != nullptr && name != nullptr && this->GetServer().IsAnswerResent() &&
        StartConfirm(ResentConfirm::Kind::kRename, entry->parent, FsDetail::FullName(entry), *name, code)) {
        this->ReleaseEntryPath(entry);
        return;
    }
    Base::OnRenameFileComplete(entry, name, time, parentTime, code);
}

// Lists the folder of an answer that a resent command may have met; false when the listing
// cannot go out, and the answer is reported as it stands.
template <class Server>
bool CRemoteFileSystemOf<Server>::StartConfirm(ResentConfirm::Kind kind, _DENTRY* folder, const CZvStringW& path,
                                               const CZvStringW& name, int code)
{
    if (folder == nullptr || m_confirm.kind != ResentConfirm::Kind::kNone) return false;
    VdLog(u"FileSys", u"Answer %d for %s, list the folder before it is reported", code, path);
    this->MarkStale(folder);
    folder->stamps.listTime = FILETIME{};
    this->SaveEntry(folder);
    if (this->GetFileListEx(folder) != 1) return false;
    m_confirm = {kind, path, name, code, folder};
    return true;
}

// The listing of a confirmed answer is in the cache (listed says it came): the command's own
// answer goes to the callback.
template <class Server>
void CRemoteFileSystemOf<Server>::FinishConfirm(bool listed)
{
    using Kind = ResentConfirm::Kind;
    const ResentConfirm c = m_confirm;
    m_confirm = ResentConfirm{};
    _DENTRY* entry = listed ? this->FindEntry(c.path) : nullptr;
    IFileSysCallback* callback = this->m_pCallback;
    if (c.kind == Kind::kCopyFolder || c.kind == Kind::kCopyFile || c.kind == Kind::kMove) {
        const bool wantFolder = c.kind == Kind::kCopyFolder ||
                                (c.kind == Kind::kMove && m_pSource != nullptr && DEntry::IsFolder(m_pSource));
        const bool done = entry != nullptr && (DEntry::IsFolder(entry) != 0) == wantFolder;
        this->ReleaseEntryPath(entry);
        const int code = done ? 200 : c.code;
        VdLog(u"FileSys", u"%s %s confirmed %d", c.kind == Kind::kMove ? u"Move" : u"Copy", c.path, code);
        // An operation undone meanwhile: the listing brought the cache up to date, and nobody
        // waits for the answer.
        if (c.kind == Kind::kMove) {
            if (m_mode != Mode::kMove) return;
            if (done) {
                // The listing holds the entry in its destination; its old place goes.
                ForgetMoved(m_pSource, m_pSource->parent);
                this->Flush();
            }
            EndMove(code);
        } else if (m_mode == Mode::kCopy) {
            if (done) {
                CopyNext();
            } else {
                EndCopy(code);
            }
        }
        return;
    }
    if (c.kind == Kind::kCreate) {
        const bool made = entry != nullptr && DEntry::IsFolder(entry);
        VdLog(u"FileSys", u"Create %s confirmed %d", c.path, made ? 200 : c.code);
        if (callback != nullptr)
            callback->OnCreateFileComplete(this, made ? entry->parent : nullptr, c.path, made ? entry : nullptr,
                                           made ? 200 : c.code);
    } else if (c.kind == Kind::kDelete) {
        const int code = listed && entry == nullptr ? 200 : c.code;
        VdLog(u"FileSys", u"Delete %s confirmed %d", c.path, code);
        if (callback != nullptr) callback->OnDeleteFileComplete(this, c.path, code);
    } else if (c.kind == Kind::kRename) {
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
template <class Server>
bool CRemoteFileSystemOf<Server>::IsServerHeld()
{
    return this->GetServer().IsBusy() || this->IsUpdating();
}

// After an answer: when it was the last one an undone operation still had out, the server
// takes requests again, and whoever met it held is told.
template <class Server>
void CRemoteFileSystemOf<Server>::NoteLateAnswer()
{
    if (!m_bUndoneOutstanding || IsServerHeld()) return;
    m_bUndoneOutstanding = false;
    // Told after the answer's handling has unwound, as the walk's end is.
    SendMsg(this, new CServerIdleMsg);
}

}  // namespace Stowa
