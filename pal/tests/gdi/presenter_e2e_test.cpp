// The presenter on an X server of its own, driven by real X input (xdotool): keys and text
// reach the windows as a person types them, a minimised window comes back through the task
// list, and an idle screen presents no frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pal/codepage.h"
#include "pal/display.h"
#include "pal/presenter.h"
#include "pal/windows.h"
#include "testing/temp_root.h"
#include "testing/x_server.h"

namespace {

struct Keyed {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A key's first down, not one that a held key repeats (the X server repeats a key that stays
// down past its delay, as a busy machine may hold one).
bool FirstDown(const Keyed& k) { return k.message == WM_KEYDOWN && (k.lParam & (LPARAM{1} << 30)) == 0; }

std::mutex g_lock;
std::vector<Keyed> g_seen;

LRESULT LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_CHAR || message == WM_SYSKEYDOWN) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_seen.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

std::vector<Keyed> TakeSeen()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return std::exchange(g_seen, {});
}

std::size_t FirstDownsSeen()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return static_cast<std::size_t>(std::count_if(g_seen.begin(), g_seen.end(), FirstDown));
}

// One X server and one presenter for the whole suite: the presenter starts once per process.
class Presenter : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root_ = new vemi::testing::TempRoot;
        server_ = new vemi::testing::XServer;
        if (!server_->Running() || std::system("command -v xdotool >/dev/null 2>&1") != 0) return;
        setenv("DISPLAY", server_->Display().c_str(), 1);
        started_ = pal::StartPresenter();
        unsetenv("DISPLAY");
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = LoggingProc;
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        wc.lpszClassName = u"PresenterTestWindow";
        RegisterClassExW(&wc);
    }
    static void TearDownTestSuite()
    {
        pal::StopPresenter();
        delete server_;
        delete root_;
    }
    void SetUp() override
    {
        if (!started_) GTEST_SKIP() << "no X server, xdotool or presenter";
    }
    void TearDown() override
    {
        if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    }

    // A focused top-level window that logs its keys.
    HWND Window(LPCWSTR caption)
    {
        hwnd_ = CreateWindowExW(0, u"PresenterTestWindow", caption, WS_POPUP | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        SetFocus(hwnd_);
        Pump();
        return hwnd_;
    }
    static void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    // Runs X input on another thread while this one, the windows', handles its messages.
    static void Drive(const std::function<void()>& steps)
    {
        std::atomic<bool> done{false};
        std::thread driver([&] {
            steps();
            done = true;
        });
        while (!done) {
            Pump();
            Sleep(1);
        }
        driver.join();
        // Input still on its way from the display is handled meanwhile.
        for (int i = 0; i < 50; ++i, Sleep(20))
            Pump();
    }
    // Types text through xdotool. A character the X keymap lacks is typed by remapping a spare
    // key, which must not change again before the presenter has read the key: such characters
    // go one at a time, each once `progress` (asked on the typing thread) has moved on, to at
    // least the number of units typed when `exact`, else past where it stood before.
    static bool Type(const std::u16string& text, const std::function<std::size_t()>& progress, bool exact)
    {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t end = i;
            const bool plain = text[i] < 0x80;
            if (plain) {
                while (end < text.size() && text[end] < 0x80)
                    ++end;
            } else {
                end += (text[i] & 0xFC00) == 0xD800 && i + 1 < text.size() ? 2 : 1;
            }
            root_->WriteFile(u"C:\\typed.txt", pal::Utf16ToUtf8(text.substr(i, end - i)));
            // Without an exact count, what was typed before must have settled first.
            for (int quiet = 0, wait = 0; !plain && !exact && quiet < 30 && wait < 1500; ++wait) {
                const std::size_t now = progress();
                Sleep(10);
                quiet = progress() == now ? quiet + 1 : 0;
            }
            const std::size_t mark = progress();
            // xdotool takes the spare key's mapping back after its delay: a long one for those
            // characters, so that a busy presenter still reads the key with it.
            const std::string delay = plain ? "20" : "1000";
            if (!server_->Xdotool("type --delay " + delay + " --file '" + root_->Host(u"C:\\typed.txt") + "'"))
                return false;
            for (int wait = 0; !plain && wait < 1500 && (exact ? progress() < end : progress() == mark); ++wait)
                Sleep(10);
            i = end;
        }
        return true;
    }
    // The frames presented once the screen has settled (no new frame for a second).
    static unsigned long long Settled()
    {
        unsigned long long frames = pal::PresentedFrames();
        for (int quiet = 0; quiet < 10; frames = pal::PresentedFrames()) {
            Sleep(100);
            Pump();
            quiet = pal::PresentedFrames() == frames ? quiet + 1 : 0;
        }
        return frames;
    }
    // Waits (handling messages) until the condition holds; false after a long wait.
    static bool Until(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 1500; ++i, Sleep(10)) {
            Pump();
            if (condition()) return true;
        }
        return false;
    }

    static vemi::testing::TempRoot* root_;
    static vemi::testing::XServer* server_;
    static bool started_;
    HWND hwnd_ = nullptr;
};

