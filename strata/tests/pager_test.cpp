/*
 * Checks how the pager keeps a database file and its rollback journal: order of writes, spills
 * under a small cache, page replacement and replay at open. Most tests use MemoryFiles, which logs
 * file operations and can fail or crash at a chosen one, so both the sequence and the bytes left
 * behind can be compared. The usual path is to lay out the raw file, open the pager, change pages,
 * commit or close, and read the raw file again. Closing without a commit leaves the journal in
 * place, so the next open has to roll the file back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <vector>
#include <set>

#include "db_test_support.h"
#include "strata/pager.h"
#include "testing/temp_root.h"

#if !defined(__SANITIZE_ADDRESS__)
// While set, the allocations that may fail (the pager's page frames among them) do.
thread_local bool g_failNothrowNew = false;

// Replaces the nothrow form of new for the whole test program. The flag is thread_local, so other
// threads keep getting memory while a test makes its own allocations fail.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // malloc(0) may return null, which a caller would take for a failure, so at least one byte is
    // requested.
    return g_failNothrowNew ? nullptr : std::malloc(size == 0 ? 1 : size);
}
#endif

namespace {

using namespace Stowa;
using strata_test::MemoryFiles;

constexpr const char16_t* kPath = u"C:\\d\\12345.db";
constexpr const char16_t* kJournal = u"C:\\d\\12345.dj";
constexpr DWORD kPage = 512;

// A page whose bytes name it; page 1 carries the page count where the header keeps it.
std::string PageBytes(DWORD number, char fill, DWORD pageCount = 0)
{
    std::string page(kPage, fill);
    // Only the low byte is kept: page 300 is marked 44, and pages 256 apart with the same fill
    // look alike.
    page[0] = static_cast<char>(number);
    // The count is big-endian: 300 gives the bytes 00 00 01 2C. For other pages pageCount is
    // ignored.
    if (number == 1)
        for (int i = 0; i < 4; ++i)
            page[28 + i] = static_cast<char>(pageCount >> (24 - 8 * i));
    return page;
}

// Builds one journal record: the page number in four little-endian bytes, the page's old content
// and four zero bytes, 520 bytes for a page of 512. Number 300 is stored as 2C 01 00 00, the
// reverse of the count in the header.
std::string Record(DWORD number, const std::string& content)
{
    std::string record(4, '\0');
    for (int i = 0; i < 4; ++i)
        record[i] = static_cast<char>(number >> (8 * i));
    return record + content + std::string(4, '\0');
}

class PagerTest : public ::testing::Test {
protected:
    // A database of `pages` pages filled with 'a'.
    void MakeDatabase(DWORD pages)
    {
        // Bytes gives a reference to the stored file, so this writes behind the pager's back; use
        // it only while no pager is open.
        std::string& db = files.Bytes(kPath);
        db.clear();
        for (DWORD n = 1; n <= pages; ++n)
            db += PageBytes(n, 'a', pages);
    }

    // A journal found beside the file has been dealt with by the time this returns; the replay
    // tests look at the raw file right after it.
    int Open()
    {
        int rc = OpenPager(kPath, 0, true, &pager, files);
        if (rc == kDbOk) rc = SetPagerPageSize(pager, kPage, 0);
        return rc;
    }

    // Sets page n to fill (page 1 keeps the page count).
    void Change(DWORD n, char fill, DWORD pageCount = 0)
    {
        DbPage* page = nullptr;
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(AcquirePage(pager, n, &page), kDbOk);
        MarkPageDirty(pager, page);
        std::string bytes = PageBytes(n, fill, pageCount);
        std::memcpy(PageData(page), bytes.data(), kPage);
        // Released only after the copy: without a reference the page may be spilled or its frame
        // reused by the next acquire.
        ReleasePage(pager, page);
    }

    // Reads the file and not the cache, so a change shows up here only after a spill or a commit.
    // Page 3 starts at byte 1024.
    std::string Page(DWORD n) { return files.Bytes(kPath).substr((n - 1) * kPage, kPage); }

    // Also runs after a failed ASSERT. A test that closes the pager itself must set the pointer to
    // null or open again, or the pager would be closed twice. Tests that do not use the member
    // pass null here.
    void TearDown() override { ClosePager(pager); }

    MemoryFiles files;
    DbPager* pager = nullptr;
};

TEST_F(PagerTest, JournalNameKeepsTheWholePathAndNeverEqualsTheDatabase)
{
    // 306 characters in all, more than the 260 of MAX_PATH.
    std::u16string longPath = u"C:\\" + std::u16string(300, u'x') + u".db";
    // The last letter becomes 'j', so 12345.db has the journal 12345.dj. For a database that
    // already ends in "dj", in either case of letters, that would name the database itself; there
    // the 'j' is appended.
    struct Case {
        std::u16string database, journal;
    } cases[] = {
        {kPath, kJournal},
        {u"C:\\d\\cache.dj", u"C:\\d\\cache.djj"},
        {u"C:\\d\\CACHE.DJ", u"C:\\d\\CACHE.DJj"},
        {longPath, longPath.substr(0, longPath.size() - 1) + u"j"},
    };
    for (const Case& c : cases) {
        DbPager* p = nullptr;
        ASSERT_EQ(OpenPager(c.database.c_str(), 0, true, &p, files), kDbOk);
        EXPECT_EQ(std::u16string(PagerJournalName(p)), c.journal);
        ClosePager(p);
        EXPECT_FALSE(files.Exists(c.journal)) << "an empty journal is deleted at close";
    }
}

TEST_F(PagerTest, CommitWritesJournalFlushesThenPagesFlushesThenTruncates)
{
    MakeDatabase(4);
    ASSERT_EQ(Open(), kDbOk);
    Change(4, 'b');
    Change(2, 'b');
    files.log.clear();
    ASSERT_EQ(CommitPager(pager), kDbOk);
    // The journal is flushed before the first page write, because a page may be overwritten only
    // once its old content is on disk. The database is flushed before the truncation, because
    // emptying the journal is what makes the commit final. Page 1 is recorded though unchanged:
    // its page count tells a replay how long the file was. Pages 2 and 4 are not neighbours and
    // take two writes.
    const std::vector<std::string> expected = {
        "write C:\\d\\12345.dj", "write C:\\d\\12345.dj",    "write C:\\d\\12345.dj",
        "flush C:\\d\\12345.dj", "write C:\\d\\12345.db",    "write C:\\d\\12345.db",
        "flush C:\\d\\12345.db", "truncate C:\\d\\12345.dj", "flush C:\\d\\12345.dj",
    };
    EXPECT_EQ(files.log, expected) << "records of pages 1, 2 and 4, then pages 2 and 4";
    EXPECT_EQ(Page(2), PageBytes(2, 'b'));
    EXPECT_EQ(Page(4), PageBytes(4, 'b'));
    EXPECT_TRUE(files.Bytes(kJournal).empty());
}

TEST_F(PagerTest, ConsecutivePagesAreWrittenInOneCall)
{
    MakeDatabase(6);
    ASSERT_EQ(Open(), kDbOk);
    // Changed out of order: the commit has to sort the pages to find the single run from 2 to 5.
    for (DWORD n : {5, 3, 2, 4})
        Change(n, 'c');
    files.log.clear();
    ASSERT_EQ(CommitPager(pager), kDbOk);
    EXPECT_EQ(std::count(files.log.begin(), files.log.end(), "write C:\\d\\12345.db"), 1);
    for (DWORD n = 2; n <= 5; ++n)
        EXPECT_EQ(Page(n), PageBytes(n, 'c')) << n;
    EXPECT_EQ(Page(6), PageBytes(6, 'a', 6));
}

TEST_F(PagerTest, FirstCommitOfANewFileIsJournaledWithAZeroPageOne)
{
    ASSERT_EQ(Open(), kDbOk);
    EXPECT_EQ(PagerPageCount(pager), 0u);
    Change(1, 'n', 2);
    Change(2, 'n');
    files.crashAt = 4;  // the second page write
    EXPECT_NE(CommitPager(pager), kDbOk);
    // A new file has no old page 1, so 512 zeros stand for it and give a page count of 0. Page 2
    // has no record because the file did not hold it before.
    EXPECT_EQ(files.Bytes(kJournal), Record(1, std::string(kPage, '\0')));
    ClosePager(pager);
    pager = nullptr;
    files.Reboot(false);
    ASSERT_EQ(Open(), kDbOk);
    EXPECT_TRUE(files.Bytes(kPath).empty()) << "the replay cuts the file back to no pages";
}

TEST_F(PagerTest, AFailedCommitKeepsPagesDirtyAndTheNextOneSucceeds)
{
    MakeDatabase(2);
    ASSERT_EQ(Open(), kDbOk);
    Change(2, 'c');
    files.failAt = 4;  // the page write, after two records and the flush
    EXPECT_EQ(CommitPager(pager), kDbIoError);
    // The page write may have been partial, so the old content must stay available until a commit
    // succeeds.
    EXPECT_FALSE(files.Bytes(kJournal).empty());
    files.log.clear();
    ASSERT_EQ(CommitPager(pager), kDbOk);
    // The records of the first try still hold the last committed content. Recording again could
    // save bytes that the failed write had already changed.
    EXPECT_EQ(files.log.front(), "write C:\\d\\12345.db") << "the records are not written twice";
    EXPECT_EQ(Page(2), PageBytes(2, 'c'));
    EXPECT_TRUE(files.Bytes(kJournal).empty());
}

TEST_F(PagerTest, SpilledPagesAreRolledBackWhenTheProcessCloses)
{
    MakeDatabase(40);
    ASSERT_EQ(Open(), kDbOk);
    // Room for 10 pages against 39 changes forces uncommitted content into the file, which only
    // the journal can undo.
    SetPagerCacheLimit(pager, 10);
    for (DWORD n = 2; n <= 40; ++n)
        Change(n, 's');
    EXPECT_NE(files.Bytes(kPath).find(PageBytes(2, 's')), std::string::npos) << "page 2 was spilled";
    // Closing does not roll back by itself; the next Open replays the journal.
    ClosePager(pager);
    pager = nullptr;
    EXPECT_FALSE(files.Bytes(kJournal).empty()) << "the journal stays for the next open";
    ASSERT_EQ(Open(), kDbOk);
    for (DWORD n = 2; n <= 40; ++n)
        ASSERT_EQ(Page(n), PageBytes(n, 'a', 40)) << n;
}

TEST_F(PagerTest, SpillsKeepTheCacheBoundedAndCommitEverything)
{
    MakeDatabase(1);
    ASSERT_EQ(Open(), kDbOk);
    SetPagerCacheLimit(pager, 10);
    Change(1, 'h', 300);
    for (DWORD n = 2; n <= 300; ++n)
        Change(n, 'g');
    ASSERT_EQ(CommitPager(pager), kDbOk);
    ASSERT_EQ(files.Bytes(kPath).size(), 300u * kPage);
    for (DWORD n = 2; n <= 300; ++n)
        ASSERT_EQ(Page(n), PageBytes(n, 'g')) << n;
    // Early pages were recycled: the cache holds no more than its limit.
    DbPage* early = FindCachedPage(pager, 2);
    EXPECT_EQ(early, nullptr);
    // A hit from FindCachedPage carries a reference, so it is given back even when the expectation
    // above failed. Otherwise ReleasePage gets null.
    ReleasePage(pager, early);
}

TEST_F(PagerTest, ASpillJournalsOnlyPagesTheFileHeldAndSyncsOncePerBatch)
{
    MakeDatabase(100);
    ASSERT_EQ(Open(), kDbOk);
    SetPagerCacheLimit(pager, 20);  // batches of two pages
    for (DWORD n = 2; n <= 100; ++n)
        Change(n, 'e');
    // New pages, spilled and then changed again within the same transaction.
    for (int round = 0; round < 2; ++round)
        for (DWORD n = 101; n <= 300; ++n)
            Change(n, round == 0 ? 'f' : 'g');
    // Copied before the commit, which empties the journal.
    const std::string journal = files.Bytes(kJournal);
    ASSERT_EQ(journal.size() % (kPage + 8), 0u);
    std::set<DWORD> recorded;
    // insert reports false for a page recorded twice. The two low bytes are enough for numbers up
    // to 300: 2C 01 reads as 0x2C | 1 << 8 = 300.
    for (size_t at = 0; at < journal.size(); at += kPage + 8)
        EXPECT_TRUE(recorded.insert(BYTE(journal[at]) | BYTE(journal[at + 1]) << 8).second);
    EXPECT_LE(*recorded.rbegin(), 100u) << "a page made in this transaction has no old content";
    const auto count = [&](const std::string& what) { return std::count(files.log.begin(), files.log.end(), what); };
    const long pageWrites = count("write C:\\d\\12345.db"), journalSyncs = count("flush C:\\d\\12345.dj");
    EXPECT_GT(pageWrites, 200);
    // 99 pages in batches of two make about 50 syncs, and 60 leaves some room. Syncing for the new
    // pages too would add some 200: 200 pages, two rounds, two to a batch.
    EXPECT_LE(journalSyncs, 60) << "one sync per batch of the 99 changed pages, none for new ones";
    ASSERT_EQ(CommitPager(pager), kDbOk);
    ClosePager(pager);
    pager = nullptr;
    ASSERT_EQ(Open(), kDbOk);
    for (DWORD n = 2; n <= 300; ++n)
        ASSERT_EQ(Page(n), PageBytes(n, n <= 100 ? 'e' : 'g')) << n;
}

// Replacement spares a page that was hit again over older ones read or changed once, both
// when a clean page makes room and when dirty pages are spilled.
TEST_F(PagerTest, APageHitAgainOutlastsPagesUsedOnce)
{
    MakeDatabase(40);
    ASSERT_EQ(Open(), kDbOk);
    SetPagerCacheLimit(pager, 10);
    // Acquires and releases without marking the page dirty, which counts as a use but not as a
    // change.
    const auto touch = [&](DWORD n) {
        DbPage* page = nullptr;
        ASSERT_EQ(AcquirePage(pager, n, &page), kDbOk);
        ReleasePage(pager, page);
    };
    touch(2);
    touch(2);
    // Pages 2 to 12 are eleven for a limit of ten, so some must go; by age alone page 2 would be
    // the first.
    for (DWORD n = 3; n <= 12; ++n)
        touch(n);
    EXPECT_TRUE(IsPageCached(pager, 2)) << "the oldest page, but hit again";
    EXPECT_FALSE(IsPageCached(pager, 3));
    EXPECT_FALSE(IsPageCached(pager, 4));

    ClosePager(pager);
    pager = nullptr;
    MakeDatabase(40);
    ASSERT_EQ(Open(), kDbOk);
    SetPagerCacheLimit(pager, 20);  // spills of two pages, once 18 are dirty
    Change(2, 'x');
    touch(2);
    // Pages 2 to 19 make up the 18 dirty ones that bring on a spill of two. By age these would be
    // 2 and 3; as page 2 was hit again, they are 3 and 4.
    for (DWORD n = 3; n <= 20; ++n)
        Change(n, 'x');
    EXPECT_EQ(Page(2), PageBytes(2, 'a', 40)) << "the oldest change, but hit again: not spilled";
    EXPECT_EQ(Page(3), PageBytes(3, 'x'));
    EXPECT_EQ(Page(4), PageBytes(4, 'x'));
    ASSERT_EQ(CommitPager(pager), kDbOk);
    for (DWORD n = 2; n <= 20; ++n)
        ASSERT_EQ(Page(n), PageBytes(n, 'x')) << n;
}

// Pages changed at random under a small cache come and go through spills, recycling and
// re-reads; every acquire must find the page's latest bytes, and a new page at the end (in a
// recycled frame) must come back zeroed.
TEST_F(PagerTest, RandomChangesUnderASmallCacheAlwaysSeeTheLatestBytes)
{
    constexpr DWORD kFilePages = 1500, kAllPages = 3000;
    MakeDatabase(kFilePages);
    ASSERT_EQ(Open(), kDbOk);
    SetPagerCacheLimit(pager, 400);  // the index of cached pages grows, fills and wraps
    std::vector<DWORD> version(kAllPages + 1, 0);  // 0: as MakeDatabase wrote it, or never written
    // A fixed seed, so a failing step comes back in the next run.
    std::mt19937 random(3);
    std::vector<DbPage*> held;  // a few pages stay referenced across the others' traffic
    DWORD highest = kFilePages;  // the file grows a page at a time, as the engine grows it
    for (int step = 0; step < 60000; ++step) {
        // Gives 2 to 3000. Page 1 is left out, as a stamp would overwrite its header.
        DWORD n = 2 + random() % (kAllPages - 1);
        const bool grows = n > highest;
        // A number beyond the end becomes the next new page, so the file grows without gaps: while
        // highest is 1500, a draw of 2600 turns into page 1501.
        if (grows) n = ++highest;
        DbPage* page = nullptr;
        ASSERT_EQ(AcquirePage(pager, n, &page), kDbOk);
        const BYTE* data = PageData(page);
        // A changed page carries its own number in bytes 0 to 3 and its version in bytes 4 to 7.
        // The number reveals a frame handed out for the wrong page, the version a stale copy.
        if (version[n] != 0) {
            DWORD seen = 0, stamped = 0;
            std::memcpy(&stamped, data, 4);
            std::memcpy(&seen, data + 4, 4);
            ASSERT_EQ(stamped, n) << "step " << step;
            ASSERT_EQ(seen, version[n]) << "page " << n << " step " << step;
        } else if (n <= kFilePages) {
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(data), kPage), PageBytes(n, 'a', kFilePages)) << n;
        } else {
            ASSERT_EQ(std::count(data, data + kPage, 0), static_cast<long>(kPage)) << "page " << n << " step " << step;
        }
        // A new page is stamped at once, so the branch for zeroed pages above runs only in the
        // step that adds a page.
        if (grows || random() % 2 == 0) {
            MarkPageDirty(pager, page);
            // One more than the step, because 0 means that the page was not changed.
            version[n] = static_cast<DWORD>(step + 1);
            std::memcpy(PageData(page), &n, 4);
            std::memcpy(PageData(page) + 4, &version[n], 4);
        }
        // A page kept here may be acquired again in later steps and then has several references.
        // At most five are held, far below the limit of 400.
        if (held.size() < 5 && random() % 50 == 0) {
            held.push_back(page);
        } else {
            ReleasePage(pager, page);
        }
        if (!held.empty() && random() % 60 == 0) {
            ReleasePage(pager, held.front());
            held.erase(held.begin());
        }
    }
    for (DbPage* page : held)
        ReleasePage(pager, page);
    ASSERT_EQ(CommitPager(pager), kDbOk);
    for (DWORD n = 2; n <= kAllPages; ++n) {
        // Pages that were not changed have no stamp to compare.
        if (version[n] == 0) continue;
        DWORD stamped = 0, seen = 0;
        std::memcpy(&stamped, Page(n).data(), 4);
        std::memcpy(&seen, Page(n).data() + 4, 4);
        ASSERT_EQ(stamped, n);
        ASSERT_EQ(seen, version[n]) << n;
    }
}

#if !defined(__SANITIZE_ADDRESS__)
// No memory for a page is no damage to the file: the caller must not mark the database corrupt.
TEST_F(PagerTest, APageThatFindsNoMemoryIsOutOfMemoryAndTheNextTryWorks)
{
    MakeDatabase(3);
    ASSERT_EQ(Open(), kDbOk);
    DbPage* page = nullptr;
    // Set around this one call only, so that no other allocation of the test fails.
    g_failNothrowNew = true;
    const int rc = AcquirePage(pager, 2, &page);
    g_failNothrowNew = false;
    EXPECT_EQ(rc, kDbNoMemory);
    EXPECT_EQ(page, nullptr);
    // The failed try must leave no trace in the cache: the same page is now read from the file as
    // usual.
    ASSERT_EQ(AcquirePage(pager, 2, &page), kDbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(PageData(page)), kPage), PageBytes(2, 'a', 3));
    ReleasePage(pager, page);
}
#endif

TEST_F(PagerTest, ADatabaseInMemoryKeepsEveryPageBeyondTheCacheLimit)
{
    ASSERT_EQ(OpenPager(kMemoryDbName, 0, true, &pager, files), kDbOk);
    ASSERT_EQ(SetPagerPageSize(pager, kPage, 0), kDbOk);
    SetPagerCacheLimit(pager, 10);
    for (DWORD n = 1; n <= 60; ++n)
        Change(n, 'm');
    ASSERT_EQ(CommitPager(pager), kDbOk);
    // Odd pages change to 'n' and even ones stay 'm'. With no file to read them back from, a page
    // dropped at the limit of ten would be lost.
    for (DWORD n = 1; n <= 60; n += 2)
        Change(n, 'n');
    for (DWORD n = 1; n <= 60; ++n) {
        DbPage* page = nullptr;
        ASSERT_EQ(AcquirePage(pager, n, &page), kDbOk);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(PageData(page)), kPage), PageBytes(n, n % 2 ? 'n' : 'm')) << n;
        ReleasePage(pager, page);
    }
}

TEST_F(PagerTest, PageZeroIsCorruptAndUncachedPagesAreNotFound)
{
    MakeDatabase(2);
    ASSERT_EQ(Open(), kDbOk);
    DbPage* page = nullptr;
    EXPECT_EQ(AcquirePage(pager, 0, &page), kDbCorrupt);
    // FindCachedPage does not read the file: page 2 exists there, but is not found until it has
    // been acquired.
    EXPECT_EQ(FindCachedPage(pager, 2), nullptr);
    ASSERT_EQ(AcquirePage(pager, 2, &page), kDbOk);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(PageData(page)), kPage), PageBytes(2, 'a', 2));
    DbPage* again = FindCachedPage(pager, 2);
    EXPECT_EQ(again, page);
    // Acquire and find gave the same frame and one reference each, so two releases follow.
    EXPECT_EQ(PageRefCount(page), 2);
    ReleasePage(pager, again);
    ReleasePage(pager, page);
}

// Journals left by a crash, as found at open.
struct ReplayCase {
    // Becomes part of the test's name, where gtest takes only letters, digits and underscores.
    const char* name;
    DWORD pages;                       // of the database, each filled with 'x'
    std::vector<std::string> records;  // the journal
    size_t cut;                        // bytes cut off the journal's end
    int result;
    std::vector<std::string> expected;  // the database's pages afterwards
    bool journalKept;
};

class Replay : public PagerTest, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, RestoresTheLastCommit)
{
    const ReplayCase& c = GetParam();
    std::string& db = files.Bytes(kPath);
    for (DWORD n = 1; n <= c.pages; ++n)
        db += PageBytes(n, 'x', c.pages);
    std::string journal;
    for (const std::string& record : c.records)
        journal += record;
    // Imitates a torn write. Two records are 1040 bytes; cutting 256 leaves one whole record and
    // 264 bytes of the second. cut must not exceed the journal's length, or the unsigned
    // subtraction wraps.
    journal.resize(journal.size() - c.cut);
    files.Bytes(kJournal) = journal;
    EXPECT_EQ(Open(), c.result);
    std::string expected;
    for (const std::string& page : c.expected)
        expected += page;
    EXPECT_EQ(files.Bytes(kPath), expected);
    EXPECT_EQ(files.Bytes(kJournal).empty(), !c.journalKept);
}

// The page counts matter: kOld1 says 2 and kX1 says 3, so restoring page 1 also changes how long
// the file should be.
const std::string kOld1 = PageBytes(1, 'o', 2), kOld2 = PageBytes(2, 'o'), kMid2 = PageBytes(2, 'm');
const std::string kX1 = PageBytes(1, 'x', 3), kX2 = PageBytes(2, 'x'), kX3 = PageBytes(3, 'x');

// The first record of a page wins, since it holds the content of the last commit. A record of page
// 1 sets the length: kOld1 cuts three pages to two, and records of pages 3 or 7 are then skipped.
// Without one, the file's present length is the bound, so page 5 is skipped in a file of two. A
// restored count above the file's length, 2 against 1, means that nothing is applied.
INSTANTIATE_TEST_SUITE_P(
    Journals, Replay,
    ::testing::Values(
        ReplayCase{"TornLastRecordIsDropped",
                   3,
                   {Record(2, kOld2), Record(3, kOld2)},
                   kPage / 2,
                   kDbOk,
                   {kX1, kOld2, kX3},
                   false},
        ReplayCase{
            "OldestRecordOfAPageWins", 3, {Record(2, kOld2), Record(2, kMid2)}, 0, kDbOk, {kX1, kOld2, kX3}, false},
        ReplayCase{
            "PageOneCountShortensTheFile", 3, {Record(1, kOld1), Record(3, kOld2)}, 0, kDbOk, {kOld1, kX2}, false},
        ReplayCase{"AllZeroPageOneEmptiesTheFile",
                   3,
                   {Record(1, std::string(kPage, '\0')), Record(2, kOld2)},
                   0,
                   kDbOk,
                   {},
                   false},
        ReplayCase{"EmptyDatabaseOnlyEmptiesTheJournal", 0, {Record(2, kOld2)}, 0, kDbOk, {}, false},
        ReplayCase{"PageNumberZeroEndsTheJournal",
                   3,
                   {Record(2, kOld2), Record(0, kMid2), Record(3, kMid2)},
                   0,
                   kDbOk,
                   {kX1, kOld2, kX3},
                   false},
        ReplayCase{"RecordsBeyondTheRestoredCountAreSkipped",
                   2,
                   {Record(1, kOld1), Record(2, kOld2), Record(7, kOld2)},
                   0,
                   kDbOk,
                   {kOld1, kOld2},
                   false},
        ReplayCase{"ACountAboveTheFileLeavesTheFileAsItStands",
                   1,
                   {Record(1, kOld1), Record(1, kOld1)},
                   0,
                   kDbOk,
                   {PageBytes(1, 'x', 1)},
                   false},
        ReplayCase{"WithoutPageOneRecordsBeyondTheFileAreSkipped",
                   2,
                   {Record(2, kOld2), Record(5, kMid2)},
                   0,
                   kDbOk,
                   {PageBytes(1, 'x', 2), kOld2},
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PagerTest, AJournalThatDoesNotFitTheFileIsKeptAsideAndTheNextOpenIsClean)
{
    MakeDatabase(2);
    // Its page 1 speaks of five pages while the file has two, so replaying it would mix two
    // different states.
    const std::string journal = Record(1, PageBytes(1, 'o', 5)) + Record(2, kOld2);
    files.Bytes(kJournal) = journal;
    ASSERT_EQ(Open(), kDbOk);
    EXPECT_EQ(PagerPageCount(pager), 2u);
    EXPECT_EQ(files.Bytes(std::u16string(kJournal) + u".stale"), journal) << "nothing of it is lost";
    EXPECT_TRUE(files.Bytes(kJournal).empty());
    Change(2, 'n');
    ASSERT_EQ(CommitPager(pager), kDbOk);
    ClosePager(pager);
    pager = nullptr;
    ASSERT_EQ(Open(), kDbOk);
    // Still 'a' and not 'o': the journal set aside was not picked up by the second open either.
    EXPECT_EQ(Page(1), PageBytes(1, 'a', 2));
    EXPECT_EQ(Page(2), PageBytes(2, 'n'));
}

TEST(PlatformPager, ASecondWriterIsRefused)
{
    // Runs on real files below a temporary root: the exclusive open comes from the platform layer,
    // which is used when no files object is passed.
    vemi::testing::TempRoot root;
    DbPager* first = nullptr;
    DbPager* second = nullptr;
    ASSERT_EQ(OpenPager(u"C:\\shared.db", 0, true, &first), kDbOk);
    EXPECT_EQ(OpenPager(u"C:\\shared.db", 0, true, &second), kDbCantOpen);
    ClosePager(first);
    // Closing the first pager gives the file free again.
    ASSERT_EQ(OpenPager(u"C:\\shared.db", 0, true, &second), kDbOk);
    ClosePager(second);
}

}  // namespace
