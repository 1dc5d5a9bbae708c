// The sqlite3 program as an outside judge of the page format: files it makes pass our open
// checks and dbcheck, and files our pager makes pass its integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "db_test_support.h"
#include "dbcheck.h"
#include "strata/btree.h"
#include "strata/buffer_helper.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa;
using vemi::testing::TempRoot;

constexpr const char16_t* kPath = u"C:\\oracle.db";

std::string Run(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // The failure is returned as output, so the caller's comparison fails and shows the command.
    if (pipe == nullptr) return "cannot run " + command;
    char buffer[4096];
    // fread returns 0 at the end of the output, which ends the loop. The exit status is not looked
    // at, so callers judge by the text alone.
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Runs sql on the file and returns what was printed. stderr is joined in, so an error message
// shows up in the compared text. The shell sees the SQL in double quotes: single quotes may appear
// in it, but double quotes, dollar signs and backquotes must not.
std::string Sqlite(const std::string& file, const std::string& sql)
{
    return Run("sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1");
}

// The parameter is the page size in bytes.
class SqliteFiles : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SqliteFiles, PassOurOpenChecksAndDbcheck)
{
    TempRoot root;
    const uint32_t pageSize = GetParam();
    const std::string host = root.Host(kPath);
    std::ostringstream sql;
    // The page size has to be set before the first table is created. The blob sizes give all
    // shapes of cells: three pages long for overflow chains, a third of a page, and short ones.
    // Deleting every third row leaves free pages and gaps behind.
    sql << "PRAGMA page_size=" << pageSize << "; PRAGMA journal_mode=DELETE;"
        << "CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB); CREATE INDEX tb ON t(b);"
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        << " INSERT INTO t SELECT i, randomblob(CASE i % 5 WHEN 0 THEN " << 3 * pageSize << " WHEN 1 THEN "
        << pageSize / 3 << " ELSE 20 + i END) FROM n;"
        << "DELETE FROM t WHERE a % 3 = 0; SELECT 'made';";
    ASSERT_EQ(Sqlite(host, sql.str()), "delete\nmade\n");
    ASSERT_NE(Sqlite(host, "PRAGMA freelist_count;"), "0\n") << "the deletes fill the free list";
    std::vector<uint32_t> roots;
    // Two roots are expected, the table's and the index's; dbcheck gets them as the trees to walk.
    std::istringstream list(Sqlite(host, "SELECT rootpage FROM sqlite_master WHERE rootpage > 0;"));
    for (uint32_t page; list >> page;)
        roots.push_back(page);
    ASSERT_EQ(roots.size(), 2u);

    std::string bytes = root.ReadFile(kPath);
    // The length is given so that the terminator is copied as well: 15 characters and a zero fill
    // the 16 bytes at the start of the file. The rest stays as sqlite3 wrote it.
    bytes.replace(0, 16, std::string("VemiDiskData1.0", 16));
    root.WriteFile(kPath, bytes);
    DbFile file;
    EXPECT_EQ(OpenDbFile(kPath, &file), kDbOk);
    EXPECT_EQ(file.pageSize, pageSize);
    CloseDbFile(&file);

    dbcheck::Options options;
    options.roots = roots;
    dbcheck::Report report = dbcheck::CheckBytes(bytes, options);
    // The streamed text is evaluated only on failure, so front() is not called on an empty list.
    EXPECT_TRUE(report.ok()) << report.problems.front();
}

// 65536 is the size that does not fit a 16-bit header field as it stands.
INSTANTIATE_TEST_SUITE_P(PageSizes, SqliteFiles, ::testing::Values(512u, 1024u, 4096u, 65536u));

