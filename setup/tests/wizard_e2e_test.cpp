// The whole wizard in a test root, driven through the input path a person's clicks and keys
// take: the preparation, the five pages, the message box, the installation and the shutdown.
// With VEMI_CAPTURES set to a host folder, every page is captured there as setup-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "install_pages.h"
#include "pal/display.h"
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

class Wizard : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseSetupSteps(&steps);
        SetResult(0, 0);
        PayloadState = kPayloadNotStarted;
        gui = std::thread([this] {
            WCHAR line[] = u"GreskoSetup.exe";
            wWinMain(nullptr, nullptr, line, SW_SHOWNORMAL);
        });
    }
    void TearDown() override
    {
        if (gui.joinable()) gui.join();
        UseSetupSteps(nullptr);
    }
    // Ends the setup from the current page with Esc and the default Yes of the question.
    void CancelWithEsc()
    {
        pal::InputKeyPress(nullptr, VK_ESCAPE);
        ASSERT_NE(WaitForWindowWith(IDYES, 20), nullptr);  // the question's Yes button
        pal::InputKeyPress(nullptr, VK_RETURN);
        gui.join();
    }

    vemi::testing::TempRoot root{[] {
        pal::MachineRootOptions options;
        options.interactive = true;  // Z: for the captures
        return options;
    }()};
    TestWizardSteps steps;
    std::thread gui;
};

TEST_F(Wizard, ClicksThroughToFinishWithTheClientInstalled)
{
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
    gui.join();
    EXPECT_EQ(ResultCategory, 1);
    EXPECT_EQ(ResultDetail, 0);
    const std::u16string client = std::u16string(InstallFolder) + u"\\Bin\\Vemi.exe";
    EXPECT_NE(GetFileAttributesW(client.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Wizard, CancelOnEachOfTheFirstPagesGivesItsPair)
{
    ASSERT_NE(WaitForWindowWith(1021), nullptr);
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 3);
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
    CancelWithEsc();
    EXPECT_EQ(ResultCategory, 2);
    EXPECT_EQ(ResultDetail, 6);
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
    gui.join();
    EXPECT_EQ(ResultDetail, 3);
}

}  // namespace
