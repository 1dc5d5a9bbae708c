// Ledgerfs: the directory entries (_DENTRY) of a file system's tree and the cache (_DCACHE)
// that holds them in memory.
//
// Names. A folder's children are found by name without regard to letter case, with the
// platform's fixed case table (pal::ToUpper), the same folding the entry keys of the database
// use; so two names that differ only in case are one name here as they are one row there.
//
// References and memory. Every entry of a cache is allocated by it (AllocEntry). Once inserted
// (Insert), an entry stays in memory while any of these holds: it has references (AddRef,
// GetEntry), it is marked uploading or downloading (state 16 or 32), it is dirty, or children
// of it are in memory. When its last reference goes (Release) and none of the others holds,
// it leaves memory; a folder whose last child left goes too when nothing holds it, and so on
// upwards. The root stays for the cache's life, and references to it are not counted, since
// every walk from the root takes one and gives back all but the root's. When a child that is
// not deleted leaves memory, its folder's in-memory child count drops by one and so does the
// folder's `count`, so that "all children in memory" stays true exactly when it is.
//
// Deleted entries stay listed under their folder (walks meet them, look-ups find them) until
// they leave memory like any other entry; a deleted child is not in its folder's in-memory
// count, which the owner adjusts when it deletes or restores one.
//
// Threads: a cache and its entries are used on one thread.
#pragma once

#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa {

struct _DCACHE;

// Entry flags.
inline constexpr ULONG kEntryFolder = 0x01;
inline constexpr ULONG kEntryLocal = 0x02;
inline constexpr ULONG kEntryHidden = 0x04;
inline constexpr ULONG kEntryReadOnly = 0x08;
inline constexpr ULONG kEntryFromServer = 0x20;
// State bits of AddState / IsState.
inline constexpr ULONG kStateUploading = 16;
inline constexpr ULONG kStateDownloading = 32;

// One directory entry. The fields up to extraData are read and written by the owner directly,
// in this order; the rest is the cache's own and changes only through the functions below
// (except the children head and the sibling link, which the owner may relink with ListEntry).
struct _DENTRY {
    // The number of children linked under this entry. AddChild adds one, a child leaving
    // memory takes one; Move leaves it to the caller, who moves one from the old folder to
    // the new together with the child counts.
    ULONG count;
    // Left to the owner (update walks, copy lists).
    LIST_ENTRY updateLink;
    _DENTRY* parent;  // null for the root
    LONGLONG dbKey;   // row id of the entry's record
    FILETIME creationTime;
    FILETIME modificationTime;
    union {
        ULONGLONG size;
        struct {
            ULONG childCount;   // children the folder has
            ULONG memoryCount;  // of those, the ones in memory and not deleted
        } counts;
    };
    ULONGLONG completedSize;
    ULONG flags;
    union {
        BYTE md5[16];
        struct {
            FILETIME diskStamp;  // the disk's time stamp at the folder's last listing
            FILETIME listTime;   // the folder's modification time at that listing
        } stamps;
    };
    union {
        BYTE sha[20];
        ULONG depth;  // a folder's depth in the update walk
    };
    union {
        BYTE fileKey[36];
        struct {
            ULONG word;
            BYTE id[16];
        } folder;
    };
    WORD stored;  // kept as the record holds it
    WORD extraLength;
    BYTE* extraData;  // owned by the entry

    // The cache's own.
    _DCACHE* cache;          // null for an entry on the stack
    WCHAR* name;             // owned; null reads as the empty name
    LIST_ENTRY children;     // head of the children, in list order
    LIST_ENTRY siblingLink;  // in the parent's children
    LIST_ENTRY cacheLink;    // in the cache's list of every entry it allocated
    _DENTRY* hashNext;       // in the name index, once inserted
    ULONG hash;
    ULONG refs;
    ULONG state;
    BOOL inserted;
    BOOL deleted;
    BOOL dirty;
};

// One cache per file system.
struct _DCACHE {
    _DENTRY* root;  // read directly by the file system
    // The cache's own: the name index (a power-of-two table of chains) and every entry
    // allocated and not yet freed.
    _DENTRY** buckets;
    ULONG bucketCount;
    ULONG indexed;
    LIST_ENTRY entries;
};

