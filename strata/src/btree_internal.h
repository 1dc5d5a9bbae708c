// The engine's own view of its trees, shared by its parts: the page and cell operations
// (btree_page.cpp), payloads and overflow chains (btree_payload.cpp), cursors and searches
// (btree_cursor.cpp), the balance (btree_balance.cpp) and the public calls (btree.cpp).
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "pending_pages.h"
#include "strata/btree.h"
#include "strata/buffer_helper.h"
#include "strata/pager.h"
#include "tessel/zvstring.h"

namespace Stowa {

using namespace DbFormat;

constexpr BYTE kLeafFlag = 8;
constexpr BYTE kTableFlag = 4;
// Extra byte 0 of a cached page: its layout was checked since it was loaded or rewritten.
constexpr BYTE kLayoutChecked = 1;

enum class CursorState { Invalid, Valid, RequireSeek, Fault };

// A cell's parse.
struct CellInfo {
    LONGLONG key = 0;       // row id (tables), payload size (index)
    ULONGLONG payload = 0;  // payload bytes (0 on table interior cells)
    DWORD header = 0;       // bytes before the payload, child pointer included
    DWORD local = 0;        // payload bytes in the cell
    DWORD length = 0;       // bytes of the cell
    DWORD size = 0;         // bytes it takes on the page: at least 4
    DWORD overflow = 0;     // first overflow page, 0 when none
    DWORD child = 0;        // left child on interior pages
};

// A page's content while it is rebuilt: cells as spans of an arena.
struct Content {
    BYTE type = 0;
    DWORD right = 0;
    std::vector<Span> cells;
};

struct BtCursor {
    DbBtree* db = nullptr;
    DWORD root = 0;
    BtKeyCompare compare = nullptr;
    CursorState state = CursorState::Invalid;
    int fault = kDbOk;
    std::vector<BYTE> savedKey;
    LONGLONG savedRowid = 0;
    int skip = 0;
    CellInfo info;
    bool infoValid = false;
    bool atLast = false;
    int depth = -1;  // index of the deepest page on the stack; -1: empty stack
    DbPage* pages[kMaxDepth] = {};
    int index[kMaxDepth] = {};
    std::vector<BYTE> keyScratch;  // a spilled cell key, read whole
    BtCursor* next = nullptr;
    BtCursor* prev = nullptr;
};

struct DbBtree {
    DbFile file;
    CZvStringW path;
    IDbFileSystem* files = nullptr;
    DWORD newPageSize = kDefaultPageSize;
    DWORD usable = 0;
    DWORD indexMaxLocal = 0;  // the largest index payload kept whole in its cell
    // What a balance gathers: the pages' cells in one arena, and their spread over pages.
    // Kept between balances, so that their room is allocated once.
    struct {
        std::vector<BYTE> arena;
        std::vector<Span> parentCells, cells, newDividers;
        std::vector<size_t> starts, ends;
        std::vector<ULONGLONG> used;
        std::vector<DbPage*> old, pages, sorted;
    } balance;
    std::vector<BYTE> cell;   // scratch for the cell being built
    BtCursor* cursors = nullptr;
    int fault = kDbOk;
    PendingPages pending;
};

// No function here leaves the library: calls between the parts stay direct and can be inlined.
#pragma GCC visibility push(hidden)

// Page accessors.
inline DWORD HeaderOffset(const DbPage* page) { return page->number == 1 ? kHeaderSize : 0; }
inline BYTE* Hdr(DbPage* page) { return page->data + HeaderOffset(page); }
inline BYTE PageType(DbPage* page) { return Hdr(page)[0]; }
inline bool IsLeaf(BYTE type) { return (type & kLeafFlag) != 0; }
inline bool IsTable(BYTE type) { return (type & kTableFlag) != 0; }
inline DWORD HeaderBytes(BYTE type) { return IsLeaf(type) ? 8 : 12; }
inline DWORD CellCount(DbPage* page) { return Get16(Hdr(page) + 3); }
inline DWORD RightChild(DbPage* page) { return Get32(Hdr(page) + 8); }
inline DWORD PointerStart(DbPage* page) { return HeaderOffset(page) + HeaderBytes(PageType(page)); }
inline DWORD CellOffset(DbPage* page, DWORD i) { return Get16(page->data + PointerStart(page) + 2 * i); }
inline DWORD ContentStart(DbPage* page)
{
    DWORD top = Get16(Hdr(page) + 5);
    return top == 0 ? 65536 : top;
}

inline int Mark(DbBtree* db, int rc)
{
    if (rc != kDbOk && db->fault == kDbOk) db->fault = rc;
    return rc;
}

// The 7-bit groups of the eight bytes in word (the first byte the most significant) side by
// side, the first group the most significant of 56 bits.
inline ULONGLONG JoinSevenBitGroups(ULONGLONG word)
{
    word &= 0x7F7F7F7F7F7F7F7Full;
    word = ((word & 0x7F007F007F007F00ull) >> 1) | (word & 0x007F007F007F007Full);
    word = ((word & 0x3FFF00003FFF0000ull) >> 2) | (word & 0x00003FFF00003FFFull);
    return ((word & 0x0FFFFFFF00000000ull) >> 4) | (word & 0x000000000FFFFFFFull);
}

// A varint of the page format, decoded in line: sizes, row ids and child keys are read on
// every step of every search. With nine bytes at hand it is decoded a word at a time (random
// row ids take all nine).
inline bool ReadVarint(ULONGLONG& value, const BYTE* bytes, int& at, int end)
{
    if (at < 0) return false;
    if (end - at >= BufferHelper::kMaxVarintBytes) {
        ULONGLONG word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
        // The bytes that end a varint have their top bit clear.
        const ULONGLONG last = ~word & 0x8080808080808080ull;
        if (last == 0) {
            value = JoinSevenBitGroups(word) << 8 | bytes[at + 8];
            at += 9;
            return true;
        }
        const int length = __builtin_clzll(last) / 8 + 1;
        value = JoinSevenBitGroups(word) >> (7 * (8 - length));
        at += length;
        return true;
    }
    ULONGLONG result = 0;
    for (int i = at; i < end; ++i) {
        if (i - at == BufferHelper::kMaxVarintBytes - 1) {
            value = result << 8 | bytes[i];
            at = i + 1;
            return true;
        }
        result = result << 7 | (bytes[i] & 0x7F);
        if (bytes[i] < 0x80) {
            value = result;
            at = i + 1;
            return true;
        }
    }
    return false;
}

// The row id of cell i of a table page, without the rest of its parse: what a search compares.
inline int CellRowId(const DbBtree* db, DbPage* page, DWORD i, LONGLONG* rowid)
{
    const DWORD offset = CellOffset(page, i);
    if (offset < PointerStart(page) + 2 * CellCount(page) || offset >= db->usable) return kDbCorrupt;
    const BYTE* cell = page->data + offset;
    const int end = static_cast<int>(std::min<DWORD>(db->usable - offset, 65536));
    ULONGLONG value = 0;
    int at = 0;
    if (IsLeaf(PageType(page))) {
        if (!ReadVarint(value, cell, at, end)) return kDbCorrupt;  // the payload size
    } else {
        at = 4;
    }
    if (!ReadVarint(value, cell, at, end)) return kDbCorrupt;
    *rowid = static_cast<LONGLONG>(value);
    return kDbOk;
}

// Pages and cells (btree_page.cpp).

// Parses the cell of a page of type at cell, with avail bytes up to the usable end.
int ParseCell(const DbBtree* db, BYTE type, const BYTE* cell, DWORD avail, CellInfo* info);
// A payload size that the file's pages cannot hold is damage: checked before anything is
// allocated for the payload (searches that only need a row id pass over it).
int CheckPayloadSize(const DbBtree* db, const CellInfo& info);
int ParsePageCell(const DbBtree* db, DbPage* page, DWORD i, CellInfo* info);
DWORD FreeBytes(const DbBtree* db, DbPage* page);
// A page of the tree, checked once after it is loaded.
int LoadTreePage(DbBtree* db, DWORD number, DbPage** result);
// A fresh page from the free list or the end of the file; its layout is not yet a tree's.
int NewPage(DbBtree* db, DWORD neighbour, DbPage** page);
int DropPage(DbBtree* db, DbPage* page);
// Inserts the cell at i; the caller made sure that size + 2 bytes are free.
int InsertCell(DbBtree* db, DbPage* page, DWORD i, const BYTE* cell, DWORD size);
int DropCell(DbBtree* db, DbPage* page, DWORD i, DWORD size);
// Writes a page from scratch with cells [cells, cells + count) of arena.
void WriteContent(DbBtree* db, DbPage* page, BYTE type, DWORD right, const Span* cells, size_t count,
                  const std::vector<BYTE>& arena);
void WriteContent(DbBtree* db, DbPage* page, BYTE type, DWORD right, const std::vector<Span>& cells,
                  const std::vector<BYTE>& arena);
bool Fits(const DbBtree* db, DWORD hdr, BYTE type, const std::vector<Span>& cells);
size_t Append(std::vector<BYTE>& arena, const BYTE* bytes, DWORD size);
// Appends the page's cells to arena and cells (its held content when it does not fit its
// page); of a page that is not held aside, only cells [from, to) when to is given. The page
// is copied whole, so that its cells keep their offsets from base.
int LoadCells(DbBtree* db, DbPage* page, std::vector<BYTE>& arena, std::vector<Span>& cells, BYTE* type, DWORD* right,
              DWORD from = 0, DWORD to = 0xFFFFFFFF);
int LoadContent(DbBtree* db, DbPage* page, std::vector<BYTE>& arena, Content* content);
// Writes content to the page, or holds it aside for a balance when it does not fit.
int StoreContent(DbBtree* db, DbPage* page, const Content& content, const std::vector<BYTE>& arena);

// Payloads and overflow chains (btree_payload.cpp).

int FreeOverflow(DbBtree* db, const CellInfo& info);
// Copies amount bytes from offset of the payload of the cell (local part at local) to out.
int ReadPayload(DbBtree* db, const BYTE* local, const CellInfo& info, ULONGLONG offset, DWORD amount, BYTE* out);
// Builds a cell in db->cell: child pointer space on interior pages, the sizes, the payload
// (bytes then zeros) with its overflow chain. *size is the cell's size on the page.
int BuildCell(DbBtree* db, BYTE type, DWORD child, LONGLONG rowid, const BYTE* bytes, ULONGLONG count, ULONGLONG zeros,
              DWORD neighbour, DWORD* size);

// Cursors (btree_cursor.cpp).

// Lets go of the stack's pages below depth keep.
void ReleaseStack(BtCursor* c, int keep = -1);
void Invalidate(BtCursor* c);
inline DbPage* Top(BtCursor* c) { return c->pages[c->depth]; }
int PushPage(BtCursor* c, DWORD number);
// From the current page down to the leftmost (or rightmost) leaf.
int DescendEdge(BtCursor* c, bool right);
int ParseCurrent(BtCursor* c);
inline const BYTE* CurrentCell(BtCursor* c) { return Top(c)->data + CellOffset(Top(c), c->index[c->depth]); }
// The search: lowerBound continues left of an equal index entry to the leftmost one.
int Seek(BtCursor* c, const BYTE* key, LONGLONG keyOrRowid, bool bias, bool lowerBound, int* result);
// Seeks a saved position again.
int Restore(BtCursor* c);
// Saves the position of every other cursor on the tree before the tree changes.
int SaveOthers(BtCursor* c);

// The balance (btree_balance.cpp).

// Rebalances from the cursor's page up to the root.
int BalanceFrom(BtCursor* c);
// Puts the cell at i of the cursor's page and rebalances when it does not fit.
int PlaceCell(BtCursor* c, DWORD i, const BYTE* cell, DWORD size, bool* balanced);

}  // namespace Stowa

#pragma GCC visibility pop
