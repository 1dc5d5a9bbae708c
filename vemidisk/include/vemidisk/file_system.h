// CFileSystem<DataMgr, Server>: one directory tree of the network-disk core. Its entries live
// in a directory cache, loaded on demand from the entry store (DataMgr) and written back;
// Server carries the requests to the service, whose answers come back through the
// IFileSystem operations and are merged into cache and store here.
//
// References. An entry handed out by FindEntry carries one reference on itself and on each
// parent below the root; ReleaseEntryPath gives them back. LoadChildren adds one to each
// child that is not deleted and to the folder; CloseFolder gives them back. A folder on the
// update list holds one reference of its own, which passes to the server's walk with
// GetNextUpdate and is dropped when its listing is merged.
//
// Counts. A folder's childCount is the number of its child records; memoryCount equals it
// exactly when every child is in the cache. The folder's disk stamp is the root's disk stamp
// (the user's modification time from the service) at its last listing: a folder whose stamp
// equals the root's is up to date and is not listed again while the service uses stamps.
//
// Store failures. An entry whose record could not be written still counts as written, but
// the folder being merged gets a stale stamp, so that it is listed again.
//
// Runs only on the plugin core's thread; Server answers there.
#pragma once

#include <cstring>
#include <vector>

#include "data/config_center.h"
#include "ledgerfs/dcache.h"
#include "server/file_system.h"
#include "strata/disk_util.h"
#include "strata/list_entry.h"
#include "tessel/zvstring.h"
#include "vemidisk/file_sys_callback.h"
#include "vemidisk/vemidisk_log.h"

namespace Stowa {

namespace FsDetail {

inline _DENTRY* FromUpdateLink(PLIST_ENTRY link)
{
    return reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, updateLink));
}

inline bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

inline CZvStringW FullName(const _DENTRY* entry)
{
    CZvStringW name;
    DEntry::GetFullName(entry, name);
    return name;
}

}  // namespace FsDetail

template <class DataMgr, class Server>
class CFileSystem : public IFileSystem {
public:
    explicit CFileSystem(const WCHAR* name) : m_strName(name), m_server(this)
    {
        ListEntry::InitializeListHead(&m_updateList);
    }
    CFileSystem(const CFileSystem&) = delete;
    CFileSystem& operator=(const CFileSystem&) = delete;
    ~CFileSystem() override
    {
        CancelUpdate();
        delete m_pData;
        m_pData = nullptr;
        DCache::Destroy(m_pCache);
        // The server goes after this; what it frees then finds no cache and is refused.
        m_pCache = nullptr;
    }

    // 0 when mounted now or before; 1 when the entry store could not be opened (the cache
    // then works without a store).
    int Mount(IFileSysCallback* callback)
    {
        if (m_pCallback != nullptr) return 0;
        m_pCallback = callback;
        m_pCache = DCache::Init();
        m_pData = new DataMgr();
        if (!m_pData->Open()) return 1;
        _DENTRY* root = GetRootEntry();
        if (root != nullptr && !m_pData->LoadRecord(root)) m_pData->SaveRecord(root);
        if (root != nullptr) root->counts.memoryCount = 0;
        m_server.Init();
        return 0;
    }

    IFileSysCallback* GetCallback() const { return m_pCallback; }
    Server& GetServer() { return m_server; }
    DataMgr* GetDataMgr() { return m_pData; }
    _DCACHE* GetCache() { return m_pCache; }
    const CZvStringW& GetName() const { return m_strName; }

    // IFileSystem ----------------------------------------------------------------------------

    int IsUpdating() override { return m_nUpdateLevel >= 0; }

    void OnUpdateComplete(int) override
    {
        ReleaseEntryPath(m_pCurrentUpdate);
        m_nUpdateLevel = -1;
        m_pCurrentUpdate = nullptr;
        m_bUpdateCancelled = 0;
    }

    void OnUpdateTimestampComplete(const FILETIME*, int) override {}