namespace DCache {

// A new cache with its root entry (a folder, named ""), or null when memory runs out.
_DCACHE* Init();
// Frees every entry the cache allocated, then the cache. Null does nothing.
void Destroy(_DCACHE* cache);
// A new entry, initialised and linked nowhere, or null when memory runs out.
_DENTRY* AllocEntry(_DCACHE* cache);
// Frees an entry of this cache that was never inserted, together with any children linked
// under it, which must not be inserted either; it is first unlinked from a folder it was
// added to. An inserted entry, the root or another cache's entry is refused (0); 1 when freed.
int FreeEntry(_DCACHE* cache, _DENTRY* entry);
// Enters an entry already added to its folder into the name index. 0 for an entry of another
// cache, one without a parent, or one inserted already.
int Insert(_DCACHE* cache, _DENTRY* entry);
// The child of that name under folder (the root for a null folder), deleted or not, with a
// reference added; a child that is not deleted is preferred. The empty name under the root
// yields the root. Null when there is none.
_DENTRY* GetEntry(_DCACHE* cache, _DENTRY* folder, const WCHAR* name);
// A deleted child of that name under folder, without a reference, or null.
_DENTRY* GetDeletedEntry(_DCACHE* cache, _DENTRY* folder, const WCHAR* name);
// One reference more or less. A release without a reference does nothing. Release may free
// the entry (see above): the caller does not touch it afterwards.
void AddRef(_DCACHE* cache, _DENTRY* entry);
void Release(_DCACHE* cache, _DENTRY* entry);
// Marks the entry deleted, or clears the mark; the root is never deleted.
void Delete(_DCACHE* cache, _DENTRY* entry);
void UndoDelete(_DCACHE* cache, _DENTRY* entry);
// A new name (null or empty refused: 0), kept in the name index. 1 when renamed.
int Rename(_DCACHE* cache, _DENTRY* entry, const WCHAR* name);
// Relinks the entry at the end of folder's children; the counts are the caller's. Refused (0)
// for the root, a folder that is not a folder entry, or a folder inside the entry itself.
int Move(_DCACHE* cache, _DENTRY* entry, _DENTRY* folder);

}  // namespace DCache

namespace DEntry {

// For an entry on the stack: every field zero, lists empty, no cache.
void InitDentry(_DENTRY* entry);
// Frees its name and extra data and initialises it again.
void ResetDentry(_DENTRY* entry);
// Copies times, sizes (a folder's counts), completed size, flags, file key or folder id, the
// kept 16-bit field and the extra data. Name, database key, hashes and folder time stamps
// are the caller's. 0 when memory for the extra data runs out.
int CopyInfo(_DENTRY* destination, const _DENTRY* source);
// Sets the child's parent and links it at the end of the folder's children; one more in the
// folder's count. The child must not be linked under another folder.
void AddChild(_DENTRY* folder, _DENTRY* child);
// The children in list order, deleted ones included; null at the end.
_DENTRY* FindChildFirst(_DENTRY* folder);
_DENTRY* FindChildNext(_DENTRY* folder, _DENTRY* child);
_DENTRY* GetParent(_DENTRY* entry);
// Never null: an entry without a name reads as "".
const WCHAR* GetName(const _DENTRY* entry);
// A copy of the name (null: empty); an inserted entry stays findable under it. 0 when
// memory runs out, the old name then kept.
int SetName(_DENTRY* entry, const WCHAR* name);
// "\" before each name from below the root down to the entry; empty for the root.
void GetFullName(const _DENTRY* entry, CZvStringW& out);
// folderPath, "\", name.
void CombineName(CZvStringW& out, const WCHAR* folderPath, const WCHAR* name);
int IsFolder(const _DENTRY* entry);
int IsDeleted(const _DENTRY* entry);
int IsDirty(const _DENTRY* entry);
void MarkDirty(_DENTRY* entry, int dirty);
// State bits (kStateUploading, kStateDownloading, ...). IsState: nonzero when any of them is
// set. Clearing them does not free the entry; it may leave at its next release.
void AddState(_DENTRY* entry, ULONG bits);
void ClearState(_DENTRY* entry, ULONG bits);
int IsState(const _DENTRY* entry, ULONG bits);
// 20 and 16 bytes copied in; null clears them.
void SetSha(_DENTRY* entry, const BYTE* sha);
void SetMd5(_DENTRY* entry, const BYTE* md5);
// Copies length bytes (0 or null bytes: none). 0 when memory runs out, the old data kept.
int SetExtraData(_DENTRY* entry, WORD length, const BYTE* bytes);

}  // namespace DEntry

}  // namespace Stowa
