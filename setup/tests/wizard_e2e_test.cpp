// The whole wizard in a test root, driven through the input path a person's clicks and keys
// take: the preparation, the five pages, the message box, the installation and the shutdown.
// With VEMI_CAPTURES set to a host folder, every page is captured there as setup-*.png.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "envir_conf.h"
#include "install_report.h"
#include "pal/private_profile.h"
#include "install_pages.h"
#include "installer_driver.h"
#include "msi.h"
#include "pal/display.h"
#include "pal/shell_notify.h"
#include "pal/windows.h"
#include "setup_state.h"
#include "skin.h"
#include "startup.h"
#include "testing/temp_root.h"
#include "wizard.h"
#include "wizard_steps.h"

namespace {

// The reports of the flow are sent nowhere; the result pair is read after the run.
class TestWizardSteps : public WizardSteps {
public:
    void SendInstallReport() override {}
    // With holdInstall set, the Installer's first progress report waits until a cancel was
    // requested, so a cancel always meets a running installation.
    void SetWizardProgress(DWORD total, DWORD done, int newStep) override
    {
        WizardSteps::SetWizardProgress(total, done, newStep);
        if (!holdInstall || ProgressStep < 8) return;
        installing = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (InstallCancelRequested == 0 && !ending && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // With holdPreparation set, the preparation waits (the dialog stays) until it is cleared.
    void ReadInstallFacts() override
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (holdPreparation && !ending && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        WizardSteps::ReadInstallFacts();
    }
    BOOL RunAsUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder) override
    {
        {
            std::lock_guard lock(runLock);
            runAsUser.push_back(program);
        }
        return WizardSteps::RunAsUser(program, arguments, folder);
    }
    std::vector<std::u16string> RunAsUserPrograms()
    {
        std::lock_guard lock(runLock);
        return runAsUser;
    }
    std::atomic<bool> holdInstall{false}, installing{false}, holdPreparation{false};
    std::atomic<bool> ending{false};  // the fixture ends the wizard: every hold lets go

private:
    std::mutex runLock;
    std::vector<std::u16string> runAsUser;
};

BOOL FindVisibleWith(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<std::pair<int, HWND>*>(param);
    if (IsWindowVisible(hwnd) && GetDlgItem(hwnd, search->first) != nullptr &&
        IsWindowVisible(GetDlgItem(hwnd, search->first))) {
        search->second = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window of this process with that visible control, within a deadline.
HWND WaitForWindowWith(int controlId, int seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::pair<int, HWND> search{controlId, nullptr};
        EnumWindows(FindVisibleWith, reinterpret_cast<LPARAM>(&search));
        if (search.second != nullptr && GetActiveWindow() == search.second) return search.second;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

void Click(HWND window, int id)
{
    RECT r;
    ASSERT_TRUE(GetWindowRect(GetDlgItem(window, id), &r)) << id;
    ASSERT_TRUE(pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2));
}

// The text of a control without the line breaks the box's wrapping put in.
std::u16string UnwrappedText(HWND window, int id)
{
    std::u16string text = ItemText(window, id);
    std::erase(text, u'\r');
    std::erase(text, u'\n');
    return text;
}

std::string HostText(const std::string& file)
{
    std::ifstream in(file);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::u16string Caption(HWND window)
{
    WCHAR text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

void AltKey(int letter)
{
    pal::InputKey(nullptr, VK_MENU, true);
    pal::InputKeyPress(nullptr, letter);
    pal::InputKey(nullptr, VK_MENU, false);
}

void Capture(HWND window, const char* name)
{
    const char* folder = std::getenv("VEMI_CAPTURES");
    if (folder == nullptr) return;
    UpdateWindow(window);
    const std::string host = std::string("Z:") + folder + "/setup-" + name + ".png";
    std::u16string path(host.begin(), host.end());
    EXPECT_TRUE(pal::CaptureWindowPng(window, path.c_str())) << name;
}

// Polls the condition with a generous deadline.
template <typename Condition>
bool Eventually(Condition condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        steps.holdPreparation = HoldsPreparation();
        BeforeStart();
        UseSetupSteps(&steps);
        SetResult(0, 0);
        PayloadState = kPayloadNotStarted;
        gui = std::thread([this] {
            guiThread = GetCurrentThreadId();
            WCHAR line[] = u"GreskoSetup.exe";
            wWinMain(nullptr, nullptr, line, SW_SHOWNORMAL);
            guiEnded = true;
        });
    }
    virtual bool HoldsPreparation() const { return false; }
    virtual void BeforeStart() {}
    void TearDown() override
    {
        steps.holdPreparation = false;
        // A step that failed leaves the wizard waiting for input that never comes.
        if (HasFailure()) EndWizard();
        if (gui.joinable() && !WizardEnds()) {
            ADD_FAILURE() << "the wizard was still running at the end of the test";
            EndWizard();
            if (!WizardEnds()) {
                // Its thread cannot be joined or killed: fail the run now rather than hang it.
                std::fprintf(stderr, "the wizard did not end after WM_QUIT\n");
                std::abort();
            }
        }
        UseSetupSteps(nullptr);
    }
    // Joins the wizard's thread once wWinMain has returned; false when it still runs after a
    // generous deadline.
    bool WizardEnds()
    {
        if (!Eventually([&] { return guiEnded.load(); })) return false;
        gui.join();
        return true;
    }
    // Ends the wizard as the system ends a program: every hold lets go and its thread's loops
    // (the modal ones pass it on) see WM_QUIT.
    void EndWizard()
    {
        steps.ending = true;
        Eventually([&] { return guiEnded || (guiThread != 0 && PostThreadMessageW(guiThread, WM_QUIT, 0, 0)); });
    }
    // From the welcome page to the install page with Enter and the location page's Install.
    HWND GoToInstallPage()
    {
        if (WaitForWindowWith(1021) == nullptr) return nullptr;
        pal::InputKeyPress(nullptr, VK_RETURN);
        if (WaitForWindowWith(1035) == nullptr) return nullptr;
        pal::InputKeyPress(nullptr, VK_RETURN);
        HWND location = WaitForWindowWith(1040);
        if (location == nullptr) return nullptr;
        RECT r;
        GetWindowRect(GetDlgItem(location, 1016), &r);
        pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return WaitForWindowWith(1044, 30);
    }
    // Ends the setup from the current page with Esc and the default Yes of the question.
    void CancelWithEsc()
    {
        pal::InputKeyPress(nullptr, VK_ESCAPE);
        ASSERT_NE(WaitForWindowWith(IDYES, 20), nullptr);  // the question's Yes button
        pal::InputKeyPress(nullptr, VK_RETURN);
        ASSERT_TRUE(WizardEnds());
    }

    // A core file of an earlier client in the install folder the preparation found, moved aside
    // by a check ("~1" older than "~2"); the shutdown must put the newest copy back, whichever
    // page the setup ends on.
    std::u16string MovedAsideFile()
    {
        const std::u16string path = std::u16string(InstallFolder) + u"\\Bin\\Lx.dll";
        root.WriteFile(path + u"~1", "older");
        root.WriteFile(path + u"~2", "newest");
        return path;
    }
    void ExpectRestored(const std::u16string& path)
    {
        EXPECT_EQ(root.ReadFile(path), "newest");
        EXPECT_EQ(GetFileAttributesW((path + u"~2").c_str()), INVALID_FILE_ATTRIBUTES);
    }

    vemi::testing::TempRoot root{[] {
        pal::MachineRootOptions options;
        options.interactive = true;  // Z: for the captures
        return options;
    }()};
    TestWizardSteps steps;
    std::thread gui;
    std::atomic<DWORD> guiThread{0};
    std::atomic<bool> guiEnded{false};
};

TEST_F(Wizard, ClicksThroughToFinishWithTheClientInstalled)
{
    root.SetProfile(u"Settings", u"NewFeaturesUrl", u"http://login.test/2011beta1flash");
    HWND welcome = WaitForWindowWith(1021);
    ASSERT_NE(welcome, nullptr);
    Capture(welcome, "welcome");
    // The agreement box switches Next off and on again.
    Click(welcome, 1020);
    Click(welcome, 1020);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(welcome, 1015)));
    Click(welcome, 1020);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(welcome, 1015)));
    AltKey('N');