    void OnGetFileListComplete(_DENTRY* folder, _DENTRY* list, int background, int, int code) override
    {
        if (folder == nullptr) {
            FreeEntry(list);
            return;
        }
        if (code == 8 || code == 1019) {
            VdLog(u"FileSys", u"Folder %s not exist, delete", FsDetail::FullName(folder));
            DeleteEntry(folder, 1);
            Flush();
            if (m_pCallback != nullptr) m_pCallback->OnFileDeleted(this, folder);
        } else if (code == 1018) {
            VdLog(u"FileSys", u"Folder %s is uptodate, no need to update", FsDetail::FullName(folder));
            if (background && !m_bUpdateCancelled) {
                LoadChildren(folder, 0, 0);
                for (_DENTRY* c = FirstChild(folder); c != nullptr; c = NextChild(folder, c)) {
                    if (DEntry::IsFolder(c)) QueueUpdate(folder, c);
                }
                CloseFolder(folder, 0);
            }
            folder->stamps.diskStamp = RootStamp();
            SaveEntry(folder);
            Flush();
        } else if (code == 200 && list != nullptr) {
            Merge(folder, list, background);
        } else {
            VdLog(u"FileSys", u"Get file list error %s (%d)", FsDetail::FullName(folder), code);
            if (background) m_nWalkFailure = code == 200 ? 1000 : code;
            CancelUpdate();
        }
        FreeEntry(list);
        if (background) {
            ReleaseEntry(folder);
        } else {
            ReleaseEntryPath(folder);
        }
    }

