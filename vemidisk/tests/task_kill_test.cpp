// A host killed with its tasks half done: the tasks come back from the user's database.
#include <gtest/gtest.h>

#include <memory>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/message.h"
#include "pal/windows.h"
#include "task_scripted.h"
#include "testing/temp_root.h"
#include "vemidisk/disk_task_mgr.h"

namespace vemidisk_test {
namespace {

// The host was killed before its manager could write anything back: the records written when
// the tasks were added come back, every one paused and resumable.
TEST(KilledTaskHost, EveryTaskReloadsPausedAndResumable)
{
    vemi::testing::TempRoot root;
    MSG msg;
    // Creates this thread's message queue before a manager is set up on it.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\vemidisk_task_host_child.exe";
    root.InstallProgram(vemi::testing::BuiltProgram("vemidisk_task_host_child"), kChild);
    // The path contains spaces, so it is quoted to stay one argument. The user number after it
    // becomes args[1] in the child.
    std::u16string line = u"\"" + std::u16string(kChild) + u"\" 4712";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, so it gets the string's own mutable buffer
    // and not a literal.
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    CloseHandle(info.hThread);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 120000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(info.hProcess, &exitCode);
    CloseHandle(info.hProcess);
    // The child returns 100 to 109 when one of its steps fails, and then the database would not
    // hold the state this test is about.
    ASSERT_LT(exitCode, 100u) << "the host failed before it was killed";

    CStowaDb db;
    // The same user number as on the child's command line, so this opens the database the child
    // wrote.
    ASSERT_EQ(db.Open(4712), 1);
    CConfigCenter config;
    config.Initialize(4712);
    ScriptedCore core;
    auto mgr = std::make_unique<CDiskTaskMgr>(core, [&core](CDiskTaskMgr&) {
        return std::make_unique<ScriptedTransfers>(core.calls);
    });
    ASSERT_EQ(mgr->Load(), 1);
    std::vector<std::string> paths;
    for (tagTASK_DATA* task = mgr->GetTaskFirst(); task != nullptr; task = mgr->GetTaskNext(task)) {
        paths.push_back(Narrow(*task->remotePath));
        EXPECT_EQ(task->state, kTaskPaused) << paths.back();
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"\\down.bin", "\\up.bin", "\\Folder", "\\Remote"}));
    // Loading only restores the tasks: nothing may be requested before a Resume.
    EXPECT_TRUE(core.calls.empty());
    // The size the child set for this file was in its own memory, so the new core needs it again
    // before the upload can resume.
    core.local["C:\\up.bin"] = 10;
    // Matched by index with the paths above. The upload had its scan result before the kill, yet
    // its first step is a scan again.
    const char* const first[] = {"PreDownload \\down.bin", "Scan \\up.bin", "UpdateFolder \\Folder",
                                 "UpdateFolder \\Remote"};
    for (size_t i = 0; i < paths.size(); ++i) {
        // Cleared so that Last can only show a call made by this Resume.
        core.calls.clear();
        ASSERT_EQ(mgr->Resume(W(paths[i]), nullptr), 0) << paths[i];
        EXPECT_EQ(mgr->GetTask(W(paths[i]))->state, kTaskRunning) << paths[i];
        EXPECT_EQ(core.Last(), first[i]) << paths[i];
    }
}

}  // namespace
}  // namespace vemidisk_test