// Page 1 as that program keeps its schema: one row ('table', 'rows', 'rows', 2, 'CREATE ...').
void WriteForeignSchema(std::string& bytes, uint32_t usable)
{
    const std::string type = "table", name = "rows", sql = "CREATE TABLE rows(b)";
    unsigned char header[16];
    // Starts at 1 to leave header[0] for the header's own length, known only at the end.
    int length = 1;
    // A text of n bytes has the type 2n + 13: "table" gives 23 and "rows" 21. The name appears
    // twice, as the object's name and as that of its table.
    for (size_t text : {type.size(), name.size(), name.size()})
        BufferHelper::SetVarint(text * 2 + 13, header, length);
    BufferHelper::SetVarint(1, header, length);  // a one-byte integer: the root page
    BufferHelper::SetVarint(sql.size() * 2 + 13, header, length);
    // The length counts itself: five types of one byte each make it 6.
    header[0] = static_cast<unsigned char>(length);
    std::string record =
        std::string(reinterpret_cast<char*>(header), length) + type + name + name + char(strata_test::kTableRoot) + sql;
    // A cell is the record's size, the row id 1 and the record. One byte is enough for the size
    // only below 128; here it is 6 + 34 = 40.
    std::string cell = {static_cast<char>(record.size()), 1};
    cell += record;
    auto* p = reinterpret_cast<BYTE*>(bytes.data());
    // The cell sits at the very end of the page: with 512 bytes and a cell of 42, top is 470.
    uint32_t top = usable - static_cast<uint32_t>(cell.size());
    // Clears the page from byte 100 on; the file header before it must stay.
    std::fill(p + 100, p + usable, 0);
    p[100] = DbFormat::kTableLeaf;
    DbFormat::Put16(p + 103, 1);
    // Byte 105 holds the start of the cell area, and byte 108, right after the leaf's 8-byte
    // header, the pointer to the only cell. Both are top, which fits 16 bits even for a page of
    // 65536, where it is 65494.
    DbFormat::Put16(p + 105, top);
    DbFormat::Put16(p + 108, top);
    std::copy(cell.begin(), cell.end(), p + top);
    bytes.replace(0, 16, std::string("SQLite format 3", 16));
    DbFormat::Put32(p + 40, 1);  // schema cookie
    DbFormat::Put32(p + 44, 4);  // schema format
    DbFormat::Put32(p + 56, 1);  // UTF-8
}

TEST(OurFiles, PassTheOtherProgramsIntegrityCheck)
{
    for (uint32_t pageSize : {512u, 1024u, 65536u}) {
        strata_test::MemoryFiles files;
        int committed = 0;
        ASSERT_EQ(strata_test::RunWorkload(kPath, pageSize, files, &committed), kDbOk);
        std::string bytes = files.Bytes(kPath);
        // Our own checker goes first, on the untouched bytes, so a later complaint from sqlite3 is
        // not about something dbcheck would have found.
        dbcheck::Report ours = dbcheck::CheckBytes(bytes);
        ASSERT_TRUE(ours.ok()) << ours.problems.front();
        // sqlite3 finds the table only through a schema row, so page 1 is rewritten to name
        // kTableRoot as the root of "rows".
        WriteForeignSchema(bytes, pageSize);
        TempRoot root;
        root.WriteFile(kPath, bytes);
        const std::string host = root.Host(kPath);
        EXPECT_EQ(Sqlite(host, "PRAGMA integrity_check;"), "ok\n") << pageSize;
        const auto& states = strata_test::WorkloadStates(pageSize);
        // The last state of the workload is the one the file should hold, so its size is the
        // number of rows.
        EXPECT_EQ(Sqlite(host, "SELECT count(*) FROM rows;"), std::to_string(states.back().size()) + "\n");
    }
}

// Records in the other program's form: texts, blobs and 8-byte integers.
struct Field {
    int kind;  // 0 integer, 1 text, 2 blob
    std::string bytes;
    // Used for kind 0 only; for texts and blobs bytes holds the content.
    int64_t value = 0;
};

// Writes the types into one buffer and the values into another, as a record has all types before
// the first value, both in field order. The buffer of 64 bytes sets the bound for the number of
// fields.
std::string Record(const std::vector<Field>& fields)
{
    unsigned char types[64];
    int length = 0;
    std::string body;
    for (const Field& field : fields) {
        if (field.kind == 0) {
            // Type 6 is an 8-byte big-endian integer, used here for small values too: 300 becomes
            // six zero bytes, 01 and 2C.
            BufferHelper::SetVarint(6, types, length);
            for (int i = 7; i >= 0; --i)
                body.push_back(static_cast<char>(static_cast<uint64_t>(field.value) >> (8 * i)));
        } else {
            // Even types are blobs and odd ones texts: a blob of 57 bytes gives 126, a text of 20
            // bytes 53.
            BufferHelper::SetVarint(field.bytes.size() * 2 + (field.kind == 1 ? 13 : 12), types, length);
            body += field.bytes;
        }
    }
    // The header's own length takes one byte for the few fields here.
    return std::string(1, static_cast<char>(length + 1)) + std::string(reinterpret_cast<char*>(types), length) + body;
}

