// The cache of CRemoteFileSystemOf following what the service did, where no listing tells it:
// an entry moved, a file added by its upload; included by remote_file_system_of.h.
#pragma once

namespace Stowa {

// Moves the entry in the cache and the store as the service did. False when the cache cannot
// follow (the entry or the folder is gone from it meanwhile, or the store fails).
template <class Server>
bool CRemoteFileSystemOf<Server>::MoveInCache(_DENTRY* entry, _DENTRY* folder, const CZvStringW& name,
                                              const FILETIME* time)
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

// After the service moved an entry the cache could not follow: the entry is dropped and both
// folders become stale; the destination is listed again at once, the old folder when it is
// next opened.
template <class Server>
void CRemoteFileSystemOf<Server>::Relist(_DENTRY* entry, _DENTRY* oldParent, _DENTRY* folder)
{
    ForgetMoved(entry, oldParent);
    if (folder != nullptr) {
        this->MarkStale(folder);
        this->SaveEntry(folder);
    }
    this->Flush();
    if (!DEntry::IsDeleted(folder)) this->GetFileList(folder, 1);
}

// The service moved entry out of oldParent: the cache drops it there and the folder becomes
// stale, to be listed when it is next opened. The caller flushes.
template <class Server>
void CRemoteFileSystemOf<Server>::ForgetMoved(_DENTRY* entry, _DENTRY* oldParent)
{
    if (entry->parent == oldParent) this->DeleteEntry(entry, 0);
    if (oldParent == nullptr) return;
    this->MarkStale(oldParent);
    this->SaveEntry(oldParent);
}

// The uploaded file's entry under its folder, marked uploading.
template <class Server>
void CRemoteFileSystemOf<Server>::AddUploaded(const CZvStringW& path, const tagPreUploadData& data)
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

}  // namespace Stowa
