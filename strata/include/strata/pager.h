// The pager: the database file and its rollback journal under the B-tree engine.
//
// It keeps a bounded cache of pages keyed by page number, remembers which pages changed and
// commits them in page order behind the journal. One thread of one process uses a database
// file; the platform's share modes refuse a second writer.
//
// Journal (the database path with its last character replaced by 'j'; a path that already
// ends in 'j' gets a 'j' appended, so the two never share a name): a sequence of records of
// page size + 8 bytes, {u32 page number little-endian, the page's old content, u32 zero}. An
// empty journal means that no commit is in progress. A commit:
//   1. appends a record of page 1 (all zero when the file has no page yet), so that a replay
//      knows the page count to restore, then a record of every other changed page that exists
//      in the file, each page at most once per transaction;
//   2. flushes the journal, writes the pages in ascending order and flushes the database;
//   3. truncates the journal to 0 bytes and flushes it: the commit point.
// A cache spill before the commit journals and flushes the same way before it writes a page.
//
// Replay at open, when the journal is not empty: a torn last record is cut off; the records
// are read and checked first, the first one of page 1 giving the page count to restore; a
// record with page number 0 ends the journal (an append that never reached the disk, which
// nothing written to the database depends on) and records of pages beyond the restored count
// are skipped (their pages are cut off). Then the records are applied from the last to the
// first, the database is flushed, cut to the restored count and the journal emptied. Every
// step can be repeated after a crash in it. A journal whose page 1 counts more pages than the
// file holds is not this file's: it is copied aside (the journal's name and ".stale"), logged
// and emptied, and the database opens as it stands.
#pragma once

#include "pal/types.h"
#include "strata/db_file.h"

namespace Stowa {

struct DbPager;

// One cached page: one allocation of this header, the extra bytes and the page bytes (the
// extra bytes next to the header, which every access of a page reads anyway).
struct DbPage {
    DWORD number;
    BYTE flags;
    BYTE uses;  // hits since it came into the cache, aged by the passes of replacement
    WORD refs;
    BYTE* data;
    BYTE* extra;
    DbPage* lruOlder;
    DbPage* lruNewer;
    DbPage* dirtyOlder;
    DbPage* dirtyNewer;
    DbPage* sortNext;  // while the dirty pages are sorted
};

inline constexpr BYTE kPageDirty = 2;
inline constexpr BYTE kPageNotLoaded = 8;
inline constexpr DWORD kDefaultCacheLimit = 4096;
inline constexpr const WCHAR* kMemoryDbName = u":memory:";
inline constexpr const WCHAR* kStaleJournalSuffix = u".stale";

// A pager on path (":memory:" keeps everything in memory), or kDbCantOpen / kDbNoMemory.
// The page size is set with SetPagerPageSize before any page is used.
int OpenPager(const WCHAR* path, int extraBytes, bool create, DbPager** pager,
              IDbFileSystem& files = PlatformDbFiles());
// Stores the page size and the reserved bytes per page, measures the database and replays a
// journal left by an interrupted commit. Called again when the header names another page
// size; no page may be referenced or dirty then (kDbCantOpen). A replay that fails refuses
// the open with its code and leaves the journal for the next one.
int SetPagerPageSize(DbPager* pager, DWORD pageSize, int reservedBytes);
// The first bytes of the database file, read before the page size is known; *read is short
// for a short file (0 in memory).
int ReadPagerHeader(DbPager* pager, BYTE* buffer, DWORD size, DWORD* read);

// The page with one more reference, read from the file when needed; page 0 is kDbCorrupt.
int AcquirePage(DbPager* pager, DWORD number, DbPage** page);
// The cached page with one more reference, or null; never reads.
DbPage* FindCachedPage(DbPager* pager, DWORD number);
// Whether the page is in the cache; takes no reference and counts no hit.
bool IsPageCached(const DbPager* pager, DWORD number);
// Called before the page's bytes change.
int MarkPageDirty(DbPager* pager, DbPage* page);
// Drops one reference; ignores null.
void ReleasePage(DbPager* pager, DbPage* page);
inline void AddPageRef(DbPage* page) { ++page->refs; }
inline BYTE* PageData(DbPage* page) { return page->data; }
inline BYTE* PageExtra(DbPage* page) { return page->extra; }
inline int PageRefCount(const DbPage* page) { return page->refs; }

// The database size in pages (raised by pages marked dirty beyond it).
DWORD PagerPageCount(const DbPager* pager);
DWORD PagerPageSize(const DbPager* pager);
// A buffer of one page lent to the engine.
BYTE* PagerScratch(DbPager* pager);
// The path of the journal.
const WCHAR* PagerJournalName(const DbPager* pager);
void SetPagerCacheLimit(DbPager* pager, DWORD pages);

// Writes every changed page behind the journal. kDbOk, or the first error with the pages
// still dirty and the journal in place (a later commit tries again, a close leaves the
// journal for the next open to roll back).
int CommitPager(DbPager* pager);
// Discards uncommitted changes; deletes the journal when it is empty.
void ClosePager(DbPager* pager);

}  // namespace Stowa