// Orders index records (blob, row id) as the other program does: the blob's bytes, then its
// length, then the row id.
int CompareIndexRecords(int length1, const unsigned char* key1, int length2, const unsigned char* key2)
{
    auto parse = [](int length, const unsigned char* key, std::string* blob, int64_t* rowid) {
        // Skips the header's length byte; the two types follow it.
        int at = 1;
        ULONGLONG blobType = 0, intType = 0;
        BufferHelper::GetVarint(blobType, key, at, length);
        BufferHelper::GetVarint(intType, key, at, length);
        size_t size = static_cast<size_t>((blobType - 12) / 2);
        // The values start right after the header, whose length is the first byte.
        at = key[0];
        blob->assign(reinterpret_cast<const char*>(key) + at, std::min<size_t>(size, length - at));
        *rowid = 0;
        // Stops at the end of the key, so integers shorter than eight bytes work too: 0D AC reads
        // as 3500. There is no sign extension, so row ids must not be negative when stored short.
        for (int i = 0; i < 8 && at + static_cast<int>(size) + i < length; ++i)
            *rowid = static_cast<int64_t>(static_cast<uint64_t>(*rowid) << 8 | key[at + size + i]);
    };
    std::string blob1, blob2;
    int64_t rowid1 = 0, rowid2 = 0;
    parse(length1, key1, &blob1, &rowid1);
    parse(length2, key2, &blob2, &rowid2);
    // compare treats the bytes as unsigned and puts a prefix before the longer string.
    if (int order = blob1.compare(blob2)) return order;
    // Compared rather than subtracted, since the difference of two 64-bit row ids need not fit an
    // int.
    return rowid1 < rowid2 ? -1 : rowid1 > rowid2 ? 1 : 0;
}

// Upper case, to match what sqlite3's hex() prints.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that bytes from 0x80 up give a valid index: 0xAF becomes "AF".
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

class EngineTrees : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EngineTrees, PassTheOtherProgramsIntegrityCheckAndSelect)
{
    const uint32_t pageSize = GetParam();
    strata_test::MemoryFiles files;
    DbBtree* db = nullptr;
    ASSERT_EQ(OpenBtree(kPath, &db, pageSize, files), kDbOk);
    DWORD tableRoot = 0, indexRoot = 0;
    ASSERT_EQ(CreateTree(db, kTreeTable, &tableRoot), kDbOk);
    ASSERT_EQ(CreateTree(db, kTreeIndex, &indexRoot), kDbOk);
    BtCursor *schema = nullptr, *table = nullptr, *index = nullptr;
    // Page 1 is the root of the schema table. Tables are keyed by row id and need no comparison
    // function, while the index must be given one that agrees with the order sqlite3 expects.
    ASSERT_EQ(OpenCursor(db, 1, nullptr, &schema), kDbOk);
    ASSERT_EQ(OpenCursor(db, tableRoot, nullptr, &table), kDbOk);
    ASSERT_EQ(OpenCursor(db, indexRoot, CompareIndexRecords, &index), kDbOk);
    const std::string tableSchema =
        Record({{1, "table"}, {1, "rows"}, {1, "rows"}, {0, "", tableRoot}, {1, "CREATE TABLE rows(b)"}});
    const std::string indexSchema =
        Record({{1, "index"}, {1, "rows_b"}, {1, "rows"}, {0, "", indexRoot}, {1, "CREATE INDEX rows_b ON rows(b)"}});
    ASSERT_EQ(InsertEntry(schema, nullptr, 1, tableSchema.data(), static_cast<int>(tableSchema.size()), 0, 0, 0),
              kDbOk);
    ASSERT_EQ(InsertEntry(schema, nullptr, 2, indexSchema.data(), static_cast<int>(indexSchema.size()), 0, 0, 0),
              kDbOk);

