// The B-tree engine against a std::map: random inserts, replacements and deletes of entries
// whose sizes straddle the cell and overflow limits, on a table tree and an index tree, with
// commits, reopenings and rollbacks in between; dbcheck judges the file after every commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>

#include "db_test_support.h"
#include "dbcheck.h"
#include "strata/btree.h"

namespace {

using namespace Stowa;
using strata_test::MemoryFiles;

constexpr const char16_t* kPath = u"C:\\data\\tree.db";

// Orders by unsigned bytes and then by length, so a prefix comes first. That is the order of
// std::string too, which lets a std::set model be walked side by side with the index. If either
// key is empty, memcmp is skipped.
int CompareBytes(int length1, const unsigned char* key1, int length2, const unsigned char* key2)
{
    int common = std::min(length1, length2);
    int order = common == 0 ? 0 : std::memcmp(key1, key2, common);
    return order != 0 ? order : length1 - length2;
}

// Sizes around the limits of a usable size: the largest local payload of each tree kind, one
// overflow page's worth and a few pages' worth.
std::vector<size_t> EdgeSizes(DWORD usable, bool index)
{
    // For a usable size of 512 a table keeps up to 477 bytes on its leaf and an index entry 102,
    // so 478 and 103 are the first sizes to overflow. The smallest local part is 500 * 32 / 255 -
    // 23 = 39.
    size_t maxLocal = index ? (usable - 12) * 64 / 255 - 23 : usable - 35;
    size_t minLocal = (usable - 12) * 32 / 255 - 23;
    return {0, 1, 3, minLocal, maxLocal - 1, maxLocal, maxLocal + 1, maxLocal + usable - 4, 2 * usable + 7};
}

std::string Bytes(std::mt19937& random, size_t size)
{
    std::string bytes(size, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    return bytes;
}

// Holds one file with a table tree and an index tree and a cursor on each. Create has to run
// first, because Open takes its root pages from the members that Create fills; afterwards Close
// and Open may alternate, with the file staying in files_.
class Fixture {
public:
    // cacheLimit: the pages the cache holds (0: its default), so that balances meet siblings
    // that it let go.
    explicit Fixture(DWORD pageSize, DWORD cacheLimit = 0) : pageSize_(pageSize), cacheLimit_(cacheLimit) {}
    ~Fixture() { Close(); }

    void Open()
    {
        ASSERT_EQ(OpenBtree(kPath, &db_, pageSize_, files_), kDbOk);
        LimitCache();
        ASSERT_EQ(OpenCursor(db_, tableRoot_, nullptr, &table_), kDbOk);
        ASSERT_EQ(OpenCursor(db_, indexRoot_, CompareBytes, &index_), kDbOk);
    }
    void Create()
    {
        ASSERT_EQ(OpenBtree(kPath, &db_, pageSize_, files_), kDbOk);
        ASSERT_EQ(CreateTree(db_, kTreeTable, &tableRoot_), kDbOk);
        ASSERT_EQ(CreateTree(db_, kTreeIndex, &indexRoot_), kDbOk);
        // Committed before the close, or the two empty trees and their root pages would not be in
        // the file that Open reads.
        ASSERT_EQ(CommitBtree(db_), kDbOk);
        CloseBtree(db_);
        db_ = nullptr;
        Open();
    }
    // A rollback opens the file again, with the cache's default size.
    void LimitCache()
    {
        if (cacheLimit_ != 0) SetBtreeCacheLimit(db_, cacheLimit_);
    }
    void Close()
    {
        CloseBtree(db_);  // closes the cursors
        db_ = nullptr;
        table_ = index_ = nullptr;
    }

    // Why the file is not sound, or empty.
    std::string Check()
    {
        dbcheck::Options options;
        // These trees come straight from CreateTree, with no schema record that names them, so the
        // checker is told their roots.
        options.roots = {tableRoot_, indexRoot_};
        dbcheck::Report report = dbcheck::CheckBytes(files_.Bytes(kPath), options);
        return report.ok() ? "" : report.problems.front();
    }

    MemoryFiles files_;
    DWORD pageSize_;
    DWORD cacheLimit_;
    DbBtree* db_ = nullptr;
    DWORD tableRoot_ = 0, indexRoot_ = 0;
    BtCursor* table_ = nullptr;
    BtCursor* index_ = nullptr;
};

// The size is asked first and the string filled in one read. EXPECT is used here since ASSERT
// needs a function that returns void.
std::string ReadTableEntry(BtCursor* cursor)
{
    std::string payload(DataSize(cursor), '\0');
    EXPECT_EQ(ReadData(cursor, 0, static_cast<DWORD>(payload.size()), payload.data()), kDbOk);
    return payload;
}

std::string ReadIndexEntry(BtCursor* cursor)
{
    // In an index KeySize is the key's length; in a table it is the row id itself.
    std::string key(static_cast<size_t>(KeySize(cursor)), '\0');
    EXPECT_EQ(ReadKey(cursor, 0, static_cast<DWORD>(key.size()), key.data()), kDbOk);
    return key;
}

// Walks tree and model together. An extra row hits the model's end inside the loop; a missing one
// fails a comparison or the check after it. The way back compares row ids but no payloads. With an
// empty model, both First and Last have to set end to 1 at once.
void ExpectTable(BtCursor* cursor, const std::map<LONGLONG, std::string>& model)
{
    int end = 0;
    ASSERT_EQ(First(cursor, &end), kDbOk);
    auto it = model.begin();
    for (; end == 0; ++it) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(KeySize(cursor), it->first);
        ASSERT_EQ(ReadTableEntry(cursor), it->second) << "row " << it->first;
        ASSERT_EQ(Next(cursor, &end), kDbOk);
    }
    ASSERT_EQ(it, model.end());
    ASSERT_EQ(Last(cursor, &end), kDbOk);
    for (auto back = model.rbegin(); back != model.rend(); ++back) {
        ASSERT_EQ(end, 0);
        ASSERT_EQ(KeySize(cursor), back->first);
        ASSERT_EQ(Previous(cursor, &end), kDbOk);
    }
    ASSERT_EQ(end, 1);
}

void ExpectIndex(BtCursor* cursor, const std::set<std::string>& model)
{
    int end = 0;
    ASSERT_EQ(First(cursor, &end), kDbOk);
    auto it = model.begin();
    for (; end == 0; ++it) {
        ASSERT_NE(it, model.end());
        ASSERT_EQ(ReadIndexEntry(cursor), *it);
        ASSERT_EQ(Next(cursor, &end), kDbOk);
    }
    ASSERT_EQ(it, model.end());
    ASSERT_EQ(Last(cursor, &end), kDbOk);
    for (auto back = model.rbegin(); back != model.rend(); ++back) {
        ASSERT_EQ(end, 0);
        ASSERT_EQ(ReadIndexEntry(cursor), *back);
        ASSERT_EQ(Previous(cursor, &end), kDbOk);
    }
    ASSERT_EQ(end, 1);
}

struct ModelCase {
    DWORD pageSize;
    int operations;
    DWORD cacheLimit = 0;
};

class TreeModel : public ::testing::TestWithParam<ModelCase> {};

// Applies one random stream of changes to both trees and to the models. Commits copy the models,
// and a reopening or rollback puts the copies back, since the changes after the last commit are
// lost with it.
TEST_P(TreeModel, AgreesWithTheModelThroughCommitsReopeningsAndRollbacks)
{
    const ModelCase param = GetParam();
    Fixture f(param.pageSize, param.cacheLimit);
    ASSERT_NO_FATAL_FAILURE(f.Create());
    const DWORD usable = BtreeUsableSize(f.db_);
    const std::vector<size_t> tableSizes = EdgeSizes(usable, false);
    const std::vector<size_t> indexSizes = EdgeSizes(usable, true);
    // The page size is the seed, so runs repeat, and the two cases with 512-byte pages get the
    // same operations and differ in the cache limit alone.
    std::mt19937 random(param.pageSize);
    std::map<LONGLONG, std::string> rows, committedRows;
    std::set<std::string> keys, committedKeys;

    for (int op = 1; op <= param.operations; ++op) {
        const int what = static_cast<int>(random() % 100);
        // Mostly small entries, so that the trees grow several levels deep; the edge sizes often.
        auto size = [&](const std::vector<size_t>& edges) {
            return random() % 3 == 0 ? edges[random() % edges.size()] : size_t(random() % 40);
        };
        if (what < 45) {
            // Row ids run from -5 to 2994, so many inserts hit a row that is there and must
            // replace it, as the assignment to the model does.
            LONGLONG rowid = static_cast<LONGLONG>(random() % 3000) - 5;
            std::string payload = Bytes(random, size(tableSizes));
            ASSERT_EQ(InsertEntry(f.table_, nullptr, rowid, payload.data(), static_cast<int>(payload.size()), 0, 0, 0),
                      kDbOk);
            rows[rowid] = payload;
        } else if (what < 60 && !rows.empty()) {
            // Takes the first row at or above a random number, or the lowest row when there is
            // none; negative ids are reached by that wrap alone. With no rows left, this draw
            // falls through to the index insert below.
            auto it = rows.lower_bound(static_cast<LONGLONG>(random() % 3000));
            if (it == rows.end()) it = rows.begin();
            int result = 0;
            ASSERT_EQ(MoveTo(f.table_, nullptr, it->first, 0, &result), kDbOk);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(DeleteEntry(f.table_), kDbOk);
            rows.erase(it);
        } else if (what < 85) {
            // The empty key is drawn again and again; inserting a key that is present must not
            // give a second entry, as in the set.
            std::string key = Bytes(random, size(indexSizes));
            ASSERT_EQ(InsertEntry(f.index_, key.data(), static_cast<LONGLONG>(key.size()), nullptr, 0, 0, 0, 0), kDbOk);
            keys.insert(key);
        } else if (!keys.empty()) {
            auto it = keys.lower_bound(Bytes(random, 2));
            if (it == keys.end()) it = keys.begin();
            int result = 0;
            ASSERT_EQ(MoveTo(f.index_, it->data(), static_cast<LONGLONG>(it->size()), 0, &result), kDbOk);
            ASSERT_EQ(result, 0);
            ASSERT_EQ(DeleteEntry(f.index_), kDbOk);
            keys.erase(it);
        }
        // Commits and the steps below run on different periods, so there is something to lose: at
        // operation 331 the last commit was at 291 and 292 to 331 are undone; at 503 it was at
        // 485.
        if (op % 97 == 0) {
            ASSERT_EQ(CommitBtree(f.db_), kDbOk);
            committedRows = rows;
            committedKeys = keys;
            ASSERT_EQ(f.Check(), "") << "after operation " << op;
        }
        if (op % 331 == 0) {
            f.Close();
            ASSERT_NO_FATAL_FAILURE(f.Open());
            rows = committedRows;
            keys = committedKeys;
        }
        if (op % 503 == 0) {
            // Unlike Close, a rollback leaves the cursors open, and they are used again without
            // OpenCursor.
            ASSERT_EQ(RollbackBtree(f.db_), kDbOk);
            f.LimitCache();
            rows = committedRows;
            keys = committedKeys;
        }
        if (op % 211 == 0) {
            ASSERT_NO_FATAL_FAILURE(ExpectTable(f.table_, rows));
            ASSERT_NO_FATAL_FAILURE(ExpectIndex(f.index_, keys));
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTable(f.table_, rows));
    ASSERT_NO_FATAL_FAILURE(ExpectIndex(f.index_, keys));
    for (const auto& [rowid, payload] : rows) {
        int result = 0;
        ASSERT_EQ(MoveTo(f.table_, nullptr, rowid, 0, &result), kDbOk);
        ASSERT_EQ(result, 0);
        ASSERT_EQ(ReadTableEntry(f.table_), payload);
    }
    ASSERT_EQ(CommitBtree(f.db_), kDbOk);
    ASSERT_EQ(f.Check(), "");
}

// A search starts from the deepest page of the cursor's path that covers its key: walks up
// and down by one, jumps, searches after Next and Previous and inserts through the same
// cursor must all land on the key or right beside it, in both kinds of tree.
TEST(TreeSearches, NearTheLastOneLandOnTheKeyOrBesideIt)
{
    Fixture f(512);
    ASSERT_NO_FATAL_FAILURE(f.Create());
    // Four bytes with the highest first, so that byte order equals number order for numbers from 0
    // up: 300 becomes 00 00 01 2C.
    auto keyOf = [](LONGLONG n) {
        std::string key(4, '\0');
        for (int i = 0; i < 4; ++i)
            key[i] = static_cast<char>(n >> (24 - 8 * i));
        return key;
    };
    std::set<LONGLONG> present;
    for (LONGLONG n = 0; n <= 6000; n += 2) {
        const std::string key = keyOf(n), payload(20, 'p');
        ASSERT_EQ(InsertEntry(f.table_, nullptr, n, payload.data(), static_cast<int>(payload.size()), 0, 0, 0), kDbOk);
        ASSERT_EQ(InsertEntry(f.index_, key.data(), 4, nullptr, 0, 0, 0, 0), kDbOk);
        present.insert(n);
    }
    // The entry under the cursor as a number, for either tree.
    auto at = [&](BtCursor* cursor, bool table) -> LONGLONG {
        if (table) return KeySize(cursor);
        const std::string key = ReadIndexEntry(cursor);
        LONGLONG n = 0;
        // unsigned char, since a byte above 0x7F could otherwise be extended with its sign and
        // spoil the number.
        for (unsigned char b : key)
            n = n << 8 | b;
        return n;
    };
    // Checks the sign of the result against the place: 0 on the key itself, below 0 on the largest
    // entry before it, above 0 on the smallest after it. With 300 and 302 present and 301 absent,
    // a search for 301 must end on one of these two and report the matching sign.
    auto search = [&](BtCursor* cursor, bool table, LONGLONG n) {
        const std::string key = keyOf(n);
        int result = 0;
        ASSERT_EQ(MoveTo(cursor, table ? nullptr : key.data(), table ? n : 4, 0, &result), kDbOk);
        ASSERT_EQ(IsInvalid(cursor), 0);
        const LONGLONG here = at(cursor, table);
        auto next = present.upper_bound(n);
        auto previous = present.lower_bound(n);
        if (present.count(n) != 0) {
            ASSERT_EQ(result, 0) << n;
            ASSERT_EQ(here, n);
        } else if (result < 0) {
            ASSERT_TRUE(previous != present.begin() && *std::prev(previous) == here) << n << " at " << here;
        } else {
            ASSERT_TRUE(next != present.end() && *next == here) << n << " at " << here;
        }
    };
    std::mt19937 random(5);
    // The table's pass also inserts into the index, so the second pass starts with the odd entries
    // that the first one added.
    for (bool table : {true, false}) {
        BtCursor* cursor = table ? f.table_ : f.index_;
        LONGLONG n = 3000;
        for (int step = 0; step < 4000; ++step) {
            // Draws 0 to 5 step by one, 6 jumps, 7 moves the cursor and then searches within 2 of
            // where it stands, 8 inserts n if it is absent. A 9, or an 8 on a present n, repeats
            // the search for the same number.
            const int move = static_cast<int>(random() % 10);
            if (move < 3) {
                n += 1;
            } else if (move < 6) {
                n -= 1;
            } else if (move < 7) {
                n = static_cast<LONGLONG>(random() % 6001);
            } else if (move < 8) {
                int end = 0;
                ASSERT_EQ(random() % 2 ? Next(cursor, &end) : Previous(cursor, &end), kDbOk);
                if (end == 0) n = at(cursor, table) + static_cast<LONGLONG>(random() % 5) - 2;
            } else if (move < 9 && present.count(n) == 0 && n >= 0 && n <= 6000) {
                // A new entry through the cursor (an odd number, in both trees at once).
                const std::string key = keyOf(n), payload(20, 'q');
                ASSERT_EQ(InsertEntry(f.table_, nullptr, n, payload.data(), static_cast<int>(payload.size()), 0, 0, 0),
                          kDbOk);
                ASSERT_EQ(InsertEntry(f.index_, key.data(), 4, nullptr, 0, 0, 0, 0), kDbOk);
                present.insert(n);
            }
            // 0 and 6000 are both entries, so a number in this range has a neighbour on either
            // side when it is absent.
            n = std::clamp<LONGLONG>(n, 0, 6000);
            ASSERT_NO_FATAL_FAILURE(search(cursor, table, n)) << "step " << step;
        }
    }
    ASSERT_EQ(CommitBtree(f.db_), kDbOk);
    ASSERT_EQ(f.Check(), "");
    std::map<LONGLONG, std::string> rows;
    std::set<std::string> keys;
    for (LONGLONG n : present) {
        rows[n] = std::string(20, n % 2 == 0 ? 'p' : 'q');
        keys.insert(keyOf(n));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectTable(f.table_, rows));
    ASSERT_NO_FATAL_FAILURE(ExpectIndex(f.index_, keys));
}

// Under the sanitizers every page access costs many times more; fewer operations still reach
// several levels, overflow chains and the free list.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 3;
#else
constexpr int kScale = 1;
#endif

// The names must be unique within the suite: two cases have 512-byte pages, and the second becomes
// "512Cache16".
INSTANTIATE_TEST_SUITE_P(PageSizes, TreeModel,
                         ::testing::Values(ModelCase{512, 6000 / kScale}, ModelCase{1024, 6000 / kScale},
                                           ModelCase{65536, 1500 / kScale}, ModelCase{512, 6000 / kScale, 16}),
                         [](const auto& info) {
                             return std::to_string(info.param.pageSize) +
                                    (info.param.cacheLimit != 0 ? "Cache" + std::to_string(info.param.cacheLimit) : "");
                         });

}  // namespace

namespace {

// A tree of 512-byte pages with two cursors: most of the work is to hold a position in one, change
// the tree through the other and go on from that position. The cursors belong to db_ and close
// with it.
class TreeCursors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(OpenBtree(kPath, &db_, 512, files_), kDbOk);
        ASSERT_EQ(CreateTree(db_, kTreeTable, &root_), kDbOk);
        ASSERT_EQ(OpenCursor(db_, root_, nullptr, &writer_), kDbOk);
        ASSERT_EQ(OpenCursor(db_, root_, nullptr, &reader_), kDbOk);
    }
    void TearDown() override { CloseBtree(db_); }
    void Insert(LONGLONG first, LONGLONG last, size_t size)
    {
        std::string payload(size, 'p');
        for (LONGLONG id = first; id <= last; ++id)
            ASSERT_EQ(InsertEntry(writer_, nullptr, id, payload.data(), static_cast<int>(payload.size()), 0, 0, 0),
                      kDbOk);
    }

