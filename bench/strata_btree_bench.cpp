// The B-tree engine against the sqlite3 C library on the same work, with the same page size
// (1024), cache (4096 pages), a rollback journal and durable commits: 100,000 rows with random
// row ids and random 16-byte keys inserted into a table and an index in one transaction, then
// 100,000 point look-ups by row id (the library's in one read transaction), a full scan in
// row-id order, and 10,000 transactions of one row each. Prints our time over the library's
// for each step (below 1: we are faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#include "run_times.h"
#include "strata/btree.h"
#include "strata/buffer_helper.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa;

constexpr int kRows = 100000;
constexpr int kLookups = 100000;
constexpr int kTransactions = 10000;
constexpr int kPageSize = 1024;
constexpr int kValueBytes = 48;
constexpr int kKeyBytes = 16;
const char16_t* const kOurs = u"C:\\bench\\ours.db";
const char16_t* const kPeer = u"C:\\bench\\peer.db";

vemi::testing::TempRoot& Root()
{
    static vemi::testing::TempRoot root;
    static bool folder = (root.WriteFile(u"C:\\bench\\folder", ""), true);
    (void)folder;
    return root;
}

struct Row {
    LONGLONG rowid;
    std::string key;
    std::string value;
};

// The same rows for both: unique random row ids, random keys and values.
const std::vector<Row>& Rows(int count, unsigned seed)
{
    static std::map<unsigned, std::vector<Row>> made;
    auto& rows = made[seed];
    if (!rows.empty()) return rows;
    std::mt19937_64 random(seed);
    std::vector<LONGLONG> ids;
    while (static_cast<int>(ids.size()) < count) {
        ids.push_back(static_cast<LONGLONG>(random() >> 2) + 1);
        if (ids.size() == static_cast<size_t>(count)) {
            std::sort(ids.begin(), ids.end());
            ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        }
    }
    std::shuffle(ids.begin(), ids.end(), random);
    for (LONGLONG id : ids) {
        Row row{id, std::string(kKeyBytes, '\0'), std::string(kValueBytes, '\0')};
        for (char& c : row.key)
            c = static_cast<char>(random());
        for (char& c : row.value)
            c = static_cast<char>(random());
        rows.push_back(std::move(row));
    }
    return rows;
}

int CompareEntries(int length1, const unsigned char* key1, int length2, const unsigned char* key2)
{
    int order = std::memcmp(key1, key2, static_cast<size_t>(std::min(length1, length2)));
    return order != 0 ? order : length1 - length2;
}

// Our side: the row's key and value as the table's payload, and an index entry of the key
// followed by the row id, as the domain layer keeps them.
struct Ours {
    DbBtree* db = nullptr;
    BtCursor* table = nullptr;
    BtCursor* index = nullptr;

