/*
 * Supplies the crash tests with a file system in memory, a scripted workload and a check of its
 * outcome. WorkloadStates lists the rows expected after each commit; RunWorkload takes a database
 * through them, either by writing whole pages with TableWriter or row by row through the B-tree
 * engine. Writes, truncations and flushes on the memory files pass through MemoryFiles::Count,
 * which numbers them and makes the chosen one fail or crash. Afterwards MatchesState reads the
 * bytes with dbcheck and looks for the state they hold, so the workload and the check must agree
 * on kTableRoot and on the order of the states.
 */
#include "db_test_support.h"

#include <algorithm>
#include <cstring>

#include "dbcheck.h"
#include "strata/btree.h"
#include "strata/buffer_helper.h"

using namespace Stowa;
using namespace Stowa::DbFormat;

namespace strata_test {
namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A handle holding only a path. The bytes live in MemoryFiles, so two handles on one path see the
// same content, and it outlives them both.
class MemoryFile final : public IDbFile {
public:
    MemoryFile(MemoryFiles& files, std::u16string path) : files_(files), path_(std::move(path)) {}

    int Read(ULONGLONG offset, void* buffer, DWORD size, DWORD* read) override
    {
        *read = 0;
        // Reads fail after a crash but are not counted, so crash points fall only on calls that
        // change or flush a file.
        if (files_.crashed) return kDbIoError;
        const std::string& bytes = files_.Bytes(path_);
        // A read at or past the end succeeds with zero bytes, and one across the end is short:
        // 1024 bytes asked at offset 600 of a 1000-byte file give 400.
        if (offset < bytes.size()) {
            *read = static_cast<DWORD>(std::min<ULONGLONG>(size, bytes.size() - offset));
            std::memcpy(buffer, bytes.data() + offset, *read);
        }
        return kDbOk;
    }

    int Write(ULONGLONG offset, const void* buffer, DWORD size) override
    {
        bool tear = false;
        int rc = files_.Count("write", path_, &tear);
        // An injected failure writes nothing. The crashing write sets tear, goes on to put down
        // the first half of its bytes and still returns the error.
        if (rc != kDbOk && !tear) return rc;
        std::string& bytes = files_.Bytes(path_);
        DWORD put = tear ? size / 2 : size;
        // Writing beyond the end fills the gap with zeros.
        if (bytes.size() < offset + put) bytes.resize(offset + put, '\0');
        std::memcpy(bytes.data() + offset, buffer, put);
        return rc;
    }

    int Size(ULONGLONG* size) override
    {
        if (files_.crashed) return kDbIoError;
        *size = files_.Bytes(path_).size();
        return kDbOk;
    }

    int Truncate(ULONGLONG size) override
    {
        int rc = files_.Count("truncate", path_, nullptr);
        if (rc == kDbOk) files_.Bytes(path_).resize(size, '\0');
        return rc;
    }

    int Flush() override;

private:
    MemoryFiles& files_;
    std::u16string path_;
};

}  // namespace

// The single place where faults are injected. Operations are numbered from 1, so a failAt or
// crashAt of 0 never matches. A failure hits one call and the following ones work again, while a
// crash is lasting: each later call fails without being counted or logged.
int MemoryFiles::Count(const char* what, const std::u16string& path, bool* tear)
{
    if (tear != nullptr) *tear = false;
    if (crashed) return kDbIoError;
    ++operations;
    log.push_back(std::string(what) + " " + Narrow(path));
    if (operations == failAt) return kDbIoError;
    if (operations == crashAt) {
        crashed = true;
        if (tear != nullptr) *tear = true;
        return kDbIoError;
    }
    return kDbOk;
}

int MemoryFile::Flush()
{
    int rc = files_.Count("flush", path_, nullptr);
    // Content becomes durable only through a flush that succeeded; a crash at the flush itself
    // leaves the earlier durable content as what survives a power loss.
    if (rc == kDbOk) files_.MakeDurable(path_);
    return rc;
}

int MemoryFiles::Open(const WCHAR* path, bool create, bool, std::unique_ptr<IDbFile>* file)
{
    if (crashed) return kDbCantOpen;
    std::u16string name(path);
    if (files_.count(name) == 0) {
        if (!create) return kDbCantOpen;
        // Indexing the map is enough to create the empty file. Creation is not counted as an
        // operation.
        files_[name];
    }
    *file = std::make_unique<MemoryFile>(*this, name);
    return kDbOk;
}

