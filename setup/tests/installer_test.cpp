// The Installer driver over the stand-in with the client's own package, the version decision
// and the environment checks, each in a machine root of its own.
#include <gtest/gtest.h>

#include <climits>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "environment_checks.h"
#include "installer_driver.h"
#include "msi.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "testing/temp_root.h"

namespace {

constexpr const char16_t* kPackageFolder = u"C:\\pkg";
constexpr const char16_t* kPackage = u"C:\\pkg\\Vemi.msi";
constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi2011";
constexpr const char16_t* kProduct = u"{6F1D2C3B-5A4E-4B7C-9D8E-2F3A4B5C6D7E}";

std::string ReadHostFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (file == nullptr) return bytes;
    char buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        bytes.append(buffer, got);
    std::fclose(file);
    return bytes;
}

std::u16string RegistryText(HKEY root, LPCWSTR key, LPCWSTR name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return u"<missing>";
    WCHAR value[1024] = {};
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    const LSTATUS status = RegQueryValueExW(opened, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(opened);
    return status == ERROR_SUCCESS ? std::u16string(value) : u"<missing>";
}

void SetRegistryText(HKEY root, LPCWSTR key, LPCWSTR name, const std::u16string& value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr), ERROR_SUCCESS);
    RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(opened);
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Answers every box as told and records what the runs showed.
class ScriptedSteps : public SilentUpgradeSteps {
public:
    int MessageBox(HWND, LPCWSTR text, LPCWSTR, UINT, BoxLook) override
    {
        boxes.push_back(text);
        return answer;
    }
    void SetWizardProgress(DWORD total, DWORD done, int newStep) override
    {
        lastTotal = total;
        lastDone = done;
        newSteps += newStep;
    }
    void SetInstallerStatus(HWND, LPCWSTR text) override { status = text; }

    int answer = IDYES;
    std::vector<std::u16string> boxes;
    std::u16string status;
    DWORD lastTotal = 0, lastDone = 0;
    int newSteps = 0;
};

class Installer : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.WriteFile(kPackage, ReadHostFile(SETUP_ARCHIVES "/package/Vemi.msi"));
        lstrcpynW(PackageFolder, kPackageFolder, MAX_PATH);
        InitializeCriticalSection(&SetupLock);
        InitializeCriticalSection(&InUseCheckLock);
        UseSetupSteps(&steps);
        UninstallState = 0;
        FilesInUseCheckPending = 1;
        SetResult(0, 0);
        GetPackageInfo(PackageInfo);
    }
    void TearDown() override
    {
        UseSetupSteps(nullptr);
        DeleteCriticalSection(&SetupLock);
        DeleteCriticalSection(&InUseCheckLock);
    }
    UINT Install() { return InstallProduct(kPackage, kClient, nullptr, nullptr); }
    void WaitForRemoval()
    {
        while (UninstallState == 1)
            Sleep(5);
        // The thread still leaves the setup lock after its last state; wait for that too, so
        // that the lock is not deleted under it.
        EnterCriticalSection(&SetupLock);
        LeaveCriticalSection(&SetupLock);
    }

    vemi::testing::TempRoot root;
    ScriptedSteps steps;
};

TEST_F(Installer, InstallsAndUninstallsTheClientPackageWithItsPropertyString)
{
    ASSERT_EQ(Install(), 0u);
    EXPECT_TRUE(Exists(std::u16string(kClient) + u"\\Bin\\Tessel.dll"));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", u"InstallDir"), std::u16string(kClient));
    const std::u16string expected =
        u"INSTALLDIR=\"C:\\Program Files\\Morvale\\Vemi2011\" YP_SHOW_MSGBOX=\"No\" "
        u"UI_PRODUCT_NAME=\"MorvaleVemi2011\" "
        u"YC_SHOURTCUT_DESKTOP=\"Yes\" YC_SHOURTCUT_QUICKLAUNCH=\"Yes\" YC_PLAZIOMUSIC=\"No\" YC_VEMIMUSIC=\"No\" "
        u"YC_OTHERVEMIMUSIC=\"No\" YC_VEMIMUSIC_P2P=\"No\" YC_VEMIPHOTO=\"Yes\" YP_INSTALL_ZvFNT=\"Yes\" "
        u"YC_PAY_VEMICERT=\"No\" YC_PAY_VEMIEDIT=\"No\" YP_INSTALL_SSOPlatform=\"No\" YP_INSTALL_SSOCommon=\"No\" "
        u"YP_INSTALL_SSOAxCtrlForPortcall=\"No\" YP_INSTALL_SSOLUIControl=\"No\" ";
    const std::u16string products =
        std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProduct;
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, products.c_str(), u"CommandLine"), expected);
    EXPECT_EQ(steps.status, u" Creating shortcuts");
    EXPECT_EQ(steps.lastDone, steps.lastTotal);  // every file, value and shortcut advanced the bar

    ASSERT_EQ(GetInstalledProductInfo(InstalledProductInfo), 1);
    EXPECT_EQ(std::u16string(InstalledProductInfo[1]), u"2052");
    EXPECT_EQ(UninstallProduct(kProduct, nullptr, nullptr), 0u);
    EXPECT_FALSE(Exists(std::u16string(kClient) + u"\\Bin\\Tessel.dll"));
    EXPECT_FALSE(Exists(kClient));
    EXPECT_EQ(RegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", u"InstallDir"), u"<missing>");
    EXPECT_EQ(GetInstalledProductInfo(InstalledProductInfo), 0);
    EXPECT_EQ(UninstallProduct(kProduct, nullptr, nullptr), 0u);  // an unknown product counts as removed
}

