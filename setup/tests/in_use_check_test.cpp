// The files-in-use check with the process-check library in the package folder: a core file of
// the client that a process has loaded is freed, the music player's processes are ended, and
// without the library nothing but the probes runs.
#include <gtest/gtest.h>

#include <string>

#include "in_use_check.h"
#include "pal/windows.h"
#include "setup_state.h"
#include "testing/temp_root.h"

namespace {

constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi2011";
constexpr const char16_t* kMusic =
    u"C:\\Program Files\\Morvale\\Vemi2011\\Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic";

class InUseCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitializeCriticalSection(&InUseCheckLock);
        lstrcpynW(PackageFolder, u"C:\\pkg", MAX_PATH);
    }
    void TearDown() override { DeleteCriticalSection(&InUseCheckLock); }
    void PlaceTaskprobe() const { root.InstallProgram(TASKPROBE_LIBRARY, u"C:\\pkg\\Taskprobe.dll"); }
    // A sleeping process started from that path.
    PROCESS_INFORMATION StartSleeper(const std::u16string& path) const
    {
        root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), path);
        std::u16string line = u"\"" + path + u"\" sleep";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(
            CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
        CloseHandle(process.hThread);
        return process;
    }
    static bool Loaded(HMODULE probe, const char* path)
    {
        using IsModuleExistFn = int (*)(const char*, DWORD*, DWORD*);
        auto isLoaded = reinterpret_cast<IsModuleExistFn>(GetProcAddress(probe, "IsModuleExist"));
        DWORD ids[4], count = 4;
        return isLoaded(path, &count, ids) != 0;
    }

    vemi::testing::TempRoot root;
};

TEST_F(InUseCheck, ALoadedCoreFileIsMovedAsideAndACopyTakesItsPlace)
{
    PlaceTaskprobe();
    const std::u16string core = std::u16string(kClient) + u"\\Bin\\Lx.dll";
    root.InstallProgram(TASKPROBE_LIBRARY, core);  // any library serves as the loaded core file
    HMODULE held = LoadLibraryW(core.c_str());
    ASSERT_NE(held, nullptr);
    HMODULE probe = LoadLibraryW(u"C:\\pkg\\Taskprobe.dll");
    ASSERT_TRUE(Loaded(probe, "C:\\Program Files\\Morvale\\Vemi2011\\Bin\\Lx.dll"));

    EXPECT_EQ(CheckFilesInUse(nullptr, kClient, 0, 0), 1);
    // The process keeps the moved file; the path holds a copy nobody has loaded.
    EXPECT_NE(GetFileAttributesW(core.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(Loaded(probe, "C:\\Program Files\\Morvale\\Vemi2011\\Bin\\Lx.dll"));
    FreeLibrary(probe);
    FreeLibrary(held);
}

TEST_F(InUseCheck, TheMusicPlayersProcessesAreEndedWhenItNeedsUpdating)
{
    PlaceTaskprobe();
    PROCESS_INFORMATION server = StartSleeper(std::u16string(kMusic) + u"\\VemiPlayerSvr.exe");
    EXPECT_EQ(CheckFilesInUse(nullptr, kClient, 0, 0), 1);
    // Neither of its files is there: both count as old, so the player needs updating.
    const InUseProbes probes = LastInUseProbes();
    EXPECT_TRUE(probes.plazioMusicOld);
    EXPECT_TRUE(probes.vemiMusicOld);
    EXPECT_TRUE(probes.musicUpdate);
    EXPECT_FALSE(probes.p2pCoreNewer);
    EXPECT_EQ(WaitForSingleObject(server.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(server.hProcess);
}

TEST_F(InUseCheck, WithoutTheProcessLibraryOnlyTheProbesRun)
{
    PROCESS_INFORMATION server = StartSleeper(std::u16string(kMusic) + u"\\VemiPlayerSvr.exe");
    EXPECT_EQ(CheckFilesInUse(nullptr, kClient, 1, 0), 1);
    EXPECT_TRUE(LastInUseProbes().musicUpdate);
    EXPECT_EQ(WaitForSingleObject(server.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT));  // still running
    TerminateProcess(server.hProcess, 1);
    WaitForSingleObject(server.hProcess, 30000);
    CloseHandle(server.hProcess);
}

}  // namespace
