/*
 * Keeps a tree of directory entries in memory and finds them by folder and case-folded name. An
 * entry sits in up to three structures at once: the cache-wide list that owns it, its folder's
 * child list, and a hash chain once it is inserted. The usual order is AllocEntry, SetName,
 * AddChild, then Insert, because the hash covers both the name and the parent's address. GetEntry
 * takes a reference that Release gives back, and the last release may free the entry and then its
 * emptied ancestors. The root stands outside reference counting and eviction and lives until
 * Destroy.
 */
#include "ledgerfs/dcache.h"

#include <cstring>
#include <new>
#include <vector>

#include "strata/list_entry.h"

namespace Stowa {

namespace {

using namespace ListEntry;

constexpr ULONG kFirstBuckets = 256;

// The link must be one embedded in an entry; passing a folder's children head would yield a
// pointer to no entry.
_DENTRY* FromSibling(PLIST_ENTRY link)
{
    return reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, siblingLink));
}

_DENTRY* FromCacheLink(PLIST_ENTRY link)
{
    return reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, cacheLink));
}

// Null text becomes an empty string, so a null result means that allocation failed.
WCHAR* CopyText(const WCHAR* text)
{
    const std::size_t length = text != nullptr ? wcslen(text) : 0;
    auto* copy = new (std::nothrow) WCHAR[length + 1];
    if (copy == nullptr) return nullptr;
    if (length > 0) std::memcpy(copy, text, length * sizeof(WCHAR));
    copy[length] = 0;
    return copy;
}

// FNV-1a over the folder's address and the upper-case units, so that names equal under
// CompareNoCase land in one chain.
ULONG HashName(const _DENTRY* folder, const WCHAR* name)
{
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(reinterpret_cast<std::uintptr_t>(folder));
    for (const WCHAR* p = name; p != nullptr && *p != 0; ++p)
        mix(pal::ToUpper(*p));
    // Folds the high half into the low one, since Chain uses just the low bits.
    return static_cast<ULONG>(h ^ (h >> 32));
}

bool SameName(const WCHAR* a, const WCHAR* b) { return pal::CompareNoCase(a, wcslen(a), b, wcslen(b)) == 0; }

// The mask works as a modulo because bucketCount is a power of two: 256 at first, then doubled.
// Hash 421 lands in bucket 421 & 255 = 165.
_DENTRY** Chain(_DCACHE* cache, ULONG hash) { return &cache->buckets[hash & (cache->bucketCount - 1)]; }

// Finds the chain through the stored hash, so it must run before Index overwrites hash and
// hashNext. An entry not in the chain leaves the table unchanged.
void Unindex(_DCACHE* cache, _DENTRY* entry)
{
    for (_DENTRY** p = Chain(cache, entry->hash); *p != nullptr; p = &(*p)->hashNext) {
        if (*p == entry) {
            *p = entry->hashNext;
            entry->hashNext = nullptr;
            --cache->indexed;
            return;
        }
    }
}

// Doubles the table when it is fuller than one entry per chain; a failed growth keeps the
// old table, which still works, only with longer chains.
void Grow(_DCACHE* cache)
{
    // With 256 entries in 256 buckets, the next Index call doubles the table to 512 before linking
    // its entry.
    if (cache->indexed < cache->bucketCount) return;
    const ULONG count = cache->bucketCount * 2;
    // The trailing parentheses zero the array, so that every new chain ends in null.
    auto* buckets = new (std::nothrow) _DENTRY*[count]();
    if (buckets == nullptr) return;
    for (ULONG i = 0; i < cache->bucketCount; ++i) {
        for (_DENTRY* e = cache->buckets[i]; e != nullptr;) {
            _DENTRY* next = e->hashNext;
            // The stored hash spares reading the names again. Hash 421 moves from bucket 165 of
            // 256 to bucket 421 of 512. Pushing at the head can reverse entries within a chain, so
            // chain order means nothing.
            _DENTRY** head = &buckets[e->hash & (count - 1)];
            e->hashNext = *head;
            *head = e;
            e = next;
        }
    }
    delete[] cache->buckets;
    cache->buckets = buckets;
    cache->bucketCount = count;
}