TEST_F(Installer, CancelEndsTheRunWith1602AndLeavesNothing)
{
    RequestInstallCancel();  // cleared by the run's start: only a cancel during the run counts
    class Cancelling : public ScriptedSteps {
    public:
        void SetWizardProgress(DWORD total, DWORD done, int newStep) override
        {
            ScriptedSteps::SetWizardProgress(total, done, newStep);
            if (done > total / 2) RequestInstallCancel();
        }
    } cancelling;
    UseSetupSteps(&cancelling);
    EXPECT_EQ(Install(), kErrorInstallUserExit);
    EXPECT_FALSE(Exists(kClient));
    EXPECT_EQ(GetInstalledProductInfo(InstalledProductInfo), 0);
}

TEST_F(Installer, QuoteInTheInstallFolderCannotSetOtherProperties)
{
    EXPECT_NE(InstallProduct(kPackage, u"C:\\x\" REMOVE=\"ALL", nullptr, nullptr), 0u);
    EXPECT_FALSE(Exists(u"C:\\x"));
    EXPECT_EQ(GetInstalledProductInfo(InstalledProductInfo), 0);
}

TEST_F(Installer, LostLocalPackageIsReplacedOnlyByTheProductsOwnCopy)
{
    ASSERT_EQ(Install(), 0u);
    SetRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", u"version", kSetupVersion);
    ASSERT_EQ(CachePackage(), 1);
    WCHAR local[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_EQ(MsiGetProductInfoW(kProduct, u"LocalPackage", local, &size), 0u);

    // A foreign file in the cache is not run.
    WCHAR cached[MAX_PATH];
    ASSERT_EQ(FindCachedPackage(cached), 1);
    ASSERT_TRUE(CopyFileW(cached, u"C:\\keep.msi", FALSE));
    DeleteFileW(local);
    root.WriteFile(cached, "not a package");
    EXPECT_NE(UninstallProduct(kProduct, nullptr, nullptr), 0u);
    EXPECT_TRUE(Exists(std::u16string(kClient) + u"\\Bin\\Tessel.dll"));

    ASSERT_TRUE(CopyFileW(u"C:\\keep.msi", cached, FALSE));
    EXPECT_EQ(UninstallProduct(kProduct, nullptr, nullptr), 0u);
    EXPECT_FALSE(Exists(std::u16string(kClient) + u"\\Bin\\Tessel.dll"));
}

TEST_F(Installer, VersionMatrixGivesTheDecisionAndItsReportValues)
{
    struct Case {
        const char16_t* installedVersion;
        const char16_t* installedLanguage;
        int answer;
        int result, category, asked, removal;
        const char16_t* box;
    } cases[] = {
        {u"34.0.0.0", u"2052", IDYES, 1, 6, 1, 2, u"您已经安装了较新版本的Vemi，是否使用旧版本替换该新版本？"},
        {u"34.0.0.0", u"2052", IDNO, 0, 6, 1, 0, u"您已经安装了较新版本的Vemi，是否使用旧版本替换该新版本？"},
        {u"34.0.0.0", u"1033", IDNO, 0, 2, 0, 0,
         u"您已经安装了不同语言的更高版本。如果继续安装，将覆盖已安装版本。\n\n您要继续安装这个版本吗?"},
        {u"33.07.0.2021.220", u"2052", IDNO, 1, 0, 0, 2, nullptr},
        {u"30.1", u"1033", IDYES, 1, 0, 0, 2,
         u"您已经安装了不同语言的版本。如果继续安装，将覆盖已安装版本。\n\n您要继续安装这个版本吗?"},
        {u"30.1", u"1033", IDNO, 0, 2, 0, 0,
         u"您已经安装了不同语言的版本。如果继续安装，将覆盖已安装版本。\n\n您要继续安装这个版本吗?"},
    };
    EXPECT_EQ(DecideVersionConflict(nullptr), 1);  // nothing installed: no question, no removal
    EXPECT_TRUE(steps.boxes.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installedVersion, c.installedVersion + lstrlenW(c.installedVersion)));
        ASSERT_EQ(Install(), 0u);
        SetRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", u"version", c.installedVersion);
        const std::u16string products =
            std::u16string(u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + kProduct;
        SetRegistryText(HKEY_LOCAL_MACHINE, products.c_str(), u"Language", c.installedLanguage);
        steps.boxes.clear();
        steps.answer = c.answer;
        NewerVersionAsked = UninstallRequested = 0;
        SetResult(0, 0);
        EXPECT_EQ(DecideVersionConflict(nullptr), c.result);
        WaitForRemoval();
        EXPECT_EQ(ResultCategory, c.category);
        EXPECT_EQ(NewerVersionAsked, c.asked);
        EXPECT_EQ(UninstallRequested, c.removal);
        ASSERT_EQ(steps.boxes.size(), c.box != nullptr ? 1u : 0u);
        if (c.box != nullptr) {
            EXPECT_EQ(steps.boxes[0], c.box);
        }
        if (c.removal == 2) {
            EXPECT_EQ(UninstallState, 2);
            EXPECT_EQ(UninstallOutcome, 1);
        } else {
            UninstallProduct(kProduct, nullptr, nullptr);
        }
    }
}

