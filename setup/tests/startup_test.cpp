// The start-up flow, its state, mutexes, temporary folders and install log, and the preparation
// threads, in a program that carries the setup's resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "install_log.h"
#include "installer_driver.h"
#include "old_versions.h"
#include "pal/service.h"
#include "prepare.h"
#include "resource_archive.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "startup.h"
#include "temp_folders.h"
#include "testing/temp_root.h"

namespace {

namespace fs = std::filesystem;

const char16_t* const kAppData = u"C:\\Users\\user\\AppData\\Roaming";
const char16_t* const kSTemp = u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Vemi\\STemp";

std::string Utf16(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Records the steps the flow takes, the boxes it shows and the thread each ran on.
// The wizard's flow without its windows: there is no skin, and the first page ends the flow.
class RecordingSteps : public SilentUpgradeSteps {
public:
    int MessageBox(HWND, LPCWSTR text, LPCWSTR, UINT, BoxLook look) override
    {
        Note(std::u16string(look == BoxLook::System ? u"system box " : u"box ") + text);
        return IDOK;
    }
    void StartUi() override {}
    void StopUi() override {}
    bool SilentUpgradeRequested() override { return silent; }
    int Upgrade() override { return Note(u"upgrade"), 1; }
    bool CheckSystemRequirements() override { return Note(u"requirements"), requirementsPass; }
    bool CheckClientNotRunning() override { return Note(u"client check"), clientGone; }
    void ShowFirstPage() override
    {
        Note(u"first page");
        PostQuitMessage(0);
    }
    void CreateWizardPages() override
    {
        pagesThread = GetCurrentThreadId();
        Note(u"pages");
    }
    void RestoreMovedClientFiles() override { Note(u"restore"); }
    void SendInstallReport() override { Note(u"report"); }
    void QueryInstallLocation(LPWSTR location) override { lstrcpynW(location, u"C:\\Old\\Vemi\\", MAX_PATH); }
    bool DecideVersionConflict(HWND) override { return Note(u"decision"), accept; }
    void SetWizardProgress(DWORD, DWORD, int newStep) override { newSteps += newStep; }

    std::vector<std::u16string> Taken()
    {
        std::lock_guard<std::mutex> hold(lock);
        return taken;
    }

    bool silent = false, requirementsPass = true, clientGone = true, accept = true;
    DWORD pagesThread = 0;
    int newSteps = 0;

private:
    void Note(const std::u16string& what)
    {
        std::lock_guard<std::mutex> hold(lock);
        taken.push_back(what);
    }
    std::mutex lock;
    std::vector<std::u16string> taken;
};

class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSetupSteps(&steps);
        SetResult(0, 0);
        PayloadState = kPayloadNotStarted;
        PayloadSize = 0;
        OldClientFolder[0] = u'\0';
        // The Installer's service runs, as on any machine the setup meets.
        HKEY service = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kServicesKey) + u"\\MSIServer").c_str(), 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &service, nullptr),
                  ERROR_SUCCESS);
        const DWORD running = SERVICE_RUNNING;
        RegSetValueExW(service, u"CurrentState", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&running), sizeof running);
        RegCloseKey(service);
    }
    void TearDown() override
    {
        UseSetupSteps(nullptr);
        ExtractProgressCallback = nullptr;
    }
    int Run()
    {
        WCHAR line[] = u"GreskoSetup.exe";
        return wWinMain(nullptr, nullptr, line, SW_SHOWNORMAL);
    }
    bool Exists(const char16_t* path) const { return fs::exists(root.Host(path)); }

    vemi::testing::TempRoot root;
    RecordingSteps steps;
};

