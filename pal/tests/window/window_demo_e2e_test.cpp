// The demonstration program driven from another process by test input, its captures compared
// with the pixels it must show; and the presenter under Xvfb compared with the headless
// capture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pal/windows.h"
#include "testing/temp_root.h"
#include "testing/x_server.h"

namespace {

// The path as the program under test sees it. CreateProcessW takes this form, while the shell
// command in the last test needs the host path from root.Host.
constexpr const char16_t* kDemo = u"C:\\Demo\\window_demo.exe";

// A decoded capture, stored row by row without padding. A default-constructed one is 0 by 0 with
// no pixels, which is how a failed capture shows itself to the tests.
struct Image {
    std::vector<DWORD> pixels;
    int width = 0;
    int height = 0;
    // Does not check its arguments, so callers confirm the image size first.
    DWORD At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// COLORREF keeps red in its lowest byte, while captured pixels keep blue there and alpha on top.
// RGB(36, 52, 80) is 0x00503424 as a COLORREF and becomes 0xFF243450.
DWORD Opaque(COLORREF c) { return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

bool ReadPng(const std::string& host, Image& image)
{
    std::ifstream in(host, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return pal::DecodePng(bytes.data(), bytes.size(), image.pixels, image.width, image.height);
}

// Runs the installed program as a separate process, at most one per test. Start records its
// process handle, and TearDown uses it to end a program that a failed test left running.
class DemoProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("VEMI_HEADLESS", "1", 1);  // the program runs without a display where it has none
    }
    void SetUp() override { root.InstallProgram(vemi::testing::BuiltProgram("window_demo"), kDemo); }
    void TearDown() override
    {
        // Null when the test skipped before Start or runs the program through a shell. The zero
        // timeout only polls, so a program that has already ended is not terminated again.
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
            CloseHandle(process_);
        }
    }

    HWND Start(const std::u16string& arguments)
    {
        // CreateProcessW may write into its command line, so it gets a mutable string. With no
        // application name passed, the quoted first word selects the program.
        std::u16string line = u"\"" + std::u16string(kDemo) + u"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return nullptr;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        // Up to 2000 tries 5 ms apart, about ten seconds. A window that exists but is still hidden
        // does not count, since a capture needs it shown.
        for (int i = 0; i < 2000; ++i) {
            HWND hwnd = FindWindowW(u"VemiDemoWindow", nullptr);
            if (hwnd != nullptr && IsWindowVisible(hwnd)) return hwnd;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nullptr;
    }

    // Failures are recorded but do not stop the caller, which may get an empty image and has to
    // test its width. The same file is overwritten on each call.
    Image Capture(HWND hwnd)
    {
        Image image;
        EXPECT_TRUE(pal::CaptureWindowPng(hwnd, u"C:\\capture.png"));
        EXPECT_TRUE(ReadPng(root.Host(u"C:\\capture.png"), image));
        return image;
    }

    // Each test its own root, which this process follows to find the program's windows.
    vemi::testing::TempRoot root;
    HANDLE process_ = nullptr;
};

// These must match the colours the demonstration program paints, as captures are compared with
// them exactly.
constexpr COLORREF kBackground = RGB(36, 52, 80);
constexpr COLORREF kTitleBand = RGB(24, 36, 58);
constexpr COLORREF kNormal = RGB(70, 110, 160), kHover = RGB(95, 145, 205), kPressed = RGB(30, 60, 100);

TEST_F(DemoProgram, TestInputFromAnotherProcessDrivesTheButtonAndTheDrag)
{
    HWND hwnd = Start(u"--fixed-metrics --stay");
    ASSERT_NE(hwnd, nullptr);
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, &r));
    EXPECT_EQ(r.right - r.left, 360);
    EXPECT_EQ(r.bottom - r.top, 220);
    EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - 360) / 2);

    // Visible before it has painted everything: until its button shows, on a loaded machine.
    Image image = Capture(hwnd);
    // Two points, one in the button and one in the status text, stand for a finished first paint.
    const auto painted = [](const Image& i) {
        return i.At(230, 170) == Opaque(kNormal) && i.At(55, 177) == Opaque(RGB(255, 255, 255));
    };
    // The width is tested before painted runs, so an empty image is never indexed. 250 waits of 20
    // ms give about five seconds plus the time of the captures.
    for (int i = 0; i < 250 && image.width == 360 && !painted(image); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        image = Capture(hwnd);
    }
    ASSERT_EQ(image.width, 360);
    struct Point {
        int x, y;
        DWORD expected;
        const char* what;
    };
    // Coordinates are relative to the window's top left corner. An expected value of 0 is a fully
    // transparent pixel, as the capture leaves it outside the window's region.
    const Point shown[] = {
        {0, 0, 0, "the rounded corner is outside the region"},
        {359, 219, 0, "so is the opposite one"},
        {180, 2, Opaque(kTitleBand), "title band"},
        {200, 120, Opaque(kBackground), "background"},
        {52, 82, Opaque(RGB(250, 170, 40)), "the image's opaque middle"},
        {20, 52, Opaque(kBackground), "the image's transparent corner"},
        {106, 63, Opaque(RGB(255, 255, 255)), "the first Chinese character's box"},
        {115, 63, Opaque(kBackground), "the gap after it"},
        {102, 91, Opaque(RGB(255, 255, 255)), "the first Latin character's box"},
        {230, 170, Opaque(kNormal), "the button at rest"},
        {55, 177, Opaque(RGB(255, 255, 255)), "status: not clicked yet"},
    };
    for (const Point& p : shown)
        EXPECT_EQ(image.At(p.x, p.y), p.expected) << p.what;

    // The input functions take screen coordinates, so the window's origin is added. The pointer
    // goes to (275, 178) in the window, while the button's colour is read at (230, 170).
    const int bx = r.left + 275, by = r.top + 178;
    struct Step {
        int action;  // 0 move onto the button, 1 press, 2 release, 3 move away
        COLORREF button;
    };
    // The order matters, since each step starts from the pointer state the one before left.
    // Releasing returns to the hover colour, not the normal one, because the pointer is still over
    // the button.
    const Step steps[] = {{0, kHover}, {1, kPressed}, {2, kHover}, {3, kNormal}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.action);
        if (s.action == 0) pal::InputMouseMove(hwnd, bx, by);
        if (s.action == 1) pal::InputMouseButton(hwnd, 0, true);
        if (s.action == 2) pal::InputMouseButton(hwnd, 0, false);
        if (s.action == 3) pal::InputMouseMove(hwnd, r.left + 200, r.top + 120);
        // Input is queued to the program and painted on its own turn, as on Windows: a capture
        // right after the request may come first, so look again until a generous deadline.
        DWORD shown = Capture(hwnd).At(230, 170);
        for (int i = 0; i < 250 && shown != Opaque(s.button); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            shown = Capture(hwnd).At(230, 170);
        }
        EXPECT_EQ(shown, Opaque(s.button));
    }
    image = Capture(hwnd);
    // This point was white before the click and must now be background, so drawing the new status
    // over the old one without erasing it would fail here.
    EXPECT_EQ(image.At(55, 177), Opaque(kBackground)) << "status: clicked once";
    EXPECT_EQ(image.At(85, 177), Opaque(RGB(255, 255, 255))) << "status: clicked once";

    // Starts on plain background and moves by (50, 30), so the window's origin must move by the
    // same amount. The rectangle is read once without polling, which relies on the move being
    // finished when InputDrag returns.
    pal::InputDrag(hwnd, r.left + 200, r.top + 120, r.left + 250, r.top + 150);
    RECT moved;
    ASSERT_TRUE(GetWindowRect(hwnd, &moved));
    EXPECT_EQ(moved.left, r.left + 50);
    EXPECT_EQ(moved.top, r.top + 30);

    pal::InputKeyPress(hwnd, VK_ESCAPE);
    EXPECT_EQ(WaitForSingleObject(process_, 10000), WAIT_OBJECT_0);
}