bool MemoryFiles::Delete(const WCHAR* path)
{
    if (crashed) return false;
    // The entry goes with its durable copy, so a deleted file does not come back after a power
    // loss.
    return files_.erase(path) != 0;
}

void MemoryFiles::Reboot(bool powerLoss)
{
    // A killed process loses nothing it had written, so current stays as it is; a power loss takes
    // each file back to its last durable content.
    if (powerLoss)
        for (auto& [name, file] : files_)
            file.current = file.durable;
    // Clearing the fault points as well lets the next open run undisturbed unless the test sets a
    // new one.
    crashAt = failAt = operations = 0;
    crashed = false;
    log.clear();
}

std::string BlobRecord(const std::string& blob)
{
    unsigned char header[20];
    int length = 1;
    // SetVarint appends behind the byte kept free for the header length. The type of a blob is
    // twice its size plus 12: 57 bytes give 126, which fits in one varint byte, and 58 give 128,
    // which needs two.
    BufferHelper::SetVarint(blob.size() * 2 + 12, header, length);
    // The header length is stored in a single byte, which as a varint holds at most 127.
    if (length > 127) return {};
    header[0] = static_cast<unsigned char>(length);
    return std::string(reinterpret_cast<char*>(header), length) + blob;
}

namespace {

// Payload sizes around the limits of the cell format, for a usable size.
std::vector<size_t> Sizes(uint32_t usable)
{
    // The largest payload a table leaf keeps whole: 989 for 1024 bytes. The list has a size just
    // below it (986), one just above (990), and two that need longer overflow chains, mixed with
    // small ones so that neighbouring rows differ in size.
    size_t maxLocal = usable - 35;
    return {1,  17,          usable / 9,   40, usable / 4,  3,  maxLocal - 3,
            60, usable / 16, maxLocal + 1, 9,  usable + 50, 25, 2 * usable + 7};
}

std::string Payload(int64_t rowid, size_t size, int version)
{
    // The three bytes taken off are the record header of a blob of 58 to 8185 bytes; other blobs
    // come out a byte or so off the requested size. For sizes 1 and 2 the unsigned subtraction
    // wraps to a huge number, which the comparison catches, giving an empty blob.
    std::string blob(size - 3 > size ? 0 : size - 3, '\0');
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>('a' + (rowid * 7 + i * 13 + version) % 26);
    return BlobRecord(blob);
}

}  // namespace

const std::vector<Rows>& WorkloadStates(uint32_t pageSize)
{
    // Made once per page size: the crash matrix runs the workload hundreds of times.
    static std::map<uint32_t, std::vector<Rows>> made;
    // References into a std::map stay valid when other sizes are added, so callers may keep what
    // they get.
    if (auto found = made.find(pageSize); found != made.end()) return found->second;
    std::vector<size_t> sizes = Sizes(pageSize);
    // State 0 is the empty one before the first commit, so states[t] is what the t-th commit
    // leaves.
    std::vector<Rows> states(1);
    Rows rows;
    // 1: the first commit of the new file; 2: the tree grows; 3: most rows go, filling the
    // free list; 4: new and longer rows take free pages again; 5: a few rows change.
    for (int64_t id = 1; id <= 12; ++id)
        rows[id] = Payload(id, sizes[id % sizes.size()], 1);
    states.push_back(rows);
    for (int64_t id = 13; id <= 40; ++id)
        rows[id] = Payload(id, sizes[id % sizes.size()], 2);
    states.push_back(rows);
    // Of 40 rows, the ten with a rowid divisible by 4 remain.
    for (int64_t id = 1; id <= 40; ++id)
        if (id % 4 != 0) rows.erase(id);
    states.push_back(rows);
    for (int64_t id = 41; id <= 52; ++id)
        rows[id] = Payload(id, sizes[(id + 3) % sizes.size()], 4);
    // Row 8 grows from a sixteenth of a page to more than two pages, so a cell that fitted in its
    // leaf now needs an overflow chain.
    rows[8] = Payload(8, 2 * pageSize + 9, 4);
    states.push_back(rows);
    rows[4] = Payload(4, 5, 5);
    rows[44] = Payload(44, pageSize / 2, 5);
    // Row 48 had the size just above the local maximum, so deleting it gives up an overflow page
    // as well.
    rows.erase(48);
    states.push_back(rows);
    return made[pageSize] = std::move(states);
}