TEST_F(Startup, WizardRunsThePreparationAndShutsDownInOrder)
{
    ASSERT_EQ(Run(), 0);
    const std::vector<std::u16string> expected{u"requirements", u"client check", u"pages", u"decision",
                                               u"first page",   u"restore",      u"report"};
    EXPECT_EQ(steps.Taken(), expected);
    EXPECT_EQ(steps.pagesThread, GetCurrentThreadId());  // pages belong to the GUI thread
    EXPECT_EQ(PayloadState, kPayloadDone);
    EXPECT_EQ(PayloadSize, static_cast<DWORD>(ArchiveTotalSize));
    EXPECT_GT(PayloadSize, 0u);
    EXPECT_EQ(steps.newSteps, 2);  // package and payload
    EXPECT_EQ(std::u16string(InstalledLocation), u"C:\\Old\\Vemi");
    // Both temporary folders are gone again; the log stays.
    EXPECT_EQ(std::u16string(PackageFolder), std::u16string(kSTemp) + u"\\~ZvVemi2052~0");
    EXPECT_FALSE(Exists(PackageFolder));
    EXPECT_FALSE(Exists(ExtensionFolder));
    EXPECT_EQ(root.ReadFile(u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Logs\\VemiInstall.txt").substr(0, 2),
              "\xFF\xFE");
    EXPECT_EQ(ResultCategory, 0);
}

TEST_F(Startup, RefusedVersionDecisionEndsWithDetailOne)
{
    steps.accept = false;
    ResultCategory = 4;  // as the decision sets it
    Run();
    const auto taken = steps.Taken();
    EXPECT_EQ(std::count(taken.begin(), taken.end(), u"first page"), 0);
    EXPECT_EQ(taken.back(), u"report");
    EXPECT_EQ(ResultCategory, 4);
    EXPECT_EQ(ResultDetail, 1);
    EXPECT_FALSE(Exists(PackageFolder));
}

TEST_F(Startup, SecondSetupIsRefusedWithoutReport)
{
    HANDLE first = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    Run();
    CloseHandle(first);
    EXPECT_EQ(steps.Taken(), std::vector<std::u16string>{u"box MorvaleVemi安装程序已经在运行。"});
}

TEST_F(Startup, RunningOfficeSetupIsRefusedAndReleasesTheMutex)
{
    HANDLE office = CreateMutexW(nullptr, TRUE, kOfficeSetupMutex);
    EXPECT_EQ(ClaimSingleInstance(), nullptr);
    CloseHandle(office);
    EXPECT_EQ(steps.Taken(),
              std::vector<std::u16string>{u"box 您正在安装Dovra，请先完成或终止Dovra的安装，再安装Vemi。"});
    HANDLE mine = ClaimSingleInstance();
    EXPECT_NE(mine, nullptr);
    HANDLE officeAgain = CreateMutexW(nullptr, TRUE, kOfficeSetupMutex);
    EXPECT_NE(GetLastError(), ERROR_ALREADY_EXISTS);  // the probe did not keep it
    CloseHandle(officeAgain);
    CloseHandle(mine);
}

TEST_F(Startup, ClientStillRunningReportsTwoTwo)
{
    steps.clientGone = false;
    Run();
    EXPECT_EQ(steps.Taken(), (std::vector<std::u16string>{u"requirements", u"client check", u"report"}));
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 2);
}

TEST_F(Startup, FailedRequirementsKeepTheirPair)
{
    steps.requirementsPass = false;
    SetResult(3, 7);
    Run();
    EXPECT_EQ(steps.Taken(), (std::vector<std::u16string>{u"requirements", u"report"}));
    EXPECT_EQ(ResultCategory, 3);
    EXPECT_EQ(ResultDetail, 7);
}