// Parent and name must be final here. Setting the inserted flag is left to the caller.
void Index(_DCACHE* cache, _DENTRY* entry)
{
    Grow(cache);
    entry->hash = HashName(entry->parent, DEntry::GetName(entry));
    _DENTRY** head = Chain(cache, entry->hash);
    entry->hashNext = *head;
    *head = entry;
    ++cache->indexed;
}

void FreeOwned(_DENTRY* entry)
{
    delete[] entry->name;
    delete[] entry->extraData;
    entry->name = nullptr;
    entry->extraData = nullptr;
    entry->extraLength = 0;
}

// Unlinks an entry from everything and frees it.
void Discard(_DCACHE* cache, _DENTRY* entry)
{
    if (entry->inserted) Unindex(cache, entry);
    RemoveEntryList(&entry->siblingLink);
    RemoveEntryList(&entry->cacheLink);
    FreeOwned(entry);
    delete entry;
}

// Tells whether an entry must stay in memory: it is referenced, in transfer, dirty, or has
// children still loaded. Clearing one of these frees nothing by itself; a later Release that
// brings refs to zero does.
bool Holds(const _DENTRY* entry)
{
    return entry->refs > 0 || (entry->state & (kStateUploading | kStateDownloading)) != 0 || entry->dirty ||
           !IsListEmpty(const_cast<PLIST_ENTRY>(&entry->children));
}

// Lets the entry leave memory when nothing holds it, then its folder, and so on upwards.
void Evict(_DCACHE* cache, _DENTRY* entry)
{
    // A loop rather than recursion, so a very deep chain of folders cannot exhaust the stack. It
    // stops at the first ancestor that is still held, was not inserted, or is the root.
    while (entry != nullptr && entry != cache->root && entry->inserted && !Holds(entry)) {
        _DENTRY* folder = entry->parent;
        if (folder != nullptr) {
            if (folder->count > 0) --folder->count;
            // A deleted entry is skipped because whoever marked it deleted has already taken it
            // out of memoryCount; count still includes it until now.
            if (!entry->deleted && DEntry::IsFolder(folder) && folder->counts.memoryCount > 0) {
                --folder->counts.memoryCount;
            }
        }
        Discard(cache, entry);
        entry = folder;
    }
}

bool Owns(const _DCACHE* cache, const _DENTRY* entry)
{
    return cache != nullptr && entry != nullptr && entry->cache == cache;
}

}  // namespace