    MemoryFiles files_;
    DbBtree* db_ = nullptr;
    DWORD root_ = 0;
    BtCursor* writer_ = nullptr;
    BtCursor* reader_ = nullptr;
};

TEST_F(TreeCursors, APositionSurvivesSplitsThroughAnotherCursor)
{
    ASSERT_NO_FATAL_FAILURE(Insert(1, 200, 30));
    int result = 0;
    ASSERT_EQ(MoveTo(reader_, nullptr, 100, 0, &result), kDbOk);
    // Appends 1800 rows, which splits pages while the reader stands on row 100; its next row must
    // still be 101.
    ASSERT_NO_FATAL_FAILURE(Insert(201, 2000, 30));
    int end = 0;
    ASSERT_EQ(Next(reader_, &end), kDbOk);
    EXPECT_EQ(KeySize(reader_), 101);
    // A deleted entry's position: Next goes on with the one after it.
    ASSERT_EQ(MoveTo(writer_, nullptr, 500, 0, &result), kDbOk);
    ASSERT_EQ(DeleteEntry(writer_), kDbOk);
    ASSERT_EQ(Next(writer_, &end), kDbOk);
    EXPECT_EQ(KeySize(writer_), 501);
}

TEST_F(TreeCursors, ASavedPositionHoldsNoPagesThatTheFreeListHandsOutAgain)
{
    ASSERT_NO_FATAL_FAILURE(Insert(1, 600, 40));
    int result = 0;
    ASSERT_EQ(MoveTo(reader_, nullptr, 300, 0, &result), kDbOk);
    // Deleting every row frees the reader's pages; new rows take them back.
    int end = 0;
    // Starts from First in each round, since the row it stood on has just been deleted; an empty
    // tree sets end.
    for (;;) {
        ASSERT_EQ(First(writer_, &end), kDbOk);
        if (end) break;
        ASSERT_EQ(DeleteEntry(writer_), kDbOk);
    }
    ASSERT_NO_FATAL_FAILURE(Insert(1000, 1600, 40));
    // The position is the key 300 and not a page: the rows up to 600 are gone, so the next one up
    // is 1000.
    ASSERT_EQ(Next(reader_, &end), kDbOk);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(KeySize(reader_), 1000);
    ASSERT_EQ(CommitBtree(db_), kDbOk);
}