    HWND options = WaitForWindowWith(1035);
    ASSERT_NE(options, nullptr);
    Capture(options, "options");
    AltKey('P');  // back, and forward again with Enter
    ASSERT_EQ(WaitForWindowWith(1021), welcome);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_EQ(WaitForWindowWith(1035), options);
    Click(options, 1015);

    HWND location = WaitForWindowWith(1040);
    ASSERT_NE(location, nullptr);
    Capture(location, "location");
    Click(location, 1016);

    HWND install = WaitForWindowWith(1044, 30);
    ASSERT_NE(install, nullptr);
    Capture(install, "install");

    HWND finish = WaitForWindowWith(1046, 120);
    ASSERT_NE(finish, nullptr);
    Capture(finish, "finish");
    Click(finish, 1045);  // not run now
    Click(finish, 1017);
    ASSERT_TRUE(WizardEnds());
    EXPECT_EQ(ResultCategory, 1);
    EXPECT_EQ(ResultDetail, 0);
    const std::u16string client = std::u16string(InstallFolder) + u"\\Bin\\Vemi.exe";
    EXPECT_NE(GetFileAttributesW(client.c_str()), INVALID_FILE_ATTRIBUTES);
    // The new-features box was left checked.
    EXPECT_NE(HostText(root.Folder() + "/shell/opened").find("open\thttp://login.test/2011beta1flash"),
              std::string::npos);
}

// Run now starts the client once, from the folder the location page took.
TEST_F(Wizard, RunNowStartsTheClientOnceFromTheChosenFolder)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_NE(WaitForWindowWith(1035), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    HWND location = WaitForWindowWith(1040);
    ASSERT_NE(location, nullptr);
    const std::u16string usual = ItemText(location, 1040);
    Click(location, 1040);
    ASSERT_TRUE(pal::InputText(nullptr, u"Elsewhere"));
    ASSERT_TRUE(Eventually([&] { return ItemText(location, 1040) == usual + u"Elsewhere"; }));
    Click(location, 1016);
    HWND finish = WaitForWindowWith(1046, 120);
    ASSERT_NE(finish, nullptr);
    EXPECT_EQ(IsDlgButtonChecked(finish, 1045), BST_CHECKED);
    // The client, and a program at the usual folder too, as the recording stand-in.
    const std::u16string chosen = usual + u"Elsewhere\\Bin\\Vemi.exe", stale = usual + u"\\Bin\\Vemi.exe";
    const std::string started = vemi::testing::BuiltProgram("vemi_started");
    root.InstallProgram(started, chosen);
    root.InstallProgram(started, stale);
    Click(finish, 1017);
    ASSERT_TRUE(WizardEnds());
    EXPECT_EQ(ResultCategory, 1);
    EXPECT_EQ(std::u16string(InstallFolder), usual + u"Elsewhere");
    for (const std::u16string& program : steps.RunAsUserPrograms())
        EXPECT_EQ(program.find(u"Vemi.exe"), std::u16string::npos) << pal::Utf16ToUtf8(program);
    // Every program the finish started has ended: the journal is complete.
    ASSERT_TRUE(Eventually([&] { return HostText(root.Host(u"C:\\started.txt")).find("Vemi.exe") != std::string::npos; }));
    ASSERT_TRUE(Eventually([&] {
        return vemi::testing::ProcessesOf(root.Host(chosen)).empty() && vemi::testing::ProcessesOf(root.Host(stale)).empty();
    }));
    const std::string journal = HostText(root.Host(u"C:\\started.txt"));
    std::size_t clients = 0;
    for (std::size_t at = journal.find("Vemi.exe\t"); at != std::string::npos; at = journal.find("Vemi.exe\t", at + 1))
        ++clients;
    EXPECT_EQ(clients, 1u) << journal;
    EXPECT_EQ(journal.rfind(pal::Utf16ToUtf8(chosen) + "\t", 0), 0u) << journal;
}

// Windows 7: the pages and boxes use the Vista face and height from the first window on.
TEST_F(Wizard, TheVistaFontsFromTheFirstWindow)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    LOGFONTW font{};
    ASSERT_GT(GetObjectW(NormalFont, sizeof font, &font), 0);
    EXPECT_EQ(std::u16string(font.lfFaceName), u"Microsoft YaHei");
    EXPECT_EQ(font.lfHeight, 18);
    CancelWithEsc();
}

