// The sqlite3 program as an outside judge of the page format: files it makes pass our open
// checks and dbcheck, and files our pager makes pass its integrity check.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "db_test_support.h"
#include "dbcheck.h"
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
    if (pipe == nullptr) return "cannot run " + command;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::string Sqlite(const std::string& file, const std::string& sql)
{
    return Run("sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1");
}

class SqliteFiles : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SqliteFiles, PassOurOpenChecksAndDbcheck)
{
    TempRoot root;
    const uint32_t pageSize = GetParam();
    const std::string host = root.Host(kPath);
    std::ostringstream sql;
    sql << "PRAGMA page_size=" << pageSize << "; PRAGMA journal_mode=DELETE;"
        << "CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB); CREATE INDEX tb ON t(b);"
        << "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
        << " INSERT INTO t SELECT i, randomblob(CASE i % 5 WHEN 0 THEN " << 3 * pageSize << " WHEN 1 THEN "
        << pageSize / 3 << " ELSE 20 + i END) FROM n;"
        << "DELETE FROM t WHERE a % 3 = 0; SELECT 'made';";
    ASSERT_EQ(Sqlite(host, sql.str()), "delete\nmade\n");
    ASSERT_NE(Sqlite(host, "PRAGMA freelist_count;"), "0\n") << "the deletes fill the free list";
    std::vector<uint32_t> roots;
    std::istringstream list(Sqlite(host, "SELECT rootpage FROM sqlite_master WHERE rootpage > 0;"));
    for (uint32_t page; list >> page;)
        roots.push_back(page);
    ASSERT_EQ(roots.size(), 2u);

    std::string bytes = root.ReadFile(kPath);
    bytes.replace(0, 16, std::string("VemiDiskData1.0", 16));
    root.WriteFile(kPath, bytes);
    DbFile file;
    EXPECT_EQ(OpenDbFile(kPath, &file), kDbOk);
    EXPECT_EQ(file.pageSize, pageSize);
    CloseDbFile(&file);

    dbcheck::Options options;
    options.roots = roots;
    dbcheck::Report report = dbcheck::CheckBytes(bytes, options);
    EXPECT_TRUE(report.ok()) << report.problems.front();
}

INSTANTIATE_TEST_SUITE_P(PageSizes, SqliteFiles, ::testing::Values(512u, 1024u, 4096u, 65536u));

// Page 1 as that program keeps its schema: one row ('table', 'rows', 'rows', 2, 'CREATE ...').
void WriteForeignSchema(std::string& bytes, uint32_t usable)
{
    const std::string type = "table", name = "rows", sql = "CREATE TABLE rows(b)";
    unsigned char header[16];
    int length = 1;
    for (size_t text : {type.size(), name.size(), name.size()})
        BufferHelper::SetVarint(text * 2 + 13, header, length);
    BufferHelper::SetVarint(1, header, length);  // a one-byte integer: the root page
    BufferHelper::SetVarint(sql.size() * 2 + 13, header, length);
    header[0] = static_cast<unsigned char>(length);
    std::string record =
        std::string(reinterpret_cast<char*>(header), length) + type + name + name + char(strata_test::kTableRoot) + sql;
    std::string cell = {static_cast<char>(record.size()), 1};
    cell += record;
    auto* p = reinterpret_cast<BYTE*>(bytes.data());
    uint32_t top = usable - static_cast<uint32_t>(cell.size());
    std::fill(p + 100, p + usable, 0);
    p[100] = DbFormat::kTableLeaf;
    DbFormat::Put16(p + 103, 1);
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
        dbcheck::Report ours = dbcheck::CheckBytes(bytes);
        ASSERT_TRUE(ours.ok()) << ours.problems.front();
        WriteForeignSchema(bytes, pageSize);
        TempRoot root;
        root.WriteFile(kPath, bytes);
        const std::string host = root.Host(kPath);
        EXPECT_EQ(Sqlite(host, "PRAGMA integrity_check;"), "ok\n") << pageSize;
        const auto& states = strata_test::WorkloadStates(pageSize);
        EXPECT_EQ(Sqlite(host, "SELECT count(*) FROM rows;"), std::to_string(states.back().size()) + "\n");
    }
}

}  // namespace