    void OnCreateFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                              int code, int notify) override
    {
        VdLog(u"FileSys", u"Create %s complete with %d", path, code);
        if (code != 200 || entry == nullptr || parent == nullptr) {
            FreeEntry(entry);
            // The disk holds that name though the cache did not: the folder is listed anew
            // by the next update instead of being taken as current.
            if (code == 9 && parent != nullptr) {
                MarkStale(parent);
                SaveEntry(parent);
            }
            if (notify && m_pCallback != nullptr)
                m_pCallback->OnCreateFileComplete(this, parent, path, nullptr, code == 200 ? 3 : code);
            ReleaseEntryPath(parent);
            return;
        }
        _DENTRY* old = DCache::GetEntry(m_pCache, parent, DEntry::GetName(entry));
        if (old != nullptr) {
            VdLog(u"FileSys", u"Old child found %s", DEntry::GetName(old));
            if (DEntry::IsDeleted(old)) {
                VdLog(u"FileSys", u"Old child %s is deleted, undo delete", DEntry::GetName(old));
                UndoDeleteEntry(old, 1);
            }
            if (!DEntry::IsFolder(entry) && DEntry::IsFolder(old)) {
                VdLog(u"FileSys", u"File type changed, delete all children of the old child %s", DEntry::GetName(old));
            }
            TakeInfo(old, entry);
            FreeEntry(entry);
            entry = old;
        } else {
            VdLog(u"FileSys", u"New child %s", DEntry::GetName(entry));
            DEntry::AddChild(parent, entry);
            DCache::Insert(m_pCache, entry);
            ++parent->counts.childCount;
            ++parent->counts.memoryCount;
            AddRefEntry(entry);
        }
        if (parentTime != nullptr) {
            parent->modificationTime = *parentTime;
            parent->stamps.listTime = *parentTime;
            parent->stamps.diskStamp = RootStamp();
        }
        if (DEntry::IsFolder(entry)) {
            entry->stamps.diskStamp = RootStamp();
            entry->stamps.listTime = entry->modificationTime;
        }
        SaveEntry(entry);
        SaveEntry(parent);
        Flush();
        VdLog(u"FileSys", u"Save file and parent %s", path);
        if (notify && m_pCallback != nullptr) m_pCallback->OnCreateFileComplete(this, parent, path, entry, 200);
        ReleaseEntryPath(entry);
    }

    void OnCopyFileComplete(_DENTRY* parent, const CZvStringW& path, _DENTRY* entry, const FILETIME* parentTime,
                            int code) override
    {
        OnCreateFileComplete(parent, path, entry, parentTime, code, 1);
    }

    // The cache and the store are brought up to date before the callback, so that whatever
    // the core runs next sees the entry gone.
    void OnDeleteFileComplete(_DENTRY* entry, const FILETIME* parentTime, int code) override
    {
        const CZvStringW name = FsDetail::FullName(entry);
        VdLog(u"FileSys", u"Delete file complete %s %d", name, code);
        if (code == 200 && entry != nullptr) {
            _DENTRY* parent = entry->parent;
            if (parentTime != nullptr && parent != nullptr) parent->modificationTime = *parentTime;
            DeleteEntry(entry, 1);
            Flush();
        }
        if (m_pCallback != nullptr) m_pCallback->OnDeleteFileComplete(this, name, code);
        ReleaseEntryPath(entry);
    }

    void OnRenameFileComplete(_DENTRY* entry, const CZvStringW* name, const FILETIME* time, const FILETIME* parentTime,
                              int code) override
    {
        const CZvStringW path = FsDetail::FullName(entry);
        if (code == 200 && time != nullptr && entry != nullptr && name != nullptr) {
            if (parentTime != nullptr && entry->parent != nullptr) {
                entry->parent->modificationTime = *parentTime;
                SaveEntry(entry->parent);
            }
            entry->modificationTime = *time;
            if (!RenameEntry(entry, *name)) SaveEntry(entry);
            Flush();
        }
        if (m_pCallback != nullptr) m_pCallback->OnFileRenamed(this, path, name ? *name : CZvStringW(), time, code);
        ReleaseEntryPath(entry);
    }

    void OnCommentFileComplete(_DENTRY* entry, const CZvStringW* text, const FILETIME* time, const FILETIME* parentTime,
                               int code) override
    {
        const CZvStringW path = FsDetail::FullName(entry);
        if (code == 200 && time != nullptr && entry != nullptr) {
            if (parentTime != nullptr && entry->parent != nullptr) {
                entry->parent->modificationTime = *parentTime;
                SaveEntry(entry->parent);
            }
            entry->modificationTime = *time;
            SaveEntry(entry);
            Flush();
        }
        if (m_pCallback != nullptr) m_pCallback->OnFileComment(this, path, text ? *text : CZvStringW(), time, code);
        ReleaseEntryPath(entry);
    }

    void AddRefEntry(_DENTRY* entry) override
    {
        if (entry != nullptr) DCache::AddRef(m_pCache, entry);
    }
    void ReleaseEntry(_DENTRY* entry) override
    {
        if (entry != nullptr) DCache::Release(m_pCache, entry);
    }
    _DENTRY* GetRootEntry() override { return m_pCache != nullptr ? m_pCache->root : nullptr; }

    void SaveEntry(_DENTRY* entry) override
    {
        DEntry::MarkDirty(entry, 1);
        StoreEntry(entry);
    }
    // Saves the entry and writes the store through at once, for what a later run relies on
    // (the SHA-1 that the resume of a partly uploaded file sends after a crash).
    void SaveEntryNow(_DENTRY* entry)
    {
        SaveEntry(entry);
        Flush();
    }

    void LoadChildren(_DENTRY* folder, int update, int refresh) override
    {
        if (folder == nullptr || DEntry::IsDeleted(folder) || !DEntry::IsFolder(folder)) return;
        if (folder->counts.memoryCount == folder->counts.childCount) {
            VdLog(u"FileSys", u"All children in memory(%d)", static_cast<int>(folder->counts.childCount));
        } else if (m_pData != nullptr) {
            _DENTRY tmp;
            DEntry::InitDentry(&tmp);
            for (int more = m_pData->FirstChildRecord(folder, &tmp); more;
                 more = m_pData->NextChildRecord(folder, &tmp)) {
                _DENTRY* child = DCache::GetEntry(m_pCache, folder, DEntry::GetName(&tmp));
                if (child != nullptr && !DEntry::IsDeleted(child)) {
                    ReleaseEntry(child);
                    continue;
                }
                ReleaseEntry(child);
                VdLog(u"FileSys", u"Load child into memory(%s)", DEntry::GetName(&tmp));
                if (Attach(folder, &tmp) == nullptr) {
                    VdLog(u"FileSys", u"Memory failed %s", DEntry::GetName(&tmp));
                    break;
                }
            }
            DEntry::ResetDentry(&tmp);
        }
        // Every child that is not deleted gets one reference, so that CloseFolder gives back
        // exactly what was taken here, records or not.
        ULONG count = 0;
        for (_DENTRY* c = FirstChild(folder); c != nullptr; c = NextChild(folder, c)) {
            AddRefEntry(c);
            ++count;
        }
        AddRefEntry(folder);
        folder->counts.childCount = count;
        folder->counts.memoryCount = count;
        if (update) GetFileList(folder, refresh);
    }

    void CloseFolder(_DENTRY* folder, int withDeleted) override
    {
        if (!DEntry::IsFolder(folder)) return;
        VdLog(u"FileSys", u"Close folder %s", FsDetail::FullName(folder));
        std::vector<_DENTRY*> held;
        for (_DENTRY* c = DEntry::FindChildFirst(folder); c != nullptr; c = DEntry::FindChildNext(folder, c)) {
            if (!DEntry::IsDeleted(c) || withDeleted) held.push_back(c);
        }
        for (_DENTRY* c : held)
            ReleaseEntry(c);
        ReleaseEntry(folder);
    }

    void ReleaseEntryPath(_DENTRY* entry) override
    {
        _DENTRY* root = GetRootEntry();
        while (entry != nullptr && entry != root) {
            _DENTRY* parent = entry->parent;
            ReleaseEntry(entry);
            entry = parent;
        }
    }

    _DENTRY* AllocEntry() override { return DCache::AllocEntry(m_pCache); }
    void FreeEntry(_DENTRY* entry) override
    {
        if (entry != nullptr) DCache::FreeEntry(m_pCache, entry);
    }

    _DENTRY* GetNextUpdate() override
    {
        while (!ListEntry::IsListEmpty(&m_updateList)) {
            _DENTRY* folder = FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_updateList));
            VdLog(u"FileSys", u"Next update is %s", FsDetail::FullName(folder));
            // The root is judged by its modification time, as a listing of it is.
            if (!IsCurrent(folder)) return folder;
            LoadChildren(folder, 0, 0);
            for (_DENTRY* c = FirstChild(folder); c != nullptr; c = NextChild(folder, c)) {
                if (DEntry::IsFolder(c)) QueueUpdate(folder, c);
            }
            CloseFolder(folder, 0);
            ReleaseEntry(folder);
        }
        return nullptr;
    }

    void OnLocalNotify(int, const CZvStringW&) override {}
    void OnConfigComplete(int) override {}
    void OnMoveFileComplete(_DENTRY*, _DENTRY*, const CZvStringW&, const FILETIME*, int) override {}
    void OnApplyDiskComplete(int) override {}
    void OnPreUploadComplete(const CZvStringW&, tagPreUploadData*, int) override {}
    void OnPreDownloadComplete(const CZvStringW&, _DENTRY*, tagPreDownloadData*, int) override {}
    void OnResumeComplete(_DENTRY*, tagPreUploadData*, int) override {}
    void OnDataImportComplete(int) override {}
    void OnLocalFileListComplete(const CZvStringW&, DiskUtil::tagFileTask*, int, ULONGLONG, int) override {}
    void OnReportProgressComplete(int) override {}

    // Further members ------------------------------------------------------------------------

    // The entry of a path such as "\a\b" with the references described above, or null
    // (leaving no reference behind). The empty path is the root.
    _DENTRY* FindEntry(const CZvStringW& path)
    {
        _DENTRY* root = GetRootEntry();
        if (path.IsEmpty()) {
            VdLog(u"FileSys", u"File name is empty, return root");
            return root;
        }
        std::vector<CZvStringW> pieces;
        DiskUtil::SplitPath(path, pieces, u"\\");
        _DENTRY* current = root;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].IsEmpty()) {
                if (current == root) continue;
                ReleaseEntryPath(current);
                return nullptr;
            }
            _DENTRY* next = DCache::GetEntry(m_pCache, current, pieces[i].GetString());
            if (next != nullptr && DEntry::IsDeleted(next)) {
                ReleaseEntryPath(next);
                VdLog(u"FileSys", u"Deleted file found, return NULL");
                return nullptr;
            }
            if (next == nullptr) next = LoadEntry(current, pieces[i]);
            if (next == nullptr) {
                VdLog(u"FileSys", u"File not found");
                ReleaseEntryPath(current);
                return nullptr;
            }
            current = next;
        }
        VdLog(u"FileSys", u"File found 0x%08X %s", static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(current)),
              path);
        return current;
    }

    _DENTRY* FirstChild(_DENTRY* folder) { return SkipDeleted(folder, DEntry::FindChildFirst(folder)); }
    _DENTRY* NextChild(_DENTRY* folder, _DENTRY* child)
    {
        return SkipDeleted(folder, DEntry::FindChildNext(folder, child));
    }

    void DeleteEntry(_DENTRY* entry, int saveParent)
    {
        if (entry == nullptr || entry == GetRootEntry() || DEntry::IsDeleted(entry)) return;
        if (m_pData != nullptr && !m_pData->RemoveRecord(entry)) ++m_nStoreFailures;
        DCache::Delete(m_pCache, entry);
        _DENTRY* parent = entry->parent;
        if (parent == nullptr) return;
        if (parent->counts.childCount > 0) --parent->counts.childCount;
        if (parent->counts.memoryCount > 0) --parent->counts.memoryCount;
        if (saveParent) SaveEntry(parent);
    }

    void UndoDeleteEntry(_DENTRY* entry, int saveParent)
    {
        if (entry == nullptr || entry == GetRootEntry()) return;
        DCache::UndoDelete(m_pCache, entry);
        if (DEntry::IsFolder(entry)) {
            LoadChildren(entry, 0, 0);
            VdLog(u"Ledgerfs", u"Mark in memory children as deleted %s", FsDetail::FullName(entry));
            for (_DENTRY* c = FirstChild(entry); c != nullptr; c = NextChild(entry, c)) {
                if (m_pData != nullptr && !m_pData->RemoveRecord(c)) ++m_nStoreFailures;
                DCache::Delete(m_pCache, c);
            }
            CloseFolder(entry, 1);
            entry->counts.childCount = 0;
            entry->counts.memoryCount = 0;
        }
        // Its record went with the deletion.
        SaveEntry(entry);
        _DENTRY* parent = entry->parent;
        if (parent == nullptr) return;
        ++parent->counts.childCount;
        ++parent->counts.memoryCount;
        if (saveParent) SaveEntry(parent);
    }

    // 1 when renamed (and written), 0 for an empty or the same name.
    int RenameEntry(_DENTRY* entry, const CZvStringW& name)
    {
        if (entry == nullptr || name.IsEmpty() || name == CZvStringW(DEntry::GetName(entry))) return 0;
        if (!DCache::Rename(m_pCache, entry, name.GetString())) return 0;
        if (m_pData != nullptr && !m_pData->UpdateRecord(entry)) ++m_nStoreFailures;
        Flush();
        return 1;
    }

    // The store's result; the entry counts as clean either way.
    int StoreEntry(_DENTRY* entry)
    {
        if (!DEntry::IsDirty(entry)) return 0;
        int result = 0;
        if (m_pData != nullptr) result = m_pData->SaveRecord(entry);
        if (!result) {
            VdLog(u"FileSys", u"Database error!!!!");
            ++m_nStoreFailures;
        }
        DEntry::MarkDirty(entry, 0);
        return result;
    }

    void GetFileList(_DENTRY* folder, int refresh)
    {
        if (!DEntry::IsFolder(folder)) return;
        VdLog(u"FileSys", u"GetFileList for folder %s", FsDetail::FullName(folder));
        if (!refresh && IsCurrent(folder)) return;
        AddRefPath(folder);
        if (refresh) folder->stamps.listTime = FILETIME{};
        m_server.GetFileList(folder);
    }

    void CancelUpdate()
    {
        if (m_nUpdateLevel < 0) return;
        if (ListEntry::IsListEmpty(&m_updateList)) {
            VdLog(u"FileSys", u"Cancle update complete for update list already empty");
            return;
        }
        while (!ListEntry::IsListEmpty(&m_updateList))
            ReleaseEntry(FsDetail::FromUpdateLink(ListEntry::RemoveHeadList(&m_updateList)));
        VdLog(u"FileSys", u"All entries in update list has been removed, cancle complete");
        m_bUpdateCancelled = 1;
    }

    // 1 when the store cleaned one deleted folder's children or had nothing to clean.
    int CleanRecycle() { return m_pData != nullptr ? m_pData->CleanRecycle() : 0; }

