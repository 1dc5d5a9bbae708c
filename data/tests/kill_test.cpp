// A process that writes tasks and is killed before it closes the database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/stowa_db.h"
#include "data/task_data_mgr.h"
#include "pal/windows.h"
#include "task_samples.h"
#include "testing/temp_root.h"

namespace {

using namespace Stowa;

constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\data_task_child.exe";

TEST(KilledWriter, FlushedTasksComeBackEqualAndUnflushedOnesAreGone)
{
    vemi::testing::TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("data_task_child"), kChild);
    std::u16string line = u"\"" + std::u16string(kChild) + u"\" 4242 25 10";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    ASSERT_LT(code, 100u) << "the child failed before it was killed";

    CStowaDb db;
    ASSERT_EQ(db.Open(4242), 1);
    CTaskDataMgr tasks;
    ASSERT_EQ(tasks.Initialize(), 1);
    std::vector<tagTaskRecord> all;
    tagTaskRecord task;
    for (int more = tasks.GetTaskFirst(&task); more; more = tasks.GetTaskNext(&task))
        all.push_back(task);
    ASSERT_EQ(all.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].id, i + 1);
        data_test::ExpectSameTask(data_test::SampleTask(i), all[i]);
    }
}

}  // namespace
