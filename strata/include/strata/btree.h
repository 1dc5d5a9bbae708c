// The B-tree engine: the trees of the database file kept in order.
//
// A table tree is keyed by signed 64-bit row ids and carries a payload per entry; an index
// tree holds entries of raw key bytes ordered by a comparator that the caller gives its
// cursor. Payloads that do not fit a cell spill onto overflow pages. There is no schema and
// no transaction beyond "everything since the last commit"; one thread uses a database and
// its cursors (only the cursor pool is locked).
//
// Failures: kDbCorrupt for anything in the file that breaks the format (page checks, child
// pointers, more than 20 levels, cells outside their page). An error in the middle of a
// change (a balance, an overflow chain, a tree being cleared) leaves a half-done change in
// the cache: it marks the database, every later change and CommitBtree return that error,
// and only RollbackBtree (back to the last commit) or CloseBtree clear it, so that a half-done
// change never reaches the file.
#pragma once

#include "pal/types.h"
#include "strata/db_file.h"
#include "strata/db_format.h"

namespace Stowa {

struct DbBtree;
struct BtCursor;

// Negative, zero or positive as the cell's key orders before, equal to or after the search key.
using BtKeyCompare = int (*)(int cellKeyLength, const unsigned char* cellKey, int searchKeyLength,
                             const unsigned char* searchKey);

inline constexpr int kDbNoPages = 16;
// CreateTree flags: a table tree of row ids and payloads, an index tree of keys.
inline constexpr int kTreeTable = 5;
inline constexpr int kTreeIndex = 2;

// Opens (creating) the database at path (":memory:" keeps it in memory): kDbOk,
// kDbCantOpen, kDbNoMemory, kDbNotADatabase or kDbCorrupt. A new file gets pages of
// newPageSize bytes.
int OpenBtree(const WCHAR* path, DbBtree** db, DWORD newPageSize = DbFormat::kDefaultPageSize,
              IDbFileSystem& files = PlatformDbFiles());
// Closes every cursor and the file; changes since the last commit are discarded.
void CloseBtree(DbBtree* db);
// kDbOk, a write error (the changes stay for a later commit), the error that marked the
// database, or kDbNotADatabase for a null database.
int CommitBtree(DbBtree* db);
// Discards every change since the last commit and clears the mark; every cursor becomes
// invalid. A database in memory keeps no copy of its last commit: kDbCantOpen, nothing changes.
int RollbackBtree(DbBtree* db);
// The error that marked the database, or kDbOk.
int BtreeFault(const DbBtree* db);
// Marks the database after a change of several steps failed half-way (the first mark stays).
void MarkBtreeFault(DbBtree* db, int rc);
// The pages the cache holds before it writes changed ones early (behind the journal).
void SetBtreeCacheLimit(DbBtree* db, DWORD pages);
DWORD BtreePageSize(const DbBtree* db);
DWORD BtreeUsableSize(const DbBtree* db);

// A new empty tree (flags kTreeTable or kTreeIndex); its root page in *root.
int CreateTree(DbBtree* db, int flags, DWORD* root);
// Empties the tree: every page but the root goes to the free list, the root becomes an empty
// leaf. Cursors on the tree become invalid.
int ClearTree(DbBtree* db, DWORD root);

// A cursor on the tree at root; compare orders an index tree's keys. kDbNoPages when the
// database has no pages, kDbNoMemory.
int OpenCursor(DbBtree* db, DWORD root, BtKeyCompare compare, BtCursor** cursor);
// Releases the cursor's pages; ignores null.
void CloseCursor(BtCursor* cursor);

// Positions at the entry for key (index) or row id keyLengthOrRowId (table, key null).
// *result: 0 on an equal entry, negative when the cursor's entry is smaller than the key,
// positive when larger; negative with an invalid cursor when the tree is empty. bias: the
// key is probably larger than every entry (appends).
int MoveTo(BtCursor* cursor, const void* key, LONGLONG keyLengthOrRowId, int bias, int* result);
// Index trees: as MoveTo, ending on the leftmost of the entries the comparator calls equal.
int MoveToFirstEqual(BtCursor* cursor, const void* key, LONGLONG keyLength, int* result);
// *end is 1 when there is no entry: an empty tree, or past either end.
int First(BtCursor* cursor, int* end);
int Last(BtCursor* cursor, int* end);
int Next(BtCursor* cursor, int* end);
int Previous(BtCursor* cursor, int* end);
// 1 unless the cursor is on an entry (a saved position counts as on an entry).
int IsInvalid(BtCursor* cursor);
// The row id (table) or the key length (index) of the current entry; 0 off an entry.
LONGLONG KeySize(BtCursor* cursor);
// The payload length of the current table entry; 0 off an entry.
DWORD DataSize(BtCursor* cursor);
// Bytes of the current key (index) or payload (table); a range beyond it is kDbCorrupt.
int ReadKey(BtCursor* cursor, DWORD offset, DWORD amount, void* buffer);
int ReadData(BtCursor* cursor, DWORD offset, DWORD amount, void* buffer);

// Inserts or replaces an entry: the key bytes (index; data ignored) or row id keyLengthOrRowId
// with data followed by zeroTail zero bytes (table). seekResult 0: the cursor seeks the key
// first (appendBias as MoveTo's bias); else it is the result of the caller's own MoveTo on
// this key, with the cursor still where it left it. Other cursors on the tree keep their
// positions. The cursor stays on the new entry unless pages had to be rebalanced.
int InsertEntry(BtCursor* cursor, const void* key, LONGLONG keyLengthOrRowId, const void* data, int dataLength,
                int zeroTail, int appendBias, int seekResult);
// Deletes the current entry (kDbCantOpen off an entry). Afterwards Next and Previous go on
// from where the entry was.
int DeleteEntry(BtCursor* cursor);

}  // namespace Stowa
