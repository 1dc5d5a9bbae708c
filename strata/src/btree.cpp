// The B-tree engine over the file format and the pager.
//
// Pages are changed in place for inserts and deletes that fit. A page whose new content does
// not fit its page, or that falls below a third full, is rebalanced with up to two siblings:
// their cells (and the parent's dividers between them) are copied out, spread over as many
// pages as they need and written back whole; the parent's new content may in turn not fit and
// be held aside until its own balance, one level up. The root never moves: when it overflows
// its content goes down into a new child, and when it is left with one child its child's
// content comes up.
#include "strata/btree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "pending_pages.h"
#include "strata/buffer_helper.h"
#include "strata/lock.h"
#include "tessel/zvstring.h"

namespace Stowa {

using namespace DbFormat;

namespace {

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

}  // namespace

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

namespace {

// The cursor records come from one pool shared by every database.
class CursorPool {
public:
    BtCursor* Take()
    {
        m_lock.Lock();
        BtCursor* cursor = nullptr;
        if (!m_free.empty()) {
            cursor = m_free.back();
            m_free.pop_back();
        }
        m_lock.Unlock();
        if (cursor == nullptr) return new (std::nothrow) BtCursor;
        return new (cursor) BtCursor;
    }
    void Give(BtCursor* cursor)
    {
        cursor->~BtCursor();
        m_lock.Lock();
        bool kept = false;
        try {
            m_free.push_back(cursor);
            kept = true;
        } catch (const std::bad_alloc&) {
        }
        m_lock.Unlock();
        if (!kept) ::operator delete(cursor);
    }

private:
    CLock m_lock;
    std::vector<BtCursor*> m_free;
};

CursorPool& Pool()
{
    static CursorPool* pool = new CursorPool;  // outlives every static database
    return *pool;
}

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

int Mark(DbBtree* db, int rc)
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

// Parses the cell of a page of type at cell, with avail bytes up to the usable end.
int ParseCell(const DbBtree* db, BYTE type, const BYTE* cell, DWORD avail, CellInfo* info)
{
    *info = CellInfo{};
    int at = 0;
    const int end = static_cast<int>(std::min<DWORD>(avail, 65536));
    if (!IsLeaf(type)) {
        if (end < 4) return kDbCorrupt;
        info->child = Get32(cell);
        at = 4;
    }
    ULONGLONG value = 0;
    if (IsTable(type) && !IsLeaf(type)) {
        if (!ReadVarint(value, cell, at, end)) return kDbCorrupt;
        info->key = static_cast<LONGLONG>(value);
        info->header = info->length = at;
        info->size = std::max<DWORD>(at, 4);
        return kDbOk;
    }
    if (!ReadVarint(value, cell, at, end)) return kDbCorrupt;
    info->payload = value;
    if (IsTable(type)) {
        ULONGLONG rowid = 0;
        if (!ReadVarint(rowid, cell, at, end)) return kDbCorrupt;
        info->key = static_cast<LONGLONG>(rowid);
    } else {
        if (value > 0x7FFFFFFF) return kDbCorrupt;
        info->key = static_cast<LONGLONG>(value);
    }
    info->header = at;
    const ULONGLONG wholeLimit = IsTable(type) ? db->usable - 35 : db->indexMaxLocal;
    info->local = value <= wholeLimit ? static_cast<DWORD>(value) : LocalPayload(value, !IsTable(type), db->usable);
    DWORD size = at + info->local;
    if (info->local < value) {
        if (size + 4 > static_cast<DWORD>(end)) return kDbCorrupt;
        info->overflow = Get32(cell + size);
        size += 4;
    }
    info->length = size;
    info->size = std::max<DWORD>(size, 4);
    return info->size <= static_cast<DWORD>(end) ? kDbOk : kDbCorrupt;
}

// A payload size that the file's pages cannot hold is damage: checked before anything is
// allocated for the payload (searches that only need a row id pass over it).
int CheckPayloadSize(const DbBtree* db, const CellInfo& info)
{
    if (info.overflow == 0) return kDbOk;
    const ULONGLONG chunk = db->usable - 4;
    return (info.payload - info.local + chunk - 1) / chunk > DbPageCount(&db->file) ? kDbCorrupt : kDbOk;
}

int ParsePageCell(const DbBtree* db, DbPage* page, DWORD i, CellInfo* info)
{
    DWORD offset = CellOffset(page, i);
    DWORD pointersEnd = PointerStart(page) + 2 * CellCount(page);
    if (offset < pointersEnd || offset >= db->usable) return kDbCorrupt;
    return ParseCell(db, PageType(page), page->data + offset, db->usable - offset, info);
}

// The bytes the cell at offset takes on a page of type: for a payload kept whole in its cell,
// as nearly all are, from its sizes alone; else by the whole parse.
int CellSizeAt(const DbBtree* db, DbPage* page, BYTE type, DWORD offset, DWORD* size)
{
    if (offset < PointerStart(page) + 2 * CellCount(page) || offset >= db->usable) return kDbCorrupt;
    const BYTE* cell = page->data + offset;
    const int end = static_cast<int>(std::min<DWORD>(db->usable - offset, 65536));
    int at = IsLeaf(type) ? 0 : 4;
    ULONGLONG value = 0;
    if (at < end && ReadVarint(value, cell, at, end)) {
        ULONGLONG whole = 0;
        bool known = false;
        if (!IsTable(type)) {
            known = value <= db->indexMaxLocal;
            whole = at + value;
        } else if (!IsLeaf(type)) {
            known = true;
            whole = static_cast<ULONGLONG>(at);
        } else if (value <= db->usable - 35) {
            ULONGLONG rowid = 0;
            known = ReadVarint(rowid, cell, at, end);
            whole = at + value;
        }
        whole = std::max<ULONGLONG>(whole, 4);
        if (known && whole <= static_cast<ULONGLONG>(end)) {
            *size = static_cast<DWORD>(whole);
            return kDbOk;
        }
    }
    CellInfo info;
    int rc = ParseCell(db, type, cell, db->usable - offset, &info);
    *size = info.size;
    return rc;
}

// The row id of cell i of a table page, without the rest of its parse: what a search compares.
int CellRowId(const DbBtree* db, DbPage* page, DWORD i, LONGLONG* rowid)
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

DWORD FreeBytes(const DbBtree* db, DbPage* page)
{
    BYTE* h = Hdr(page);
    DWORD free = ContentStart(page) - (PointerStart(page) + 2 * CellCount(page)) + h[7];
    for (DWORD block = Get16(h + 1); block != 0 && block + 4 <= db->usable; block = Get16(page->data + block))
        free += Get16(page->data + block + 2);
    return free;
}

// A page of the tree, checked once after it is loaded.
int LoadTreePage(DbBtree* db, DWORD number, DbPage** result)
{
    *result = nullptr;
    if (number == 0 || number > DbPageCount(&db->file)) return kDbCorrupt;
    DbPage* page = nullptr;
    int rc = AcquirePage(db->file.pager, number, &page);
    if (rc != kDbOk) return rc;
    if ((page->extra[0] & kLayoutChecked) == 0) {
        rc = CheckPageLayout(page->data, number, db->file.pageSize, db->usable);
        if (rc != kDbOk) {
            ReleasePage(db->file.pager, page);
            return rc;
        }
        page->extra[0] |= kLayoutChecked;
    }
    *result = page;
    return kDbOk;
}

// A fresh page from the free list or the end of the file; its layout is not yet a tree's.
int NewPage(DbBtree* db, DWORD neighbour, DbPage** page)
{
    int rc = AllocatePage(&db->file, neighbour, page);
    if (rc == kDbOk) (*page)->extra[0] = 0;
    return rc;
}

int DropPage(DbBtree* db, DbPage* page)
{
    page->extra[0] = 0;
    return FreePage(&db->file, page);
}

// Free space on a page.

int Defragment(DbBtree* db, DbPage* page)
{
    BYTE* data = page->data;
    BYTE* h = Hdr(page);
    BYTE* scratch = PagerScratch(db->file.pager);
    DWORD cells = CellCount(page);
    DWORD pointers = PointerStart(page);
    DWORD top = db->usable;
    std::memcpy(scratch, data, db->usable);
    for (DWORD i = 0; i < cells; ++i) {
        DWORD offset = Get16(scratch + pointers + 2 * i);
        CellInfo info;
        if (offset < pointers + 2 * cells || offset >= db->usable) return kDbCorrupt;
        int rc = ParseCell(db, h[0], scratch + offset, db->usable - offset, &info);
        if (rc != kDbOk) return rc;
        if (top < pointers + 2 * cells + info.size) return kDbCorrupt;
        top -= info.size;
        std::memcpy(data + top, scratch + offset, info.size);
        Put16(data + pointers + 2 * i, top);
    }
    DWORD end = pointers + 2 * cells;
    std::memset(data + end, 0, top - end);
    Put16(h + 1, 0);
    Put16(h + 5, top == 65536 ? 0 : top);
    h[7] = 0;
    return kDbOk;
}

// Takes n bytes for a cell; the caller made sure that n + 2 bytes are free.
int AllocateSpace(DbBtree* db, DbPage* page, DWORD n, DWORD* offset)
{
    BYTE* data = page->data;
    BYTE* h = Hdr(page);
    DWORD end = PointerStart(page) + 2 * CellCount(page);
    if (h[7] >= 60) {
        int rc = Defragment(db, page);
        if (rc != kDbOk) return rc;
    } else if (ContentStart(page) >= end + 2) {
        DWORD link = HeaderOffset(page) + 1;
        for (DWORD block = Get16(data + link); block != 0; link = block, block = Get16(data + block)) {
            if (block + 4 > db->usable) return kDbCorrupt;
            DWORD size = Get16(data + block + 2);
            if (size < n) continue;
            DWORD rest = size - n;
            if (rest < 4) {
                if (h[7] + rest > 255) break;
                h[7] = BYTE(h[7] + rest);
                Put16(data + link, Get16(data + block));
                *offset = block;
            } else {
                Put16(data + block + 2, rest);
                *offset = block + rest;
            }
            return kDbOk;
        }
    }
    if (ContentStart(page) < end + 2 + n) {
        int rc = Defragment(db, page);
        if (rc != kDbOk) return rc;
        if (ContentStart(page) < end + 2 + n) return kDbCorrupt;
    }
    DWORD top = ContentStart(page) - n;
    Put16(h + 5, top);
    *offset = top;
    return kDbOk;
}

// Gives size bytes at start back to the page: a freeblock in the ascending chain, merged with
// its neighbours; space at the content area's top widens the gap instead.
int ReleaseSpace(DbBtree* db, DbPage* page, DWORD start, DWORD size)
{
    BYTE* data = page->data;
    BYTE* h = Hdr(page);
    DWORD link = HeaderOffset(page) + 1;
    DWORD block = Get16(data + link);
    DWORD previous = 0;
    while (block != 0 && block < start) {
        if (block + 4 > db->usable) return kDbCorrupt;
        previous = block;
        link = block;
        block = Get16(data + block);
    }
    DWORD end = start + size;
    if (block != 0 && block < end) return kDbCorrupt;
    if (block != 0 && block <= end + 3) {
        DWORD gap = block - end;
        if (gap > h[7]) return kDbCorrupt;
        h[7] = BYTE(h[7] - gap);
        end = block + Get16(data + block + 2);
        block = Get16(data + block);
    }
    if (previous != 0) {
        DWORD previousEnd = previous + Get16(data + previous + 2);
        if (previousEnd > start) return kDbCorrupt;
        if (previousEnd + 3 >= start) {
            DWORD gap = start - previousEnd;
            if (gap > h[7]) return kDbCorrupt;
            h[7] = BYTE(h[7] - gap);
            start = previous;
        }
    }
    if (start != previous) {
        Put16(data + link, start);
    }
    Put16(data + start, block);
    Put16(data + start + 2, end - start);
    DWORD first = Get16(h + 1);
    if (first != 0 && first == ContentStart(page)) {
        Put16(h + 1, Get16(data + first));
        DWORD top = first + Get16(data + first + 2);
        Put16(h + 5, top == 65536 ? 0 : top);
    }
    return kDbOk;
}

int InsertCell(DbBtree* db, DbPage* page, DWORD i, const BYTE* cell, DWORD size)
{
    DWORD offset = 0;
    int rc = AllocateSpace(db, page, size, &offset);
    if (rc != kDbOk) return rc;
    std::memcpy(page->data + offset, cell, size);
    BYTE* pointers = page->data + PointerStart(page);
    DWORD cells = CellCount(page);
    std::memmove(pointers + 2 * (i + 1), pointers + 2 * i, 2 * (cells - i));
    Put16(pointers + 2 * i, offset);
    Put16(Hdr(page) + 3, cells + 1);
    return kDbOk;
}

int DropCell(DbBtree* db, DbPage* page, DWORD i, DWORD size)
{
    DWORD offset = CellOffset(page, i);
    int rc = ReleaseSpace(db, page, offset, size);
    if (rc != kDbOk) return rc;
    BYTE* pointers = page->data + PointerStart(page);
    DWORD cells = CellCount(page);
    std::memmove(pointers + 2 * i, pointers + 2 * (i + 1), 2 * (cells - i - 1));
    Put16(pointers + 2 * (cells - 1), 0);
    Put16(Hdr(page) + 3, cells - 1);
    return kDbOk;
}

// Writes a page from scratch with cells [cells, cells + count).
void WriteContent(DbBtree* db, DbPage* page, BYTE type, DWORD right, const Span* cells, size_t count,
                  const std::vector<BYTE>& arena)
{
    MarkPageDirty(db->file.pager, page);
    BYTE* data = page->data;
    DWORD hdr = HeaderOffset(page);
    std::memset(data + hdr, 0, db->usable - hdr);
    BYTE* h = data + hdr;
    h[0] = type;
    Put16(h + 3, static_cast<DWORD>(count));
    if (!IsLeaf(type)) Put32(h + 8, right);
    DWORD pointers = hdr + HeaderBytes(type);
    DWORD top = db->usable;
    for (size_t i = 0; i < count; ++i) {
        top -= cells[i].size;
        std::memcpy(data + top, arena.data() + cells[i].at, cells[i].size);
        Put16(data + pointers + 2 * i, top);
    }
    Put16(h + 5, top == 65536 ? 0 : top);
    page->extra[0] |= kLayoutChecked;
}

void WriteContent(DbBtree* db, DbPage* page, BYTE type, DWORD right, const std::vector<Span>& cells,
                  const std::vector<BYTE>& arena)
{
    WriteContent(db, page, type, right, cells.data(), cells.size(), arena);
}

bool Fits(const DbBtree* db, DWORD hdr, BYTE type, const std::vector<Span>& cells)
{
    ULONGLONG need = hdr + HeaderBytes(type);
    for (const Span& span : cells)
        need += span.size + 2;
    return need <= db->usable;
}

size_t Append(std::vector<BYTE>& arena, const BYTE* bytes, DWORD size)
{
    size_t at = arena.size();
    arena.insert(arena.end(), bytes, bytes + size);
    return at;
}

// Appends the page's cells to arena and cells (its held content when it does not fit its
// page); of a page that is not held aside, only cells [from, to) when to is given. The page
// is copied whole, so that its cells keep their offsets from base.
int LoadCells(DbBtree* db, DbPage* page, std::vector<BYTE>& arena, std::vector<Span>& cells, BYTE* type, DWORD* right,
              DWORD from = 0, DWORD to = 0xFFFFFFFF)
{
    if (const HeldContent* held = db->pending.Find(page->number)) {
        *type = held->type;
        *right = held->right;
        const size_t base = arena.size();
        arena.insert(arena.end(), held->bytes.begin(), held->bytes.end());
        for (const Span& span : held->cells)
            cells.push_back({base + span.at, span.size});
        return kDbOk;
    }
    *type = PageType(page);
    *right = IsLeaf(*type) ? 0 : RightChild(page);
    const DWORD count = std::min(CellCount(page), to);
    const size_t base = arena.size();
    arena.insert(arena.end(), page->data, page->data + db->usable);
    for (DWORD i = from; i < count; ++i) {
        const DWORD offset = CellOffset(page, i);
        DWORD size = 0;
        int rc = CellSizeAt(db, page, *type, offset, &size);
        if (rc != kDbOk) return rc;
        cells.push_back({base + offset, size});
    }
    return kDbOk;
}

int LoadContent(DbBtree* db, DbPage* page, std::vector<BYTE>& arena, Content* content)
{
    content->cells.clear();
    return LoadCells(db, page, arena, content->cells, &content->type, &content->right);
}

// Writes content to the page, or holds it aside for a balance when it does not fit.
int StoreContent(DbBtree* db, DbPage* page, const Content& content, const std::vector<BYTE>& arena)
{
    if (Fits(db, HeaderOffset(page), content.type, content.cells)) {
        db->pending.Release(page->number);
        WriteContent(db, page, content.type, content.right, content.cells, arena);
        return kDbOk;
    }
    try {
        HeldContent held = db->pending.Spare();
        held.type = content.type;
        held.right = content.right;
        for (const Span& span : content.cells) {
            held.cells.push_back({held.bytes.size(), span.size});
            held.bytes.insert(held.bytes.end(), arena.begin() + span.at, arena.begin() + span.at + span.size);
        }
        db->pending.Hold(page->number, std::move(held));
    } catch (const std::bad_alloc&) {
        return kDbNoMemory;
    }
    MarkPageDirty(db->file.pager, page);
    return kDbOk;
}

// Overflow chains.

DWORD OverflowPages(const DbBtree* db, const CellInfo& info)
{
    if (info.overflow == 0) return 0;
    ULONGLONG rest = info.payload - info.local;
    return static_cast<DWORD>((rest + db->usable - 5) / (db->usable - 4));
}

int FreeOverflow(DbBtree* db, const CellInfo& info)
{
    DWORD count = OverflowPages(db, info);
    DWORD number = info.overflow;
    for (DWORD i = 0; i < count; ++i) {
        if (number < 2 || number > DbPageCount(&db->file)) return kDbCorrupt;
        DbPage* page = nullptr;
        int rc = AcquirePage(db->file.pager, number, &page);
        if (rc != kDbOk) return rc;
        DWORD next = Get32(page->data);
        if (PageRefCount(page) != 1) rc = kDbCorrupt;
        if (rc == kDbOk) rc = DropPage(db, page);
        ReleasePage(db->file.pager, page);
        if (rc != kDbOk) return rc;
        number = next;
    }
    return kDbOk;
}

// Copies amount bytes from offset of the payload of the cell (local part at local) to out.
int ReadPayload(DbBtree* db, const BYTE* local, const CellInfo& info, ULONGLONG offset, DWORD amount, BYTE* out)
{
    if (offset + amount > info.payload) return kDbCorrupt;
    if (offset < info.local) {
        DWORD take = static_cast<DWORD>(std::min<ULONGLONG>(amount, info.local - offset));
        std::memcpy(out, local + offset, take);
        out += take;
        amount -= take;
        offset += take;
    }
    const DWORD chunk = db->usable - 4;
    DWORD number = info.overflow;
    ULONGLONG at = info.local;  // payload offset of the current overflow page
    DWORD hops = 0;
    while (amount > 0) {
        if (number < 2 || number > DbPageCount(&db->file) || ++hops > OverflowPages(db, info)) return kDbCorrupt;
        DbPage* page = nullptr;
        int rc = AcquirePage(db->file.pager, number, &page);
        if (rc != kDbOk) return rc;
        if (offset < at + chunk) {
            DWORD from = static_cast<DWORD>(offset - at);
            DWORD take = std::min<DWORD>(amount, chunk - from);
            std::memcpy(out, page->data + 4 + from, take);
            out += take;
            amount -= take;
            offset += take;
        }
        number = Get32(page->data);
        ReleasePage(db->file.pager, page);
        at += chunk;
    }
    return kDbOk;
}

// Builds a cell in db->cell: child pointer space on interior pages, the sizes, the payload
// (bytes then zeros) with its overflow chain. *size is the cell's size on the page.
int BuildCell(DbBtree* db, BYTE type, DWORD child, LONGLONG rowid, const BYTE* bytes, ULONGLONG count, ULONGLONG zeros,
              DWORD neighbour, DWORD* size)
{
    BYTE* cell = db->cell.data();
    int at = 0;
    if (!IsLeaf(type)) {
        Put32(cell, child);
        at = 4;
    }
    const ULONGLONG payload = count + zeros;
    BufferHelper::SetVarint(payload, cell, at);
    if (IsTable(type)) BufferHelper::SetVarint(static_cast<ULONGLONG>(rowid), cell, at);
    const DWORD local = LocalPayload(payload, !IsTable(type), db->usable);
    auto copy = [&](BYTE* out, ULONGLONG from, DWORD amount) {
        DWORD fromBytes = from < count ? static_cast<DWORD>(std::min<ULONGLONG>(amount, count - from)) : 0;
        if (fromBytes != 0) std::memcpy(out, bytes + from, fromBytes);
        std::memset(out + fromBytes, 0, amount - fromBytes);
    };
    copy(cell + at, 0, local);
    DWORD total = at + local;
    if (local < payload) {
        const DWORD chunk = db->usable - 4;
        DbPage* previous = nullptr;
        DWORD previousNumber = neighbour;
        int rc = kDbOk;
        for (ULONGLONG from = local; from < payload && rc == kDbOk; from += chunk) {
            DbPage* page = nullptr;
            rc = NewPage(db, previousNumber, &page);
            if (rc != kDbOk) break;
            copy(page->data + 4, from, static_cast<DWORD>(std::min<ULONGLONG>(chunk, payload - from)));
            if (previous == nullptr) {
                Put32(cell + total, page->number);
            } else {
                Put32(previous->data, page->number);
                ReleasePage(db->file.pager, previous);
            }
            previous = page;
            previousNumber = page->number;
        }
        ReleasePage(db->file.pager, previous);
        if (rc != kDbOk) return rc;
        total += 4;
    }
    *size = std::max<DWORD>(total, 4);
    if (total < 4) std::memset(cell + total, 0, 4 - total);
    return kDbOk;
}

// Cursor stack.

void ReleaseStack(BtCursor* c, int keep = -1)
{
    for (; c->depth > keep; --c->depth) {
        ReleasePage(c->db->file.pager, c->pages[c->depth]);
        c->pages[c->depth] = nullptr;
    }
}

void Invalidate(BtCursor* c)
{
    ReleaseStack(c);
    c->state = CursorState::Invalid;
    c->infoValid = false;
    c->atLast = false;
    c->skip = 0;
}

DbPage* Top(BtCursor* c) { return c->pages[c->depth]; }

int PushPage(BtCursor* c, DWORD number)
{
    if (c->depth + 1 >= kMaxDepth) return kDbCorrupt;
    DbPage* page = nullptr;
    int rc = LoadTreePage(c->db, number, &page);
    if (rc != kDbOk) return rc;
    bool kindMatches = c->depth < 0 || IsTable(PageType(page)) == IsTable(PageType(Top(c)));
    if (!kindMatches || (c->depth >= 0 && number == c->root)) {
        ReleasePage(c->db->file.pager, page);
        return kDbCorrupt;
    }
    c->pages[++c->depth] = page;
    c->index[c->depth] = 0;
    return kDbOk;
}

int MoveToRoot(BtCursor* c)
{
    c->infoValid = false;
    c->atLast = false;
    c->state = CursorState::Invalid;
    // A cursor that stands in its tree keeps the root it holds: every search starts there.
    if (c->depth >= 0 && c->pages[0]->number == c->root) {
        ReleaseStack(c, 0);
        c->index[0] = 0;
        return kDbOk;
    }
    ReleaseStack(c);
    return PushPage(c, c->root);
}

int PushChild(BtCursor* c, DWORD i)
{
    DbPage* page = Top(c);
    DWORD number = RightChild(page);
    if (i < CellCount(page)) {
        // An interior cell starts with its child's number: nothing else of it is needed.
        const DWORD offset = CellOffset(page, i);
        if (offset < PointerStart(page) + 2 * CellCount(page) || offset + 4 > c->db->usable) return kDbCorrupt;
        number = Get32(page->data + offset);
    }
    c->index[c->depth] = static_cast<int>(i);
    return PushPage(c, number);
}

// From the current page down to the leftmost (or rightmost) leaf.
int DescendEdge(BtCursor* c, bool right)
{
    for (;;) {
        DbPage* page = Top(c);
        DWORD cells = CellCount(page);
        if (IsLeaf(PageType(page))) {
            if (cells == 0) return c->depth == 0 ? kDbOk : kDbCorrupt;
            c->index[c->depth] = right ? static_cast<int>(cells) - 1 : 0;
            return kDbOk;
        }
        int rc = PushChild(c, right ? cells : 0);
        if (rc != kDbOk) return rc;
    }
}

int ParseCurrent(BtCursor* c)
{
    if (c->infoValid) return kDbOk;
    int rc = ParsePageCell(c->db, Top(c), c->index[c->depth], &c->info);
    if (rc == kDbOk) rc = CheckPayloadSize(c->db, c->info);
    if (rc != kDbOk) return rc;
    c->infoValid = true;
    return kDbOk;
}

const BYTE* CurrentCell(BtCursor* c) { return Top(c)->data + CellOffset(Top(c), c->index[c->depth]); }

// The whole key of the index cell of page at i.
int CellKey(BtCursor* c, DbPage* page, DWORD i, const BYTE** key, int* length)
{
    // A key kept whole in its cell, as nearly all are, needs only its size read.
    {
        const DWORD offset = CellOffset(page, i);
        if (offset >= PointerStart(page) + 2 * CellCount(page) && offset < c->db->usable) {
            const BYTE* cell = page->data + offset;
            const int end = static_cast<int>(std::min<DWORD>(c->db->usable - offset, 65536));
            int at = IsLeaf(PageType(page)) ? 0 : 4;
            ULONGLONG payload = 0;
            if (at < end && ReadVarint(payload, cell, at, end) && payload <= c->db->indexMaxLocal &&
                std::max<ULONGLONG>(at + payload, 4) <= static_cast<ULONGLONG>(end)) {
                *key = cell + at;
                *length = static_cast<int>(payload);
                return kDbOk;
            }
        }
    }
    CellInfo info;
    int rc = ParsePageCell(c->db, page, i, &info);
    if (rc != kDbOk) return rc;
    const BYTE* cell = page->data + CellOffset(page, i);
    *length = static_cast<int>(info.payload);
    if (info.overflow == 0) {
        *key = cell + info.header;
        return kDbOk;
    }
    rc = CheckPayloadSize(c->db, info);
    if (rc != kDbOk) return rc;
    try {
        c->keyScratch.resize(info.payload);
    } catch (const std::bad_alloc&) {
        return kDbNoMemory;
    }
    rc = ReadPayload(c->db, cell + info.header, info, 0, static_cast<DWORD>(info.payload), c->keyScratch.data());
    *key = c->keyScratch.data();
    return rc;
}

int Restore(BtCursor* c);

// How deep a search for the key may start on the cursor's path instead of at the root: the
// deepest page whose subtree holds every entry the key can match, checked from the dividers
// on both sides of each step down. 0 (the root) when a check cannot be made; the search from
// there meets any damage itself.
int ResumeDepth(BtCursor* c, const BYTE* key, LONGLONG keyOrRowid)
{
    if (c->state != CursorState::Valid || c->depth < 1 || c->pages[0]->number != c->root) return 0;
    const bool table = c->compare == nullptr;
    // The divider's order against the key: negative, zero or positive.
    auto order = [&](DbPage* page, DWORD i, int* result) {
        if (table) {
            LONGLONG rowid = 0;
            if (CellRowId(c->db, page, i, &rowid) != kDbOk) return false;
            *result = rowid < keyOrRowid ? -1 : rowid > keyOrRowid ? 1 : 0;
            return true;
        }
        const BYTE* cellKey = nullptr;
        int cellLength = 0;
        if (CellKey(c, page, i, &cellKey, &cellLength) != kDbOk) return false;
        *result = c->compare(cellLength, cellKey, static_cast<int>(keyOrRowid), key);
        return true;
    };
    for (int d = 0; d < c->depth; ++d) {
        DbPage* page = c->pages[d];
        const DWORD i = static_cast<DWORD>(c->index[d]);
        int result = 0;
        // Child i holds the keys after divider i - 1 and up to divider i of a table (an index
        // keeps an equal key in the divider itself).
        if (i > 0 && (!order(page, i - 1, &result) || result >= 0)) return d;
        if (i < CellCount(page) && (!order(page, i, &result) || result < 0 || (!table && result == 0))) return d;
    }
    return c->depth;
}

// The search: lowerBound continues left of an equal index entry to the leftmost one.
int Seek(BtCursor* c, const BYTE* key, LONGLONG keyOrRowid, bool bias, bool lowerBound, int* result)
{
    *result = -1;
    const bool table = c->compare == nullptr;
    if (table && c->state == CursorState::Valid && c->infoValid && IsLeaf(PageType(Top(c)))) {
        if (c->info.key == keyOrRowid) {
            *result = 0;
            return kDbOk;
        }
        if (c->atLast && c->info.key < keyOrRowid) return kDbOk;
    }
    // A search near the last one goes on from the deepest page that covers it.
    int rc = kDbOk;
    if (const int resume = ResumeDepth(c, key, keyOrRowid); resume > 0) {
        ReleaseStack(c, resume);
        c->infoValid = false;
        c->atLast = false;
        c->state = CursorState::Invalid;
    } else {
        rc = MoveToRoot(c);
        if (rc != kDbOk) return rc;
    }
    int candidateDepth = -1, candidateIndex = 0;
    for (;;) {
        DbPage* page = Top(c);
        const BYTE type = PageType(page);
        if (IsTable(type) != table) return kDbCorrupt;
        const DWORD cells = CellCount(page);
        const bool leaf = IsLeaf(type);
        if (cells == 0) {
            if (!leaf) {
                rc = PushChild(c, 0);
                if (rc != kDbOk) return rc;
                continue;
            }
            if (c->depth != 0) return kDbCorrupt;
            c->index[0] = 0;
            *result = -1;
            return kDbOk;  // empty tree
        }
        int lo = 0, hi = static_cast<int>(cells) - 1;
        int mid = bias ? hi : (lo + hi) / 2;
        int cmp = 0, lastMid = mid;
        bool equalHere = false;
        while (lo <= hi) {
            lastMid = mid;
            if (table) {
                LONGLONG rowid = 0;
                rc = CellRowId(c->db, page, mid, &rowid);
                if (rc != kDbOk) return rc;
                cmp = rowid < keyOrRowid ? -1 : rowid > keyOrRowid ? 1 : 0;
            } else {
                const BYTE* cellKey = nullptr;
                int cellLength = 0;
                rc = CellKey(c, page, mid, &cellKey, &cellLength);
                if (rc != kDbOk) return rc;
                cmp = c->compare(cellLength, cellKey, static_cast<int>(keyOrRowid), key);
            }
            if (cmp == 0) {
                if (table) {
                    if (leaf) {
                        c->index[c->depth] = mid;
                        c->state = CursorState::Valid;
                        *result = 0;
                        return kDbOk;
                    }
                    lo = mid;
                    break;
                }
                if (!lowerBound) {
                    c->index[c->depth] = mid;
                    c->state = CursorState::Valid;
                    *result = 0;
                    return kDbOk;
                }
                equalHere = true;
                hi = mid - 1;
            } else if (cmp < 0) {
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
            mid = (lo + hi) / 2;
        }
        if (equalHere) {
            candidateDepth = c->depth;
            candidateIndex = lo;
        }
        if (leaf) {
            if (candidateDepth >= 0) {
                ReleaseStack(c, candidateDepth);
                c->index[c->depth] = candidateIndex;
                *result = 0;
            } else {
                c->index[c->depth] = lastMid;
                *result = cmp;
            }
            c->state = CursorState::Valid;
            return kDbOk;
        }
        rc = PushChild(c, static_cast<DWORD>(lo));
        if (rc != kDbOk) return rc;
    }
}

int Restore(BtCursor* c)
{
    if (c->state == CursorState::Fault) return c->fault;
    if (c->state != CursorState::RequireSeek) return kDbOk;
    c->state = CursorState::Invalid;
    int result = 0;
    std::vector<BYTE> key;
    key.swap(c->savedKey);
    int rc = Seek(c, key.data(), c->compare ? static_cast<LONGLONG>(key.size()) : c->savedRowid, false, false, &result);
    if (rc != kDbOk) {
        Invalidate(c);
        return rc;
    }
    c->skip = c->state == CursorState::Valid ? result : 0;
    return kDbOk;
}

// Keeps the cursor's position by its key and lets go of its pages.
int Save(BtCursor* c)
{
    if (c->state == CursorState::Valid) {
        int rc = ParseCurrent(c);
        if (rc == kDbOk) {
            if (c->compare == nullptr) {
                c->savedRowid = c->info.key;
            } else {
                try {
                    c->savedKey.resize(c->info.payload);
                } catch (const std::bad_alloc&) {
                    rc = kDbNoMemory;
                }
                if (rc == kDbOk)
                    rc = ReadPayload(c->db, CurrentCell(c) + c->info.header, c->info, 0,
                                     static_cast<DWORD>(c->info.payload), c->savedKey.data());
            }
        }
        if (rc != kDbOk) {
            Invalidate(c);
            return rc;
        }
        ReleaseStack(c);
        c->state = CursorState::RequireSeek;
        c->infoValid = false;
        c->atLast = false;
        return kDbOk;
    }
    if (c->state != CursorState::RequireSeek && c->state != CursorState::Fault) Invalidate(c);
    return kDbOk;
}

int SaveOthers(BtCursor* c)
{
    for (BtCursor* other = c->db->cursors; other != nullptr; other = other->next) {
        if (other == c || other->root != c->root) continue;
        int rc = Save(other);
        if (rc != kDbOk) return rc;
    }
    return kDbOk;
}

// Balance.

// A copy of the span with its first 4 bytes (the child pointer) set to child, or prepended to
// the leaf cell's length bytes.
Span WithChild(std::vector<BYTE>& arena, const Span& span, DWORD length, DWORD child, bool prepend)
{
    const DWORD copied = prepend ? length : span.size;
    const DWORD size = std::max<DWORD>(copied + (prepend ? 4 : 0), 4);
    const size_t at = arena.size();
    arena.resize(at + size, 0);  // the copy lies beyond the span it is made from
    std::memcpy(arena.data() + at + (prepend ? 4 : 0), arena.data() + span.at, copied);
    Put32(arena.data() + at, child);
    return {at, size};
}

// An index interior cell as a leaf cell: the child pointer dropped, at least 4 bytes kept.
Span WithoutChild(std::vector<BYTE>& arena, const Span& span)
{
    DWORD size = span.size - 4;
    BYTE bytes[8] = {};
    if (size >= 4) return {span.at + 4, size};
    std::memcpy(bytes, arena.data() + span.at + 4, size);
    return {Append(arena, bytes, 4), 4};
}

// Spreads the cells over pages of room bytes: group j takes [starts[j], ends[j]); with
// dividers the cell at ends[j] goes up between groups j and j + 1.
int Distribute(const std::vector<Span>& cells, DWORD room, bool dividers, std::vector<size_t>* starts,
               std::vector<size_t>* ends, std::vector<ULONGLONG>& used)
{
    const size_t n = cells.size();
    auto cost = [&](size_t i) { return static_cast<ULONGLONG>(cells[i].size) + 2; };
    for (size_t i = 0; i < n;) {
        size_t start = i;
        ULONGLONG used = 0;
        while (i < n && used + cost(i) <= room)
            used += cost(i++);
        if (i == start) return kDbCorrupt;
        if (dividers && i == n - 1) {
            // The last cell cannot go up: it would leave the last page empty.
            if (i - start < 2) return kDbCorrupt;
            --i;
        }
        starts->push_back(start);
        ends->push_back(i);
        if (dividers && i < n) ++i;
    }
    if (starts->empty()) {
        starts->push_back(0);
        ends->push_back(0);
    }
    // Cells move right while the right page stays the emptier one.
    used.assign(starts->size(), 0);
    for (size_t j = 0; j < used.size(); ++j)
        for (size_t i = (*starts)[j]; i < (*ends)[j]; ++i)
            used[j] += cost(i);
    for (size_t j = starts->size() - 1; j > 0; --j) {
        size_t& leftEnd = (*ends)[j - 1];
        size_t& rightStart = (*starts)[j];
        while (leftEnd - (*starts)[j - 1] >= 2) {
            ULONGLONG in = dividers ? cost(leftEnd) : cost(leftEnd - 1);
            ULONGLONG out = cost(leftEnd - 1);
            if (used[j] + in > room || used[j] + in > used[j - 1] - out) break;
            used[j] += in;
            used[j - 1] -= out;
            --leftEnd;
            --rightStart;
        }
    }
    return kDbOk;
}

int BalanceNonRoot(BtCursor* c, int d)
{
    DbBtree* db = c->db;
    DbPager* pager = db->file.pager;
    DbPage* parentPage = c->pages[d - 1];
    // The parent, three siblings, a held page and the cells rewritten with child pointers,
    // without regrowth.
    std::vector<BYTE>& arena = db->balance.arena;
    arena.clear();
    arena.reserve(size_t(db->file.pageSize) * 8);
    // A parent that fits its page is read only where the siblings hang (cells lo to hi) and
    // changed there in place; one held aside is rebuilt whole.
    const HeldContent* held = db->pending.Find(parentPage->number);
    const bool parentHeld = held != nullptr;
    const size_t n = parentHeld ? held->cells.size() : CellCount(parentPage);
    const size_t at = static_cast<size_t>(c->index[d - 1]);
    if (at > n) return kDbCorrupt;
    size_t lo = 0, hi = n;
    if (n >= 3) {
        lo = at == 0 ? 0 : std::min(at - 1, n - 2);
        hi = lo + 2;
    }
    std::vector<Span>& parentCells = db->balance.parentCells;
    parentCells.clear();
    BYTE parentType = 0;
    DWORD parentRight = 0;
    const size_t base = parentHeld ? 0 : lo;  // parentCells[i - base] is the parent's cell i
    int rc = LoadCells(db, parentPage, arena, parentCells, &parentType, &parentRight, static_cast<DWORD>(base),
                       static_cast<DWORD>(hi + 1));
    if (rc != kDbOk) return rc;
    auto parentCell = [&](size_t i) { return parentCells[i - base]; };
    auto childOf = [&](size_t i) { return i < n ? Get32(arena.data() + parentCell(i).at) : parentRight; };

    // The siblings, referenced; the cursor's page is among them.
    std::vector<DbPage*>& old = db->balance.old;
    old.clear();
    auto releaseOld = [&]() {
        for (size_t i = 0; i < old.size(); ++i)
            if (old[i] != c->pages[d]) ReleasePage(pager, old[i]);
    };
    BYTE type = 0;
    for (size_t i = lo; i <= hi; ++i) {
        DbPage* page = nullptr;
        DWORD number = childOf(i);
        if (i == at) {
            page = c->pages[d];
            if (page->number != number) rc = kDbCorrupt;
        } else if (number == c->pages[d]->number) {
            rc = kDbCorrupt;
        } else {
            rc = LoadTreePage(db, number, &page);
        }
        if (rc != kDbOk) {
            releaseOld();
            return rc;
        }
        old.push_back(page);
        for (size_t j = 0; j + 1 < old.size(); ++j)
            if (old[j]->number == number) rc = kDbCorrupt;
        const HeldContent* held = db->pending.Find(number);
        BYTE pageType = held != nullptr ? held->type : PageType(page);
        if (i == lo) type = pageType;
        if (pageType != type || number <= 1 || rc != kDbOk) {
            releaseOld();
            return kDbCorrupt;
        }
    }
    const bool leaf = IsLeaf(type);
    const bool tableLeaf = leaf && IsTable(type);
    const bool dividers = !tableLeaf;

    // Every cell of the siblings, with the parent's dividers between them.
    std::vector<Span>& cells = db->balance.cells;
    cells.clear();
    DWORD lastRight = 0;
    // What each sibling held as it stood: its cells in the list, its right-most child, and
    // whether it was held aside. A page given back the same is left as it is.
    struct Before {
        size_t first = 0, end = 0;
        DWORD right = 0;
        bool held = false;
    } before[3];
    for (size_t i = lo; i <= hi; ++i) {
        BYTE siblingType = 0;
        Before& was = before[i - lo];
        was.held = db->pending.Holds(old[i - lo]->number);
        was.first = cells.size();
        rc = LoadCells(db, old[i - lo], arena, cells, &siblingType, &lastRight);
        if (rc != kDbOk) {
            releaseOld();
            return rc;
        }
        was.end = cells.size();
        was.right = lastRight;
        if (i < hi && dividers) {
            Span divider = parentCell(i);
            cells.push_back(leaf ? WithoutChild(arena, divider) : WithChild(arena, divider, 0, lastRight, false));
        }
    }

    std::vector<size_t>& starts = db->balance.starts;
    std::vector<size_t>& ends = db->balance.ends;
    starts.clear();
    ends.clear();
    rc = Distribute(cells, db->usable - HeaderBytes(type), dividers, &starts, &ends, db->balance.used);
    if (rc != kDbOk) {
        releaseOld();
        return rc;
    }
    const size_t k = starts.size();

    // Pages for the groups: the old ones, new ones or fewer; in ascending order.
    std::vector<DbPage*>& pages = db->balance.pages;
    pages.assign(old.begin(), old.begin() + static_cast<std::ptrdiff_t>(std::min(k, old.size())));
    for (size_t j = old.size(); j < k && rc == kDbOk; ++j) {
        DbPage* page = nullptr;
        rc = NewPage(db, pages.back()->number, &page);
        if (rc == kDbOk) pages.push_back(page);
    }
    for (size_t j = k; j < old.size() && rc == kDbOk; ++j) {
        db->pending.Release(old[j]->number);
        rc = DropPage(db, old[j]);
    }
    auto releaseNew = [&]() {
        for (size_t j = old.size(); j < pages.size(); ++j)
            ReleasePage(pager, pages[j]);
        releaseOld();
    };
    if (rc != kDbOk) {
        releaseNew();
        return rc;
    }
    std::vector<DbPage*>& sorted = db->balance.sorted;
    sorted.assign(pages.begin(), pages.end());
    std::sort(sorted.begin(), sorted.end(), [](DbPage* a, DbPage* b) { return a->number < b->number; });

    // The new dividers between the groups, each naming its group's page.
    std::vector<Span>& newDividers = db->balance.newDividers;
    newDividers.clear();
    for (size_t j = 0; j < k; ++j) {
        DbPage* page = sorted[j];
        DWORD right = 0;
        if (!leaf) right = j + 1 < k ? Get32(arena.data() + cells[ends[j]].at) : lastRight;
        bool same = false;
        for (size_t q = 0; q < old.size() && !same; ++q)
            same = old[q] == page && !before[q].held && before[q].first == starts[j] && before[q].end == ends[j] &&
                   (leaf || before[q].right == right);
        // A page left with its own cells keeps its bytes and stays clean.
        if (!same) {
            db->pending.Release(page->number);
            WriteContent(db, page, type, right, cells.data() + starts[j], ends[j] - starts[j], arena);
        }
        if (j + 1 == k) break;
        if (tableLeaf) {
            CellInfo info;
            const Span& last = cells[ends[j] - 1];
            rc = ParseCell(db, type, arena.data() + last.at, last.size, &info);
            if (rc != kDbOk) break;
            BYTE divider[4 + BufferHelper::kMaxVarintBytes];
            int length = 4;
            Put32(divider, page->number);
            BufferHelper::SetVarint(static_cast<ULONGLONG>(info.key), divider, length);
            newDividers.push_back({Append(arena, divider, length), static_cast<DWORD>(length)});
        } else {
            const Span& up = cells[ends[j]];
            CellInfo info;
            rc = ParseCell(db, type, arena.data() + up.at, up.size, &info);
            if (rc != kDbOk) break;
            newDividers.push_back(WithChild(arena, up, info.length, page->number, leaf));
        }
    }
    const DWORD lastNumber = sorted[k - 1]->number;
    if (rc == kDbOk && parentHeld) {
        Content rebuilt;
        rebuilt.type = parentType;
        rebuilt.right = parentRight;
        rebuilt.cells.assign(parentCells.begin(), parentCells.begin() + static_cast<std::ptrdiff_t>(lo));
        rebuilt.cells.insert(rebuilt.cells.end(), newDividers.begin(), newDividers.end());
        if (hi < n) {
            rebuilt.cells.push_back(WithChild(arena, parentCells[hi], 0, lastNumber, false));
            rebuilt.cells.insert(rebuilt.cells.end(), parentCells.begin() + static_cast<std::ptrdiff_t>(hi) + 1,
                                 parentCells.end());
        } else {
            rebuilt.right = lastNumber;
        }
        rc = StoreContent(db, parentPage, rebuilt, arena);
    } else if (rc == kDbOk) {
        // In place: the old dividers go, the cell after them (or the right-most pointer) names
        // the last page, and the new dividers go in; what does not fit holds the parent aside.
        MarkPageDirty(pager, parentPage);
        for (size_t i = lo; i < hi && rc == kDbOk; ++i)
            rc = DropCell(db, parentPage, static_cast<DWORD>(lo), parentCell(i).size);
        if (rc == kDbOk) {
            if (hi < n)
                Put32(parentPage->data + CellOffset(parentPage, static_cast<DWORD>(lo)), lastNumber);
            else
                Put32(Hdr(parentPage) + 8, lastNumber);
        }
        size_t placed = 0;
        for (; placed < newDividers.size() && rc == kDbOk; ++placed) {
            const Span& divider = newDividers[placed];
            if (FreeBytes(db, parentPage) < divider.size + 2) break;
            rc = InsertCell(db, parentPage, static_cast<DWORD>(lo + placed), arena.data() + divider.at, divider.size);
        }
        if (rc == kDbOk && placed < newDividers.size()) {
            Content whole;
            rc = LoadContent(db, parentPage, arena, &whole);
            if (rc == kDbOk) {
                whole.cells.insert(whole.cells.begin() + static_cast<std::ptrdiff_t>(lo + placed),
                                   newDividers.begin() + static_cast<std::ptrdiff_t>(placed), newDividers.end());
                rc = StoreContent(db, parentPage, whole, arena);
            }
        }
    }
    // The root left with one child takes the child's content when it fits.
    if (rc == kDbOk && d - 1 == 0 && k == 1 && !db->pending.Holds(parentPage->number) && CellCount(parentPage) == 0) {
        Content child;
        std::vector<BYTE> childArena;
        rc = LoadContent(db, sorted[0], childArena, &child);
        if (rc == kDbOk && Fits(db, HeaderOffset(parentPage), child.type, child.cells)) {
            WriteContent(db, parentPage, child.type, child.right, child.cells, childArena);
            rc = DropPage(db, sorted[0]);
        }
    }
    releaseNew();
    // The stack below the parent no longer describes the tree.
    ReleaseStack(c, d - 1);
    return rc;
}

// The root's content goes down into a new child, one level deeper.
int Deepen(BtCursor* c)
{
    DbBtree* db = c->db;
    DbPage* root = c->pages[0];
    const HeldContent* held = db->pending.Find(root->number);
    if (c->depth + 1 >= kMaxDepth || held == nullptr) return kDbCorrupt;
    const BYTE type = held->type;
    DbPage* child = nullptr;
    int rc = NewPage(db, root->number, &child);
    if (rc != kDbOk) return rc;
    db->pending.Move(root->number, child->number);
    std::vector<BYTE> none;
    WriteContent(db, root, BYTE(type & ~kLeafFlag), child->number, {}, none);
    child->extra[0] |= kLayoutChecked;
    for (int i = c->depth; i >= 1; --i) {
        c->pages[i + 1] = c->pages[i];
        c->index[i + 1] = c->index[i];
    }
    ++c->depth;
    c->pages[1] = child;
    c->index[0] = 0;
    return kDbOk;
}

// A new cell past the last one of the right-most table leaf goes alone onto a new page.
bool QuickBalanceApplies(BtCursor* c, DWORD i)
{
    int d = c->depth;
    DbPage* page = c->pages[d];
    return d > 0 && PageType(page) == kTableLeaf && i == CellCount(page) && c->pages[d - 1]->number != 1 &&
           static_cast<DWORD>(c->index[d - 1]) == CellCount(c->pages[d - 1]) &&
           !c->db->pending.Holds(c->pages[d - 1]->number);
}

int QuickBalance(BtCursor* c, const BYTE* cell, DWORD size)
{
    DbBtree* db = c->db;
    int d = c->depth;
    DbPage* page = c->pages[d];
    DbPage* parent = c->pages[d - 1];
    DbPage* fresh = nullptr;
    int rc = NewPage(db, page->number, &fresh);
    if (rc != kDbOk) return rc;
    std::vector<BYTE> arena(cell, cell + size);
    WriteContent(db, fresh, kTableLeaf, 0, {{0, size}}, arena);
    const DWORD freshNumber = fresh->number;
    ReleasePage(db->file.pager, fresh);
    CellInfo info;
    rc = ParsePageCell(db, page, CellCount(page) - 1, &info);
    if (rc != kDbOk) return rc;
    BYTE divider[4 + BufferHelper::kMaxVarintBytes];
    int length = 4;
    Put32(divider, page->number);
    BufferHelper::SetVarint(static_cast<ULONGLONG>(info.key), divider, length);
    MarkPageDirty(db->file.pager, parent);
    Put32(Hdr(parent) + 8, freshNumber);
    DWORD dividerSize = static_cast<DWORD>(length);
    if (FreeBytes(db, parent) >= dividerSize + 2)
        return InsertCell(db, parent, CellCount(parent), divider, dividerSize);
    Content content;
    std::vector<BYTE> parentArena;
    rc = LoadContent(db, parent, parentArena, &content);
    if (rc != kDbOk) return rc;
    content.cells.push_back({Append(parentArena, divider, dividerSize), dividerSize});
    return StoreContent(db, parent, content, parentArena);
}

// Rebalances from the cursor's page up to the root.
int BalanceFrom(BtCursor* c)
{
    DbBtree* db = c->db;
    const DWORD nMin = db->usable * 2 / 3;
    for (int d = c->depth; d >= 0; --d) {
        DbPage* page = c->pages[d];
        const bool over = db->pending.Holds(page->number);
        if (d == 0) {
            if (!over) break;
            int rc = Deepen(c);
            if (rc != kDbOk) return rc;
            d = 2;  // the new child, one level down
            continue;
        }
        if (!over && FreeBytes(db, page) <= nMin) {
            if (db->pending.Empty()) break;
            continue;
        }
        int rc = BalanceNonRoot(c, d);
        if (rc != kDbOk) return rc;
    }
    return db->pending.Empty() ? kDbOk : kDbCorrupt;
}

// Puts the cell at i of the cursor's page and rebalances when it does not fit.
int PlaceCell(BtCursor* c, DWORD i, const BYTE* cell, DWORD size, bool* balanced)
{
    DbBtree* db = c->db;
    DbPage* page = Top(c);
    MarkPageDirty(db->file.pager, page);
    *balanced = false;
    if (!db->pending.Holds(page->number) && FreeBytes(db, page) >= size + 2) return InsertCell(db, page, i, cell, size);
    *balanced = true;
    if (QuickBalanceApplies(c, i)) {
        int rc = QuickBalance(c, cell, size);
        if (rc != kDbOk) return rc;
        ReleaseStack(c, c->depth - 1);
        return BalanceFrom(c);
    }
    // The page's cells and the new one are held aside, in one copy, for the balance.
    try {
        HeldContent held = db->pending.Spare();
        int rc = LoadCells(db, page, held.bytes, held.cells, &held.type, &held.right);
        if (rc != kDbOk) return rc;
        if (i > held.cells.size()) return kDbCorrupt;
        held.cells.insert(held.cells.begin() + i, {Append(held.bytes, cell, size), size});
        db->pending.Hold(page->number, std::move(held));
    } catch (const std::bad_alloc&) {
        return kDbNoMemory;
    }
    return BalanceFrom(c);
}

void Unlink(BtCursor* c)
{
    DbBtree* db = c->db;
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        db->cursors = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    c->next = c->prev = nullptr;
}

void InvalidateAll(DbBtree* db)
{
    for (BtCursor* c = db->cursors; c != nullptr; c = c->next) {
        Invalidate(c);
        c->savedKey.clear();
        c->fault = kDbOk;
    }
}

void SetLimits(DbBtree* db)
{
    db->usable = db->file.usableSize;
    db->indexMaxLocal = (db->usable - 12) * 64 / 255 - 23;
}

// A change that failed half-way: the cursor keeps the error, the database is marked.
int Fail(BtCursor* c, int rc)
{
    c->db->pending.Clear();
    Invalidate(c);
    if (rc == kDbCorrupt || rc == kDbIoError || rc == kDbNoMemory || rc == kDbSeekError) {
        c->state = CursorState::Fault;
        c->fault = rc;
    }
    return Mark(c->db, rc);
}

}  // namespace

int OpenBtree(const WCHAR* path, DbBtree** result, DWORD newPageSize, IDbFileSystem& files)
{
    *result = nullptr;
    if (path == nullptr || *path == 0) return kDbCantOpen;
    DbBtree* db = new (std::nothrow) DbBtree;
    if (db == nullptr) return kDbNoMemory;
    db->path = path;
    db->files = &files;
    db->newPageSize = newPageSize;
    int rc = OpenDbFile(path, &db->file, newPageSize, files);
    if (rc != kDbOk) {
        delete db;
        return rc;
    }
    SetLimits(db);
    *result = db;
    return kDbOk;
}

void CloseBtree(DbBtree* db)
{
    if (db == nullptr) return;
    while (db->cursors != nullptr)
        CloseCursor(db->cursors);
    CloseDbFile(&db->file);
    delete db;
}

int CommitBtree(DbBtree* db)
{
    if (db == nullptr) return kDbNotADatabase;
    if (db->fault != kDbOk) return db->fault;
    return CommitDbFile(&db->file);
}

int RollbackBtree(DbBtree* db)
{
    if (db == nullptr) return kDbNotADatabase;
    if (db->path == kMemoryDbName) return kDbCantOpen;
    InvalidateAll(db);
    db->pending.Clear();
    // Closing drops every uncommitted page; the open replays what a spill put in the file.
    CloseDbFile(&db->file);
    int rc = OpenDbFile(db->path, &db->file, db->newPageSize, *db->files);
    if (rc != kDbOk) {
        db->fault = rc;
        return rc;
    }
    SetLimits(db);
    db->fault = kDbOk;
    return kDbOk;
}

int BtreeFault(const DbBtree* db) { return db == nullptr ? kDbNotADatabase : db->fault; }
void MarkBtreeFault(DbBtree* db, int rc) { Mark(db, rc); }
void SetBtreeCacheLimit(DbBtree* db, DWORD pages) { SetPagerCacheLimit(db->file.pager, pages); }
DWORD BtreePageSize(const DbBtree* db) { return db->file.pageSize; }
DWORD BtreeUsableSize(const DbBtree* db) { return db->usable; }

int CreateTree(DbBtree* db, int flags, DWORD* root)
{
    *root = 0;
    if (db == nullptr || db->file.pager == nullptr) return kDbNotADatabase;
    if (flags != kTreeTable && flags != kTreeIndex) return kDbCantOpen;
    if (db->fault != kDbOk) return db->fault;
    DbPage* page = nullptr;
    int rc = NewPage(db, 1, &page);
    if (rc != kDbOk) return Mark(db, rc);
    std::vector<BYTE> none;
    WriteContent(db, page, BYTE(flags + 8), 0, {}, none);
    *root = page->number;
    ReleasePage(db->file.pager, page);
    return kDbOk;
}

namespace {

int ClearPage(DbBtree* db, DWORD number, int depth, bool keep, std::unordered_set<DWORD>& seen)
{
    if (depth >= kMaxDepth || !seen.insert(number).second) return kDbCorrupt;
    DbPage* page = nullptr;
    int rc = LoadTreePage(db, number, &page);
    if (rc != kDbOk) return rc;
    const BYTE type = PageType(page);
    const DWORD cells = CellCount(page);
    for (DWORD i = 0; i < cells && rc == kDbOk; ++i) {
        CellInfo info;
        rc = ParsePageCell(db, page, i, &info);
        if (rc == kDbOk && !IsLeaf(type)) rc = ClearPage(db, info.child, depth + 1, false, seen);
        if (rc == kDbOk) rc = FreeOverflow(db, info);
    }
    if (rc == kDbOk && !IsLeaf(type)) rc = ClearPage(db, RightChild(page), depth + 1, false, seen);
    if (rc == kDbOk) {
        if (keep) {
            std::vector<BYTE> none;
            WriteContent(db, page, BYTE(type | kLeafFlag), 0, {}, none);
        } else {
            rc = DropPage(db, page);
        }
    }
    ReleasePage(db->file.pager, page);
    return rc;
}

}  // namespace

int ClearTree(DbBtree* db, DWORD root)
{
    if (db == nullptr || db->file.pager == nullptr) return kDbNotADatabase;
    if (root == 0 || root > DbPageCount(&db->file)) return kDbCorrupt;
    if (db->fault != kDbOk) return db->fault;
    for (BtCursor* c = db->cursors; c != nullptr; c = c->next) {
        if (c->root != root) continue;
        Invalidate(c);
        c->savedKey.clear();
    }
    std::unordered_set<DWORD> seen;
    int rc = ClearPage(db, root, 0, true, seen);
    return Mark(db, rc);
}

int OpenCursor(DbBtree* db, DWORD root, BtKeyCompare compare, BtCursor** result)
{
    *result = nullptr;
    if (db == nullptr || db->file.pager == nullptr) return kDbNotADatabase;
    if (DbPageCount(&db->file) == 0) return kDbNoPages;
    BtCursor* c = Pool().Take();
    if (c == nullptr) return kDbNoMemory;
    c->db = db;
    c->root = root;
    c->compare = compare;
    c->next = db->cursors;
    if (db->cursors != nullptr) db->cursors->prev = c;
    db->cursors = c;
    *result = c;
    return kDbOk;
}

void CloseCursor(BtCursor* c)
{
    if (c == nullptr) return;
    ReleaseStack(c);
    Unlink(c);
    Pool().Give(c);
}

int MoveTo(BtCursor* c, const void* key, LONGLONG keyLengthOrRowId, int bias, int* result)
{
    *result = -1;
    if (c->state == CursorState::Fault) return c->fault;
    if (c->compare != nullptr &&
        ((key == nullptr && keyLengthOrRowId != 0) || keyLengthOrRowId < 0 || keyLengthOrRowId > 0x7FFFFFFF))
        return kDbCantOpen;
    c->savedKey.clear();
    if (c->state == CursorState::RequireSeek) c->state = CursorState::Invalid;
    c->skip = 0;
    int rc = Seek(c, static_cast<const BYTE*>(key), keyLengthOrRowId, bias != 0, false, result);
    if (rc != kDbOk) Invalidate(c);
    return rc;
}

int MoveToFirstEqual(BtCursor* c, const void* key, LONGLONG keyLength, int* result)
{
    *result = -1;
    if (c->state == CursorState::Fault) return c->fault;
    if (c->compare == nullptr || (key == nullptr && keyLength != 0) || keyLength < 0 || keyLength > 0x7FFFFFFF)
        return kDbCantOpen;
    c->savedKey.clear();
    c->state = CursorState::Invalid;
    c->skip = 0;
    int rc = Seek(c, static_cast<const BYTE*>(key), keyLength, false, true, result);
    if (rc != kDbOk) Invalidate(c);
    return rc;
}

namespace {

// The first or the last entry of the tree.
int MoveToEdge(BtCursor* c, bool last, int* end)
{
    *end = 1;
    if (c->state == CursorState::Fault) return c->fault;
    c->savedKey.clear();
    int rc = MoveToRoot(c);
    if (rc == kDbOk) rc = DescendEdge(c, last);
    if (rc != kDbOk) {
        Invalidate(c);
        return rc;
    }
    if (CellCount(Top(c)) == 0) return kDbOk;
    c->state = CursorState::Valid;
    c->atLast = last;
    *end = 0;
    return kDbOk;
}

}  // namespace

int First(BtCursor* c, int* end) { return MoveToEdge(c, false, end); }
int Last(BtCursor* c, int* end) { return MoveToEdge(c, true, end); }

namespace {

// Into child i of the current page, down to its leftmost (or rightmost) entry.
int EnterChild(BtCursor* c, DWORD i, bool right, int* end)
{
    int rc = PushChild(c, i);
    if (rc == kDbOk) rc = DescendEdge(c, right);
    if (rc != kDbOk) {
        Invalidate(c);
        return rc;
    }
    *end = 0;
    return kDbOk;
}

}  // namespace

int Next(BtCursor* c, int* end)
{
    *end = 1;
    int rc = Restore(c);
    if (rc != kDbOk) return rc;
    if (c->state != CursorState::Valid) return kDbOk;
    if (c->skip > 0) {
        c->skip = 0;
        *end = 0;
        return kDbOk;
    }
    c->skip = 0;
    c->infoValid = false;
    c->atLast = false;
    DbPage* page = Top(c);
    if (!IsLeaf(PageType(page))) {
        // On an index interior entry: the next one is the leftmost of the subtree after it.
        return EnterChild(c, c->index[c->depth] + 1, false, end);
    }
    if (static_cast<DWORD>(++c->index[c->depth]) < CellCount(page)) {
        *end = 0;
        return kDbOk;
    }
    while (c->depth > 0) {
        ReleaseStack(c, c->depth - 1);
        page = Top(c);
        DWORD i = c->index[c->depth];
        if (i < CellCount(page)) {
            if (c->compare != nullptr) {
                *end = 0;  // the index entry between the two subtrees
                return kDbOk;
            }
            return EnterChild(c, i + 1, false, end);
        }
    }
    Invalidate(c);
    return kDbOk;
}

int Previous(BtCursor* c, int* end)
{
    *end = 1;
    int rc = Restore(c);
    if (rc != kDbOk) return rc;
    if (c->state != CursorState::Valid) return kDbOk;
    if (c->skip < 0) {
        c->skip = 0;
        *end = 0;
        return kDbOk;
    }
    c->skip = 0;
    c->infoValid = false;
    c->atLast = false;
    DbPage* page = Top(c);
    if (!IsLeaf(PageType(page))) {
        return EnterChild(c, c->index[c->depth], true, end);
    }
    if (c->index[c->depth] > 0) {
        --c->index[c->depth];
        *end = 0;
        return kDbOk;
    }
    while (c->depth > 0) {
        ReleaseStack(c, c->depth - 1);
        int i = c->index[c->depth];
        if (i > 0) {
            if (c->compare != nullptr) {
                c->index[c->depth] = i - 1;
                *end = 0;
                return kDbOk;
            }
            return EnterChild(c, i - 1, true, end);
        }
    }
    Invalidate(c);
    return kDbOk;
}

int IsInvalid(BtCursor* c)
{
    if (Restore(c) != kDbOk) return 1;
    return c->state == CursorState::Valid ? 0 : 1;
}

namespace {

int OnEntry(BtCursor* c)
{
    int rc = Restore(c);
    if (rc != kDbOk) return rc;
    if (c->state != CursorState::Valid) return kDbCantOpen;
    return ParseCurrent(c);
}

int ReadCurrent(BtCursor* c, DWORD offset, DWORD amount, void* buffer)
{
    int rc = OnEntry(c);
    if (rc != kDbOk) return rc;
    return ReadPayload(c->db, CurrentCell(c) + c->info.header, c->info, offset, amount, static_cast<BYTE*>(buffer));
}

}  // namespace

LONGLONG KeySize(BtCursor* c) { return OnEntry(c) == kDbOk ? c->info.key : 0; }

DWORD DataSize(BtCursor* c)
{
    if (c->compare != nullptr || OnEntry(c) != kDbOk) return 0;
    return static_cast<DWORD>(c->info.payload);
}

int ReadKey(BtCursor* c, DWORD offset, DWORD amount, void* buffer) { return ReadCurrent(c, offset, amount, buffer); }
int ReadData(BtCursor* c, DWORD offset, DWORD amount, void* buffer) { return ReadCurrent(c, offset, amount, buffer); }

int InsertEntry(BtCursor* c, const void* key, LONGLONG keyLengthOrRowId, const void* data, int dataLength, int zeroTail,
                int appendBias, int seekResult)
{
    DbBtree* db = c->db;
    if (c->state == CursorState::Fault) return c->fault;
    if (db->fault != kDbOk) return db->fault;
    const bool index = c->compare != nullptr;
    if (index ? (key == nullptr && keyLengthOrRowId != 0) || keyLengthOrRowId < 0 || keyLengthOrRowId > 0x7FFFFFFF
              : dataLength < 0 || zeroTail < 0 || (data == nullptr && dataLength != 0))
        return kDbCantOpen;
    if (db->cell.empty()) {
        try {
            db->cell.resize(db->file.pageSize);
        } catch (const std::bad_alloc&) {
            return kDbNoMemory;
        }
    }
    int rc = SaveOthers(c);
    if (rc != kDbOk) return rc;
    int result = seekResult;
    if (seekResult == 0 || c->state != CursorState::Valid) {
        rc = MoveTo(c, key, keyLengthOrRowId, appendBias, &result);
        if (rc != kDbOk) return rc;
    }
    const bool wasLast = c->atLast;
    DbPage* page = Top(c);
    const BYTE type = PageType(page);
    DWORD i = static_cast<DWORD>(c->index[c->depth]);
    DWORD child = 0;
    MarkPageDirty(db->file.pager, page);
    if (c->state == CursorState::Valid && result == 0) {
        CellInfo old;
        rc = ParsePageCell(db, page, i, &old);
        if (rc == kDbOk) rc = FreeOverflow(db, old);
        if (rc == kDbOk) rc = DropCell(db, page, i, old.size);
        if (rc != kDbOk) return Fail(c, rc);
        child = old.child;
    } else if (c->state == CursorState::Valid && result < 0) {
        ++i;
    }
    DWORD size = 0;
    if (index)
        rc = BuildCell(db, type, child, 0, static_cast<const BYTE*>(key), static_cast<ULONGLONG>(keyLengthOrRowId), 0,
                       page->number, &size);
    else
        rc = BuildCell(db, type, 0, keyLengthOrRowId, static_cast<const BYTE*>(data),
                       static_cast<ULONGLONG>(dataLength), static_cast<ULONGLONG>(zeroTail), page->number, &size);
    if (rc != kDbOk) return Fail(c, rc);
    bool balanced = false;
    rc = PlaceCell(c, i, db->cell.data(), size, &balanced);
    if (rc != kDbOk) return Fail(c, rc);
    if (balanced) {
        Invalidate(c);
        return kDbOk;
    }
    c->index[c->depth] = static_cast<int>(i);
    c->state = CursorState::Valid;
    c->infoValid = false;
    c->atLast = wasLast && result < 0 && i + 1 == CellCount(page);
    return kDbOk;
}

int DeleteEntry(BtCursor* c)
{
    DbBtree* db = c->db;
    int rc = Restore(c);
    if (rc != kDbOk) return rc;
    if (c->state != CursorState::Valid) return kDbCantOpen;
    if (db->fault != kDbOk) return db->fault;
    rc = ParseCurrent(c);
    if (rc != kDbOk) return rc;
    // The position to come back to: the deleted entry's key.
    std::vector<BYTE> savedKey;
    const LONGLONG savedRowid = c->info.key;
    if (c->compare != nullptr) {
        try {
            savedKey.resize(c->info.payload);
        } catch (const std::bad_alloc&) {
            return kDbNoMemory;
        }
        rc = ReadPayload(db, CurrentCell(c) + c->info.header, c->info, 0, static_cast<DWORD>(c->info.payload),
                         savedKey.data());
        if (rc != kDbOk) return rc;
    }
    rc = SaveOthers(c);
    if (rc != kDbOk) return rc;

    const int entryDepth = c->depth;
    DbPage* page = Top(c);
    const DWORD i = c->index[entryDepth];
    const CellInfo cell = c->info;
    MarkPageDirty(db->file.pager, page);
    rc = FreeOverflow(db, cell);
    if (rc == kDbOk) rc = DropCell(db, page, i, cell.size);
    if (rc == kDbOk && !IsLeaf(PageType(page))) {
        // An index interior entry: the largest entry of its left subtree takes its place.
        c->index[entryDepth] = static_cast<int>(i);
        rc = PushPage(c, cell.child);
        if (rc == kDbOk) rc = DescendEdge(c, true);
        DbPage* leaf = Top(c);
        CellInfo moved;
        if (rc == kDbOk && CellCount(leaf) == 0) rc = kDbCorrupt;
        if (rc == kDbOk) rc = ParsePageCell(db, leaf, CellCount(leaf) - 1, &moved);
        if (rc == kDbOk) {
            std::vector<BYTE> up(moved.length + 4);
            Put32(up.data(), cell.child);
            std::memcpy(up.data() + 4, leaf->data + CellOffset(leaf, CellCount(leaf) - 1), moved.length);
            MarkPageDirty(db->file.pager, leaf);
            rc = DropCell(db, leaf, CellCount(leaf) - 1, moved.size);
            if (rc == kDbOk) {
                if (FreeBytes(db, page) >= up.size() + 2) {
                    rc = InsertCell(db, page, i, up.data(), static_cast<DWORD>(up.size()));
                } else {
                    std::vector<BYTE> arena;
                    Content content;
                    rc = LoadContent(db, page, arena, &content);
                    if (rc == kDbOk) {
                        content.cells.insert(
                            content.cells.begin() + i,
                            {Append(arena, up.data(), static_cast<DWORD>(up.size())), static_cast<DWORD>(up.size())});
                        rc = StoreContent(db, page, content, arena);
                    }
                }
            }
        }
    }
    if (rc == kDbOk) rc = BalanceFrom(c);
    if (rc != kDbOk) return Fail(c, rc);
    ReleaseStack(c);
    c->savedKey.swap(savedKey);
    c->savedRowid = savedRowid;
    c->state = CursorState::RequireSeek;
    c->infoValid = false;
    c->atLast = false;
    return kDbOk;
}

}  // namespace Stowa
