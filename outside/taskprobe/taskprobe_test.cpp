// The process-check library loaded from a machine root, as the setup loads it: a program that
// runs, a library that is loaded, and a program that is ended after its wait.
#include <gtest/gtest.h>

#include <string>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using IsProcRunningFn = int (*)(const char*, DWORD*, int);
using WaitKillFn = int (*)(const char*, DWORD);
using IsModuleExistFn = int (*)(const char*, DWORD*, DWORD*);

class Taskprobe : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.InstallProgram(TASKPROBE_LIBRARY, u"C:\\pkg\\Taskprobe.dll");
        library = LoadLibraryW(u"C:\\pkg\\Taskprobe.dll");
        ASSERT_NE(library, nullptr);
        isRunning = reinterpret_cast<IsProcRunningFn>(GetProcAddress(library, "IsProcRunning"));
        waitKill = reinterpret_cast<WaitKillFn>(GetProcAddress(library, "WaitKillProcRunning"));
        isLoaded = reinterpret_cast<IsModuleExistFn>(GetProcAddress(library, "IsModuleExist"));
        ASSERT_TRUE(isRunning && waitKill && isLoaded && GetProcAddress(library, "WaitKillProcIDRunning"));
    }
    void TearDown() override
    {
        if (library != nullptr) FreeLibrary(library);
    }

    vemi::testing::TempRoot root;
    HMODULE library = nullptr;
    IsProcRunningFn isRunning = nullptr;
    WaitKillFn waitKill = nullptr;
    IsModuleExistFn isLoaded = nullptr;
};

}  // namespace

TEST_F(Taskprobe, FindsAndEndsAProgramByItsFullPath)
{
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), u"C:\\Apps\\worker.exe");
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), u"C:\\Other\\worker.exe");
    WCHAR line[] = u"\"C:\\Apps\\worker.exe\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    CloseHandle(process.hThread);

    DWORD id = 0;
    EXPECT_EQ(isRunning("C:\\apps\\WORKER.exe", &id, 1), 1);
    EXPECT_EQ(id, process.dwProcessId);
    EXPECT_EQ(isRunning("C:\\Other\\worker.exe", &id, 1), 0);  // the same name in another folder
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(isRunning("C:\\Apps\\missing.exe", nullptr, 1), 0);

    EXPECT_EQ(waitKill("C:\\Apps\\worker.exe", 100), 1);  // it sleeps for ever: ended after the wait
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
    EXPECT_EQ(isRunning("C:\\Apps\\worker.exe", nullptr, 1), 0);
    EXPECT_EQ(waitKill("C:\\Apps\\worker.exe", 100), 1);  // nothing runs it
}

TEST_F(Taskprobe, FindsTheProcessesThatHaveALibraryLoaded)
{
    DWORD ids[4] = {}, count = 4;
    EXPECT_EQ(isLoaded("C:\\pkg\\Taskprobe.dll", &count, ids), 1);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], GetCurrentProcessId());
    count = 0;
    EXPECT_EQ(isLoaded("C:\\pkg\\Taskprobe.dll", &count, nullptr), 1);  // no room: only the count
    EXPECT_EQ(count, 1u);
    root.WriteFile(u"C:\\pkg\\Other.dll", "x");
    count = 4;
    EXPECT_EQ(isLoaded("C:\\pkg\\Other.dll", &count, ids), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(isLoaded("C:\\pkg\\Missing.dll", &count, ids), 0);
}