namespace {

// Writes rows as the table tree rooted at kTableRoot, freeing the pages it had before.
class TableWriter {
public:
    explicit TableWriter(DbFile* file) : file_(file) {}

    // Rebuilds the whole tree from the leaves up. Pages of the previous tree are freed first, so
    // the new one can take them from the free list within the same transaction. The root is not in
    // pages_: it keeps its number and is overwritten at the end.
    int Write(const Rows& rows)
    {
        for (uint32_t number : pages_) {
            DbPage* page = nullptr;
            int rc = AcquirePage(file_->pager, number, &page);
            if (rc == kDbOk) rc = FreePage(file_, page);
            ReleasePage(file_->pager, page);
            if (rc != kDbOk) return rc;
        }
        pages_.clear();
        std::vector<Item> level;
        for (const auto& [rowid, payload] : rows) {
            Item item{rowid, {}};
            int rc = LeafCell(rowid, payload, &item.cell);
            if (rc != kDbOk) return rc;
            level.push_back(std::move(item));
        }
        bool leaf = true;
        for (;;) {
            std::vector<std::vector<Item>> groups = Pack(level, leaf ? 8 : 12);
            // A level that fits in one page becomes the root itself. An empty table gives no group
            // at all and is written as a leaf without cells.
            if (groups.size() <= 1)
                return WritePage(kTableRoot, leaf, groups.empty() ? std::vector<Item>{} : groups[0]);
            std::vector<Item> parents;
            for (auto& group : groups) {
                DbPage* page = nullptr;
                int rc = AllocatePage(file_, kTableRoot, &page);
                if (rc != kDbOk) return rc;
                uint32_t number = page->number;
                ReleasePage(file_->pager, page);
                pages_.push_back(number);
                rc = WritePage(number, leaf, group);
                if (rc != kDbOk) return rc;
                // The parent's key is the largest rowid below it, that of the group's last item.
                // Its cell is the child's page number followed by the rowid as a varint.
                Item parent{group.back().rowid, std::string(4, '\0')};
                Put32(reinterpret_cast<BYTE*>(parent.cell.data()), number);
                parent.child = number;
                parents.push_back(std::move(parent));
            }
            for (Item& parent : parents) {
                unsigned char id[9];
                int length = 0;
                BufferHelper::SetVarint(static_cast<ULONGLONG>(parent.rowid), id, length);
                parent.cell.append(reinterpret_cast<char*>(id), length);
            }
            level = std::move(parents);
            leaf = false;
        }
    }

private:
    // One cell with the rowid it is sorted by. child is set for interior items only, because the
    // last one of a page is stored as the right pointer and not as a cell.
    struct Item {
        int64_t rowid;
        std::string cell;
        uint32_t child = 0;
    };

    int LeafCell(int64_t rowid, const std::string& payload, std::string* cell)
    {
        // Room for two varints of at most nine bytes: the payload size and the rowid.
        unsigned char head[18];
        int length = 0;
        BufferHelper::SetVarint(payload.size(), head, length);
        BufferHelper::SetVarint(static_cast<ULONGLONG>(rowid), head, length);
        DWORD local = LocalPayload(payload.size(), false, file_->usableSize);
        *cell = std::string(reinterpret_cast<char*>(head), length) + payload.substr(0, local);
        if (local == payload.size()) return kDbOk;
        // The overflow chain, each page taken next to the one before.
        std::vector<uint32_t> chain;
        // The first four bytes of an overflow page link to the next one. With 1024 usable bytes a
        // payload of 2055 keeps 103 local, and the other 1952 take two pages, with 1020 and 932
        // bytes.
        size_t chunk = file_->usableSize - 4;
        uint32_t previous = kTableRoot;
        for (size_t at = local; at < payload.size(); at += chunk) {
            DbPage* page = nullptr;
            int rc = AllocatePage(file_, previous, &page);
            if (rc != kDbOk) return rc;
            previous = page->number;
            pages_.push_back(previous);
            std::memcpy(PageData(page) + 4, payload.data() + at, std::min(chunk, payload.size() - at));
            // A page's successor is known only once it is allocated, so the link is written into
            // the page before it, which has to be acquired again and marked dirty.
            if (!chain.empty()) {
                DbPage* before = nullptr;
                rc = AcquirePage(file_->pager, chain.back(), &before);
                if (rc == kDbOk) {
                    MarkPageDirty(file_->pager, before);
                    Put32(PageData(before), previous);
                }
                ReleasePage(file_->pager, before);
            }
            ReleasePage(file_->pager, page);
            if (rc != kDbOk) return rc;
            chain.push_back(previous);
        }
        cell->append(4, '\0');
        // The cell ends with the first page of the chain, which cannot be empty here because the
        // payload exceeded its local part.
        Put32(reinterpret_cast<BYTE*>(cell->data() + cell->size() - 4), chain.front());
        return kDbOk;
    }