TEST_F(Wizard, CancelOnTheWelcomePageRestoresTheMovedFiles)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    const std::u16string moved = MovedAsideFile();
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 3);
    ExpectRestored(moved);
}

TEST_F(Wizard, CancelOnTheOptionsPage)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    HWND options = WaitForWindowWith(1035);
    ASSERT_NE(options, nullptr);
    // Alt+N on the Yes/No question answers No, which keeps the page.
    pal::InputKeyPress(nullptr, VK_ESCAPE);
    HWND box = WaitForWindowWith(IDYES, 20);
    ASSERT_NE(box, nullptr);
    Capture(box, "message-box");
    AltKey('N');
    ASSERT_EQ(WaitForWindowWith(1035), options);
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 5);
}

TEST_F(Wizard, CancelOnTheLocationPage)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_NE(WaitForWindowWith(1035), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_NE(WaitForWindowWith(1040), nullptr);
    const std::u16string moved = MovedAsideFile();
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 6);
    ExpectRestored(moved);
}

TEST_F(Wizard, ASecondInstanceIsRefusedWithABox)
{
    HWND welcome = WaitForWindowWith(1021);
    ASSERT_NE(welcome, nullptr);
    HANDLE second = reinterpret_cast<HANDLE>(1);
    std::thread other([&] { second = ClaimSingleInstance(); });
    HWND box = WaitForWindowWith(1018, 20);
    EXPECT_NE(box, nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    other.join();
    EXPECT_EQ(second, nullptr);
    Click(welcome, 2);
    ASSERT_NE(WaitForWindowWith(IDYES, 20), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_TRUE(WizardEnds());
    EXPECT_EQ(ResultDetail, 3);
}

TEST_F(Wizard, CancelDuringTheInstallationEndsItWith1602)
{
    steps.holdInstall = true;
    ASSERT_NE(GoToInstallPage(), nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!steps.installing && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(steps.installing);
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 8);
    const std::u16string client = std::u16string(InstallFolder) + u"\\Bin\\Vemi.exe";
    EXPECT_EQ(GetFileAttributesW(client.c_str()), INVALID_FILE_ATTRIBUTES);  // the run was put back
}

TEST_F(Wizard, AnInstallerFailureShowsTheSystemTextAndGivesItsPair)
{
    // Another installation holds the Installer's execute mutex: the run fails with 1618.
    HANDLE running = CreateMutexW(nullptr, TRUE, u"Global\\_MSIExecute");
    ASSERT_NE(running, nullptr);
    ASSERT_NE(GoToInstallPage(), nullptr);
    HWND box = WaitForWindowWith(1018, 120);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Caption(box), kSetupCaption);
    EXPECT_EQ(UnwrappedText(box, 1011), u"另一个程序正在安装。请先完成那项安装，然后再试一次。");
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_TRUE(WizardEnds());
    ReleaseMutex(running);
    CloseHandle(running);
    EXPECT_EQ(ResultCategory, 3);
    EXPECT_EQ(ResultDetail, 1618);
}

TEST_F(Wizard, InstallerErrorBoxesOfTheKnownCodes)
{
    root.SetProfile(u"Settings", u"InstallerHelpUrl", u"https://help.test/installer");
    HWND welcome = WaitForWindowWith(1021);
    ASSERT_NE(welcome, nullptr);
    const struct {
        UINT code;
        const char16_t* caption;
        const char16_t* text;
        const char16_t* link;  // nullptr: no link
        const char* opens;     // what the link opens, when it is recorded
    } cases[] = {
        {1610, u"安装失败",
         u"安装失败。可能是Windows安装服务出错。建议您参考微软提供的用户帮助来解决此问题，然后再重试安装Vemi。",
         u"查看微软用户帮助", "https://help.test/installer"},
        {1625, u"安装失败", u"安装失败。请确认您有足够的权限在这台电脑上安装软件，或者咨询系统管理员。", nullptr,
         nullptr},
        {1632, u"安装失败", u"安装失败。请确认系统临时目录有足够的磁盘空间且您有权限在此目录下写入数据。", u"磁盘清理",
         nullptr},
        {1603, kSetupCaption, u"安装时发生严重错误。", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::thread shown([&] { Steps().InstallerErrorBox(welcome, c.code); });
        HWND box = WaitForWindowWith(1018, 20);
        EXPECT_NE(box, nullptr);
        if (box != nullptr) {
            EXPECT_EQ(Caption(box), c.caption);
            EXPECT_EQ(UnwrappedText(box, 1011), c.text);
            HWND link = GetDlgItem(box, 2033);
            EXPECT_EQ(link != nullptr && IsWindowVisible(link), c.link != nullptr);
            if (c.link != nullptr) {
                EXPECT_EQ(ItemText(box, 2033), c.link);
                if (c.opens != nullptr) {
                    Click(box, 2033);
                    std::ifstream opened(root.Folder() + "/shell/opened");
                    std::stringstream all;
                    all << opened.rdbuf();
                    EXPECT_NE(all.str().find(c.opens), std::string::npos) << all.str();
                }
            }
            pal::InputKeyPress(nullptr, VK_RETURN);
        }
        shown.join();
    }
    // The Installer's own messages come in the skinned box over the page, which stays shown.
    InstallerUiWindow = welcome;
    std::thread message([] { InstallerUiHandler(nullptr, INSTALLMESSAGE_ERROR | MB_OK, u"Error 1310."); });
    HWND box = WaitForWindowWith(1018, 20);
    EXPECT_NE(box, nullptr);
    EXPECT_TRUE(IsWindowVisible(welcome));
    if (box != nullptr) {
        EXPECT_EQ(UnwrappedText(box, 1011), u"Error 1310.");
    }
    pal::InputKeyPress(nullptr, VK_RETURN);
    message.join();
    InstallerUiWindow = nullptr;
    ASSERT_EQ(WaitForWindowWith(1021), welcome);
    CancelWithEsc();
}

// Windows 2000 where GDI+ can be placed nowhere: the plain system box says why, before any
// skin exists, and the setup ends with the pair (5, 1).
class WizardWithoutGdiplus : public Wizard {
protected:
    void BeforeStart() override
    {
        root.SetProfile(u"System", u"MajorVersion", u"5");
        root.SetProfile(u"System", u"MinorVersion", u"0");
        root.SetProfile(u"ReadOnlyFolders", u"system", u"C:\\Windows\\system32");
        WCHAR current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        root.SetProfile(u"ReadOnlyFolders", u"current", current);
    }
};

TEST_F(WizardWithoutGdiplus, ThePlainSystemBoxSaysWhy)
{
    HWND box = nullptr;
    // The box exists a moment before it is shown.
    ASSERT_TRUE(Eventually([&] {
        box = FindWindowW(u"#32770", kSetupCaption);
        return box != nullptr && IsWindowVisible(box);
    }));
    EXPECT_EQ(GetDlgItem(box, 1011), nullptr);  // not the skinned box
    PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(WizardEnds());
    EXPECT_EQ(ResultCategory, 5);
    EXPECT_EQ(ResultDetail, 1);
}

// Over the oldest generation of the client in the folder the wizard offers: its own files, its
// uninstall entry and per-install folders, and personal data in the folder it recorded.
class WizardOverAnOldClient : public Wizard {
protected:
    static constexpr const char16_t* kOld = u"C:\\Program Files\\Morvale\\Vemi";
    static void SetText(HKEY root, const std::u16string& key, LPCWSTR name, const std::u16string& value)
    {
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(opened);
    }
    static bool KeyExists(const std::u16string& key)
    {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        RegCloseKey(opened);
        return true;
    }
    void BeforeStart() override
    {
        const std::u16string old = kOld;
        for (const char16_t* file : {u"\\Vemi.exe", u"\\uninst.exe", u"\\Some.dll", u"\\Face\\a.gif", u"\\a.tmp",
                                     u"\\12345\\Msg.db"})
            root.WriteFile(old + file, "old client");
        SetText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"Install", old);
        SetText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"version", u"3.1.0");
        SetText(HKEY_LOCAL_MACHINE, kUninstall, u"DisplayIcon", old + u"\\Vemi.exe");
        SetText(HKEY_LOCAL_MACHINE, kUninstall, u"DisplayName", u"Vemi 2008");
        SetText(HKEY_LOCAL_MACHINE, std::u16string(kUninstall) + u"\\Components\\SectionVemi", u"Installed", u"1");
        for (bool common : {false, true}) {
            perInstall.push_back(GetOldEnvirConfFolder(old.c_str(), common));
            root.WriteFile(perInstall.back() + u"EnvirConf.ini", "[Envir]");
        }
        root.WriteFile(u"C:\\OldData\\12345\\Msg.db", "messages");
        root.WriteFile(kUserDataInfo, "");
        WritePrivateProfileStringW(u"UserDataSet", u"UserDataSavePathType", u"2", kUserDataInfo);
        WritePrivateProfileStringW(u"UserDataSet", u"UserDataSavePath", u"C:\\OldData\\", kUserDataInfo);
    }
    static constexpr const char16_t* kUninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vemi2008";
    static constexpr const char16_t* kUserDataInfo = u"C:\\Users\\Public\\Documents\\Morvale\\Vemi\\UserDataInfo.ini";
    std::vector<std::u16string> perInstall;
};