    // Blobs around the local limits of both tree kinds, inserted in random order; a third go.
    const DWORD usable = BtreeUsableSize(db);
    // With 512 usable bytes these are 1, 20, 90, 105, 462, 482, 1031 and 57. An index entry adds
    // 12 bytes of header and row id to a blob of 90, making 102, the most an index page keeps
    // whole (500 * 64 / 255 - 23); 105 goes over. 462 and 482 lie on either side of the table's
    // limit of 477, and 1031 needs an overflow chain.
    const std::vector<size_t> sizes = {
        1, 20, (usable - 12) * 64 / 255 - 35, (usable - 12) * 64 / 255 - 20, usable - 50, usable - 30, 2 * usable + 7,
        57};
    std::mt19937 random(pageSize);
    std::map<int64_t, std::string> rows;
    for (int i = 0; i < 400; ++i) {
        int64_t rowid = static_cast<int64_t>(random() % 100000) + 1;
        // A row id drawn twice is skipped, so there may be fewer than 400 rows.
        if (rows.count(rowid) != 0) continue;
        std::string blob(sizes[random() % sizes.size()], '\0');
        for (char& b : blob)
            b = static_cast<char>(random());
        rows[rowid] = blob;
    }
    // The map goes by row id, so the table grows at its end, while the index gets its random blobs
    // in no particular order.
    for (const auto& [rowid, blob] : rows) {
        std::string row = strata_test::BlobRecord(blob);
        std::string entry = Record({{2, blob}, {0, "", rowid}});
        ASSERT_EQ(InsertEntry(table, nullptr, rowid, row.data(), static_cast<int>(row.size()), 0, 0, 0), kDbOk);
        // An index entry is all key and no data; the table call above passes no key bytes, only
        // the row id.
        ASSERT_EQ(InsertEntry(index, entry.data(), static_cast<LONGLONG>(entry.size()), nullptr, 0, 0, 0, 0), kDbOk);
    }
    for (auto it = rows.begin(); it != rows.end();) {
        if (it->first % 3 != 0) {
            ++it;
            continue;
        }
        int result = 0;
        // Rebuilt exactly as it was inserted, because the index finds an entry by its full bytes,
        // row id included.
        std::string entry = Record({{2, it->second}, {0, "", it->first}});
        ASSERT_EQ(MoveTo(table, nullptr, it->first, 0, &result), kDbOk);
        ASSERT_EQ(DeleteEntry(table), kDbOk);
        ASSERT_EQ(MoveTo(index, entry.data(), static_cast<LONGLONG>(entry.size()), 0, &result), kDbOk);
        // 0 means an exact match. DeleteEntry removes whatever the cursor stands on, so anything
        // else would delete a neighbour.
        ASSERT_EQ(result, 0);
        ASSERT_EQ(DeleteEntry(index), kDbOk);
        // rows is kept in step with the trees, as it is the expected result below.
        it = rows.erase(it);
    }
    ASSERT_EQ(CommitBtree(db), kDbOk);
    CloseBtree(db);

    std::string bytes = files.Bytes(kPath);
    dbcheck::Options options;
    options.roots = {tableRoot, indexRoot};
    dbcheck::Report ours = dbcheck::CheckBytes(bytes, options);
    ASSERT_TRUE(ours.ok()) << ours.problems.front();
    // Changed only after our own check, which sees the file as the engine wrote it.
    bytes.replace(0, 16, std::string("SQLite format 3", 16));
    auto* header = reinterpret_cast<BYTE*>(bytes.data());
    DbFormat::Put32(header + 40, 1);  // schema cookie
    DbFormat::Put32(header + 44, 4);  // schema format
    DbFormat::Put32(header + 56, 1);  // UTF-8
    TempRoot root;
    root.WriteFile(kPath, bytes);
    const std::string host = root.Host(kPath);
    EXPECT_EQ(Sqlite(host, "PRAGMA integrity_check;"), "ok\n");
    std::string expected;
    // sqlite3 separates columns with '|', and the lines are expected in the map's order, by row
    // id.
    for (const auto& [rowid, blob] : rows)
        expected += std::to_string(rowid) + "|" + Hex(blob) + "\n";
    EXPECT_EQ(Sqlite(host, "SELECT rowid, hex(b) FROM rows;"), expected);
    // A short blob, so that the command line stays short.
    auto some = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return row.second.size() == 57; });
    ASSERT_NE(some, rows.end());
    // INDEXED BY makes the query fail if it cannot use rows_b, so the lookup really goes through
    // the index our engine built. One row is expected, as 57 random bytes do not repeat in
    // practice.
    EXPECT_EQ(Sqlite(host, "SELECT rowid FROM rows INDEXED BY rows_b WHERE b = x'" + Hex(some->second) + "';"),
              std::to_string(some->first) + "\n");
}

INSTANTIATE_TEST_SUITE_P(PageSizes, EngineTrees, ::testing::Values(512u, 1024u, 65536u));

