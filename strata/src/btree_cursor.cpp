// Cursors: the stack of pages down to an entry, searches, moves and saved positions.
#include "btree_internal.h"

namespace Stowa {

// Cursor stack.

void ReleaseStack(BtCursor* c, int keep)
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

int SaveOthers(BtCursor* c)
{
    for (BtCursor* other = c->db->cursors; other != nullptr; other = other->next) {
        if (other == c || other->root != c->root) continue;
        int rc = Save(other);
        if (rc != kDbOk) return rc;
    }
    return kDbOk;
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

// The start of a step in direction sign: a saved position is sought again, and a skip the
// same way (what a delete or a restore left) is the step itself. true when the step is over.
bool StepOver(BtCursor* c, int sign, int* end, int* rc)
{
    *end = 1;
    *rc = Restore(c);
    if (*rc != kDbOk || c->state != CursorState::Valid) return true;
    const bool skipped = c->skip * sign > 0;
    c->skip = 0;
    if (skipped) {
        *end = 0;
        return true;
    }
    c->infoValid = false;
    c->atLast = false;
    return false;
}

}  // namespace

int Next(BtCursor* c, int* end)
{
    int rc = kDbOk;
    if (StepOver(c, 1, end, &rc)) return rc;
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
    int rc = kDbOk;
    if (StepOver(c, -1, end, &rc)) return rc;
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
}  // namespace Stowa