    // A new database in place of the one before.
    void Open()
    {
        CloseBtree(db);
        db = nullptr;
        std::remove(Root().Host(kOurs).c_str());
        DWORD tableRoot = 0, indexRoot = 0;
        if (OpenBtree(kOurs, &db, kPageSize) != kDbOk || CreateTree(db, kTreeTable, &tableRoot) != kDbOk ||
            CreateTree(db, kTreeIndex, &indexRoot) != kDbOk || CommitBtree(db) != kDbOk ||
            OpenCursor(db, tableRoot, nullptr, &table) != kDbOk ||
            OpenCursor(db, indexRoot, CompareEntries, &index) != kDbOk)
            std::abort();
    }
    void Insert(const Row& row)
    {
        unsigned char payload[kKeyBytes + kValueBytes];  // as the library binds its two columns, without a copy
        std::memcpy(payload, row.key.data(), kKeyBytes);
        std::memcpy(payload + kKeyBytes, row.value.data(), kValueBytes);
        unsigned char entry[kKeyBytes + BufferHelper::kMaxVarintBytes + 1];
        std::memcpy(entry, row.key.data(), kKeyBytes);
        int at = kKeyBytes;
        BufferHelper::SetVarint(static_cast<ULONGLONG>(row.rowid), entry, at);
        entry[at] = static_cast<unsigned char>(at - kKeyBytes);
        if (InsertEntry(table, nullptr, row.rowid, payload, sizeof payload, 0, 0, 0) != kDbOk ||
            InsertEntry(index, entry, at + 1, nullptr, 0, 0, 0, 0) != kDbOk)
            std::abort();
    }
    void Commit()
    {
        if (CommitBtree(db) != kDbOk) std::abort();
    }
    size_t Lookup(LONGLONG rowid)
    {
        int result = 0;
        unsigned char value[kKeyBytes + kValueBytes];
        if (MoveTo(table, nullptr, rowid, 0, &result) != kDbOk || result != 0 ||
            ReadData(table, 0, sizeof value, value) != kDbOk)
            std::abort();
        return value[0];
    }
    size_t Scan()
    {
        size_t sum = 0;
        int end = 0;
        unsigned char value[kKeyBytes + kValueBytes];
        for (First(table, &end); end == 0; Next(table, &end)) {
            ReadData(table, 0, sizeof value, value);
            sum += value[0] + static_cast<size_t>(KeySize(table));
        }
        return sum;
    }
};

// The peer: the same table with an indexed key column.
struct Peer {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* lookup = nullptr;

    void Exec(const char* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    void Close()
    {
        sqlite3_finalize(insert);
        sqlite3_finalize(lookup);
        sqlite3_close(db);
        insert = lookup = nullptr;
        db = nullptr;
    }
    // A new database in place of the one before.
    void Open()
    {
        Close();
        std::string path = Root().Host(kPeer);
        std::remove(path.c_str());
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        Exec("PRAGMA page_size=1024; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA cache_size=4096;");
        Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k BLOB, v BLOB); CREATE INDEX tk ON t(k);");
        // A row id met again (the single-row transactions repeat) replaces its row, as ours does.
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
        sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &lookup, nullptr);
    }
    void Insert(const Row& row)
    {
        sqlite3_bind_int64(insert, 1, row.rowid);
        sqlite3_bind_blob(insert, 2, row.key.data(), kKeyBytes, SQLITE_STATIC);
        sqlite3_bind_blob(insert, 3, row.value.data(), kValueBytes, SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
        sqlite3_reset(insert);
    }
    size_t Lookup(LONGLONG rowid)
    {
        sqlite3_bind_int64(lookup, 1, rowid);
        if (sqlite3_step(lookup) != SQLITE_ROW) std::abort();
        size_t first = static_cast<const unsigned char*>(sqlite3_column_blob(lookup, 0))[0];
        sqlite3_reset(lookup);
        return first;
    }
    size_t Scan()
    {
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, k, v FROM t ORDER BY id", -1, &scan, nullptr);
        size_t sum = 0;
        while (sqlite3_step(scan) == SQLITE_ROW)
            sum += static_cast<const unsigned char*>(sqlite3_column_blob(scan, 1))[0] +
                   static_cast<size_t>(sqlite3_column_int64(scan, 0));
        sqlite3_finalize(scan);
        return sum;
    }
};

Ours& OurSide()
{
    static Ours ours;
    return ours;
}
Peer& PeerSide()
{
    static Peer peer;
    return peer;
}

template <typename Side>
void Insert(benchmark::State& state, Side& side)
{
    const auto& rows = Rows(kRows, 1);
    for (auto _ : state) {
        side.Open();
        if constexpr (std::is_same_v<Side, Peer>) side.Exec("BEGIN");
        for (const Row& row : rows)
            side.Insert(row);
        if constexpr (std::is_same_v<Side, Peer>)
            side.Exec("COMMIT");
        else
            side.Commit();
    }
}