namespace DCache {

_DCACHE* Init()
{
    auto* cache = new (std::nothrow) _DCACHE{};
    if (cache == nullptr) return nullptr;
    InitializeListHead(&cache->entries);
    cache->buckets = new (std::nothrow) _DENTRY*[kFirstBuckets]();
    cache->bucketCount = kFirstBuckets;
    // The root comes from AllocEntry like other entries, so Destroy frees it through the same
    // list. It has no parent and is not in the hash index; GetEntry returns it directly.
    cache->root = cache->buckets != nullptr ? AllocEntry(cache) : nullptr;
    if (cache->root == nullptr) {
        delete[] cache->buckets;
        delete cache;
        return nullptr;
    }
    cache->root->flags = kEntryFolder;
    return cache;
}

void Destroy(_DCACHE* cache)
{
    if (cache == nullptr) return;
    // Frees entries whatever their reference counts. Sibling and hash links are not repaired on
    // the way, since everything they connect goes too.
    while (!IsListEmpty(&cache->entries)) {
        _DENTRY* entry = FromCacheLink(RemoveHeadList(&cache->entries));
        FreeOwned(entry);
        delete entry;
    }
    delete[] cache->buckets;
    delete cache;
}

_DENTRY* AllocEntry(_DCACHE* cache)
{
    if (cache == nullptr) return nullptr;
    auto* entry = new (std::nothrow) _DENTRY;
    if (entry == nullptr) return nullptr;
    DEntry::InitDentry(entry);
    entry->cache = cache;
    // Joining the list at once lets Destroy free an entry that was never given a folder.
    InsertTailList(&cache->entries, &entry->cacheLink);
    return entry;
}

// Frees an entry that was not inserted, together with its descendants. Returns 0 and changes
// nothing if any of them is inserted or belongs to another cache.
int FreeEntry(_DCACHE* cache, _DENTRY* entry)
{
    if (!Owns(cache, entry) || entry->inserted || entry == cache->root) return 0;
    // Refuses the whole subtree before touching any of it, so that nothing is half freed.
    std::vector<_DENTRY*> subtree{entry};
    // Indexed access is needed because push_back may reallocate the vector during the walk.
    for (std::size_t i = 0; i < subtree.size(); ++i) {
        for (_DENTRY* c = DEntry::FindChildFirst(subtree[i]); c != nullptr; c = DEntry::FindChildNext(subtree[i], c)) {
            if (!Owns(cache, c) || c->inserted) return 0;
            subtree.push_back(c);
        }
    }
    _DENTRY* folder = entry->parent;
    if (folder != nullptr && !IsListEmpty(&entry->siblingLink) && folder->count > 0) --folder->count;
    // Parents precede their children in the vector, so going backwards frees children first;
    // unlinking a child writes to the parent's list head, which must still exist.
    for (auto it = subtree.rbegin(); it != subtree.rend(); ++it)
        Discard(cache, *it);
    // The freed entry may have been the last thing keeping its folder in memory.
    Evict(cache, folder);
    return 1;
}

int Insert(_DCACHE* cache, _DENTRY* entry)
{
    // A second insertion would corrupt the chain and count the entry twice, so it is refused.
    if (!Owns(cache, entry) || entry->inserted || entry->parent == nullptr) return 0;
    Index(cache, entry);
    entry->inserted = TRUE;
    return 1;
}

namespace {

_DENTRY* Find(_DCACHE* cache, _DENTRY* folder, const WCHAR* name, bool deletedOnly)
{
    if (name == nullptr) name = u"";
    _DENTRY* found = nullptr;
    for (_DENTRY* e = *Chain(cache, HashName(folder, name)); e != nullptr; e = e->hashNext) {
        // A chain can mix folders and names that share a bucket, so both are compared.
        if (e->parent != folder || !SameName(DEntry::GetName(e), name)) continue;
        if (deletedOnly ? e->deleted : !e->deleted) return e;
        // Remembers a deleted match while the search goes on for a live one of the same name.
        if (found == nullptr) found = e;
    }
    // When deleted entries are wanted, found can hold just a live one, so it is dropped.
    return deletedOnly ? nullptr : found;
}

}  // namespace

// A null folder means the root. The result carries a reference that the caller must release,
// except for the root, which is not counted.
_DENTRY* GetEntry(_DCACHE* cache, _DENTRY* folder, const WCHAR* name)
{
    if (cache == nullptr) return nullptr;
    if (folder == nullptr) folder = cache->root;
    if (folder == cache->root && (name == nullptr || *name == 0)) return cache->root;
    _DENTRY* entry = Find(cache, folder, name, false);
    if (entry != nullptr) AddRef(cache, entry);
    return entry;
}

// Unlike GetEntry, takes no reference, so the caller must not release the result on its account.
_DENTRY* GetDeletedEntry(_DCACHE* cache, _DENTRY* folder, const WCHAR* name)
{
    if (cache == nullptr) return nullptr;
    return Find(cache, folder != nullptr ? folder : cache->root, name, true);
}

void AddRef(_DCACHE* cache, _DENTRY* entry)
{
    if (Owns(cache, entry) && entry != cache->root) ++entry->refs;
}

// After this call the entry, and folders above it, may be gone. Going from 2 to 1 keeps it; going
// from 1 to 0 frees it unless Holds finds another reason.
void Release(_DCACHE* cache, _DENTRY* entry)
{
    if (!Owns(cache, entry) || entry == cache->root || entry->refs == 0) return;
    if (--entry->refs == 0) Evict(cache, entry);
}

// Just sets the mark: the entry stays indexed and listed under its folder, and the folder's counts
// are left to the caller.
void Delete(_DCACHE* cache, _DENTRY* entry)
{
    if (Owns(cache, entry) && entry != cache->root) entry->deleted = TRUE;
}

void UndoDelete(_DCACHE* cache, _DENTRY* entry)
{
    if (Owns(cache, entry)) entry->deleted = FALSE;
}

int Rename(_DCACHE* cache, _DENTRY* entry, const WCHAR* name)
{
    if (!Owns(cache, entry) || name == nullptr || *name == 0) return 0;
    return DEntry::SetName(entry, name);
}

// Relinks the entry and its index position, but leaves the counts of both folders to the caller.
int Move(_DCACHE* cache, _DENTRY* entry, _DENTRY* folder)
{
    if (!Owns(cache, entry) || !Owns(cache, folder) || entry == cache->root || !DEntry::IsFolder(folder)) return 0;
    // Walks up from the target; meeting the entry means it would become its own ancestor, as when
    // \to is moved into \to\inner.
    for (const _DENTRY* f = folder; f != nullptr; f = f->parent) {
        if (f == entry) return 0;
    }
    _DENTRY* old = entry->parent;
    if (entry->inserted) Unindex(cache, entry);
    RemoveEntryList(&entry->siblingLink);
    entry->parent = folder;
    InsertTailList(&folder->children, &entry->siblingLink);
    if (entry->inserted) Index(cache, entry);
    // The old folder may have lost its last child and have nothing else holding it.
    Evict(cache, old);
    return 1;
}

}  // namespace DCache

