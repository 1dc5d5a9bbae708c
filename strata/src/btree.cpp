// The B-tree engine over the file format and the pager.
//
// Pages are changed in place for inserts and deletes that fit. A page whose new content does
// not fit its page, or that falls below a third full, is rebalanced with up to two siblings:
// their cells (and the parent's dividers between them) are copied out, spread over as many
// pages as they need and written back whole; the parent's new content may in turn not fit and
// be held aside until its own balance, one level up. The root never moves: when it overflows
// its content goes down into a new child, and when it is left with one child its child's
// content comes up.
#include <new>
#include <unordered_set>
#include <vector>

#include "btree_internal.h"
#include "strata/lock.h"
#include "tessel/zvstring.h"

namespace Stowa {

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