TEST_F(Installer, EnvironmentProfilesGiveTheErrorPairs)
{
    struct Case {
        const char16_t *major, *minor, *pack, *admin, *browser;
        int result, category;
    } cases[] = {
        {u"6", u"1", u"Service Pack 1", u"0", nullptr, 1, 0},  // Vista and later: no probe, no browser check
        {u"5", u"1", u"Service Pack 2", u"1", u"6.0.2900.2180", 1, 0},
        {u"5", u"1", u"Service Pack 2", u"1", u"5.5.0.0", 0, 7},
        {u"5", u"1", u"Service Pack 2", u"1", nullptr, 0, 7},
        {u"5", u"1", u"Service Pack 2", u"0", u"6.0", 0, 4},
        {u"5", u"0", u"Service Pack 1", u"1", u"6.0", 0, 5},
        {u"5", u"0", u"Service Pack 2", u"1", u"6.0", 1, 0},
        {u"4", u"0", u"Service Pack 6", u"1", u"6.0", 0, 5},
    };
    for (const Case& c : cases) {
        vemi::testing::TempRoot profile;
        profile.SetProfile(u"System", u"MajorVersion", c.major);
        profile.SetProfile(u"System", u"MinorVersion", c.minor);
        profile.SetProfile(u"System", u"ServicePack", c.pack);
        if (c.browser != nullptr)
            SetRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", u"Version", c.browser);
        profile.SetProfile(u"System", u"Administrator", c.admin);
        SetResult(0, 0);
        EXPECT_EQ(CheckSystemRequirements(nullptr), c.result) << int(c.major[0]) << int(c.minor[0]) << int(c.admin[0]);
        EXPECT_EQ(ResultCategory, c.category) << int(c.major[0]) << int(c.minor[0]) << int(c.admin[0]);
        EXPECT_EQ(ResultDetail, c.category != 0 ? 1 : 0);
    }
}

// The photo component and the upload control are installed where the machine lacks them.
TEST_F(Installer, ThePhotoComponentAndUploadControlFollowWhatTheMachineHas)
{
    const struct {
        const char16_t *photo, *upload;
        const char16_t* expected;
    } cases[] = {
        {u"missing", u"missing", u"YC_VEMIPHOTO=\"Yes\" YP_INSTALL_ZvFNT=\"Yes\""},
        {u"present", u"missing", u"YC_VEMIPHOTO=\"No\" YP_INSTALL_ZvFNT=\"Yes\""},
        {u"present", u"present", u"YC_VEMIPHOTO=\"No\" YP_INSTALL_ZvFNT=\"No\""},
    };
    for (const auto& c : cases) {
        root.SetProfile(u"Components", u"VemiPhoto", c.photo);
        root.SetProfile(u"Components", u"UploadControl", c.upload);
        WCHAR properties[780];
        ASSERT_TRUE(BuildInstallProperties(kClient, properties, 780));
        EXPECT_NE(std::u16string(properties).find(c.expected), std::u16string::npos) << pal::Utf16ToUtf8(properties);
    }
}

TEST(InstallerDriver, ProbeReportsTheInstallerAndSystemVersions)
{
    vemi::testing::TempRoot root;
    root.SetProfile(u"Installer", u"Version", u"3.1.4000.2435");
    ASSERT_EQ(ProbeEnvironment(), 1);
    EXPECT_EQ(std::u16string(InstallerVersionText), u"3.1.4000");
    EXPECT_EQ(std::u16string(OsVersionText), u"6.1.7601");
}