namespace DEntry {

// Overwrites without freeing, so it suits new storage or an entry whose buffers are already
// released. The list heads must point to themselves, because zeroed links would not read as empty
// lists.
void InitDentry(_DENTRY* entry)
{
    if (entry == nullptr) return;
    std::memset(static_cast<void*>(entry), 0, sizeof(_DENTRY));
    InitializeListHead(&entry->updateLink);
    InitializeListHead(&entry->children);
    InitializeListHead(&entry->siblingLink);
    InitializeListHead(&entry->cacheLink);
}

// Meant for an entry linked in no list: resetting the links does not unhook its neighbours.
void ResetDentry(_DENTRY* entry)
{
    if (entry == nullptr) return;
    FreeOwned(entry);
    InitDentry(entry);
}

int CopyInfo(_DENTRY* destination, const _DENTRY* source)
{
    if (destination == nullptr || source == nullptr || destination == source) return 1;
    // Done first because it is the one step that can fail, which leaves the destination unchanged.
    if (SetExtraData(destination, source->extraLength, source->extraData) == 0) return 0;
    destination->creationTime = source->creationTime;
    destination->modificationTime = source->modificationTime;
    destination->size = source->size;
    destination->completedSize = source->completedSize;
    destination->flags = source->flags;
    std::memcpy(destination->fileKey, source->fileKey, sizeof destination->fileKey);
    destination->stored = source->stored;
    return 1;
}

// Appends, so children are enumerated in the order they were added. Call it before Insert, which
// refuses an entry without a parent.
void AddChild(_DENTRY* folder, _DENTRY* child)
{
    if (folder == nullptr || child == nullptr) return;
    RemoveEntryList(&child->siblingLink);
    child->parent = folder;
    InsertTailList(&folder->children, &child->siblingLink);
    ++folder->count;
}

_DENTRY* FindChildFirst(_DENTRY* folder)
{
    if (folder == nullptr || IsListEmpty(&folder->children)) return nullptr;
    return FromSibling(folder->children.Flink);
}

_DENTRY* FindChildNext(_DENTRY* folder, _DENTRY* child)
{
    // The last child links back to the head inside the folder, which is not a sibling entry.
    if (folder == nullptr || child == nullptr || child->siblingLink.Flink == &folder->children) return nullptr;
    if (child->siblingLink.Flink == &child->siblingLink) return nullptr;  // linked nowhere
    return FromSibling(child->siblingLink.Flink);
}

_DENTRY* GetParent(_DENTRY* entry) { return entry != nullptr ? entry->parent : nullptr; }

const WCHAR* GetName(const _DENTRY* entry) { return entry != nullptr && entry->name != nullptr ? entry->name : u""; }

int SetName(_DENTRY* entry, const WCHAR* name)
{
    if (entry == nullptr) return 0;
    // Copying before the old name is freed keeps that name on failure and lets the argument be the
    // entry's own name.
    WCHAR* copy = CopyText(name);
    if (copy == nullptr) return 0;
    // The hash depends on the name, so an inserted entry leaves its old chain and enters the new
    // one.
    if (entry->inserted) Unindex(entry->cache, entry);
    delete[] entry->name;
    entry->name = copy;
    if (entry->inserted) Index(entry->cache, entry);
    return 1;
}

// Collects names upwards and joins them downwards. The topmost entry adds nothing, so the root
// gives an empty string and a file two folders down gives \Alpha\beta\Gamma.txt.
void GetFullName(const _DENTRY* entry, CZvStringW& out)
{
    std::vector<const _DENTRY*> path;
    for (const _DENTRY* e = entry; e != nullptr && e->parent != nullptr; e = e->parent)
        path.push_back(e);
    std::u16string text;
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        text += u'\\';
        text += GetName(*it);
    }
    out.SetString(text.data(), static_cast<int>(text.size()));
}