protected:
    // With time stamps in use: the root is current when its modification time is the disk
    // stamp, another folder when its disk stamp is the root's.
    bool IsCurrent(_DENTRY* folder)
    {
        if (!CConfigCenter::GetSingleton()->IsUseTimestamp()) return false;
        _DENTRY* root = GetRootEntry();
        if (folder == root) {
            if (!FsDetail::SameTime(root->modificationTime, root->stamps.diskStamp)) return false;
            VdLog(u"FileSys", u"Update timestamp matched, no need to get the root");
            return true;
        }
        if (!FsDetail::SameTime(folder->stamps.diskStamp, root->stamps.diskStamp)) return false;
        VdLog(u"FileSys", u"Update timestamp matched, no need to get %s", FsDetail::FullName(folder));
        return true;
    }

    // Starts the server's walk at folder, which brings FindEntry's references; they are
    // given back when the walk ends.
    void StartWalk(_DENTRY* folder, int depth)
    {
        folder->depth = static_cast<ULONG>(depth);
        m_nUpdateLevel = depth;
        m_pCurrentUpdate = folder;
        m_bUpdateCancelled = 0;
        m_nWalkFailure = 0;
        AddRefEntry(folder);
        ListEntry::InsertHeadList(&m_updateList, &folder->updateLink);
        m_server.Update();
    }

    void AddRefPath(_DENTRY* entry)
    {
        for (; entry != nullptr; entry = entry->parent)
            AddRefEntry(entry);
    }

    FILETIME RootStamp() { return GetRootEntry()->stamps.diskStamp; }

    // A folder whose listing could not be stored completely is listed again next time.
    void MarkStale(_DENTRY* folder)
    {
        if (folder == GetRootEntry()) {
            folder->modificationTime = FILETIME{};
        } else {
            folder->stamps.diskStamp = FILETIME{};
        }
    }

    void Flush()
    {
        if (m_pData != nullptr && !m_pData->Flush()) ++m_nStoreFailures;
    }

    // Queues a child folder for the walk, one level below its folder.
    void QueueUpdate(_DENTRY* folder, _DENTRY* child)
    {
        if (!ListEntry::IsListEmpty(&child->updateLink)) return;  // queued already
        child->depth = folder->depth + 1;
        if (static_cast<int>(child->depth) > m_nUpdateLevel) m_nUpdateLevel = static_cast<int>(child->depth);
        AddRefEntry(child);
        ListEntry::InsertTailList(&m_updateList, &child->updateLink);
        VdLog(u"FileSys", u"Add child folder %s to update list head", DEntry::GetName(child));
    }

    // Puts the service's information into an entry the cache has: a folder that became a
    // file loses its children; a folder keeps its counts; a file takes the hashes.
    void TakeInfo(_DENTRY* old, _DENTRY* listed)
    {
        const bool wasFolder = DEntry::IsFolder(old) != 0;
        if (wasFolder && !DEntry::IsFolder(listed)) {
            LoadChildren(old, 0, 0);
            for (_DENTRY* c = FirstChild(old); c != nullptr; c = NextChild(old, c))
                DeleteEntry(c, 0);
            CloseFolder(old, 1);
            old->counts = {};
        }
        const auto counts = old->counts;
        DEntry::MarkDirty(old, 1);
        DEntry::CopyInfo(old, listed);
        if (DEntry::IsFolder(listed)) {
            if (wasFolder) {
                old->counts = counts;
            } else {
                old->counts = {};
                DEntry::SetMd5(old, nullptr);
                DEntry::SetSha(old, nullptr);
            }
        } else {
            DEntry::SetMd5(old, listed->md5);
            DEntry::SetSha(old, listed->sha);
        }
    }

    IFileSysCallback* m_pCallback = nullptr;
    // The code of the first listing that failed in the running walk, 0 while none did.
    int m_nWalkFailure = 0;