TEST_F(DemoProgram, ThePresenterShowsUnderXvfbWhatTheHeadlessCaptureHolds)
{
    if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
    vemi::testing::XServer server;
    if (!server.Running()) GTEST_SKIP() << "no X server could be started";
    // Set only around Start: the program inherits it, and it is removed before the assertion can
    // leave the test, so later tests do not see it.
    setenv("DISPLAY", server.Display().c_str(), 1);
    HWND hwnd = Start(u"--fixed-metrics");
    unsetenv("DISPLAY");
    ASSERT_NE(hwnd, nullptr);
    // The presenter shows frames on its own schedule, and the program may still be painting:
    // take screenshots, each with a headless capture of that moment, until one matches, or
    // until a generous deadline on a loaded machine.
    const std::string shot = root.Host(u"C:\\screenshot.png");
    const std::string command = "import -display " + server.Display() + " -window root " + shot + " 2>/dev/null";
    // -1 means nothing has been compared yet, so the loop runs at least once and a count of 0 can
    // only come from a real match.
    int differing = -1;
    for (int attempt = 0; attempt < 100 && differing != 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Image headless, display;
        ASSERT_TRUE(pal::CaptureScreenPng(hwnd, u"C:\\headless.png"));
        ASSERT_TRUE(ReadPng(root.Host(u"C:\\headless.png"), headless));
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_TRUE(ReadPng(shot, display));
        // Equal sizes are required before the loop below uses one index for both images.
        ASSERT_EQ(display.width, headless.width);
        ASSERT_EQ(display.height, headless.height);
        differing = 0;
        // Alpha is masked out, so 0xFF243450 and 0x00243450 count as the same colour.
        for (std::size_t i = 0; i < headless.pixels.size(); ++i)
            if ((headless.pixels[i] & 0xFFFFFF) != (display.pixels[i] & 0xFFFFFF)) ++differing;
    }
    EXPECT_EQ(differing, 0);
    pal::InputKeyPress(hwnd, VK_ESCAPE);
    EXPECT_EQ(WaitForSingleObject(process_, 10000), WAIT_OBJECT_0);
}

}  // namespace

// Goes through a shell instead of Start so that each case can set its own environment and the test
// can read the output and exit code. The cases without headless mode must remove VEMI_HEADLESS,
// which the suite's setup has put into this process.
TEST_F(DemoProgram, WithoutAUsableDisplayTheProgramSaysSoAndEnds)
{
    struct Case {
        const char* name;
        const char* environment;  // shell assignments before the program
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"no DISPLAY", "env -u DISPLAY -u VEMI_HEADLESS", 1, "no usable display (DISPLAY is not set)"},
        {"a display that does not open", "env -u VEMI_HEADLESS DISPLAY=:9999", 1, "cannot be used"},
        {"asked to run headless", "env -u DISPLAY VEMI_HEADLESS=1", 0, "window_demo.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Standard error is merged in, so the message is found on either stream. A program that
        // hangs is ended by timeout with code 124, which matches no expected code.
        const std::string command =
            std::string(c.environment) + " timeout 60 '" + root.Host(kDemo) + "' --fixed-metrics 2>&1";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string said;
        char buffer[256];
        // Reading to the end before pclose keeps the program from blocking on a full pipe.
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            said += buffer;
        const int status = pclose(out);
        // The exit code has a meaning only when the process ended normally, so this comes first.
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}
