// The balance: a page whose content does not fit, or that falls below a third full, is
// rebuilt with up to two siblings; the root deepens or takes its only child's content.
#include "btree_internal.h"

namespace Stowa {

namespace {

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
    // A sibling is read from the file only when the cache holds neither: inserts balance
    // often, and a read for each balance costs more than the room the sibling lends. One
    // sibling at least keeps a page that splits from leaving two half-empty ones.
    size_t left = at, right = at;
    while (left > lo && IsPageCached(pager, childOf(left - 1)))
        --left;
    while (right < hi && IsPageCached(pager, childOf(right + 1)))
        ++right;
    if (left == right) {
        if (right < hi)
            ++right;
        else if (left > lo)
            --left;
    }
    lo = left;
    hi = right;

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

}  // namespace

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
    int rc = db->pending.HoldMade(page->number, [&](HeldContent& held) {
        int rc = LoadCells(db, page, held.bytes, held.cells, &held.type, &held.right);
        if (rc != kDbOk) return rc;
        if (i > held.cells.size()) return kDbCorrupt;
        held.cells.insert(held.cells.begin() + i, {Append(held.bytes, cell, size), size});
        return kDbOk;
    });
    if (rc != kDbOk) return rc;
    return BalanceFrom(c);
}
}  // namespace Stowa