TEST_F(TreeCursors, ClearingATreeLeavesItsCursorsInvalidNotCorrupt)
{
    ASSERT_NO_FATAL_FAILURE(Insert(1, 600, 40));
    int result = 0;
    ASSERT_EQ(MoveTo(reader_, nullptr, 300, 0, &result), kDbOk);
    // The root page stays a valid, empty tree: the reader gets end 1 with kDbOk, and the inserts
    // below go through writer_ without a new OpenCursor.
    ASSERT_EQ(ClearTree(db_, root_), kDbOk);
    EXPECT_EQ(IsInvalid(reader_), 1);
    int end = 0;
    EXPECT_EQ(Next(reader_, &end), kDbOk);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(First(reader_, &end), kDbOk);
    EXPECT_EQ(end, 1);
    ASSERT_NO_FATAL_FAILURE(Insert(1, 50, 40));
    ASSERT_EQ(CommitBtree(db_), kDbOk);
    dbcheck::Options options;
    options.roots = {root_};
    EXPECT_TRUE(dbcheck::CheckBytes(files_.Bytes(kPath), options).ok());
    EXPECT_EQ(ClearTree(db_, 100000), kDbCorrupt);
}

// Row ids of every encoded length (one to nine bytes, negative ones take nine) are found
// again, read back and walked in order, through interior pages as well as leaves.
TEST_F(TreeCursors, RowIdsOfEveryEncodedLengthAreFoundAndOrdered)
{
    std::set<LONGLONG> ids = {std::numeric_limits<LONGLONG>::min(), std::numeric_limits<LONGLONG>::max(), 0};
    // Bit 62 is the last one because 1 << 63 does not fit LONGLONG; the lowest value is therefore
    // listed by itself. Powers and their neighbours lie on both sides of the length limits: 127
    // takes one byte, 128 two.
    for (int bit = 0; bit < 63; ++bit) {
        const LONGLONG power = LONGLONG(1) << bit;
        for (LONGLONG id : {power - 1, power, power + 1, -power, -power - 1})
            ids.insert(id);
    }
    std::mt19937_64 random(11);
    // Shifting by 0 to 63 bits spreads the numbers over the magnitudes; without it nearly all
    // would be nine bytes long.
    for (int i = 0; i < 300; ++i)
        ids.insert(static_cast<LONGLONG>(random() >> (random() % 64)));
    auto payloadOf = [](LONGLONG id) { return std::to_string(id) + std::string(30, 'v'); };
    std::vector<LONGLONG> shuffled(ids.begin(), ids.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (LONGLONG id : shuffled) {
        const std::string payload = payloadOf(id);
        ASSERT_EQ(InsertEntry(writer_, nullptr, id, payload.data(), static_cast<int>(payload.size()), 0, 0, 0), kDbOk);
    }
    ASSERT_EQ(CommitBtree(db_), kDbOk);
    for (LONGLONG id : shuffled) {
        int result = 1;
        ASSERT_EQ(MoveTo(reader_, nullptr, id, 0, &result), kDbOk);
        ASSERT_EQ(result, 0) << id;
        ASSERT_EQ(KeySize(reader_), id);
        std::string payload(DataSize(reader_), '\0');
        ASSERT_EQ(ReadData(reader_, 0, static_cast<DWORD>(payload.size()), payload.data()), kDbOk);
        EXPECT_EQ(payload, payloadOf(id));
    }
    int end = 0;
    ASSERT_EQ(First(reader_, &end), kDbOk);
    // The set orders ids as signed numbers, so the walk must begin with the negative ones.
    for (LONGLONG id : ids) {
        ASSERT_EQ(end, 0);
        ASSERT_EQ(KeySize(reader_), id);
        ASSERT_EQ(Next(reader_, &end), kDbOk);
    }
    EXPECT_EQ(end, 1);
    dbcheck::Options options;
    options.roots = {root_};
    EXPECT_TRUE(dbcheck::CheckBytes(files_.Bytes(kPath), options).ok());
}

TEST_F(TreeCursors, RowIdsInOrderKeepLeavesAtLeastAThirdFull)
{
    ASSERT_NO_FATAL_FAILURE(Insert(1, 10000, 20));
    ASSERT_EQ(CommitBtree(db_), kDbOk);
    const std::string& bytes = files_.Bytes(kPath);
    const size_t pages = bytes.size() / 512;
    size_t leaves = 0, thin = 0;
    // Page 1 is left out: it begins with the file header, so its type byte is not at offset 0.
    // Page numbers count from 1, hence page - 1 for the offset.
    for (size_t page = 2; page <= pages; ++page) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + (page - 1) * 512;
        if (p[0] != DbFormat::kTableLeaf) continue;
        ++leaves;
        // The two bytes at offset 5 give the start of the cell area, which reaches to the end of
        // the page. With top at 342 there are 170 bytes of cells, and 510 < 512 counts as thin; at
        // 341 it is 171 and 513, which passes.
        DWORD top = DbFormat::Get16(p + 5);
        if ((512 - top) * 3 < 512) ++thin;
    }
    EXPECT_GT(leaves, 100u);
    EXPECT_LE(thin, 1u);  // only the right-most leaf may be short
}

}  // namespace
