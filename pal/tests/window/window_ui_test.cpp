/*
 * Exercises window behaviour through the Win32 calls and checks it against expected message
 * orders, geometry and pixels. Windows here share one procedure, Proc, which records the watched
 * messages in the process-wide Log, then runs the test's handler for that message or falls back to
 * DefWindowProcW. A typical test creates windows, resets Log to the messages it asks about,
 * injects input through the pal functions and compares what was recorded. Modal UI blocks the
 * thread that opens it, so those tests open it on a worker, poll for its window from the test
 * thread, feed it input and join.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "pal/windows.h"

namespace {

// Runs during static initialisation, so the environment variable is in place before main starts
// the first test.
const bool g_rootReady = [] {
    static char folder[] = "/tmp/vemi-window-ui-test-XXXXXX";
    // mkdtemp overwrites the trailing X characters in place, so the array must be writable and
    // holds the real path from here on. On failure the variable stays unset and no removal is
    // registered.
    if (mkdtemp(folder) == nullptr) return false;
    setenv("VEMI_ROOT", folder, 1);
    // The path has static storage, which lets a lambda without captures still read it when the
    // process exits.
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
}();

// One message as the procedure received it. The parameters are kept raw, so a pointer carried in
// lParam may no longer be valid when a test reads the entry; the tests read only ids, coordinates,
// wheel deltas and key data.
struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Seen& o) const { return hwnd == o.hwnd && message == o.message; }
};

// What the windows of a test saw (the messages a test asks about), and per-message handlers.
class Log {
public:
    // A function-local static is built once even if several threads arrive together, so windows on
    // worker threads record into the same instance as those on the test thread.
    static Log& Get()
    {
        static Log log;
        return log;
    }
    // Handlers are dropped along with the recorded messages, so a test must call this before
    // Handle, not after.
    void Reset(std::vector<UINT> watched)
    {
        std::lock_guard<std::mutex> guard(lock_);
        watched_ = std::move(watched);
        seen_.clear();
        handlers_.clear();
    }
    // Called on whichever thread owns the window, hence the lock. Messages that are not watched
    // are dropped, so an expected list need only name the watched ones.
    void Record(HWND hwnd, UINT message, WPARAM w, LPARAM l)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (std::find(watched_.begin(), watched_.end(), message) != watched_.end())
            seen_.push_back({hwnd, message, w, l});
    }
    // Moves the recorded messages out and leaves the list empty, so the next call returns only
    // what arrived since. The watch list and the handlers stay in force.
    std::vector<Seen> Take()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(seen_, {});
    }
    // This empties the record too, so a batch can be read through here or through Take, not both.
    // It takes no lock itself: Take locks the same mutex, which is not recursive.
    std::vector<UINT> Messages()
    {
        std::vector<UINT> out;
        for (const Seen& s : Take())
            out.push_back(s.message);
        return out;
    }
    // Replaces an earlier handler for the same message. Handling does not imply watching: a
    // message can have a handler and still be left out of the record.
    void Handle(UINT message, std::function<LRESULT(HWND, WPARAM, LPARAM)> fn)
    {
        std::lock_guard<std::mutex> guard(lock_);
        handlers_[message] = std::move(fn);
    }
    // Returns a copy, so the caller runs the handler after the lock is released. Handlers send
    // further messages, which come back through Record and would deadlock if the mutex were still
    // held.
    std::function<LRESULT(HWND, WPARAM, LPARAM)> Handler(UINT message)
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = handlers_.find(message);
        // The null pointer becomes an empty std::function, which Proc tests as false.
        return it == handlers_.end() ? nullptr : it->second;
    }

private:
    std::mutex lock_;
    std::vector<UINT> watched_;
    std::vector<Seen> seen_;
    std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> handlers_;
};

// Recording comes before handling, so whatever a handler triggers is listed after the message that
// caused it. A handler replaces the default processing entirely and has to call DefWindowProcW
// itself if it wants it.
LRESULT Proc(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
    Log::Get().Record(hwnd, message, w, l);
    if (auto fn = Log::Get().Handler(message)) return fn(hwnd, w, l);
    return DefWindowProcW(hwnd, message, w, l);
}

const LPCWSTR kClass = u"PalUiTestClass";

// Runs the calling thread's queue until it holds nothing but timers.
void Pump()
{
    MSG msg;
    // The null window selects messages for any window of this thread; windows of other threads
    // need a loop of their own. A WM_PAINT handler must validate its window, for instance with
    // BeginPaint, or paints would keep coming and the loop would not end.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Posts the WM_CHAR that belongs to a key press, which a later turn of this loop then
        // picks up.
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Registers the shared window class for each test and destroys the windows the test listed in
// windows_. Windows created on worker threads are not listed, because a window must be destroyed
// by the thread that created it.
class WindowUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = Proc;
        // A class brush may be a system colour index plus one; the added one keeps index 0
        // distinct from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
        wc.lpszClassName = kClass;
        RegisterClassExW(&wc);
        // Drops the handlers of the previous test, which may have captured handles of windows that
        // no longer exist.
        Log::Get().Reset({});
        // Capture left over from an earlier test would steer this test's mouse input to the wrong
        // window.
        ReleaseCapture();
    }
    void TearDown() override
    {
        // A handle may already be dead, either because the test destroyed the window or because a
        // child went with its parent earlier in this loop.
        for (HWND hwnd : windows_)
            if (IsWindow(hwnd)) DestroyWindow(hwnd);
        Pump();
        // Comes last because a class cannot be unregistered while windows of it exist.
        UnregisterClassW(kClass, nullptr);
    }
    // The window has no frame, so its client area starts at (x, y) on the screen. It is visible
    // unless the caller passes another style, as the subclassing test does with 0.
    HWND Popup(int x, int y, int w, int h, DWORD style = WS_VISIBLE)
    {
        HWND hwnd =
            CreateWindowExW(0, kClass, u"popup", WS_POPUP | style, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
        windows_.push_back(hwnd);
        return hwnd;
    }
    HWND Child(HWND parent, int id, int x, int y, int w, int h)
    {
        // For a child window the menu argument carries the control id, the number GetDlgItem and
        // GetDlgCtrlID work with.
        HWND hwnd = CreateWindowExW(0, kClass, u"child", WS_CHILD | WS_VISIBLE, x, y, w, h, parent,
                                    reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), nullptr, nullptr);
        windows_.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> windows_;
};

TEST_F(WindowUi, LifeOfAVisibleWindowRunsWindowsOrder)
{
    // Must come before the window is created, since creation messages are sent from inside
    // CreateWindowExW. Nothing pumps the queue in this test, so the whole expected list has to
    // arrive by direct sends.
    Log::Get().Reset({WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_WINDOWPOSCHANGING,
                      WM_WINDOWPOSCHANGED, WM_NCACTIVATE, WM_ACTIVATE, WM_SETFOCUS, WM_KILLFOCUS, WM_DESTROY,
                      WM_NCDESTROY});
    HWND hwnd = Popup(10, 10, 50, 40);
    EXPECT_EQ(GetActiveWindow(), hwnd);
    EXPECT_EQ(GetFocus(), hwnd);
    DestroyWindow(hwnd);
    // The comparison is exact, repeats included. While the window is shown, two
    // WM_WINDOWPOSCHANGING come before the first WM_WINDOWPOSCHANGED, and the second
    // WM_WINDOWPOSCHANGED follows only after the focus has been set.
    EXPECT_EQ(Log::Get().Messages(),
              (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW,
                                 WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_NCACTIVATE,
                                 WM_ACTIVATE, WM_SETFOCUS, WM_WINDOWPOSCHANGED,
                                 // DestroyWindow: hidden, deactivated, then destroyed
                                 WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED, WM_KILLFOCUS, WM_NCACTIVATE, WM_ACTIVATE,
                                 WM_DESTROY, WM_NCDESTROY}));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowUi, QueueYieldsPostedThenPaintThenTimerMessages)
{
    HWND hwnd = Popup(0, 0, 30, 30);
    // Works off the first paint, so that the only paint recorded below is the one this test
    // requests.
    Pump();
    Log::Get().Reset({WM_USER, WM_PAINT, WM_TIMER});
    // Stopping the timer keeps it from firing twice, and the quit message makes GetMessageW return
    // 0, which ends the loop below.
    Log::Get().Handle(WM_TIMER, [](HWND h, WPARAM id, LPARAM) {
        KillTimer(h, id);
        PostQuitMessage(0);
        return LRESULT(0);
    });
    // The sources are armed in the reverse of the expected order: timer, then paint, then posted
    // message. Plain arrival order would therefore fail the checks.
    SetTimer(hwnd, 7, 10, nullptr);
    Sleep(20);  // the timer is due before anything is read
    InvalidateRect(hwnd, nullptr, TRUE);
    PostMessageW(hwnd, WM_USER, 0, 0);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    const std::vector<Seen> seen = Log::Get().Take();
    // Fatal on a mismatch, because the lines below index the three entries directly.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].message, WM_USER);
    EXPECT_EQ(seen[1].message, WM_PAINT);
    EXPECT_EQ(seen[2].message, WM_TIMER);
    EXPECT_EQ(seen[2].wParam, 7u);  // a window timer keeps the caller's id
    EXPECT_EQ(seen[2].hwnd, hwnd);
}

TEST_F(WindowUi, PaintingValidatesAndCoversChildrenAndCapturesAsPixels)
{
    HWND top = Popup(0, 0, 40, 30);
    HWND child = Child(top, 5, 10, 10, 10, 10);
    Log::Get().Reset({WM_PAINT, WM_ERASEBKGND});
    // One handler serves both windows and tells them apart by the captured child handle: blue for
    // the child, red for the parent.
    Log::Get().Handle(WM_PAINT, [child](HWND h, WPARAM, LPARAM) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        HBRUSH brush = CreateSolidBrush(h == child ? RGB(0, 0, 255) : RGB(255, 0, 0));
        // Larger than both windows (40 by 30 and 10 by 10), so the device context's clipping
        // decides where the fill stops.
        RECT all{0, 0, 100, 100};
        FillRect(dc, &all, brush);  // the parent's paint stays out of the child
        DeleteObject(brush);
        EndPaint(h, &ps);
        return LRESULT(0);
    });
    Pump();
    std::vector<UINT> messages = Log::Get().Messages();
    // One paint for the parent and one for the child.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), WM_PAINT), 2);
    Pump();
    EXPECT_TRUE(Log::Get().Messages().empty());  // validated: no further WM_PAINT

    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(pal::CaptureWindow(top, pixels, width, height));
    ASSERT_EQ(width, 40);
    // Pixels are stored row by row, so (5, 5) is index 5 * 40 + 5 = 205 and lies in the parent.
    // The value has alpha on top, then red, green and blue, whereas a COLORREF keeps red in its
    // lowest byte.
    EXPECT_EQ(pixels[5 * 40 + 5], 0xFFFF0000u);
    // The child covers 10 to 19 in both directions, so (15, 15) shows its blue.
    EXPECT_EQ(pixels[15 * 40 + 15], 0xFF0000FFu);

    // Invalidating a part gives one paint of that part, with erasing.
    RECT part{0, 0, 5, 5};
    InvalidateRect(top, &part, TRUE);
    RECT update;
    EXPECT_TRUE(GetUpdateRect(top, &update, FALSE));
    // The right edge is exclusive, so 5 means columns 0 to 4. The part does not reach the child at
    // (10, 10), which is why only the parent paints next.
    EXPECT_EQ(update.right, 5);
    Pump();
    EXPECT_EQ(Log::Get().Messages(), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));  // BeginPaint erases

    // A rounded region leaves the corner out of hit tests and captures.
    SetWindowRgn(top, CreateRoundRectRgn(0, 0, 41, 31, 20, 20), TRUE);
    // The region now belongs to the window, so the test does not delete it. Pumping completes the
    // redraw asked for by the TRUE argument before anything is captured.
    Pump();
    // The corner arcs have a radius of 10 around (10, 10). The point (0, 0) is about 14 away from
    // that centre and so falls outside.
    EXPECT_EQ(WindowFromPoint(POINT{0, 0}), nullptr);
    // Between x 10 and x 30 the top edge is straight, so (20, 2) is still inside.
    EXPECT_EQ(WindowFromPoint(POINT{20, 2}), top);
    EXPECT_EQ(WindowFromPoint(POINT{12, 12}), child);
    ASSERT_TRUE(pal::CaptureWindow(top, pixels, width, height));
    EXPECT_EQ(pixels[0] >> 24, 0u);
}

TEST_F(WindowUi, ALayeredWindowsColourKeyIsNotDrawn)
{
    std::vector<DWORD> before, pixels;
    int width = 0, height = 0, screenWidth = 0, screenHeight = 0;
    // Taken before either window exists, to be compared later with what shows through the
    // transparent square.
    ASSERT_TRUE(pal::CaptureScreen(before, screenWidth, screenHeight));
    HWND layered = CreateWindowExW(WS_EX_LAYERED, kClass, u"layered", WS_POPUP | WS_VISIBLE, 300, 300, 20, 20,
                                   nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(layered);
    HWND plain = Popup(340, 300, 20, 20);

    const COLORREF fuchsia = RGB(255, 0, 255);
    // Clears the error first, so that the code read below can only come from the refused call.
    SetLastError(0);
    EXPECT_FALSE(SetLayeredWindowAttributes(plain, fuchsia, 0, LWA_COLORKEY));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "not layered";
    EXPECT_FALSE(SetLayeredWindowAttributes(layered, 0, 128, LWA_ALPHA));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << "a partial alpha is refused, not ignored";
    ASSERT_TRUE(SetLayeredWindowAttributes(layered, fuchsia, 0, LWA_COLORKEY));
    // Lets the windows paint their background now; a paint still pending could otherwise cover
    // what is drawn directly below.
    Pump();

    // Green with a fuchsia square at (5, 5)..(10, 10), in both windows.
    for (HWND hwnd : {layered, plain}) {
        // Draws outside WM_PAINT, straight into the window, so no handler is involved and both
        // windows get identical content.
        HDC dc = GetDC(hwnd);
        HBRUSH green = CreateSolidBrush(RGB(0, 128, 0)), key = CreateSolidBrush(fuchsia);
        // Right and bottom are exclusive, so the square covers 5 to 9. The checks sample (7, 7)
        // inside it and (2, 2) outside.
        const RECT all{0, 0, 20, 20}, hole{5, 5, 10, 10};
        FillRect(dc, &all, green);
        FillRect(dc, &hole, key);
        DeleteObject(green);
        DeleteObject(key);
        ReleaseDC(hwnd, dc);
    }
    ASSERT_TRUE(pal::CaptureWindow(layered, pixels, width, height));
    ASSERT_EQ(width, 20);
    EXPECT_EQ(pixels[7 * 20 + 7] >> 24, 0u) << "the key colour leaves the window transparent";
    EXPECT_EQ(pixels[2 * 20 + 2], 0xFF008000u);
    ASSERT_TRUE(pal::CaptureWindow(plain, pixels, width, height));
    EXPECT_EQ(pixels[7 * 20 + 7], 0xFFFF00FFu) << "a window without the key shows fuchsia";

    ASSERT_TRUE(pal::CaptureScreen(pixels, screenWidth, screenHeight));
    // Turns screen coordinates into an index. The layered window starts at (300, 300), so (307,
    // 307) is its pixel (7, 7); the plain one starts at (340, 300), which makes the same pixel
    // (347, 307).
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * screenWidth + x; };
    EXPECT_EQ(pixels[at(307, 307)], before[at(307, 307)]) << "the screen beneath shows through";
    EXPECT_EQ(pixels[at(302, 302)], 0xFF008000u);
    EXPECT_EQ(pixels[at(347, 307)], 0xFFFF00FFu);
}

TEST_F(WindowUi, CaptureAndHoverAndLeaveArriveInOrder)
{
    Popup(100, 100, 50, 50);
    Pump();
    Log::Get().Reset({WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_CAPTURECHANGED, WM_MOUSEHOVER, WM_MOUSELEAVE});
    // Tracking is asked for once per visit, as a button does.
    static bool tracking = false;
    // The flag is static and keeps its value if the test is repeated in one process.
    tracking = false;
    Log::Get().Handle(WM_MOUSEMOVE, [](HWND h, WPARAM, LPARAM) {
        // Asks for both notifications, with a hover time of 10 milliseconds.
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE | TME_HOVER, h, 10};
        if (!tracking) TrackMouseEvent(&track);
        tracking = true;
        return LRESULT(0);
    });
    // Clearing the flag lets the next visit ask for tracking again, since a delivered leave ends
    // the request.
    Log::Get().Handle(WM_MOUSELEAVE, [](HWND, WPARAM, LPARAM) {
        tracking = false;
        return LRESULT(0);
    });
    Log::Get().Handle(WM_LBUTTONDOWN, [](HWND h, WPARAM, LPARAM) {
        SetCapture(h);
        return LRESULT(0);
    });
    Log::Get().Handle(WM_LBUTTONUP, [](HWND, WPARAM, LPARAM) {
        ReleaseCapture();
        return LRESULT(0);
    });
    pal::InputMouseMove(nullptr, 110, 110);
    // The hover time starts when the WM_MOUSEMOVE handler asks for tracking, so the move must
    // already have been handled inside the call above. 30 milliseconds then exceed the 10 that
    // were requested.
    Sleep(30);
    Pump();  // the hover
    pal::InputMouseButton(nullptr, 0, true);
    pal::InputMouseMove(nullptr, 300, 300);  // outside, but captured
    pal::InputMouseButton(nullptr, 0, false);
    // The capture ended with the button release, so this move outside the window is not recorded
    // as a WM_MOUSEMOVE; the window gets WM_MOUSELEAVE instead.
    pal::InputMouseMove(nullptr, 400, 400);
    Pump();
    const std::vector<Seen> seen = Log::Get().Take();
    std::vector<UINT> messages;
    for (const Seen& s : seen)
        messages.push_back(s.message);
    // WM_CAPTURECHANGED follows WM_LBUTTONUP because the release handler gives up the capture
    // after its own message has been recorded.
    EXPECT_EQ(messages, (std::vector<UINT>{WM_MOUSEMOVE, WM_MOUSEHOVER, WM_LBUTTONDOWN, WM_MOUSEMOVE, WM_LBUTTONUP,
                                           WM_CAPTURECHANGED, WM_MOUSELEAVE}));
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(GET_X_LPARAM(seen[0].lParam), 10);  // client coordinates
    // The captured move at screen x 300 is reported relative to the window at 100, so the client
    // coordinate is 200 although the window is only 50 wide.
    EXPECT_EQ(GET_X_LPARAM(seen[3].lParam), 200);
}

TEST_F(WindowUi, BorderlessWindowsMoveAndSizeByTheMouse)
{
    HWND hwnd = Popup(100, 100, 100, 80);
    Pump();
    // Dragged from any point (0xF012), and sized by an edge the window names.
    Log::Get().Handle(WM_LBUTTONDOWN, [](HWND h, WPARAM, LPARAM) {
        // Gives up any capture before the move command, so that the move can take over the mouse.
        ReleaseCapture();
        SendMessageW(h, WM_SYSCOMMAND, 0xF012, 0);
        return LRESULT(0);
    });
    // The hit test carries screen coordinates, so it is compared with the window rectangle, not
    // the client one. The rightmost four pixels count as the sizing edge; elsewhere the default
    // answer stands.
    Log::Get().Handle(WM_NCHITTEST, [](HWND h, WPARAM, LPARAM l) {
        RECT r;
        GetWindowRect(h, &r);
        return GET_X_LPARAM(l) >= r.right - 4 ? HTRIGHT : DefWindowProcW(h, WM_NCHITTEST, 0, l);
    });
    // The pointer travels 50 right and 30 down, which takes the corner from (100, 100) to (150,
    // 130). Its start at x 120 is well left of the sizing strip, which begins at 196.
    pal::InputDrag(nullptr, 120, 120, 170, 150);
    RECT r;
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.top, 130);
    // After the move the right edge is at 250 and the strip begins at 246, so 248 grabs it. Only
    // the width changes, from 100 to 140.
    pal::InputDrag(nullptr, 248, 150, 288, 150);  // the right edge, 40 to the right
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 150);
    EXPECT_EQ(r.right - r.left, 140);
    EXPECT_EQ(r.bottom - r.top, 80);
}

LRESULT Subclass(HWND hwnd, UINT message, WPARAM w, LPARAM l);
// The procedure Subclass forwards to. It must be set before any message other than WM_USER + 5
// reaches Subclass.
WNDPROC g_previous = nullptr;
LRESULT Subclass(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
    // Answered here without forwarding, so Proc does not see this message.
    if (message == WM_USER + 5) return 55;
    return CallWindowProcW(g_previous, hwnd, message, w, l);
}

TEST_F(WindowUi, SubclassingChainsToThePreviousProcedure)
{
    HWND hwnd = Popup(0, 0, 10, 10, 0);
    Log::Get().Reset({WM_USER + 6});
    g_previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    EXPECT_EQ(g_previous, Proc);
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 5, 0, 0), 55);
    SendMessageW(hwnd, WM_USER + 6, 0, 0);
    // The message was recorded, which shows that Subclass passed it on to Proc.
    EXPECT_EQ(Log::Get().Messages(), (std::vector<UINT>{WM_USER + 6}));
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_previous));
    // With the old procedure back in place the message ends in DefWindowProcW, which returns 0 for
    // it.
    EXPECT_EQ(SendMessageW(hwnd, WM_USER + 5, 0, 0), 0);
}

TEST_F(WindowUi, TreeStylesAndGeometryFollowWin32)
{
    HWND top = CreateWindowExW(0, kClass, u"framed", WS_OVERLAPPEDWINDOW, 10, 20, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
    windows_.push_back(top);
    HWND a = Child(top, 1, 0, 0, 10, 10);
    HWND b = Child(top, 2, 5, 5, 10, 10);
    EXPECT_EQ(GetDlgItem(top, 2), b);
    EXPECT_EQ(GetDlgCtrlID(a), 1);
    EXPECT_EQ(GetParent(a), top);
    EXPECT_TRUE(IsChild(top, b));
    EXPECT_EQ(GetWindow(top, GW_CHILD), b);  // the newest is on top
    // The two flags make the zero position and size ignored, so only the stacking order changes.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_EQ(GetWindow(top, GW_CHILD), a);
    // WS_CAPTION consists of two bits, so the masked value is compared with the whole constant; a
    // non-zero test would accept either bit alone.
    EXPECT_EQ(GetWindowLongW(top, GWL_STYLE) & WS_CAPTION, static_cast<LONG>(WS_CAPTION));
    EXPECT_FALSE(IsWindowVisible(a));  // its parent is hidden
    RECT client, frame{0, 0, 100, 50};
    GetClientRect(top, &client);
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // The frame was computed around a client width of 100, so whatever exceeds 100 is the border
    // on both sides. With borders of 8 pixels the frame would be 116 wide and the client 200 - 16
    // = 184.
    EXPECT_EQ(client.right, 200 - (frame.right - frame.left - 100));
    POINT p{0, 0};
    ClientToScreen(b, &p);
    RECT topRect;
    GetWindowRect(top, &topRect);
    // The left side of the adjusted frame is zero or negative, so subtracting it adds the left
    // border; the final 5 is the child's own offset in the client area.
    EXPECT_EQ(p.x, topRect.left - frame.left + 5);
    // The owner passed in is a child window, and the next check expects its top-level window to be
    // used instead.
    HWND owned = CreateWindowExW(0, kClass, u"owned", WS_POPUP, 0, 0, 5, 5, a, nullptr, nullptr, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);  // owners are top-level windows
    EXPECT_EQ(GetAncestor(b, GA_ROOT), top);
    EnableWindow(b, FALSE);
    EXPECT_FALSE(IsWindowEnabled(b));
    // A disabled window cannot take the focus, so the call returns null and the focus stays away
    // from it.
    EXPECT_EQ(SetFocus(b), nullptr);
    EXPECT_NE(GetFocus(), b);
    DestroyWindow(top);
    EXPECT_FALSE(IsWindow(owned));  // owned windows go with their owner
}

// A keyboard hook that returns non-zero stops the key from reaching the window. The wParam is the
// virtual key, so this matches the Q key itself whatever its shift state.
LRESULT CALLBACK_Swallow(int, WPARAM wParam, LPARAM) { return wParam == 'Q' ? 1 : 0; }

TEST_F(WindowUi, WheelGoesToTheWindowUnderTheCursorAndUpToItsParent)
{
    HWND parent = Popup(400, 400, 100, 100);
    HWND child = Child(parent, 7, 10, 10, 40, 40);
    Log::Get().Reset({WM_MOUSEWHEEL});
    // The child covers 410 to 449 on the screen, so 420 lies over it while 480 lies over the
    // parent alone.
    pal::InputMouseWheel(nullptr, 420, 420, -2 * WHEEL_DELTA);
    pal::InputMouseWheel(nullptr, 480, 480, WHEEL_DELTA);
    // Read without pumping, so the wheel input must have been handled before the calls returned.
    // Two inputs give three entries because the child does not handle the first one and it travels
    // on to its parent.
    const std::vector<Seen> seen = Log::Get().Take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].hwnd, child);
    EXPECT_EQ(seen[1].hwnd, parent) << "passed on by DefWindowProcW";
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(seen[1].wParam), -2 * WHEEL_DELTA);
    EXPECT_EQ(GET_X_LPARAM(seen[1].lParam), 420) << "screen coordinates";
    EXPECT_EQ(seen[2].hwnd, parent);
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(seen[2].wParam), WHEEL_DELTA);
}

TEST_F(WindowUi, KeysReachTheFocusThroughHooksAndTranslation)
{
    HWND hwnd = Popup(0, 0, 20, 20);
    Pump();
    Log::Get().Reset({WM_KEYDOWN, WM_CHAR});
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD, CALLBACK_Swallow, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Traces to four entries: the A key and its character, the Shift press needed for the capital
    // Q, and the Chinese character, which arrives as WM_CHAR without a key press.
    pal::InputText(nullptr, u"aQ中");
    Pump();
    const std::vector<Seen> seen = Log::Get().Take();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].message, WM_KEYDOWN);
    EXPECT_EQ(seen[0].wParam, static_cast<WPARAM>('A'));
    // The scan code sits in bits 16 to 23 of lParam; 30 is that of the A key.
    EXPECT_EQ((seen[0].lParam >> 16) & 0xFF, 30);  // the scan code
    EXPECT_EQ(seen[1].message, WM_CHAR);
    EXPECT_EQ(seen[1].wParam, static_cast<WPARAM>(u'a'));
    EXPECT_EQ(seen[2].wParam, static_cast<WPARAM>(VK_SHIFT));  // Q itself was swallowed by the hook
    EXPECT_EQ(seen[3].message, WM_CHAR);
    EXPECT_EQ(seen[3].wParam, static_cast<WPARAM>(u'中'));
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    // The hook is already gone, so removing it again has to fail.
    EXPECT_FALSE(UnhookWindowsHookEx(hook));
    EXPECT_EQ(seen[0].hwnd, hwnd);
}

TEST_F(WindowUi, TextOfEveryUsKeyIsTypedThroughItsKeyAndOnlyOnce)
{
    Popup(0, 0, 20, 20);
    Pump();
    const std::u16string printable =
        u" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
        u"abcdefghijklmnopqrstuvwxyz{|}~";
    Log::Get().Reset({WM_KEYDOWN, WM_CHAR});
    pal::InputText(nullptr, printable.c_str());
    Pump();
    std::u16string chars;
    int keys = 0;
    for (const Seen& seen : Log::Get().Take()) {
        if (seen.message == WM_CHAR) chars += static_cast<char16_t>(seen.wParam);
        // Shift is left out because it is pressed for capitals and many symbols, and it would
        // spoil the one key per character count.
        if (seen.message == WM_KEYDOWN && seen.wParam != static_cast<WPARAM>(VK_SHIFT)) ++keys;
    }
    // Comparing the whole string also catches a character delivered twice, once from its key and
    // once as text.
    EXPECT_EQ(chars, printable);
    EXPECT_EQ(keys, static_cast<int>(printable.size())) << "each character comes from a key of the layout";

    // A key from the display whose text comes apart: Translation adds only control characters.
    Log::Get().Reset({WM_CHAR});
    // The letter, the semicolon key and the space would produce printable text and add nothing
    // here; only Return and Backspace yield characters, hence the two expected below.
    for (int vk : {static_cast<int>('A'), VK_OEM_1, VK_SPACE, VK_RETURN, VK_BACK}) {
        pal::KeyboardInput(vk, true, true);
        pal::KeyboardInput(vk, false, true);
    }
    Pump();
    std::u16string translated;
    for (const Seen& seen : Log::Get().Take())
        translated += static_cast<char16_t>(seen.wParam);
    EXPECT_EQ(translated, u"\r\b");
}

TEST_F(WindowUi, InputFromAnotherThreadIsHandledBeforeItReturns)
{
    HWND hwnd = nullptr;
    // A manual-reset event that starts unsignalled. Waiting for it also guarantees that the handle
    // written by the worker is visible to this thread.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> clicks{0};
    std::thread owner([&] {
        hwnd = CreateWindowExW(0, kClass, u"worker", WS_POPUP | WS_VISIBLE, 500, 500, 20, 20, nullptr, nullptr, nullptr,
                               nullptr);
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // Counted in the loop, before dispatch, on the thread that owns the window.
            if (msg.message == WM_LBUTTONUP) ++clicks;
            DispatchMessageW(&msg);
        }
        DestroyWindow(hwnd);
    });
    WaitForSingleObject(ready, INFINITE);
    pal::InputClick(nullptr, 505, 505);
    // Checked with no wait after the click, so it holds only if InputClick returns after the other
    // thread has taken the button release from its queue.
    EXPECT_EQ(clicks.load(), 1);
    // Posted to the window so that it lands in the worker's queue, where it makes GetMessageW
    // return 0; PostQuitMessage would end a loop on the calling thread instead.
    PostMessageW(hwnd, WM_QUIT, 0, 0);
    owner.join();
    CloseHandle(ready);
}

TEST_F(WindowUi, MessageBoxOnAWorkerThreadIsAnsweredByTestInput)
{
    // The main thread runs its loop with the owner window; a worker shows the box.
    HWND owner = nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread main([&] {
        owner = CreateWindowExW(0, kClass, u"owner", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                nullptr);
        SetEvent(ready);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        DestroyWindow(owner);
    });
    WaitForSingleObject(ready, INFINITE);
    // One box and one answer to it: exactly one of key and clickId is used, and key wins when it
    // is not 0.
    struct Case {
        UINT type;
        int key;      // pressed when not 0
        int clickId;  // else this button is clicked
        int expected;
    };
    // Return picks the default button, which MB_DEFBUTTON2 moves from Yes to No. Escape gives
    // Cancel where that button exists, and OK where OK is the only one.
    const Case cases[] = {
        {MB_YESNO | MB_ICONQUESTION, VK_RETURN, 0, IDYES},    {MB_YESNO, 0, IDNO, IDNO},
        {MB_OKCANCEL | MB_ICONERROR, VK_ESCAPE, 0, IDCANCEL}, {MB_OK, VK_ESCAPE, 0, IDOK},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, VK_RETURN, 0, IDNO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::atomic<int> result{-1};
        std::thread worker([&] { result = MessageBoxW(owner, u"要继续吗？ Continue?", u"Box caption", c.type); });
        // Polled up to 2500 times with 2 milliseconds between tries, so for at least 5 seconds.
        // The box belongs to the worker, so the loop depends on GetFocus reporting a focus held by
        // another thread's window.
        HWND box = nullptr;
        // Ready for keys once its default button has the focus.
        for (int i = 0; i < 2500 && (box == nullptr || !IsChild(box, GetFocus())); ++i, Sleep(2))
            box = FindWindowW(nullptr, u"Box caption");
        ASSERT_NE(box, nullptr);
        // The box is modal, so its owner takes no input while it is open and must be enabled again
        // once MessageBoxW has returned.
        EXPECT_FALSE(IsWindowEnabled(owner));
        if (c.key != 0) {
            pal::InputKeyPress(nullptr, c.key);
        } else {
            RECT r;
            GetWindowRect(GetDlgItem(box, c.clickId), &r);
            pal::InputClick(nullptr, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        }
        worker.join();
        EXPECT_EQ(result.load(), c.expected);
        EXPECT_TRUE(IsWindowEnabled(owner));
        // Matters for the next case as well: every box has the same caption, and a leftover one
        // would be found in place of the new one.
        EXPECT_FALSE(IsWindow(box));
    }
    PostMessageW(owner, WM_QUIT, 0, 0);
    main.join();
    CloseHandle(ready);
}

TEST_F(WindowUi, PopupMenuIsOpenedNavigatedAndAnsweredByTestInput)
{
    // Items: 0 "刷新列表" (10), 1 a separator, 2 "Alpha" (20, checked), 3 "Beta" (30, grayed),
    // 4 "Gamma" (40).
    struct Case {
        const char* name;
        std::vector<int> keys;
        int click;  // an item clicked before the keys (-1: none, -2: outside the menu)
        UINT flags;
        int expected;  // the result; for WM_COMMAND the command that arrives (0: none)
    };
    // With nothing highlighted, Down goes to item 0. A second Down skips separator 1 and reaches
    // item 2 (command 20), and a third skips grayed item 3 and reaches item 4 (command 40).
    // Clicking the grayed item leaves the menu open, so that case needs Escape to close it.
    const Case cases[] = {
        {"Down, Enter", {VK_DOWN, VK_RETURN}, -1, TPM_RETURNCMD, 10},
        {"the separator is passed", {VK_DOWN, VK_DOWN, VK_RETURN}, -1, TPM_RETURNCMD, 20},
        {"the grayed item is passed", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, -1, TPM_RETURNCMD, 40},
        {"Up wraps to the last item", {VK_UP, VK_RETURN}, -1, TPM_RETURNCMD, 40},
        {"Esc cancels", {VK_DOWN, VK_ESCAPE}, -1, TPM_RETURNCMD, 0},
        {"a click chooses", {}, 4, TPM_RETURNCMD, 40},
        {"a grayed item cannot be clicked", {VK_ESCAPE}, 3, TPM_RETURNCMD, 0},
        {"a click outside cancels", {}, -2, TPM_RETURNCMD, 0},
        {"WM_COMMAND without TPM_RETURNCMD", {VK_DOWN, VK_DOWN, VK_RETURN}, -1, 0, 20},
    };
    // WM_COMMAND is watched although no case expects it in the record: the worker takes it from
    // its queue without dispatching, so an entry here would mean it had been sent directly to the
    // window.
    Log::Get().Reset({WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP, WM_COMMAND});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HMENU menu = CreatePopupMenu();
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 10, u"刷新列表"));
        ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(AppendMenuW(menu, MF_STRING | MF_CHECKED, 20, u"Alpha"));
        MENUITEMINFOW gamma{};
        gamma.cbSize = sizeof gamma;
        gamma.fMask = MIIM_ID | MIIM_STRING;
        gamma.wID = 40;
        gamma.dwTypeData = const_cast<LPWSTR>(u"Gamma");
        ASSERT_TRUE(InsertMenuItemW(menu, 5, TRUE, &gamma));  // no such position: at the end
        // Copies the size and mask as well, so only the id and the text need changing.
        MENUITEMINFOW beta = gamma;
        beta.wID = 30;
        beta.dwTypeData = const_cast<LPWSTR>(u"Beta");
        // FALSE makes 40 a command id, not a position, so Beta lands in front of the item with
        // that id.
        ASSERT_TRUE(InsertMenuItemW(menu, 40, FALSE, &beta));  // before Gamma
        // Both this call and CheckMenuItem return the state before the change: Beta was enabled,
        // and Alpha was already checked when it was added.
        EXPECT_EQ(EnableMenuItem(menu, 30, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
        EXPECT_EQ(CheckMenuItem(menu, 2, MF_BYPOSITION | MF_CHECKED), MF_CHECKED);
        EXPECT_EQ(GetMenuItemCount(menu), 5);
        EXPECT_EQ(GetMenuItemID(menu, 3), 30u);
        EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION), MF_SEPARATOR);

        std::atomic<int> result{-1}, command{0};
        std::atomic<HWND> owner{nullptr};
        std::thread worker([&] {
            HWND hwnd = CreateWindowExW(0, kClass, u"menu owner", WS_POPUP | WS_VISIBLE, 100, 100, 200, 200, nullptr,
                                        nullptr, nullptr, nullptr);
            // Published before the menu opens, because the test thread needs the owner to ask for
            // an item's rectangle.
            owner = hwnd;
            // Blocks until the menu closes. With TPM_RETURNCMD the result is the chosen id, or 0
            // if cancelled; without it the result only reports success and the choice arrives as
            // WM_COMMAND.
            result = TrackPopupMenuEx(menu, c.flags, 150, 150, hwnd, nullptr);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (msg.message == WM_COMMAND) command = static_cast<int>(LOWORD(msg.wParam));
            DestroyWindow(hwnd);
        });
        // The class name polled for is the one Win32 gives its menu windows. Visibility is awaited
        // too, so the position and item rectangles are read from a menu already on show.
        HWND shown = nullptr;
        for (int i = 0; i < 2500 && (shown == nullptr || !IsWindowVisible(shown)); ++i, Sleep(2))
            shown = FindWindowW(u"#32768", nullptr);
        ASSERT_NE(shown, nullptr);
        RECT window;
        GetWindowRect(shown, &window);
        EXPECT_EQ(window.left, 150);
        EXPECT_EQ(window.top, 150);
        if (c.click >= 0) {
            RECT item;
            ASSERT_TRUE(GetMenuItemRect(owner, menu, static_cast<UINT>(c.click), &item));
            pal::InputClick(nullptr, (item.left + item.right) / 2, (item.top + item.bottom) / 2);
        }
        // A point 20 pixels beyond the lower right corner is sure to miss the menu.
        if (c.click == -2) pal::InputClick(nullptr, window.right + 20, window.bottom + 20);
        for (int key : c.keys)
            pal::InputKeyPress(nullptr, key);
        worker.join();
        if ((c.flags & TPM_RETURNCMD) != 0) {
            EXPECT_EQ(result.load(), c.expected);
        } else {
            EXPECT_EQ(result.load(), TRUE);
            EXPECT_EQ(command.load(), c.expected);
        }
        EXPECT_FALSE(IsWindow(shown));
        // The same three messages are expected whether the menu was answered or cancelled. Reading
        // them also empties the record for the next case.
        EXPECT_EQ(Log::Get().Messages(), (std::vector<UINT>{WM_ENTERMENULOOP, WM_INITMENUPOPUP, WM_EXITMENULOOP}));
        EXPECT_TRUE(DestroyMenu(menu));
    }
}

TEST_F(WindowUi, PopupMenuDrawsTheHighlightAndTheGrayedText)
{
    std::atomic<HWND> shown{nullptr};
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, u"One");
    AppendMenuW(menu, MF_STRING | MF_GRAYED, 2, u"Two");
    AppendMenuW(menu, MF_STRING | MF_CHECKED, 3, u"Three");
    std::atomic<int> result{-1};
    std::thread worker([&] {
        HWND hwnd = CreateWindowExW(0, kClass, u"menu owner", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                    nullptr, nullptr);
        result = TrackPopupMenu(menu, TPM_RETURNCMD, 300, 300, 0, hwnd, nullptr);
        DestroyWindow(hwnd);
    });
    HWND window = nullptr;
    for (int i = 0; i < 2500 && (window == nullptr || !IsWindowVisible(window)); ++i, Sleep(2))
        window = FindWindowW(u"#32768", nullptr);
    ASSERT_NE(window, nullptr);
    // Highlights the first item, which the colour checks below rely on. The menu has to stay open
    // until the capture is done, so Return comes only at the end.
    pal::InputKeyPress(nullptr, VK_DOWN);
    RECT one, two, three;
    ASSERT_TRUE(GetMenuItemRect(nullptr, menu, 0, &one));
    ASSERT_TRUE(GetMenuItemRect(nullptr, menu, 1, &two));
    ASSERT_TRUE(GetMenuItemRect(nullptr, menu, 2, &three));
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(pal::CaptureWindow(window, pixels, width, height));
    // Item rectangles are in screen coordinates while the capture starts at the menu's corner, so
    // 300 is subtracted from both. The mask drops alpha, leaving just the colour to compare.
    auto at = [&](LONG x, LONG y) { return pixels[static_cast<std::size_t>(y - 300) * width + (x - 300)] & 0xFFFFFF; };
    // A COLORREF holds blue in the high byte and red in the low one, so the channels are swapped
    // to match the pixels: RGB(255, 0, 0) is 0x0000FF and becomes 0xFF0000.
    auto rgb = [](int index) {
        const COLORREF c = GetSysColor(index);
        return static_cast<DWORD>(GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c));
    };
    // Sampled near the upper right corner of the item, where the background shows and not the
    // text.
    EXPECT_EQ(at(one.right - 3, one.top + 2), rgb(COLOR_HIGHLIGHT)) << "the highlighted item";
    EXPECT_EQ(at(two.right - 3, two.top + 2), rgb(COLOR_MENU));
    // One exact match anywhere in the item is enough, so the check does not depend on the font or
    // the text's position.
    bool grayText = false;
    for (LONG y = two.top; y < two.bottom; ++y)
        for (LONG x = two.left; x < two.right; ++x)
            grayText = grayText || at(x, y) == rgb(COLOR_GRAYTEXT);
    EXPECT_TRUE(grayText) << "the grayed item's text";
    // The check mark stands left of the text; "One" has none.
    auto inks = [&](const RECT& item) {
        int count = 0;
        for (LONG y = item.top; y < item.bottom; ++y)
            for (LONG x = item.left; x < item.left + 20; ++x)
                count += at(x, y) == rgb(COLOR_MENUTEXT) ? 1 : 0;
        return count;
    };
    EXPECT_GT(inks(three), 5);
    EXPECT_EQ(inks(one), 0);
    pal::InputKeyPress(nullptr, VK_RETURN);
    worker.join();
    EXPECT_EQ(result.load(), 1);
    DestroyMenu(menu);
}

int PreselectAlpha(HWND hwnd, UINT message, LPARAM, LPARAM)
{
    // The picker can take a selection only once it exists, and this notification says that it
    // does. TRUE marks the argument as a path string and not an item id list.
    if (message == BFFM_INITIALIZED) {
        SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(u"C:\\Alpha"));
        SendMessageW(hwnd, BFFM_SETSTATUSTEXTW, 0, reinterpret_cast<LPARAM>(u"C:\\Alpha"));
    }
    return 0;
}

TEST_F(WindowUi, FolderPickerTreeExpandsAndReturnsTheChosenFolder)
{
    // Parents come before their children because CreateDirectoryW creates a single level. A folder
    // that already exists is accepted, so the test can run again over the same tree.
    for (const char16_t* folder : {u"C:\\Alpha", u"C:\\Alpha\\Beta", u"C:\\Alpha\\Beta\\Gamma", u"C:\\Alpha\\Delta"})
        ASSERT_TRUE(CreateDirectoryW(folder, nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // Rows are 18 pixels high from y 84, indented 16 pixels a level; a branch's box starts at
    // x 14 plus the indent, its name 14 pixels further right.
    struct Click {
        int row, depth;
        bool box;  // the branch's box, else its name
    };
    struct Case {
        const char* name;
        const char16_t* root;  // null: the drives, with C:\Alpha preselected
        std::vector<Click> clicks;
        std::vector<int> keys;
        const char16_t* expected;  // null: cancelled
    };
    // With C:\Alpha as root the rows are 0 Alpha, 1 Beta, 2 Delta. Opening Beta puts Gamma at row
    // 2, one level deeper, and pushes Delta to row 3, so the same row number means a different
    // folder depending on the clicks before it.
    const Case cases[] = {
        {"Right opens the branch, Down enters it", nullptr, {}, {VK_RIGHT, VK_DOWN, VK_RETURN}, u"C:\\Alpha\\Beta"},
        {"Right twice goes into the opened branch", nullptr, {}, {VK_RIGHT, VK_RIGHT, VK_RETURN}, u"C:\\Alpha\\Beta"},
        {"Left goes up to the drive", nullptr, {}, {VK_LEFT, VK_RETURN}, u"C:\\"},
        {"the root's folders show at once", u"C:\\Alpha", {{2, 1, false}}, {VK_RETURN}, u"C:\\Alpha\\Delta"},
        {"a box opens a branch whose folder is clicked",
         u"C:\\Alpha",
         {{1, 1, true}, {2, 2, false}},
         {VK_RETURN},
         u"C:\\Alpha\\Beta\\Gamma"},
        {"closing a branch selects it",
         u"C:\\Alpha",
         {{1, 1, true}, {2, 2, false}, {1, 1, true}},
         {VK_RETURN},
         u"C:\\Alpha\\Beta"},
        {"Esc cancels", u"C:\\Alpha", {{1, 1, false}}, {VK_ESCAPE}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string chosen = u"(none)";
        std::vector<std::u16string> changes;
        // SHBrowseForFolderW writes the display name here without being told a length, so the
        // buffer must hold MAX_PATH characters.
        WCHAR name[MAX_PATH] = {};
        std::thread worker([&] {
            LPITEMIDLIST root = c.root != nullptr ? ILCreateFromPathW(c.root) : nullptr;
            BROWSEINFOW info{nullptr,
                             root,
                             name,
                             u"请选择安装路径：",
                             BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT,
                             c.root == nullptr ? PreselectAlpha : nullptr,
                             0,
                             0};
            // Returns null when cancelled, which is why the list is tested before its path is
            // read. A list that is returned belongs to the caller and is freed below.
            LPITEMIDLIST list = SHBrowseForFolderW(&info);
            WCHAR path[MAX_PATH];
            chosen = list != nullptr && SHGetPathFromIDListW(list, path) ? std::u16string(path) : u"";
            ILFree(list);
            ILFree(root);
        });
        // Waits until the picker itself holds the focus, not merely until it exists, since keys
        // pressed earlier would go elsewhere.
        HWND picker = nullptr;
        for (int i = 0; i < 2500 && (picker == nullptr || GetFocus() != picker); ++i, Sleep(2))
            picker = FindWindowW(nullptr, u"浏览文件夹");
        ASSERT_NE(picker, nullptr);
        for (const Click& click : c.clicks) {
            // Aims at the middle of a row and 4 pixels into a box or 6 into a name. Row 2 at depth
            // 2, by name, gives x = 14 + 32 + 20 = 66 and y = 84 + 36 + 9 = 129, in client
            // coordinates.
            POINT at{14 + click.depth * 16 + (click.box ? 4 : 20), 84 + click.row * 18 + 9};
            ClientToScreen(picker, &at);
            pal::InputClick(nullptr, at.x, at.y);
        }
        for (int key : c.keys)
            pal::InputKeyPress(nullptr, key);
        worker.join();
        EXPECT_EQ(chosen, c.expected != nullptr ? std::u16string(c.expected) : std::u16string());
        if (c.expected != nullptr) {
            const std::u16string path = c.expected;
            EXPECT_EQ(std::u16string(name), path.size() > 3 ? path.substr(path.rfind(u'\\') + 1) : path);
        }
    }
}

}  // namespace