vemi::testing::TempRoot* Presenter::root_ = nullptr;
vemi::testing::XServer* Presenter::server_ = nullptr;
bool Presenter::started_ = false;

TEST_F(Presenter, EveryKeyOfTheUsAndTheChineseLayoutArrivesAsItsVirtualKey)
{
    struct Key {
        const char* name;  // the X key name
        int vk;
    };
    const Key keys[] = {
        {"a", 'A'},
        {"z", 'Z'},
        {"0", '0'},
        {"9", '9'},
        {"space", VK_SPACE},
        {"Return", VK_RETURN},
        {"Tab", VK_TAB},
        {"BackSpace", VK_BACK},
        {"Escape", VK_ESCAPE},
        {"minus", VK_OEM_MINUS},
        {"equal", VK_OEM_PLUS},
        {"bracketleft", VK_OEM_4},
        {"bracketright", VK_OEM_6},
        {"backslash", VK_OEM_5},
        {"semicolon", VK_OEM_1},
        {"apostrophe", VK_OEM_7},
        {"grave", VK_OEM_3},
        {"comma", VK_OEM_COMMA},
        {"period", VK_OEM_PERIOD},
        {"slash", VK_OEM_2},
        {"F1", VK_F1},
        {"F12", VK_F1 + 11},
        {"Home", VK_HOME},
        {"End", VK_END},
        {"Prior", VK_PRIOR},
        {"Next", VK_NEXT},
        {"Insert", VK_INSERT},
        {"Delete", VK_DELETE},
        {"Left", VK_LEFT},
        {"Right", VK_RIGHT},
        {"Up", VK_UP},
        {"Down", VK_DOWN},
        {"KP_Multiply", VK_MULTIPLY},
        {"KP_Add", VK_ADD},
        {"KP_Subtract", VK_SUBTRACT},
        {"KP_Divide", VK_DIVIDE},
        {"KP_Enter", VK_RETURN},
        {"Pause", VK_PAUSE},
        {"Print", VK_SNAPSHOT},
        {"Menu", VK_APPS},
        {"Scroll_Lock", VK_SCROLL},
        {"Shift_L", VK_SHIFT},
        {"Super_L", VK_LWIN},
        {"Control_L", VK_CONTROL},
    };
    std::string names;
    for (const Key& key : keys)
        names += std::string(" ") + key.name;
    Window(u"keys");
    for (const char* layout : {"us", "cn"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(std::system(("setxkbmap -display " + server_->Display() + " " + layout).c_str()), 0);
        TakeSeen();
        bool typed = false;
        Drive([&] { typed = server_->Xdotool("key --delay 20" + names); });
        ASSERT_TRUE(typed);
        // The X server may still hold keys for a presenter that a busy machine holds back.
        Until([&] { return FirstDownsSeen() >= std::size(keys); });
        std::vector<int> downs;
        for (const Keyed& k : TakeSeen())
            if (FirstDown(k)) downs.push_back(static_cast<int>(k.wParam));
        std::vector<int> expected;
        for (const Key& key : keys)
            expected.push_back(key.vk);
        ASSERT_EQ(downs.size(), expected.size()) << [&] {
            std::string s;
            for (int d : downs)
                s += std::to_string(d) + " ";
            return s;
        }();
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(downs[i], expected[i]) << keys[i].name;
    }
}

TEST_F(Presenter, TypedTextArrivesOnceAsItsCharactersBeyondTheBasicPlaneToo)
{
    const std::u16string text = u"aZ9 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~插件😀";
    Window(u"text");
    TakeSeen();
    bool typed = false;
    std::u16string chars;
    const auto charsSeen = [&] {
        for (const Keyed& k : TakeSeen())
            if (k.message == WM_CHAR) chars += static_cast<char16_t>(k.wParam);
        return chars.size();
    };
    Drive([&] { typed = Type(text, charsSeen, true); });
    ASSERT_TRUE(typed);
    charsSeen();
    EXPECT_EQ(pal::Utf16ToUtf8(chars), pal::Utf16ToUtf8(text));
}

TEST_F(Presenter, APathTypedIntoTheFolderPickerComesBackAsTyped)
{
    // Every punctuation character a folder name may hold, Chinese and a character beyond the
    // basic plane; the separators and the drive's colon come with the path.
    const std::u16string name = u"aZ9 !#$%&'()+,-.;=@[]^_`{}~插件😀";
    const std::u16string path = u"C:\\Program Files\\" + name;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    Window(u"owner");
    bool typed = false;
    std::thread driver([&] {
        HWND picker = nullptr;
        for (int i = 0; i < 2500 && (picker == nullptr || GetFocus() != picker); ++i, Sleep(2))
            picker = FindWindowW(nullptr, u"浏览文件夹");
        // The picker repaints for each character it gets: a new frame shows it came.
        typed = picker != nullptr &&
                Type(
                    path, [] { return static_cast<std::size_t>(pal::PresentedFrames()); }, false) &&
                server_->Xdotool("key Return");
        // A path that did not arrive whole names no folder, and the picker stays: close it.
        for (int i = 0; i < 1000 && picker != nullptr && IsWindow(picker); ++i)
            Sleep(10);
        if (picker != nullptr && IsWindow(picker)) PostMessageW(picker, WM_CLOSE, 0, 0);
    });
    BROWSEINFOW info{};
    info.hwndOwner = hwnd_;
    info.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    driver.join();
    ASSERT_TRUE(typed);
    ASSERT_NE(chosen, nullptr);
    WCHAR back[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(chosen, back));
    ILFree(chosen);
    EXPECT_EQ(pal::Utf16ToUtf8(back), pal::Utf16ToUtf8(path));
}

TEST_F(Presenter, AMinimisedWindowComesBackFromTheTaskList)
{
    HWND hwnd = Window(u"任务 Task");
    // Once no frame is under way, the next one is composed after the minimising: it shows the
    // task list, whose first button lies at the bottom left of the screen.
    const unsigned long long before = Settled();
    ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(hwnd));
    const int y = GetSystemMetrics(SM_CYSCREEN) - 12;
    ASSERT_TRUE(Until([&] { return pal::PresentedFrames() > before; }));
    bool clicked = false;
    Drive([&] { clicked = server_->Xdotool("mousemove 60 " + std::to_string(y) + " click 1"); });
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(Until([&] { return !IsIconic(hwnd) && IsWindowVisible(hwnd); }));
    EXPECT_EQ(GetActiveWindow(), hwnd);
}

TEST_F(Presenter, AnIdleScreenPresentsNoFramesAndAChangeOneMore)
{
    HWND hwnd = Window(u"idle");
    const unsigned long long frames = Settled();
    Sleep(1000);
    Pump();
    EXPECT_EQ(pal::PresentedFrames(), frames) << "frames presented while nothing changed";
    SetWindowPos(hwnd, nullptr, 150, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EXPECT_TRUE(Until([&] { return pal::PresentedFrames() > frames; }));
}

}  // namespace