TEST(InstallerDriver, CompareVersionsPartByPart)
{
    struct Case {
        const char16_t *a, *b;
        int sign;
    } cases[] = {{u"6.0.0.0", u"6.0.2900.2180", -1}, {u"6.0", u"6.0.0.0", 0}, {u"8.0", u"6.0.0.0", 1},
                 {u"33.07.0.2021.220", u"33.7", 1},  {u"x.1", u"0.1", 0},     {u"", u"0", 0},
                 // Parts beyond an int: still ordered, never an overflow.
                 {u"99999999999", u"1", 1},          {u"0", u"99999999999.5", -1}};
    for (const Case& c : cases) {
        const int got = CompareVersions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
    }
    EXPECT_EQ(CompareVersions(u"7.5", u"7.2"), 3);
}

TEST(InstallerDriver, VersionCodeIsMajorTimesHundredPlusMinorAndNeverOverflows)
{
    const struct {
        const char16_t* version;
        int code;
    } cases[] = {{u"33.07.0.2021.220", 3307}, {u"5", 500}, {u"", 0}, {u"99999999999", INT_MAX}, {u"21474836.99", INT_MAX}};
    for (const auto& c : cases)
        EXPECT_EQ(VersionCode(c.version), c.code) << pal::Utf16ToUtf8(c.version);
}

TEST(InstallerDriver, ProgressMessagesMoveTheBar)
{
    ScriptedSteps steps;
    UseSetupSteps(&steps);
    InstallCancelRequested = 0;
    EXPECT_EQ(InstallerUiHandler(nullptr, 0x0A000000, u"1: 0 2: 8000 3: 1 4: 1"), IDOK);  // backwards
    EXPECT_EQ(ProgressDone, 0u);
    EXPECT_EQ(ProgressForward, 0);
    EXPECT_EQ(steps.newSteps, 1);
    InstallerUiHandler(nullptr, 0x0A000000, u"1: 2 2: 0");
    EXPECT_EQ(ProgressDone, 10u);  // an empty increment is one 800th of the total
    InstallerUiHandler(nullptr, 0x0A000000, u"1: 1 2: 25 3: 1");
    InstallerUiHandler(nullptr, 0x09000000, u"File: a");
    EXPECT_EQ(ProgressDone, 35u);
    EXPECT_FALSE(ParseProgressFields(u"x: 1"));
    for (const char16_t* notANumber : {u"1: x", u"1: ", u"1: 2 2: 7x", u"1: 2 2: 99999999999"}) {
        EXPECT_FALSE(ParseProgressFields(notANumber)) << pal::Utf16ToUtf8(notANumber);
        InstallerUiHandler(nullptr, 0x0A000000, notANumber);
        EXPECT_EQ(ProgressDone, 35u) << "not a reset, not an advance";
    }
    EXPECT_FALSE(ParseProgressFields(u"1: 2 3: 4"));
    RequestInstallCancel();
    EXPECT_EQ(InstallerUiHandler(nullptr, 0x0A000000, u"1: 2 2: 1"), IDCANCEL);
    EXPECT_EQ(InstallerUiHandler(nullptr, 0x06000000, u"source"), 0);
    EXPECT_EQ(InstallerUiHandler(nullptr, 0x0A000000, nullptr), 0);
    InstallCancelRequested = 0;
    UseSetupSteps(nullptr);
}

}  // namespace

// The silent upgrade shows no box of its own, but the Installer's out-of-disk-space question is
// still asked, in the system's box (there is no skin); its Cancel stops the run.
TEST(InstallerDriver, TheSilentUpgradeStillAsksAboutDiskSpace)
{
    vemi::testing::TempRoot root;
    UseSetupSteps(nullptr);
    SilentUpgrade = 1;
    InstallCancelRequested = 0;
    EXPECT_EQ(InstallerUiHandler(nullptr, INSTALLMESSAGE_ERROR, u"an error"), IDOK);  // answered without a box
    int answer = 0;
    std::thread asking([&] { answer = InstallerUiHandler(nullptr, INSTALLMESSAGE_OUTOFDISKSPACE, u"No room"); });
    HWND box = nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (box == nullptr && std::chrono::steady_clock::now() < end) {
        box = FindWindowW(u"#32770", kSetupCaption);
        if (box == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_NE(box, nullptr);
    if (box != nullptr) PostMessageW(box, WM_KEYDOWN, VK_ESCAPE, 0);
    asking.join();
    EXPECT_EQ(answer, IDCANCEL);
    EXPECT_EQ(InstallCancelRequested, 1);
    InstallCancelRequested = 0;
    SilentUpgrade = 0;
}