    // Fills pages in order, opening a new one when the next cell does not fit. The items are moved
    // out, so the caller's level is spent afterwards.
    std::vector<std::vector<Item>> Pack(std::vector<Item>& items, uint32_t header)
    {
        std::vector<std::vector<Item>> groups;
        uint32_t room = file_->usableSize - header;
        // Starting as full makes the first item open the first group, while no items give no
        // groups.
        uint32_t used = room;
        for (Item& item : items) {
            // Each cell also needs two bytes in the pointer array.
            uint32_t need = static_cast<uint32_t>(item.cell.size()) + 2;
            if (used + need > room) {
                groups.emplace_back();
                used = 0;
            }
            used += need;
            groups.back().push_back(std::move(item));
        }
        return groups;
    }

    int WritePage(uint32_t number, bool leaf, const std::vector<Item>& items)
    {
        DbPage* page = nullptr;
        int rc = AcquirePage(file_->pager, number, &page);
        if (rc != kDbOk) return rc;
        MarkPageDirty(file_->pager, page);
        BYTE* p = PageData(page);
        // Clearing the page removes old cells and also zeroes the header fields not set below,
        // such as the first freeblock.
        std::memset(p, 0, file_->pageSize);
        // An interior page has one child more than it has cells, as the last child goes into the
        // right pointer at offset 8. This needs at least one item, or the subtraction would wrap.
        size_t cells = leaf ? items.size() : items.size() - 1;
        p[0] = leaf ? kTableLeaf : kTableInterior;
        Put16(p + 3, static_cast<DWORD>(cells));
        uint32_t top = file_->usableSize;
        for (size_t i = 0; i < cells; ++i) {
            // Cells are placed from the end of the page downwards while their pointers grow
            // upwards behind the header, in item order.
            top -= static_cast<uint32_t>(items[i].cell.size());
            std::memcpy(p + top, items[i].cell.data(), items[i].cell.size());
            Put16(p + (leaf ? 8 : 12) + 2 * i, top);
        }
        // 65536 does not fit in 16 bits and is stored as 0; it occurs for an empty leaf on the
        // largest page.
        Put16(p + 5, top == 65536 ? 0 : top);
        if (!leaf) Put32(p + 8, items.back().child);
        ReleasePage(file_->pager, page);
        return kDbOk;
    }