TEST_P(SqliteFiles, AreReadBackByOurCursors)
{
    TempRoot root;
    const uint32_t pageSize = GetParam();
    const std::string host = root.Host(kPath);
    std::ostringstream sql;
    // Row ids run from 7 to 3500 in steps of 7. Deleting those divisible by 5 removes every fifth
    // row and leaves 400.
    sql << "PRAGMA page_size=" << pageSize << "; PRAGMA journal_mode=DELETE;"
        << "CREATE TABLE t(b BLOB); CREATE INDEX tb ON t(b);"
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
        << " INSERT INTO t(rowid, b) SELECT i * 7, randomblob(CASE i % 4 WHEN 0 THEN " << 2 * pageSize
        << " WHEN 1 THEN " << pageSize / 4 << " ELSE 10 + i % 50 END) FROM n;"
        << "DELETE FROM t WHERE rowid % 5 = 0; SELECT 'made';";
    ASSERT_EQ(Sqlite(host, sql.str()), "delete\nmade\n");
    // In descending order "table" comes before "index", so the first number read is the table's
    // root.
    std::istringstream rootsText(Sqlite(host, "SELECT rootpage FROM sqlite_master ORDER BY type DESC;"));
    DWORD tableRoot = 0, indexRoot = 0;
    rootsText >> tableRoot >> indexRoot;
    // Both listings are taken before the first 16 bytes change, because sqlite3 does not open the
    // file afterwards.
    const std::string tableText = Sqlite(host, "SELECT rowid, hex(b) FROM t ORDER BY rowid;");
    const std::string indexText = Sqlite(host, "SELECT hex(b) FROM t ORDER BY b, rowid;");
    std::string bytes = root.ReadFile(kPath);
    bytes.replace(0, 16, std::string("VemiDiskData1.0", 16));
    root.WriteFile(kPath, bytes);

    DbBtree* db = nullptr;
    ASSERT_EQ(OpenBtree(kPath, &db), kDbOk);
    BtCursor *table = nullptr, *index = nullptr;
    ASSERT_EQ(OpenCursor(db, tableRoot, nullptr, &table), kDbOk);
    ASSERT_EQ(OpenCursor(db, indexRoot, CompareIndexRecords, &index), kDbOk);
    std::string tableSeen, indexSeen;
    std::vector<std::pair<LONGLONG, std::string>> seen;
    int end = 0;
    // For an empty tree end is set at once and the loop does not run.
    ASSERT_EQ(First(table, &end), kDbOk);
    while (end == 0) {
        std::string row(DataSize(table), '\0');
        ASSERT_EQ(ReadData(table, 0, static_cast<DWORD>(row.size()), row.data()), kDbOk);
        // One blob column: a header of its length and type, then the blob.
        int at = 1;
        ULONGLONG type = 0;
        BufferHelper::GetVarint(type, reinterpret_cast<const unsigned char*>(row.data()), at,
                                static_cast<int>(row.size()));
        // For a table cursor KeySize is the row id itself; for the index cursor below it is the
        // key's length in bytes. The first byte of the row is its header's length, and the blob is
        // all that follows the header.
        tableSeen += std::to_string(KeySize(table)) + "|" + Hex(row.substr(static_cast<unsigned char>(row[0]))) + "\n";
        seen.emplace_back(KeySize(table), row);
        ASSERT_EQ(Next(table, &end), kDbOk);
    }
    EXPECT_EQ(tableSeen, tableText);
    ASSERT_EQ(First(index, &end), kDbOk);
    while (end == 0) {
        std::string key(static_cast<size_t>(KeySize(index)), '\0');
        ASSERT_EQ(ReadKey(index, 0, static_cast<DWORD>(key.size()), key.data()), kDbOk);
        int at = 1;
        ULONGLONG type = 0;
        BufferHelper::GetVarint(type, reinterpret_cast<const unsigned char*>(key.data()), at,
                                static_cast<int>(key.size()));
        // Here the row id follows the blob, so the blob's length has to come from its type: 126
        // gives (126 - 12) / 2 = 57.
        indexSeen += Hex(key.substr(static_cast<unsigned char>(key[0]), static_cast<size_t>((type - 12) / 2))) + "\n";
        ASSERT_EQ(Next(index, &end), kDbOk);
    }
    EXPECT_EQ(indexSeen, indexText);
    // Every 37th row is looked up by its id, eleven probes spread over the 400 rows; this tests
    // the descent from the root, which a walk with Next does not.
    for (size_t i = 0; i < seen.size(); i += 37) {
        int result = 0;
        ASSERT_EQ(MoveTo(table, nullptr, seen[i].first, 0, &result), kDbOk);
        EXPECT_EQ(result, 0);
    }
    CloseBtree(db);
}

}  // namespace
