// The copy and move engine of CRemoteFileSystemOf, and the answers it takes part in; included
// by remote_file_system_of.h.
//
// Mode kIdle accepts one copy, move or folder update for a task. A copy or move first brings
// the destination folder up to date (a listing, or nothing when its stamp is current); a
// folder source is then walked in full (the update walk) so that the whole tree is in the
// cache, and copied entry by entry (a folder copy) or moved in one request. The engine is
// idle again before its completion callback runs, so the callback may start the next
// operation. Undo cancels at any stage; the request it cancelled may still hold the server's
// connection (or the cancelled walk its listings) until the service answers it, and the
// callback hears OnServerIdle once those late answers are in.
#pragma once

namespace Stowa {

// Refreshes a whole folder tree as a task of its own, using the same mode guard as copies and
// moves. Returns 1 when the walk has started; its result then arrives through OnWalkComplete,
// which reports it to the callback. Other codes mean nothing runs: 5 the engine is busy, 11 the
// path is invalid, 8 there is no such folder.
template <class Server>
int CRemoteFileSystemOf<Server>::StartFolderUpdate(const CZvStringW& path)
{
    if (m_mode != Mode::kIdle) return 5;
    if (!DiskUtil::IsPathValid(path)) return 11;
    _DENTRY* entry = this->FindEntry(path);
    const bool folder = DEntry::IsFolder(entry) != 0;
    this->ReleaseEntryPath(entry);
    if (!folder) return 8;
    m_strSource = path;
    m_mode = Mode::kFolderUpdate;
    // The mode is set before the walk starts, because OnUpdateComplete posts its message only when
    // the mode is not idle. If the walk does not start, Reset makes the engine idle again;
    // otherwise later operations would keep getting 5.
    const int rc = StartUpdate(path);
    if (rc != 1) Reset();
    return rc;
}

// Shared by folder updates and by Step for folder sources. On success the references from
// FindEntry are not given back here, as the walk goes on using the entry; the refusal for a file
// releases them.
template <class Server>
int CRemoteFileSystemOf<Server>::StartUpdate(const CZvStringW& path)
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

template <class Server>
void CRemoteFileSystemOf<Server>::OnUpdateComplete(int code)
{
    // The level is read before the base class finishes the walk, and travels in the message for
    // the depth check in OnWalkComplete. A failure noted during the walk replaces the final code,
    // so an incomplete tree is not copied or moved as if it were whole.
    const int level = this->m_nUpdateLevel;
    if (this->m_nWalkFailure != 0) code = this->m_nWalkFailure;
    this->m_nWalkFailure = 0;
    Base::OnUpdateComplete(code);
    // After an undo the mode is idle, so a cancelled walk posts no continuation and only counts as
    // a late answer.
    if (m_mode != Mode::kIdle) SendMsg(this, new CUpdateCompleteMsg(code, level));
    NoteLateAnswer();
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int primary,
                                                        int code)
{
    // Both flags are worked out before the base call, from the state in which the answer arrived.
    // Only a primary listing of the destination moves the engine on, since that is the kind
    // GetFileListEx sends; a background listing of the same folder must not trigger the step.
    const bool confirming = m_confirm.kind != ResentConfirm::Kind::kNone && primary && folder == m_confirm.folder;
    // A confirming listing of the destination is no step of the copy or move.
    const bool destination = !confirming && (m_mode == Mode::kCopy || m_mode == Mode::kMove) && folder != nullptr &&
                             folder == m_pDestination && primary;
    Base::OnGetFileListComplete(folder, list, background, primary, code);
    if (destination) SendMsg(this, new CGetListCompleteMsg(code, folder));
    if (confirming) FinishConfirm(code == 200 || code == 1018);
    NoteLateAnswer();
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnCreateFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry,
                                                       const FILETIME* parentTime, int code, int)
{
    // Serves three cases: a folder made by the running copy, a late answer to an undone copy's
    // folder, and a plain create from the plugin core. Only the first continues the copy list.
    const bool copying = m_mode == Mode::kCopy;
    // The late answer to a folder that an undone copy was creating: the cache follows the
    // service, but nobody asked for this create, so it is not reported as one.
    const bool undone =
        !copying && m_folderCreate.stage == FolderCreate::Stage::kUndone && path == m_folderCreate.path;
    if (copying || undone) m_folderCreate = FolderCreate{};
    // A resent create answered with 9 (name exists) may be meeting the folder made by its own
    // first sending. The parent is then listed to find out, and the result waits for that listing.
    // The base call is skipped on this path, so the entry and the parent's references are given
    // back here.
    if (!undone && code == 9 && this->GetServer().IsAnswerResent() &&
        StartConfirm(copying ? ResentConfirm::Kind::kCopyFolder : ResentConfirm::Kind::kCreate, parent, path,
                     CZvStringW(), code)) {
        this->FreeEntry(entry);
        this->ReleaseEntryPath(parent);
        return;
    }
    Base::OnCreateFileComplete(parent, path, entry, parentTime, code, copying || undone ? 0 : 1);
    if (!copying) {
        NoteLateAnswer();
        return;
    }
    // The copy goes on only with a real entry, because the children need this folder in the cache
    // as their parent. An answer of 200 without an entry ends the copy with 3.
    if (code == 200 && entry != nullptr) {
        CopyNext();
    } else {
        EndCopy(code == 200 ? 3 : code);
    }
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnCopyFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry,
                                                     const FILETIME* parentTime, int code)
{
    if (m_mode != Mode::kCopy) {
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
        // The confirmation starts while the parent's references are still held. When it does
        // start, the copy stays open and EndCopy is left to the confirmation.
        const bool confirming = code == 9 && this->GetServer().IsAnswerResent() &&
                                StartConfirm(ResentConfirm::Kind::kCopyFile, parent, path, CZvStringW(), code);
        this->ReleaseEntryPath(parent);
        if (!confirming) EndCopy(code == 200 ? 3 : code);
        return;
    }
    // The new entry takes its size, times, hashes and flags from the cached source. If the source
    // has left the cache meanwhile, the entry stays as the answer delivered it.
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
    // The base version is called on purpose: this class's own override would see copy mode and
    // call CopyNext itself, so the list would advance twice for one file.
    Base::OnCreateFileComplete(parent, path, entry, parentTime, 200, 0);
    CopyNext();
}

// The request's own references go back here; the context's stay until the reset. An answer
// that arrives after an undo still moves the entry in the cache, as the service did.
template <class Server>
void CRemoteFileSystemOf<Server>::OnMoveFileComplete(_DENTRY* entry, _DENTRY* destination, const CZvStringW& name,
                                                     const FILETIME* time, int code)
{
    // The old parent is noted first because MoveInCache changes entry->parent. The request held
    // the entry and its old ancestors, so they are released separately below. For \a\f moved to
    // \b, the releases are f, then a, then b; releasing the entry's path after the move would hit
    // b twice and leave a held.
    _DENTRY* oldParent = entry != nullptr ? entry->parent : nullptr;
    if (code == 200 && entry != nullptr && destination != nullptr && !MoveInCache(entry, destination, name, time)) {
        Relist(entry, oldParent, destination);
    }
    // A resent move answered with 8 (not found) may mean that the first sending already moved the
    // source. The destination is listed to look for the child under its final name, and the move
    // stays open until then.
    const bool confirming =
        code == 8 && m_mode == Mode::kMove && entry != nullptr && entry == m_pSource && destination != nullptr &&
        this->GetServer().IsAnswerResent() &&
        StartConfirm(ResentConfirm::Kind::kMove, destination,
                     RemotePath::Child(FsDetail::FullName(destination),
                                       name.IsEmpty() ? DEntry::GetName(entry) : name.GetString()),
                     CZvStringW(), code);
    this->ReleaseEntry(entry);
    this->ReleaseEntryPath(oldParent);
    this->ReleaseEntryPath(destination);
    if (confirming) return;
    if (m_mode == Mode::kMove) {
        EndMove(code);
    } else {
        NoteLateAnswer();
    }
}

template <class Server>
int CRemoteFileSystemOf<Server>::OnMessage(CMsgBase* msg)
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

// Adds one reference to the entry and to each ancestor below the root, as the counterpart of
// ReleaseEntryPath. For \a\b\f these are f, b and a. A null entry adds nothing.
template <class Server>
void CRemoteFileSystemOf<Server>::HoldPath(_DENTRY* entry)
{
    for (_DENTRY* e = entry; e != nullptr && e != this->GetRootEntry(); e = e->parent) this->AddRefEntry(e);
}

template <class Server>
int CRemoteFileSystemOf<Server>::Begin(Mode mode, const CZvStringW& source, const CZvStringW& destination,
                                       int overwrite, int undo)
{
    // An undo ignores the paths and must name the running mode, otherwise it returns 3. It reports
    // through its return value 200, not through the completion callback.
    if (undo) {
        if (m_mode != mode) return 3;
        VdLog(u"FileSys", u"Cancle %s...", mode == Mode::kCopy ? u"copy" : u"move");
        // The path of a folder being created is saved before Reset clears the record, then stored
        // again as undone. OnCreateFileComplete compares it with the late answer to recognise that
        // create.
        const CZvStringW creating = m_folderCreate.path;
        Reset();
        m_folderCreate =
            creating.IsEmpty() ? FolderCreate{} : FolderCreate{FolderCreate::Stage::kUndone, creating};
        this->CancelUpdate();
        m_bUndoneOutstanding = IsServerHeld();
        return 200;
    }
    if (m_mode != Mode::kIdle) return 5;
    if (mode == Mode::kMove && overwrite) return 27;
    if (!DiskUtil::IsPathValid(source) || !DiskUtil::IsPathValid(destination)) return 11;
    if (RemotePath::IsInside(destination, source)) return 10;
    _DENTRY* folder = this->FindEntry(destination);
    _DENTRY* entry = this->FindEntry(source);
    // Both look-ups may have taken references, so every refusal from here to the assignment of
    // m_pSource goes through this helper. After that, Reset gives them back.
    const auto fail = [&](int code) {
        this->ReleaseEntryPath(folder);
        this->ReleaseEntryPath(entry);
        return code;
    };
    if (folder == nullptr || entry == nullptr) return fail(8);
    // Only a copied file is checked against the size and count limits here, since a move adds no
    // data. For a folder this tests just the level it would take itself, destination level plus
    // one; its subtree is measured after the walk.
    if (!DEntry::IsFolder(entry)) {
        if (mode == Mode::kCopy) {
            if (const int limit = DiskLimits::AddLimit(entry->size, 1)) return fail(limit);
        }
    } else if (DiskLimits::DepthExceeded(DiskUtil::GetPathLevel(destination, u"\\") + 1)) {
        return fail(17);
    }
    m_pSource = entry;
    m_pDestination = folder;
    m_mode = mode;
    m_strSource = source;
    m_strDestination = destination;
    VdLog(u"FileSys", u"Update destination folder before %s %s", mode == Mode::kCopy ? u"copy" : u"move",
          destination);
    const int rc = GetFileListEx(folder);
    // A current folder needs no request, but the step is still posted as a message, so both paths
    // continue in OnDestinationListed.
    if (rc == 200) {
        SendMsg(this, new CGetListCompleteMsg(200, folder));
        return 1;
    }
    if (rc == 1) return 1;
    Reset();
    return rc;
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnDestinationListed(int code)
{
    // The operation may have been undone while the message was waiting.
    if (m_mode != Mode::kCopy && m_mode != Mode::kMove) return;
    const bool copy = m_mode == Mode::kCopy;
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
template <class Server>
int CRemoteFileSystemOf<Server>::FreeName(const WCHAR* name, CZvStringW& out)
{
    // Tries numbered names against the cached destination, which is why the listing must come
    // first. Returns 0 when all 255 are taken, and Step turns that into 9.
    for (int n = 1; n <= 255; ++n) {
        out = RemotePath::CopyName(n, name, m_mode == Mode::kCopy);
        _DENTRY* taken = this->FindEntry(RemotePath::Child(m_strDestination, out.GetString()));
        if (taken == nullptr) return 1;
        this->ReleaseEntryPath(taken);
    }
    return 0;
}

// The copy or move step once the destination is current: 1 when it runs on.
template <class Server>
int CRemoteFileSystemOf<Server>::Step()
{
    const CZvStringW target = RemotePath::Child(m_strDestination, DEntry::GetName(m_pSource));
    m_strCurrentSource = m_strSource;
    CZvStringW name;
    // A file that meets its own name gets a free one, while a folder is refused with 9 and never
    // merged. A folder with a free name is walked first, and the operation resumes in
    // OnWalkComplete.
    if (_DENTRY* existing = this->FindEntry(target)) {
        this->ReleaseEntryPath(existing);
        if (DEntry::IsFolder(m_pSource)) return 9;
        if (!FreeName(DEntry::GetName(m_pSource), name)) return 9;
    } else if (DEntry::IsFolder(m_pSource)) {
        if (DiskUtil::GetPathLevel(m_strDestination, u"\\") >= CConfigCenter::GetSingleton()->GetFolderDeep())
            return 17;
        VdLog(u"FileSys", u"Update src folder before %s... %s", m_mode == Mode::kCopy ? u"copy" : u"move",
              m_strSource);
        return StartUpdate(m_strSource);
    }
    CZvStringW extra;
    const FILETIME* time = nullptr;
    // A renamed file is sent with the source's extra data and modification time. The length is in
    // bytes and the string counts 16-bit units, so 10 bytes give 5 characters.
    if (!name.IsEmpty()) {
        extra.SetString(reinterpret_cast<const WCHAR*>(m_pSource->extraData), m_pSource->extraLength / 2);
        time = &m_pSource->modificationTime;
    }
    if (m_mode == Mode::kCopy) {
        HoldPath(m_pDestination);
        const int rc = this->GetServer().CopyFileW(m_pDestination, m_pSource, name, extra, time);
        if (rc != 1) this->ReleaseEntryPath(m_pDestination);
        return rc;
    }
    VdLog(u"FileSys", u"Move file %s %s", m_strSource, m_strDestination);
    return SendMove(name, extra, time);
}

template <class Server>
void CRemoteFileSystemOf<Server>::OnWalkComplete(int code, int level)
{
    VdLog(u"FileSys", u"File list update complete %s", m_strSource);
    if (m_mode == Mode::kFolderUpdate) {
        const CZvStringW path = m_strSource;
        Reset();
        if (this->m_pCallback != nullptr) this->m_pCallback->OnUpdateComplete(this, path, code);
        return;
    }
    if (m_mode != Mode::kMove && m_mode != Mode::kCopy) return;
    if (m_mode == Mode::kMove) VdLog(u"FileSys", u"File move: Update complete %s", m_strSource);
    if (code != 200) {
        VdLog(u"FileSys", u"Update failed %s", m_strSource);
        End(code);
        return;
    }
    // Works out how deep the tree would reach at the destination. With the destination at level 2,
    // the source at 3 and a walk level of 5, the result is 2 + 5 - 3 = 4, which is refused with 17
    // when the configured depth is 4 or less.
    const int depth =
        DiskUtil::GetPathLevel(m_strDestination, u"\\") + level - DiskUtil::GetPathLevel(m_strSource, u"\\");
    if (depth >= CConfigCenter::GetSingleton()->GetFolderDeep()) {
        if (m_mode == Mode::kMove) VdLog(u"FileSys", u"File move: limit exceed %s %s", m_strSource, m_strDestination);
        End(17);
        return;
    }
    if (m_mode == Mode::kMove) {
        VdLog(u"FileSys", u"File move: move file %s %s", m_strSource, m_strDestination);
        const int rc = SendMove(CZvStringW(), CZvStringW(), nullptr);
        if (rc != 1) End(rc);
        return;
    }
    // Each entry in the copy list holds one reference of its own, which CopyNext or Reset gives
    // back.
    this->AddRefEntry(m_pSource);
    ListEntry::InsertTailList(&m_copyList, &m_pSource->updateLink);
    CopyNext();
}

// Copies the first entry of the copy list (a folder's children join the list).
template <class Server>
void CRemoteFileSystemOf<Server>::CopyNext()
{
    if (m_mode != Mode::kCopy) return;
    if (ListEntry::IsListEmpty(&m_copyList)) {
        End(200);
        return;
    }
    _DENTRY* entry = FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_copyList));
    if (DEntry::IsFolder(entry)) {
        this->LoadChildren(entry, 0, 0);
        // Children join at the tail, so the tree is copied level by level and a folder exists at
        // the destination before its contents are sent. A child whose link is already in a list is
        // skipped, since linking it twice would corrupt both lists.
        for (_DENTRY* c = this->FirstChild(entry); c != nullptr; c = this->NextChild(entry, c)) {
            if (!ListEntry::IsListEmpty(&c->updateLink)) continue;
            this->AddRefEntry(c);
            ListEntry::InsertTailList(&m_copyList, &c->updateLink);
        }
        this->CloseFolder(entry, 0);
    } else if (const int limit = DiskLimits::AddLimit(entry->size, 1)) {
        this->ReleaseEntry(entry);
        End(limit);
        return;
    }
    m_strCurrentSource = FsDetail::FullName(entry);
    VdLog(u"ServerLog", u"Copy next file %s", m_strCurrentSource);
    // Replaces the source's parent path with the destination. For source \a\b, destination \x and
    // entry \a\b\c.txt, the part after \a is \b\c.txt, giving \x\b\c.txt. A root destination
    // counts as empty, so the result does not start with two backslashes.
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
        // Remembered until the answer comes, so that an undo in between can mark this create as
        // undone.
        if (rc == 1) m_folderCreate = {FolderCreate::Stage::kOut, target};
    } else {
        rc = this->GetServer().CopyFileW(parent, entry, CZvStringW(), CZvStringW(), nullptr);
    }
    // The list's reference ends here whether or not the request went out. The parent's references
    // stay with a sent request and are released below only when nothing was sent.
    this->ReleaseEntry(entry);
    if (rc == 1) return;
    this->ReleaseEntryPath(parent);
    End(rc);
}