TEST_F(Startup, SilentUpgradeLogsItsCommandLineAndRunsNothingElse)
{
    steps.silent = true;
    Run();
    EXPECT_EQ(steps.Taken(), std::vector<std::u16string>{u"upgrade"});
    CloseInstallLog();
    EXPECT_EQ(root.ReadFile(u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Logs\\VemiInstall.txt"),
              "\xFF\xFE" + Utf16(u"升级包启动命令行参数:GreskoSetup.exe升级参数:1开始Upgrade()\n"));
}

TEST_F(Startup, PlacesTheGdiplusLibraryOnWindows2000)
{
    root.SetProfile(u"System", u"MajorVersion", u"5");
    root.SetProfile(u"System", u"MinorVersion", u"0");
    EXPECT_EQ(ExtractGdiplus(), 0);
    EXPECT_TRUE(Exists(u"C:\\Windows\\system32\\GdiPlus.dll"));
    EXPECT_EQ(ExtractHelperDll(), 0);  // not needed before Vista
    EXPECT_FALSE(Exists(u"C:\\Windows\\system32\\Liftwright.dll"));
}

TEST_F(Startup, HelperLibraryFallsBackToTheCurrentFolderHidden)
{
    root.SetProfile(u"ReadOnlyFolders", u"system", u"C:\\Windows\\system32");
    WCHAR current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_EQ(ExtractHelperDll(), 0);
    const std::u16string placed = std::u16string(current) + u"\\Liftwright.dll";
    EXPECT_NE(GetFileAttributesW(placed.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    SetFileAttributesW(placed.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(placed.c_str());
}

TEST_F(Startup, TemporaryFoldersReuseOrPassOverStaleOnes)
{
    root.WriteFile(std::u16string(kSTemp) + u"\\~ZvVemi2052~0\\locked\\f", "x");
    root.WriteFile(std::u16string(kSTemp) + u"\\SetupEx~0\\a", "x");
    root.WriteFile(std::u16string(kSTemp) + u"\\SetupEx~1\\b", "x");
    root.WriteFile(std::u16string(kSTemp) + u"\\SetupEx~3\\c", "x");  // past the first gap: kept
    root.SetProfile(u"ReadOnlyFolders", u"locked", std::u16string(kSTemp) + u"\\~ZvVemi2052~0\\locked");
    EXPECT_EQ(PrepareTempFolders(), 1);
    EXPECT_EQ(std::u16string(PackageFolder), std::u16string(kSTemp) + u"\\~ZvVemi2052~1");
    EXPECT_EQ(std::u16string(ExtensionFolder), std::u16string(kSTemp) + u"\\SetupEx~0");
    EXPECT_FALSE(Exists((std::u16string(kSTemp) + u"\\SetupEx~1").c_str()));
    EXPECT_TRUE(Exists((std::u16string(kSTemp) + u"\\SetupEx~3\\c").c_str()));
}

TEST_F(Startup, InstallLogStartsWithItsMarkOnceAndAppends)
{
    const std::u16string path = std::u16string(kAppData) + u"\\Morvale\\Logs\\VemiInstall.txt";
    WriteInstallLog(u"dropped");  // no log open
    OpenInstallLog(path.c_str());
    OpenInstallLog(u"C:\\elsewhere.txt");  // one log at a time
    WriteInstallLog(u"一");
    CloseInstallLog();
    OpenInstallLog(path.c_str());
    WriteInstallLog(u"two");
    CloseInstallLog();
    EXPECT_EQ(root.ReadFile(path), "\xFF\xFE" + Utf16(u"一two"));
    EXPECT_FALSE(Exists(u"C:\\elsewhere.txt"));
}

TEST_F(Startup, OldInstallPathIsRememberedOnlyWithoutANewerProduct)
{
    lstrcpynW(OldClientFolder, u"C:\\Program Files\\Morvale\\Vemi", MAX_PATH);
    // An installed product, or the removed 2009 generation, is the newer one.
    HKEY key = nullptr;
    for (auto* known : {InstalledProductInfo[0], Version2009}) {
        lstrcpynW(known, u"1.5.0.0", MAX_PATH);
        RememberOldInstallPath();
        EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, KEY_READ, &key), ERROR_SUCCESS);
        known[0] = u'\0';
    }
    RememberOldInstallPath();
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, KEY_READ, &key), ERROR_SUCCESS);
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(key, u"OldVemiPath", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"C:\\Program Files\\Morvale\\Vemi");
    RegCloseKey(key);
}

TEST_F(Startup, MuiCacheEntryOfTheClientIsForgotten)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\ShellNoRoam\\MUICache", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const BYTE data[] = {'V', 0, 0, 0};
    RegSetValueExW(key, u"C:\\Vemi\\Bin\\Vemi.exe", 0, REG_SZ, data, sizeof data);
    RegSetValueExW(key, u"C:\\Other.exe", 0, REG_SZ, data, sizeof data);
    ForgetClientMuiCache(u"C:\\Vemi");
    EXPECT_EQ(RegQueryValueExW(key, u"C:\\Vemi\\Bin\\Vemi.exe", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegQueryValueExW(key, u"C:\\Other.exe", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

TEST(SetupExAnnouncement, OnlyAWindowOfTheExtensionsProcessIsTaken)
{
    vemi::testing::TempRoot root;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"SetupExStandIn";
    RegisterClassExW(&windowClass);
    HWND window = CreateWindowExW(0, u"SetupExStandIn", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    SetupExProcessId = 0;
    EXPECT_FALSE(AcceptSetupExWindow(window));  // no extension was started
    SetupExProcessId = GetCurrentProcessId() + 1;
    EXPECT_FALSE(AcceptSetupExWindow(window));  // another process's window
    SetupExProcessId = GetCurrentProcessId();
    EXPECT_TRUE(AcceptSetupExWindow(window));
    EXPECT_FALSE(AcceptSetupExWindow(nullptr));
    SetupExProcessId = 0;
    DestroyWindow(window);
    UnregisterClassW(u"SetupExStandIn", nullptr);
}