    DbFile* file_;
    std::vector<uint32_t> pages_;
};

// The schema row of the table "rows" at kTableRoot.
const char kSchemaRecord[] = {0, 8, 0, 'r', 0, 'o', 0, 'w', 0, 's', 0, 0, 0, char(kTableRoot), 0, 0, 0};

// Page 1's one schema row.
void WriteSchema(DbFile* file)
{
    MarkPageDirty(file->pager, file->page1);
    // Page 1 starts with the file header, so its tree header follows it, but cell offsets still
    // count from the start of the page.
    BYTE* leaf = PageData(file->page1) + kHeaderSize;
    const auto& record = kSchemaRecord;
    // Payload size and rowid 1, each small enough to be a varint of one byte. The record has 17
    // bytes, so with 1024 usable bytes the cell starts at 1024 - 17 - 2 = 1005.
    const unsigned char head[] = {sizeof record, 1};
    uint32_t top = file->usableSize - sizeof record - sizeof head;
    std::memcpy(PageData(file->page1) + top, head, sizeof head);
    std::memcpy(PageData(file->page1) + top + sizeof head, record, sizeof record);
    Put16(leaf + 3, 1);
    Put16(leaf + 5, top);
    Put16(leaf + 8, top);
}

// The workload's transactions as inserts, replacements and deletes of the engine.
int RunEngineWorkload(const WCHAR* path, uint32_t pageSize, IDbFileSystem& files, int* committed)
{
    const std::vector<Rows>& states = WorkloadStates(pageSize);
    DbBtree* db = nullptr;
    int rc = OpenBtree(path, &db, pageSize, files);
    if (rc != kDbOk) return rc;
    SetBtreeCacheLimit(db, 12);
    DWORD root = 0;
    BtCursor* schema = nullptr;
    BtCursor* table = nullptr;
    rc = CreateTree(db, kTreeTable, &root);
    // The schema row names kTableRoot and MatchesState reads the rows from there, so a tree
    // created on another page cannot be used.
    if (rc == kDbOk && root != kTableRoot) rc = kDbCorrupt;
    if (rc == kDbOk) rc = OpenCursor(db, 1, nullptr, &schema);
    if (rc == kDbOk) rc = InsertEntry(schema, nullptr, 1, kSchemaRecord, sizeof kSchemaRecord, 0, 0, 0);
    if (rc == kDbOk) rc = OpenCursor(db, root, nullptr, &table);
    Rows current;
    for (size_t t = 1; t < states.size() && rc == kDbOk; ++t) {
        // Rows missing from the next state are deleted first. After an error, the check of rc
        // turns the rest of both loops into empty passes.
        for (const auto& [rowid, payload] : current) {
            if (states[t].count(rowid) != 0 || rc != kDbOk) continue;
            int result = 0;
            rc = MoveTo(table, nullptr, rowid, 0, &result);
            // The row was inserted by an earlier transaction, so anything but an exact hit means
            // the tree has lost it.
            if (rc == kDbOk) rc = result == 0 ? DeleteEntry(table) : kDbCorrupt;
        }
        for (const auto& [rowid, payload] : states[t]) {
            auto found = current.find(rowid);
            // Unchanged rows are left alone, so a transaction touches only the pages its
            // differences need.
            if ((found != current.end() && found->second == payload) || rc != kDbOk) continue;
            rc = InsertEntry(table, nullptr, rowid, payload.data(), static_cast<int>(payload.size()), 0, 0, 0);
        }
        if (rc == kDbOk) rc = CommitBtree(db);
        if (rc == kDbOk) {
            // Counted only once the commit has succeeded, so after a crash committed + 1 is the
            // transaction that was under way.
            ++*committed;
            current = states[t];
        }
    }
    CloseBtree(db);
    return rc;
}

}  // namespace

int RunWorkload(const WCHAR* path, uint32_t pageSize, IDbFileSystem& files, int* committed, bool engine)
{
    *committed = 0;
    if (engine) return RunEngineWorkload(path, pageSize, files, committed);
    const std::vector<Rows>& states = WorkloadStates(pageSize);
    DbFile file;
    int rc = OpenDbFile(path, &file, pageSize, files);
    if (rc != kDbOk) return rc;
    // A small cache, so that the larger transactions spill before they commit.
    SetPagerCacheLimit(file.pager, 12);
    TableWriter table(&file);
    for (size_t t = 1; t < states.size() && rc == kDbOk; ++t) {
        // The table's root and the schema row belong to the first transaction, so a crash in it
        // leaves no database without its table. The page allocated here must be kTableRoot, where
        // TableWriter puts the root.
        if (t == 1) {
            DbPage* root = nullptr;
            rc = AllocatePage(&file, 1, &root);
            ReleasePage(file.pager, root);
            if (rc == kDbOk) WriteSchema(&file);
        }
        if (rc == kDbOk) rc = table.Write(states[t]);
        if (rc == kDbOk) rc = CommitDbFile(&file);
        if (rc == kDbOk) ++*committed;
    }
    // The file is closed after a failure too, and the caller gets the error of the workload
    // itself.
    CloseDbFile(&file);
    return rc;
}

// Returns an empty string when the bytes are a sound database holding one of the states first to
// last, otherwise a description for the failure message. last must be an index into states.
std::string MatchesState(const std::string& bytes, const std::vector<Rows>& states, int first, int last)
{
    // No bytes at all stand for state 0, before the first commit, and are right only if that state
    // is allowed.
    if (bytes.empty()) return first == 0 ? "" : "the database file is empty";
    dbcheck::Options options;
    options.collectRows = true;
    dbcheck::Report report = dbcheck::CheckBytes(bytes, options);
    if (!report.ok()) return "dbcheck: " + report.problems.front();
    const Rows& rows = report.rows[kTableRoot];
    // State 0 is left out because only an empty file stands for it: with the range 0 to 1, a file
    // that has content must hold state 1.
    for (int t = std::max(first, 1); t <= last; ++t)
        if (rows == states[t]) return "";
    return "the table holds " + std::to_string(rows.size()) + " rows, which is none of states " +
           std::to_string(first) + " to " + std::to_string(last);
}

}  // namespace strata_test