// Sends the move of the context's source into its destination folder, with references of the
// request's own.
template <class Server>
int CRemoteFileSystemOf<Server>::SendMove(const CZvStringW& name, const CZvStringW& extra, const FILETIME* time)
{
    HoldPath(m_pSource);
    HoldPath(m_pDestination);
    const int rc = this->GetServer().MoveFileW(m_pSource, m_pDestination, name, extra, time);
    // Only a result of 1 brings an answer, and OnMoveFileComplete releases the references then.
    // For other results they are given back here.
    if (rc != 1) {
        this->ReleaseEntryPath(m_pSource);
        this->ReleaseEntryPath(m_pDestination);
    }
    return rc;
}

template <class Server>
void CRemoteFileSystemOf<Server>::End(int code)
{
    if (m_mode == Mode::kCopy) {
        EndCopy(code);
    } else if (m_mode == Mode::kMove) {
        EndMove(code);
    }
}

template <class Server>
void CRemoteFileSystemOf<Server>::EndCopy(int code)
{
    // The paths are copied because Reset empties the members before the callback receives them.
    const CZvStringW source = m_strSource;
    const CZvStringW destination = m_strDestination;
    Reset();
    if (this->m_pCallback != nullptr) this->m_pCallback->OnCopyComplete(this, source, destination, 0, code);
}

template <class Server>
void CRemoteFileSystemOf<Server>::EndMove(int code)
{
    const CZvStringW source = m_strSource;
    const CZvStringW destination = m_strDestination;
    Reset();
    if (this->m_pCallback != nullptr) this->m_pCallback->OnMoveComplete(this, source, destination, 0, code);
}

// Returns the engine to idle from any stage and gives back what the context holds; the destructor,
// undo and both endings use it.
template <class Server>
void CRemoteFileSystemOf<Server>::Reset()
{
    m_mode = Mode::kIdle;
    m_strSource.Empty();
    m_strDestination.Empty();
    m_strCurrentSource.Empty();
    // An undone record outlives the reset, as the answer it waits for is still to come.
    if (m_folderCreate.stage != FolderCreate::Stage::kUndone) m_folderCreate = FolderCreate{};
    while (!ListEntry::IsListEmpty(&m_copyList))
        this->ReleaseEntry(FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_copyList)));
    // The pointers are cleared after the release so that another Reset cannot give back the same
    // references twice.
    this->ReleaseEntryPath(m_pSource);
    this->ReleaseEntryPath(m_pDestination);
    m_pSource = nullptr;
    m_pDestination = nullptr;
}

}  // namespace Stowa
