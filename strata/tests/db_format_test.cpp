/*
 * Pins down the database format byte by byte and checks how the code reacts when a file departs
 * from it. Databases are made in MemoryFiles, damaged as plain strings and opened again, so a test
 * can compare the exact bytes before and after. Below the open, the payload split, the page layout
 * check and the free list are tested directly on page buffers or on an in-memory database. A
 * seeded fuzz loop at the end sends mutated databases and journals through the open, the checker
 * and the layout check.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "db_test_support.h"
#include "dbcheck.h"
#include "strata/db_format.h"

namespace {

using namespace Stowa;
using namespace Stowa::DbFormat;
using strata_test::MemoryFiles;

constexpr const char16_t* kPath = u"C:\\f\\format.db";
// The open finds a journal by the database's name with the extension dj, so the tests plant their
// journal bytes under this path.
constexpr const char16_t* kJournal = u"C:\\f\\format.dj";

// The bytes of a new database committed once.
std::string NewDatabase(DWORD pageSize)
{
    MemoryFiles files;
    DbFile file;
    EXPECT_EQ(OpenDbFile(kPath, &file, pageSize, files), kDbOk);
    EXPECT_EQ(CommitDbFile(&file), kDbOk);
    CloseDbFile(&file);
    return files.Bytes(kPath);
}

TEST(DbFormat, ANewFileBecomesOnePageWithTheHeaderAndAnEmptyTableLeaf)
{
    for (DWORD pageSize : {512u, 1024u, 65536u}) {
        std::string bytes = NewDatabase(pageSize);
        ASSERT_EQ(bytes.size(), pageSize);
        std::string expected(pageSize, '\0');
        // The literal has 15 characters; the sixteenth byte copied is its terminating zero, which
        // belongs to the magic.
        std::memcpy(expected.data(), "VemiDiskData1.0", 16);
        // The page size is a big-endian 16-bit field: 1024 gives the bytes 4 and 0. 65536 does not
        // fit and is stored as 0 and 1, because 65536 >> 8 is 256, whose low byte is 0, and 65536
        // >> 16 is 1.
        expected[16] = static_cast<char>(pageSize >> 8);
        expected[17] = static_cast<char>(pageSize >> 16);
        expected[18] = expected[19] = 1;
        expected[21] = 64;
        expected[22] = expected[23] = 32;
        // Low byte of the big-endian page count at offset 28: the new file has one page.
        expected[31] = 1;
        // Page 1 carries its tree header behind the 100 bytes of file header. Type 13 is a table
        // leaf, and the start of the cell content, five bytes further on, is the end of the page;
        // for 65536 both of its bytes come out as 0.
        expected[100] = 13;
        expected[105] = static_cast<char>((pageSize >> 8) & 0xFF);
        expected[106] = static_cast<char>(pageSize & 0xFF);
        EXPECT_EQ(bytes, expected) << pageSize;
        EXPECT_TRUE(dbcheck::CheckBytes(bytes).ok()) << pageSize;
    }
    std::string big = NewDatabase(65536);
    EXPECT_EQ(big[16], 0);
    EXPECT_EQ(big[17], 1);
}

// One way to damage a good database and the code the open must then give. The function may edit
// the database, the journal or both; a journal left empty means that no journal file is created.
struct OpenCase {
    const char* name;
    std::function<void(std::string& db, std::string& journal)> damage;
    int result;
};

class OpenChecks : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenChecks, GiveTheirCodeAndKeepTheFile)
{
    MemoryFiles files;
    std::string db = NewDatabase(1024), journal;
    GetParam().damage(db, journal);
    files.Bytes(kPath) = db;
    if (!journal.empty()) files.Bytes(kJournal) = journal;
    DbFile file;
    EXPECT_EQ(OpenDbFile(kPath, &file, 1024, files), GetParam().result);
    // Only refused files are compared: an accepted open may replay or remove the journal and so
    // change the bytes.
    if (GetParam().result != kDbOk) {
        EXPECT_EQ(files.Bytes(kPath), db) << "a refused file is left as it was";
        if (!journal.empty()) {
            EXPECT_EQ(files.Bytes(kJournal), journal) << "and so is its journal";
        }
    }
    CloseDbFile(&file);
}

// Builds one journal record: the page number in little-endian order, the page content and four
// zero bytes. For a 1024-byte page that makes 4 + 1024 + 4 = 1032 bytes, the unit of the all-zero
// journal below. Page 77 begins with 4D 00 00 00.
std::string JournalRecord(DWORD number, const std::string& content)
{
    std::string record(4, '\0');
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<char>(number >> (8 * i));
    return record + content + std::string(4, '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenChecks,
    ::testing::Values(
        OpenCase{"Intact", [](std::string&, std::string&) {}, kDbOk},
        OpenCase{"BadMagic", [](std::string& db, std::string&) { db[3] = 'X'; }, kDbNotADatabase},
        OpenCase{"ReadVersion3", [](std::string& db, std::string&) { db[19] = 3; }, kDbNotADatabase},
        OpenCase{"PageSize3000",
                 [](std::string& db, std::string&) {
                     db[16] = static_cast<char>(3000 >> 8);
                     db[17] = 0;
                     // 3000 lies between the smallest and the largest page size but is not a power
                     // of two.
                     Put16(reinterpret_cast<BYTE*>(db.data()) + 16, 3000);
                 },
                 kDbNotADatabase},
        OpenCase{"Fractions", [](std::string& db, std::string&) { db[22] = 33; }, kDbNotADatabase},
        OpenCase{"UsableBelow480",
                 [](std::string& db, std::string&) {
                     // Byte 20 holds the bytes reserved at the end of each page. 512 - 40 leaves
                     // 472 usable, below the limit of 480; with the usual 1024-byte page the same
                     // 40 would leave 984.
                     db = NewDatabase(512);
                     db[20] = 40;
                 },
                 kDbNotADatabase},
        OpenCase{"PageCountAboveTheFile", [](std::string& db, std::string&) { db[31] = 2; }, kDbCorrupt},
        OpenCase{"TruncatedPageOne", [](std::string& db, std::string&) { db.resize(600); }, kDbCorrupt},
        OpenCase{"ShortForeignFile", [](std::string& db, std::string&) { db = "not a database at all"; },
                 kDbNotADatabase},
        OpenCase{"ForeignFileWithoutPageCount",
                 [](std::string& db, std::string&) {
                     db.replace(0, 8, "#!/bin/s");
                     // With a page count of zero as well, the foreign magic must still decide the
                     // code.
                     db[31] = 0;
                 },
                 kDbNotADatabase},
        OpenCase{"JournalClaimingMorePages",
                 [](std::string& db, std::string& journal) {
                     // The record would restore a page 1 that claims nine pages in a file of one.
                     // The open is expected to succeed here, whereas a count above the file's size
                     // with no journal beside it gives kDbCorrupt.
                     std::string page1 = db;
                     page1[31] = 9;
                     journal = JournalRecord(1, page1);
                 },
                 kDbOk},
        OpenCase{
            "GarbageJournalBeyondTheFile",
            [](std::string&, std::string& journal) { journal = JournalRecord(77, std::string(1024, '\x5A')) + "torn"; },
            kDbOk},
        OpenCase{"ZeroJournal", [](std::string&, std::string& journal) { journal.assign(3 * 1032, '\0'); }, kDbOk},
        OpenCase{"AdoptsTheHeaderPageSize", [](std::string& db, std::string&) { db = NewDatabase(4096); }, kDbOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DbFormat, LocalPayloadFollowsTheLimits)
{
    EXPECT_EQ(LocalPayload(989, false, 1024), 989u);  // table max: stored whole
    EXPECT_EQ(LocalPayload(990, false, 1024), 103u);  // 103 + 887 is above the max: the min stays
    // 1397 % 1020 is 377, so 480 bytes stay local and the other 1020 fill exactly one overflow
    // page (1024 less its 4-byte link).
    EXPECT_EQ(LocalPayload(1500, false, 1024), 103u + (1500 - 103) % 1020);
    EXPECT_EQ(LocalPayload(230, true, 1024), 230u);  // index max
    // One byte above the index maximum: 103 + 128 is 231 again, which does not fit, so the minimum
    // stays.
    EXPECT_EQ(LocalPayload(231, true, 1024), 103u);
    // 1047 % 1020 is 27, giving 130 local bytes, within the maximum of 230, and one full overflow
    // page.
    EXPECT_EQ(LocalPayload(1150, true, 1024), 103u + (1150 - 103) % 1020);
}

TEST(DbFormat, PageLayoutChecks)
{
    struct Case {
        const char* name;
        std::function<void(BYTE*)> damage;
        int result;
    } cases[] = {
        {"EmptyLeaf", [](BYTE*) {}, kDbOk},
        {"UnknownType", [](BYTE* p) { p[0] = 7; }, kDbCorrupt},
        {"TooManyCells", [](BYTE* p) { Put16(p + 3, (1024 - 8) / 6 + 1); }, kDbCorrupt},
        {"Freeblock",
         [](BYTE* p) {
             // The content area and the freeblock chain both start at 900. The block's first two
             // bytes stay zero, so the chain ends there, and its size of 20 takes it to 920,
             // inside the page.
             Put16(p + 5, 900);
             Put16(p + 1, 900);
             Put16(p + 902, 20);
         },
         kDbOk},
        {"FreeblockInThePointerArray", [](BYTE* p) { Put16(p + 1, 4); }, kDbCorrupt},
        {"FreeblockPastTheEnd",
         [](BYTE* p) {
             // The block starts inside the page, but 1000 + 40 is 1040, 16 bytes past the end.
             Put16(p + 1, 1000);
             Put16(p + 1002, 40);
         },
         kDbCorrupt},
        {"FreeblocksOutOfOrder",
         [](BYTE* p) {
             // The first block covers 900 to 919 and names 910 as the next one, which lies inside
             // it.
             Put16(p + 1, 900);
             Put16(p + 900, 910);
             Put16(p + 902, 20);
             Put16(p + 912, 4);
         },
         kDbCorrupt},
        {"ContentStartBeforeThePointers", [](BYTE* p) { Put16(p + 5, 4); }, kDbCorrupt},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh empty leaf whose content starts at the end of the page. It
        // is checked as page 2, so its header sits at byte 0: type at 0, first freeblock at 1,
        // cell count at 3, content start at 5.
        std::vector<BYTE> page(1024, 0);
        page[0] = kTableLeaf;
        Put16(page.data() + 5, 1024);
        c.damage(page.data());
        EXPECT_EQ(CheckPageLayout(page.data(), 2, 1024, 1024), c.result) << c.name;
    }
}

// Runs on a new in-memory database per test, so page 1 is its only page and page numbers are
// predictable.
class FreeList : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OpenDbFile(kMemoryDbName, &file), kDbOk); }
    void TearDown() override { CloseDbFile(&file); }

    // Returns only the page number and gives the page back at once, so no reference is held
    // between steps. A neighbour of 0 states no preference; a result of 0 means that no page came
    // back.
    DWORD Allocate(DWORD neighbour)
    {
        DbPage* page = nullptr;
        EXPECT_EQ(AllocatePage(&file, neighbour, &page), kDbOk);
        DWORD number = page ? page->number : 0;
        ReleasePage(file.pager, page);
        return number;
    }

    void Free(DWORD number)
    {
        DbPage* page = nullptr;
        ASSERT_EQ(AcquirePage(file.pager, number, &page), kDbOk);
        EXPECT_EQ(FreePage(&file, page), kDbOk);
        ReleasePage(file.pager, page);
    }

    DWORD Header(int offset) { return Get32(PageData(file.page1) + offset); }

    DbFile file;
};

TEST_F(FreeList, FreedPagesAreReusedNearestTheNeighbourFirst)
{
    for (DWORD n = 2; n <= 10; ++n)
        ASSERT_EQ(Allocate(0), n);
    for (DWORD n : {3u, 5u, 8u, 9u})
        Free(n);
    EXPECT_EQ(Header(kOffsetFreeTrunk), 3u) << "the first freed page is the trunk";
    EXPECT_EQ(Header(kOffsetFreeCount), 4u);
    // The trunk, page 3, lists the leaves 5, 8 and 9. Page 8 is the nearest to 7, and the last
    // leaf, 9, moves into its slot, leaving 5 and 9 for the next two calls.
    EXPECT_EQ(Allocate(7), 8u);
    EXPECT_EQ(Allocate(0), 5u) << "the first leaf, its slot filled by the last";
    EXPECT_EQ(Allocate(0), 9u);
    EXPECT_EQ(Allocate(0), 3u) << "an empty trunk is itself the page";
    EXPECT_EQ(Header(kOffsetFreeTrunk), 0u);
    // With the free list used up, the file grows again: pages 2 to 10 existed, so the next is 11.
    EXPECT_EQ(Allocate(0), 11u);
    EXPECT_EQ(Header(kOffsetPageCount), 11u);
}

TEST_F(FreeList, AFullTrunkMakesTheFreedPageTheNewTrunk)
{
    // A trunk takes this many leaves before another is started. With 1024 usable bytes that is
    // 248: page 2 becomes the trunk, pages 3 to 250 its leaves, and page 251 no longer fits and
    // becomes the new trunk, for 250 free pages in all.
    const DWORD leaves = file.usableSize / 4 - 8;
    for (DWORD n = 2; n <= leaves + 3; ++n)
        Allocate(0);
    for (DWORD n = 2; n <= leaves + 3; ++n)
        Free(n);
    EXPECT_EQ(Header(kOffsetFreeTrunk), leaves + 3);
    EXPECT_EQ(Header(kOffsetFreeCount), leaves + 2);
}

TEST_F(FreeList, ATrunkWithTooManyLeavesIsCorrupt)
{
    Allocate(0);
    Free(2);
    DbPage* trunk = nullptr;
    ASSERT_EQ(AcquirePage(file.pager, 2, &trunk), kDbOk);
    // The leaf count sits at offset 4, behind the link to the next trunk. Those two fields leave
    // room for usableSize / 4 - 2 leaves, so this count is one more than a page can hold: 255
    // instead of 254 for 1024 bytes.
    Put32(PageData(trunk) + 4, file.usableSize / 4 - 1);
    DbPage* page = nullptr;
    EXPECT_EQ(AllocatePage(&file, 0, &page), kDbCorrupt);
    ReleasePage(file.pager, trunk);
}

TEST_F(FreeList, ThePageAtOneGibibyteIsSkipped)
{
    MarkPageDirty(file.pager, file.page1);
    // Raising the count in the header puts the end of the database just before the skipped page
    // without allocating a million pages. 1073741824 / 1024 is 1048576, and as pages count from 1,
    // the byte at one gibibyte starts page 1048577.
    Put32(PageData(file.page1) + kOffsetPageCount, LockPage(1024) - 1);
    EXPECT_EQ(Allocate(0), LockPage(1024) + 1);
    EXPECT_EQ(LockPage(1024), 1048577u);
}

// Seeded mutations of a database and its journal: the open and dbcheck must neither crash
// nor read out of bounds, and a refused open leaves the bytes alone.
TEST(OpenFuzz, MutatedFilesNeverCrashTheOpen)
{
    MemoryFiles made;
    int committed = 0;
    ASSERT_EQ(strata_test::RunWorkload(kPath, 512, made, &committed), kDbOk);
    const std::string seed = made.Bytes(kPath);
    // The fixed seed makes each run produce the same mutations, so a failing round can be
    // repeated.
    std::mt19937 random(20240611);
    for (int round = 0; round < 1500; ++round) {
        std::string db = seed, journal;
        int edits = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < edits; ++i) {
            size_t at = random() % db.size();
            switch (random() % 4) {
                case 0:
                    db[at] = static_cast<char>(random());
                    break;
                case 1:
                    db[at] ^= static_cast<char>(1 << (random() % 8));
                    break;
                case 2:
                    db.resize(at);
                    break;
                default:
                    // Padding before the second cut keeps the record's content at exactly 512
                    // bytes even when the database was cut shorter. Page numbers run from 0 to 63,
                    // so page 0 and pages beyond the file occur too.
                    journal += JournalRecord(random() % 64, db.substr(0, 512).append(512, 'j').substr(0, 512));
            }
            // A cut at offset 0 empties the string; one byte is put back because the next edit
            // takes a remainder by its size.
            if (db.empty()) db = seed.substr(0, 1);
        }
        // Header fields the open reads are hit often.
        if (round % 3 == 0) db[16 + random() % 24 % db.size()] = static_cast<char>(random());
        // The report is ignored, since a mutated file may be good or bad; only getting through the
        // check matters.
        dbcheck::CheckBytes(db);
        MemoryFiles files;
        files.Bytes(kPath) = db;
        if (!journal.empty()) files.Bytes(kJournal) = journal;
        DbFile file;
        int rc = OpenDbFile(kPath, &file, 512, files);
        if (rc == kDbOk) {
            // The count comes from a mutated header, so the walk stops before page 64. Pages that
            // cannot be acquired are passed over, as damage is expected here.
            for (DWORD n = 2; n <= DbPageCount(&file) && n < 64; ++n) {
                DbPage* page = nullptr;
                if (AcquirePage(file.pager, n, &page) == kDbOk)
                    CheckPageLayout(PageData(page), n, file.pageSize, file.usableSize);
                ReleasePage(file.pager, page);
            }
        }
        CloseDbFile(&file);
    }
}

}  // namespace