TEST_F(WizardOverAnOldClient, RemovesTheOldClientAndKeepsThePersonalDataWhereItWas)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    ASSERT_NE(WaitForWindowWith(1035), nullptr);
    pal::InputKeyPress(nullptr, VK_RETURN);
    HWND location = WaitForWindowWith(1040);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(ItemText(location, 1040), kOld);
    Click(location, 1016);
    HWND question = WaitForWindowWith(IDYES, 30);
    ASSERT_NE(question, nullptr);
    EXPECT_NE(UnwrappedText(question, 1011).find(u"Vemi 2008"), std::u16string::npos);
    pal::InputKeyPress(nullptr, VK_RETURN);  // Yes
    HWND finish = WaitForWindowWith(1046, 120);
    ASSERT_NE(finish, nullptr);
    Click(finish, 1045);  // not run now
    Click(finish, 1017);
    ASSERT_TRUE(WizardEnds());
    EXPECT_EQ(ResultCategory, 1);
    EXPECT_EQ(OldFolderVersionAnswer, 1);
    EXPECT_EQ(UninstallRequested, 2);  // the report's uninstall kind

    const std::u16string old = kOld;
    // Removed: the old client's own files, its uninstall entry and per-install folders.
    for (const char16_t* gone : {u"\\Vemi.exe", u"\\uninst.exe", u"\\Some.dll", u"\\Face", u"\\a.tmp"})
        EXPECT_EQ(GetFileAttributesW((old + gone).c_str()), INVALID_FILE_ATTRIBUTES) << pal::Utf16ToUtf8(gone);
    EXPECT_FALSE(KeyExists(kUninstall));
    EXPECT_FALSE(KeyExists(u"Software\\Morvale\\Vemi"));
    for (const std::u16string& folder : perInstall)
        EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES) << pal::Utf16ToUtf8(folder);
    // Kept: the personal data, in the old folder and where the old client kept it.
    EXPECT_EQ(root.ReadFile(old + u"\\12345\\Msg.db"), "old client");
    EXPECT_EQ(root.ReadFile(u"C:\\OldData\\12345\\Msg.db"), "messages");
    // The new client is in place. The personal folder the old client recorded is the one the
    // location page offered and kept, so the new client uses it as it is: nothing to import,
    // and the old installation's folder is named for the client.
    EXPECT_NE(GetFileAttributesW((old + u"\\Bin\\Vemi.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    const auto entry = [](LPCWSTR section, LPCWSTR key) {
        WCHAR value[MAX_PATH] = {};
        GetPrivateProfileStringW(section, key, u"", value, MAX_PATH, kUserDataInfo);
        return std::u16string(value);
    };
    EXPECT_EQ(entry(u"UserDataImportSet", u"NeedImport"), u"0");
    EXPECT_EQ(entry(u"UserDataImportSet", u"OldVerDataPath"), u"C:\\OldData\\");
    EXPECT_EQ(entry(u"UserDataImportSet", u"OldVerDataPathType"), u"2");
    EXPECT_EQ(entry(u"UserDataImportSet", u"OldVemiInstallPath"), old);
    EXPECT_EQ(entry(u"UserDataSet", u"UserDataSavePath"), u"C:\\OldData\\");
}

// The dialog's delayed show is made late, as a loaded machine makes it, so that the minimise
// comes before it.
class WizardPreparation : public Wizard {
protected:
    static constexpr UINT kLateShow = 1500;
    bool HoldsPreparation() const override { return true; }
    void BeforeStart() override { PrepareShowDelay = kLateShow; }
    void TearDown() override
    {
        Wizard::TearDown();
        PrepareShowDelay = 10;
    }
};

TEST_F(WizardPreparation, MinimisingHidesTheDialogBehindATrayBalloonThatBringsItBack)
{
    HWND prepare = WaitForWindowWith(1011);
    ASSERT_NE(prepare, nullptr);
    EXPECT_NE(SendMessageW(prepare, WM_GETICON, ICON_SMALL, 0), 0);
    EXPECT_NE(SendMessageW(prepare, WM_GETICON, ICON_BIG, 0), 0);
    Capture(prepare, "prepare");
    Click(prepare, 1013);
    ASSERT_TRUE(Eventually([&] { return !pal::TrayIcons().empty() && !IsWindowVisible(prepare); }));
    // The show that was still pending does not bring the dialog back beside its tray icon.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * kLateShow));
    EXPECT_FALSE(IsWindowVisible(prepare));
    const pal::TrayIcon icon = pal::TrayIcons().front();
    EXPECT_EQ(icon.window, prepare);
    EXPECT_EQ(icon.id, 10u);
    EXPECT_EQ(icon.callbackMessage, 11026u);
    EXPECT_EQ(reinterpret_cast<LRESULT>(icon.icon), SendMessageW(prepare, WM_GETICON, ICON_SMALL, 0));
    EXPECT_EQ(icon.tip, u"单击这里恢复");
    EXPECT_EQ(icon.info, u"单击这里恢复");
    EXPECT_EQ(icon.infoTitle, kSetupCaption);
    EXPECT_EQ(icon.infoFlags, NIIF_INFO);
    EXPECT_EQ(icon.timeout, 100u);

    ASSERT_TRUE(pal::ClickTrayIcon(prepare, 10, WM_LBUTTONDOWN));
    EXPECT_TRUE(Eventually([&] { return pal::TrayIcons().empty() && IsWindowVisible(prepare); }));

    steps.holdPreparation = false;
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    EXPECT_NE(SendMessageW(GetActiveWindow(), WM_GETICON, ICON_SMALL, 0), 0);  // the pages have it too
    CancelWithEsc();
    EXPECT_EQ(ResultDetail, 3);
}

}  // namespace