void CombineName(CZvStringW& out, const WCHAR* folderPath, const WCHAR* name)
{
    // Built in a local string, so out may also supply one of the arguments. The separator is added
    // even after an empty path: "" and "top" give \top.
    CZvStringW combined(folderPath != nullptr ? folderPath : u"");
    combined += u"\\";
    combined += name != nullptr ? name : u"";
    out = combined;
}

int IsFolder(const _DENTRY* entry) { return entry != nullptr && (entry->flags & kEntryFolder) != 0; }
int IsDeleted(const _DENTRY* entry) { return entry != nullptr && entry->deleted; }
int IsDirty(const _DENTRY* entry) { return entry != nullptr && entry->dirty; }

void MarkDirty(_DENTRY* entry, int dirty)
{
    if (entry != nullptr) entry->dirty = dirty != 0;
}

void AddState(_DENTRY* entry, ULONG bits)
{
    if (entry != nullptr) entry->state |= bits;
}

void ClearState(_DENTRY* entry, ULONG bits)
{
    if (entry != nullptr) entry->state &= ~bits;
}

// One matching bit is enough; the others may be clear.
int IsState(const _DENTRY* entry, ULONG bits) { return entry != nullptr && (entry->state & bits) != 0; }

void SetSha(_DENTRY* entry, const BYTE* sha)
{
    if (entry == nullptr) return;
    if (sha != nullptr) {
        std::memcpy(entry->sha, sha, sizeof entry->sha);
    } else {
        std::memset(entry->sha, 0, sizeof entry->sha);
    }
}

void SetMd5(_DENTRY* entry, const BYTE* md5)
{
    if (entry == nullptr) return;
    if (md5 != nullptr) {
        std::memcpy(entry->md5, md5, sizeof entry->md5);
    } else {
        std::memset(entry->md5, 0, sizeof entry->md5);
    }
}

// Replaces the owned bytes with a copy. Zero length or null bytes clear them, and a failed
// allocation keeps the old ones.
int SetExtraData(_DENTRY* entry, WORD length, const BYTE* bytes)
{
    if (entry == nullptr) return 0;
    BYTE* copy = nullptr;
    if (length > 0 && bytes != nullptr) {
        copy = new (std::nothrow) BYTE[length];
        if (copy == nullptr) return 0;
        std::memcpy(copy, bytes, length);
    } else {
        length = 0;
    }
    delete[] entry->extraData;
    entry->extraData = copy;
    entry->extraLength = length;
    return 1;
}

}  // namespace DEntry

}  // namespace Stowa
