// Every write, truncation and flush of a scripted workload crashes once, in turn; so does
// every one of the replay that follows. After each crash the database must open with exactly
// the last committed state or the one being committed, with every invariant of the format.
#include <gtest/gtest.h>

#include "db_test_support.h"

namespace {

using namespace strata_test;

constexpr const char16_t* kPath = u"C:\\data\\crash.db";
constexpr const char16_t* kJournal = u"C:\\data\\crash.dj";

struct Matrix {
    uint32_t pageSize;
    bool powerLoss;  // unflushed writes are lost too, as in a machine that lost power
    bool engine;     // the rows go in one by one through the B-tree engine
};

class CrashMatrix : public ::testing::TestWithParam<Matrix> {
protected:
    // Reopens after a crash in commit `during` (committed ones before it) and checks the state.
    std::string Reopen(MemoryFiles& files, const std::vector<Rows>& states, int during)
    {
        Stowa::DbFile file;
        int rc = Stowa::OpenDbFile(kPath, &file, GetParam().pageSize, files);
        if (rc != Stowa::kDbOk) return "open gives " + std::to_string(rc);
        Stowa::CloseDbFile(&file);
        if (files.Exists(kJournal)) return "the journal outlived a clean open";
        int last = std::min<int>(during, static_cast<int>(states.size()) - 1);
        return MatchesState(files.Bytes(kPath), states, during - 1, last);
    }
};

TEST_P(CrashMatrix, EveryCrashLeavesTheLastOrTheCommittingState)
{
    const Matrix matrix = GetParam();
    const std::vector<Rows> states = WorkloadStates(matrix.pageSize);

    // A run without crashes counts the calls and checks the states themselves.
    MemoryFiles clean;
    int committed = 0;
    ASSERT_EQ(RunWorkload(kPath, matrix.pageSize, clean, &committed, matrix.engine), Stowa::kDbOk);
    ASSERT_EQ(committed, static_cast<int>(states.size()) - 1);
    ASSERT_EQ(MatchesState(clean.Bytes(kPath), states, committed, committed), "");
    const long calls = clean.operations;

    for (long k = 1; k <= calls; ++k) {
        MemoryFiles files;
        files.crashAt = k;
        EXPECT_NE(RunWorkload(kPath, matrix.pageSize, files, &committed, matrix.engine), Stowa::kDbOk);
        const int during = committed + 1;
        files.Reboot(matrix.powerLoss);

        // The replay after the crash crashes at each of its own calls in turn.
        const bool replays = files.Exists(kJournal) && !files.Bytes(kJournal).empty();
        for (long j = replays ? 1 : 0;; ++j) {
            MemoryFiles replay = files;
            replay.crashAt = j;
            Stowa::DbFile file;
            int rc = Stowa::OpenDbFile(kPath, &file, matrix.pageSize, replay);
            Stowa::CloseDbFile(&file);
            bool reached = replay.crashed;
            replay.Reboot(matrix.powerLoss);
            std::string problem = Reopen(replay, states, during);
            ASSERT_EQ(problem, "") << "crash at call " << k << " (" << files.log.size() << "), replay crash at " << j;
            if (!reached) {
                ASSERT_EQ(rc, Stowa::kDbOk);
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PageSizes, CrashMatrix,
                         ::testing::Values(Matrix{512, false, false}, Matrix{512, true, false},
                                           Matrix{1024, false, false}, Matrix{1024, true, false},
                                           Matrix{65536, false, false}, Matrix{65536, true, false},
                                           Matrix{512, false, true}, Matrix{512, true, true}, Matrix{1024, false, true},
                                           Matrix{1024, true, true}, Matrix{65536, false, true},
                                           Matrix{65536, true, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.pageSize) +
                                    (info.param.powerLoss ? "_PowerLoss" : "_ProcessKill") +
                                    (info.param.engine ? "_Engine" : "");
                         });

}  // namespace