template <typename Side>
void Lookup(benchmark::State& state, Side& side)
{
    const auto& rows = Rows(kRows, 1);
    std::mt19937 random(7);
    std::vector<LONGLONG> ids;
    for (int i = 0; i < kLookups; ++i)
        ids.push_back(rows[random() % rows.size()].rowid);
    for (auto _ : state) {
        size_t sum = 0;
        // One read transaction: in autocommit every look-up of the library would pay a lock
        // and a check of the journal, which our engine has no counterpart for.
        if constexpr (std::is_same_v<Side, Peer>) side.Exec("BEGIN");
        for (LONGLONG id : ids)
            sum += side.Lookup(id);
        if constexpr (std::is_same_v<Side, Peer>) side.Exec("COMMIT");
        benchmark::DoNotOptimize(sum);
    }
}

template <typename Side>
void Scan(benchmark::State& state, Side& side)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(side.Scan());
}

template <typename Side>
void Transactions(benchmark::State& state, Side& side)
{
    const auto& rows = Rows(kTransactions, 2);
    for (auto _ : state) {
        for (const Row& row : rows) {
            side.Insert(row);
            if constexpr (std::is_same_v<Side, Ours>) side.Commit();
        }
    }
}

void BM_Insert_Ours(benchmark::State& state) { Insert(state, OurSide()); }
void BM_Insert_Sqlite(benchmark::State& state) { Insert(state, PeerSide()); }
void BM_Lookup_Ours(benchmark::State& state) { Lookup(state, OurSide()); }
void BM_Lookup_Sqlite(benchmark::State& state) { Lookup(state, PeerSide()); }
void BM_Scan_Ours(benchmark::State& state) { Scan(state, OurSide()); }
void BM_Scan_Sqlite(benchmark::State& state) { Scan(state, PeerSide()); }
void BM_Transactions_Ours(benchmark::State& state) { Transactions(state, OurSide()); }
void BM_Transactions_Sqlite(benchmark::State& state) { Transactions(state, PeerSide()); }

// Each step runs on what the steps before it left. The two sides take turns, one run each,
// so that both meet the same load of the shared machine; the ratios are of the medians of the
// runs (single runs scatter). The single-row transactions take seconds of syncs each and run
// once.
constexpr int kRepetitions = 7;

struct Step {
    const char* name;
    void (*ours)(benchmark::State&);
    void (*peer)(benchmark::State&);
    int runs;
};
constexpr Step kSteps[] = {
    {"Insert", BM_Insert_Ours, BM_Insert_Sqlite, kRepetitions},
    {"Lookup", BM_Lookup_Ours, BM_Lookup_Sqlite, kRepetitions},
    {"Scan", BM_Scan_Ours, BM_Scan_Sqlite, kRepetitions},
    {"Transactions", BM_Transactions_Ours, BM_Transactions_Sqlite, 1},
};

void RegisterInTurns()
{
    for (const Step& step : kSteps) {
        for (int run = 0; run < step.runs; ++run) {
            for (auto [side, function] : {std::pair{"_Ours", step.ours}, std::pair{"_Sqlite", step.peer}})
                benchmark::RegisterBenchmark((std::string("BM_") + step.name + side).c_str(), function)
                    ->Iterations(1)
                    ->UseRealTime()
                    ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Root();
    RegisterInTurns();
    benchmark::Initialize(&argc, argv);
    {
        vemi::bench::RunTimes times;
        benchmark::RunSpecifiedBenchmarks(&times);
        for (const Step& step : kSteps) {
            const std::string name = std::string("BM_") + step.name;
            std::printf("%s: engine / sqlite3 = %.2f\n", step.name,
                        times.Ratio(name + "_Ours/iterations:1/real_time", name + "_Sqlite/iterations:1/real_time"));
        }
    }
    CloseBtree(OurSide().db);
    PeerSide().Close();
    benchmark::Shutdown();
    return 0;
}
