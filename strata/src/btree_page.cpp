// Pages of a tree: their cells, their free space and their rewriting whole.
#include "btree_internal.h"

namespace Stowa {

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

namespace {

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

}  // namespace

DWORD FreeBytes(const DbBtree* db, DbPage* page)
{
    BYTE* h = Hdr(page);
    DWORD free = ContentStart(page) - (PointerStart(page) + 2 * CellCount(page)) + h[7];
    for (DWORD block = Get16(h + 1); block != 0 && block + 4 <= db->usable; block = Get16(page->data + block))
        free += Get16(page->data + block + 2);
    return free;
}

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

namespace {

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

}  // namespace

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

int LoadCells(DbBtree* db, DbPage* page, std::vector<BYTE>& arena, std::vector<Span>& cells, BYTE* type, DWORD* right,
              DWORD from, DWORD to)
{
    if (db->pending.CopyOut(page->number, arena, cells, type, right)) return kDbOk;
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

int StoreContent(DbBtree* db, DbPage* page, const Content& content, const std::vector<BYTE>& arena)
{
    if (Fits(db, HeaderOffset(page), content.type, content.cells)) {
        db->pending.Release(page->number);
        WriteContent(db, page, content.type, content.right, content.cells, arena);
        return kDbOk;
    }
    int rc = db->pending.HoldCopy(page->number, content.type, content.right, content.cells, arena);
    if (rc == kDbOk) MarkPageDirty(db->file.pager, page);
    return rc;
}
}  // namespace Stowa
