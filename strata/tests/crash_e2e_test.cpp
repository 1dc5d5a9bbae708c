// Real processes: a child killed at chosen writes, truncations and flushes of the workload,
// and a second process that wants the database while this one holds it.
#include <gtest/gtest.h>

#include "db_test_support.h"
#include "dbcheck.h"
#include "pal/windows.h"
#include "strata/pager.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa;
using vemi::testing::TempRoot;

constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\crash_child.exe";
constexpr const char16_t* kPath = u"C:\\data\\killed.db";

class KilledChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.InstallProgram(vemi::testing::BuiltProgram("strata_crash_child"), kChild);
        CreateDirectoryW(u"C:\\data", nullptr);
    }

    DWORD Run(const std::u16string& arguments)
    {
        // The program path contains a space, so it is quoted; unquoted, CreateProcessW would try
        // C:\Program first.
        std::u16string line = u"\"" + std::u16string(kChild) + u"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into the command line, so it gets the string's own mutable
        // buffer and not a literal.
        EXPECT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
        CloseHandle(info.hThread);
        EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        return code;
    }

    TempRoot root;
};

TEST_F(KilledChild, NeverCostsACommittedTransaction)
{
    const uint32_t pageSize = 1024;
    const auto& states = strata_test::WorkloadStates(pageSize);
    strata_test::MemoryFiles counting;
    int committed = 0;
    ASSERT_EQ(strata_test::RunWorkload(kPath, pageSize, counting, &committed), kDbOk);
    const long calls = counting.operations;
    // The first commit of the new file, its commit point, a middle and the last call.
    for (long k : {3L, 5L, calls / 2, calls / 2 + 1, calls - 1, calls}) {
        // Each k starts without a database and without a journal, as a journal left by the
        // previous round could be replayed into the new file.
        DeleteFileW(kPath);
        DeleteFileW(u"C:\\data\\killed.dj");
        // The killed child cannot report how far it came. The same workload, crashed in memory at
        // the same k, leaves that number in committed.
        strata_test::MemoryFiles dry;
        dry.crashAt = k;
        strata_test::RunWorkload(kPath, pageSize, dry, &committed);
        const std::string killAt = std::to_string(k);
        // The workload exits with 0 only when it runs to its end, so a nonzero code shows that the
        // kill took place.
        EXPECT_NE(Run(u"workload " + std::u16string(kPath) + u" 1024 " + std::u16string(killAt.begin(), killAt.end())),
                  0u);
        // Opening the file recovers it from its journal, and only then are the bytes compared.
        // After a kill inside the third commit, committed is 2 and states 2 and 3 are both
        // accepted.
        DbFile file;
        ASSERT_EQ(OpenDbFile(kPath, &file, pageSize), kDbOk) << "kill at " << k;
        CloseDbFile(&file);
        EXPECT_EQ(strata_test::MatchesState(root.ReadFile(kPath), states, committed, committed + 1), "")
            << "kill at " << k;
    }
}

TEST_F(KilledChild, ASecondProcessCannotOpenTheDatabaseForWriting)
{
    DbPager* pager = nullptr;
    ASSERT_EQ(OpenPager(kPath, 0, true, &pager), kDbOk);
    // The child runs while this process still holds the pager. The second run, after ClosePager,
    // shows that the refusal came from that hold and not from the file or the child.
    EXPECT_EQ(Run(u"open " + std::u16string(kPath)), static_cast<DWORD>(kDbCantOpen));
    ClosePager(pager);
    EXPECT_EQ(Run(u"open " + std::u16string(kPath)), static_cast<DWORD>(kDbOk));
}

TEST_F(KilledChild, DbcheckProgramReportsADamagedFile)
{
    strata_test::MemoryFiles files;
    int committed = 0;
    ASSERT_EQ(strata_test::RunWorkload(kPath, 512, files, &committed), kDbOk);
    std::string bytes = files.Bytes(kPath);
    root.WriteFile(kPath, bytes);
    // std::system starts a host program that does not see the test's machine root, hence the host
    // path.
    std::string program = vemi::testing::BuiltProgram("dbcheck") + " " + root.Host(kPath);
    EXPECT_EQ(std::system((program + " >/dev/null").c_str()), 0);
    // Byte 36 is the high byte of a big-endian number, so the header now claims at least 99 *
    // 16777216 free pages.
    bytes[36] = 99;  // the free-page count
    root.WriteFile(kPath, bytes);
    EXPECT_NE(std::system((program + " >/dev/null").c_str()), 0);
}

}  // namespace