private:
    _DENTRY* SkipDeleted(_DENTRY* folder, _DENTRY* child)
    {
        if (!DEntry::IsFolder(folder)) return nullptr;
        while (child != nullptr && DEntry::IsDeleted(child))
            child = DEntry::FindChildNext(folder, child);
        return child;
    }

    // A cache entry under folder made from a decoded record, not referenced; null when
    // memory runs out.
    _DENTRY* Attach(_DENTRY* folder, _DENTRY* record)
    {
        _DENTRY* entry = AllocEntry();
        if (entry == nullptr) return nullptr;
        if (!DEntry::CopyInfo(entry, record) || !DEntry::SetName(entry, DEntry::GetName(record))) {
            FreeEntry(entry);
            return nullptr;
        }
        entry->dbKey = record->dbKey;
        if (DEntry::IsFolder(entry)) {
            entry->counts.memoryCount = 0;
            entry->stamps = record->stamps;
        } else {
            DEntry::SetMd5(entry, record->md5);
            DEntry::SetSha(entry, record->sha);
        }
        DEntry::AddChild(folder, entry);
        DCache::Insert(m_pCache, entry);
        return entry;
    }

    // The child named piece from the store, in the cache with one reference, or null.
    _DENTRY* LoadEntry(_DENTRY* folder, const CZvStringW& piece)
    {
        if (m_pData == nullptr) return nullptr;
        _DENTRY tmp;
        DEntry::InitDentry(&tmp);
        tmp.parent = folder;
        DEntry::SetName(&tmp, piece.GetString());
        _DENTRY* entry = nullptr;
        if (m_pData->LoadRecord(&tmp)) entry = Attach(folder, &tmp);
        DEntry::ResetDentry(&tmp);
        if (entry == nullptr) return nullptr;
        if (folder->counts.memoryCount < folder->counts.childCount) ++folder->counts.memoryCount;
        AddRefEntry(entry);
        return entry;
    }

    void Merge(_DENTRY* folder, _DENTRY* list, int background)
    {
        const int failuresBefore = m_nStoreFailures;
        LoadChildren(folder, 0, 0);
        _DENTRY* cursor = FirstChild(folder);
        for (_DENTRY* listed = DEntry::FindChildFirst(list); listed != nullptr;) {
            _DENTRY* nextListed = DEntry::FindChildNext(list, listed);
            _DENTRY* child = DCache::GetEntry(m_pCache, folder, DEntry::GetName(listed));
            if (child != nullptr) {
                VdLog(u"FileSys", u"Old child found %s", DEntry::GetName(child));
                const bool undone = DEntry::IsDeleted(child) != 0;
                if (undone) {
                    // The look-up's reference stays: CloseFolder gives it back below.
                    VdLog(u"FileSys", u"Old child %s is deleted, undo delete", DEntry::GetName(child));
                    UndoDeleteEntry(child, 0);
                } else {
                    ReleaseEntry(child);
                }
                if (child == cursor) {
                    cursor = NextChild(folder, cursor);
                } else {
                    VdLog(u"FileSys", u"Move old child %s to the head of the list", DEntry::GetName(child));
                }
                ListEntry::RemoveEntryList(&child->siblingLink);
                ListEntry::InsertHeadList(&folder->children, &child->siblingLink);
                if (undone || !FsDetail::SameTime(child->modificationTime, listed->modificationTime) ||
                    DEntry::IsFolder(child) != DEntry::IsFolder(listed)) {
                    VdLog(u"FileSys", u"Child file timestamp changed %s", DEntry::GetName(child));
                    TakeInfo(child, listed);
                    StoreEntry(child);
                }
            } else {
                child = listed;
                DEntry::MarkDirty(child, 1);
                VdLog(u"FileSys", u"New child %s", DEntry::GetName(child));
                ListEntry::RemoveEntryList(&child->siblingLink);
                if (list->count > 0) --list->count;
                ListEntry::InsertHeadList(&folder->children, &child->siblingLink);
                child->parent = folder;
                ++folder->count;
                DCache::Insert(m_pCache, child);
                AddRefEntry(child);
                ++folder->counts.childCount;
                StoreEntry(child);
            }
            if (background && !m_bUpdateCancelled && DEntry::IsFolder(child)) QueueUpdate(folder, child);
            listed = nextListed;
        }
        // What the listing did not name is gone from the service. Its reference from
        // LoadChildren goes with it, since CloseFolder skips deleted children.
        while (cursor != nullptr) {
            _DENTRY* next = NextChild(folder, cursor);
            VdLog(u"FileSys", u"Delete unused child %s", DEntry::GetName(cursor));
            DeleteEntry(cursor, 1);
            ReleaseEntry(cursor);
            cursor = next;
        }
        folder->counts.memoryCount = folder->counts.childCount;
        _DENTRY* root = GetRootEntry();
        const FILETIME time = folder == root ? root->stamps.diskStamp : list->modificationTime;
        folder->modificationTime = time;
        folder->stamps.listTime = time;
        folder->stamps.diskStamp = root->stamps.diskStamp;
        VdLog(u"FileSys", u"Save folder %s", FsDetail::FullName(folder));
        SaveEntry(folder);
        Flush();
        if (m_nStoreFailures != failuresBefore) {
            MarkStale(folder);
            SaveEntry(folder);
            Flush();
        }
        VdLog(u"FileSys", u"OnFolderChanged callback on %s", FsDetail::FullName(folder));
        if (!background && m_pCallback != nullptr) m_pCallback->OnFolderChanged(this, folder);
        CloseFolder(folder, 0);
    }

    CZvStringW m_strName;
    _DCACHE* m_pCache = nullptr;
    Server m_server;
    LIST_ENTRY m_updateList;

protected:
    int m_nUpdateLevel = -1;
    _DENTRY* m_pCurrentUpdate = nullptr;
    int m_bUpdateCancelled = 0;

private:
    DataMgr* m_pData = nullptr;
    int m_nStoreFailures = 0;
};

}  // namespace Stowa
