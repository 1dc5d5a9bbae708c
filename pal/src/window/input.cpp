// Input: focus, activation and capture; the one path that a person's mouse and keyboard and
// test input take (pal/display.h); mouse tracking (leave and hover); moving and sizing by the
// mouse; key state and keyboard hooks.
//
// The state is per process (one user, one cursor) under one lock, which is never held while
// a message is sent. Moving and sizing (WM_SYSCOMMAND SC_MOVE and SC_SIZE) do not run a modal
// loop as on Windows: the input path itself moves the window while the button is held, and
// WM_SYSCOMMAND returns at once.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "pal/display.h"
#include "pal/error.h"
#include "pal/thread.h"
#include "pal/time.h"
#include "window_internal.h"

namespace pal {
namespace {

// The address of each entry, held through a unique_ptr in InputState::hooks, doubles as the HHOOK
// handed to the caller, so it must stay put while the vector grows.
struct Hook {
    HOOKPROC proc;
    // The thread whose keys the hook sees; SetWindowsHookExW replaces 0 with the calling thread
    // before storing it.
    DWORD thread;
};

struct InputState {
    std::mutex lock;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    POINT cursor{0, 0};
    // True while the key is down, indexed by virtual key; callers mask the key with 0xFF to stay
    // in range. Entries 1 and 2 are the left and right mouse buttons, which MouseInput writes.
    std::array<bool, 256> keys{};
    // Mouse tracking.
    HWND tracked = nullptr;
    // Which of TME_HOVER and TME_LEAVE are asked for on the tracked window; when it becomes 0 the
    // tracked window is dropped too.
    DWORD trackFlags = 0;
    DWORD hoverTime = 400;
    POINT hoverAnchor{0, 0};
    // Moving (edge 0) or sizing (edges 1-8) by the mouse.
    HWND moving = nullptr;
    int edge = 0;
    // Cursor and window rectangle as they were when the move began. TrackMove works out each new
    // rectangle from these two rather than from the last one, so clamping a size along the way
    // loses nothing when the cursor comes back.
    POINT moveStart{0, 0};
    RECT startRect{};
    std::vector<std::unique_ptr<Hook>> hooks;
};

InputState& State()
{
    static auto* state = new InputState;  // never destroyed: input may arrive during exit
    return *state;
}

// How long test input waits for a busy receiver before it goes on.
constexpr DWORD kInputTimeout = 5000;
// Half of it counts on each side of the anchor: up to 2 pixels away in x and y is still the same
// hover.
constexpr int kHoverSize = 4;  // Windows' default hover rectangle

// Takes the state lock itself. The mutex is not recursive, so a caller that already holds it would
// deadlock; the same goes for the other helpers and public functions here that read the state.
WPARAM MouseKeys()
{
    InputState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    WPARAM keys = 0;
    if (s.keys[1]) keys |= MK_LBUTTON;  // VK_LBUTTON
    if (s.keys[2]) keys |= MK_RBUTTON;
    if (s.keys[VK_SHIFT]) keys |= MK_SHIFT;
    if (s.keys[VK_CONTROL]) keys |= MK_CONTROL;
    return keys;
}

// Packs x into the low word and y into the high word, each cut to 16 bits. Negative coordinates
// survive as two's complement: (-5, 10) gives 0x000AFFFB, and the receiver must sign-extend the
// words.
LPARAM PointParam(POINT p) { return MAKELONG(static_cast<WORD>(p.x), static_cast<WORD>(p.y)); }

// Delivers one input message to its window's thread and waits until it has been handled.
void Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const DWORD thread = OwnWindowThread(hwnd);
    // No thread owns the handle, for instance because the window has gone: the input is dropped.
    if (thread == 0) return;
    POINT cursor;
    // Goes through the lock, and the wait below runs window code that may call back into the input
    // functions, so Deliver must be called with the lock free.
    GetCursorPos(&cursor);
    PostInputAndWait(thread, MSG{hwnd, message, wParam, lParam, GetTickCount(), cursor}, kInputTimeout);
}

// Ends leave tracking when the cursor is no longer over the tracked window's client area; restarts
// hover timing when it left the hover rectangle.
void UpdateTracking(HWND over, bool client, POINT screen)
{
    InputState& s = State();
    // What to do is decided under the lock and kept in these locals, then carried out after it is
    // released. A hoverTime left at 0 means that the hover ends; it is passed on below as
    // INFINITE, as TrackMouseEvent does to cancel one.
    HWND leave = nullptr;
    HWND hover = nullptr;
    DWORD hoverTime = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.tracked == nullptr) return;
        if (over != s.tracked || !client) {
            if ((s.trackFlags & TME_LEAVE) != 0) leave = s.tracked;
            hover = (s.trackFlags & TME_HOVER) != 0 ? s.tracked : nullptr;
            // Tracking ends before WM_MOUSELEAVE goes out, so the message comes once per request,
            // and a handler that calls TrackMouseEvent again does not have its new request wiped.
            s.tracked = nullptr;
            s.trackFlags = 0;
        } else if ((s.trackFlags & TME_HOVER) != 0 && (std::abs(screen.x - s.hoverAnchor.x) > kHoverSize / 2 ||
                                                       std::abs(screen.y - s.hoverAnchor.y) > kHoverSize / 2)) {
            // The rectangle moves along with the cursor. With the anchor at x = 100, x = 102
            // changes nothing, while x = 103 makes 103 the new anchor and starts the full hover
            // time again.
            s.hoverAnchor = screen;
            hover = s.tracked;
            hoverTime = s.hoverTime;
        }
    }
    if (hover != nullptr) {
        POINT local = screen;
        ScreenToClient(hover, &local);
        SetHoverTimer(OwnWindowThread(hover), hover, hoverTime == 0 ? INFINITE : hoverTime, MouseKeys(),
                      PointParam(local));
    }
    if (leave != nullptr) Deliver(leave, WM_MOUSELEAVE, 0, 0);
}

// While a window is being moved or sized by the mouse: its new rectangle for the cursor.
bool TrackMove(POINT cursor)
{
    // Returns false when no move is running, which tells MouseInput to treat the movement as
    // ordinary input.
    InputState& s = State();
    HWND hwnd;
    RECT r;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (s.moving == nullptr) return false;
        hwnd = s.moving;
        // Screen coordinates from the start of the move, shifted by the whole distance the cursor
        // has covered since then.
        r = s.startRect;
        const int dx = cursor.x - s.moveStart.x, dy = cursor.y - s.moveStart.y;
        if (s.edge == 0) {
            OffsetRect(&r, dx, dy);
        } else {
            // WMSZ edges: 1 left, 2 right, 3 top, 4 top-left, 5 top-right, 6 bottom, 7 and 8
            // bottom-left and bottom-right.
            const int e = s.edge;
            // The dragged edge stops one pixel short of the opposite one, so the window never
            // turns inside out. For a window from 100 to 300 dragged by its left edge with dx =
            // 250, left is min(350, 299) = 299 and the width stays 1.
            if (e == 1 || e == 4 || e == 7) r.left = std::min(r.left + dx, r.right - 1);
            if (e == 2 || e == 5 || e == 8) r.right = std::max(r.right + dx, r.left + 1);
            if (e == 3 || e == 4 || e == 5) r.top = std::min(r.top + dy, r.bottom - 1);
            // Edges 6, 7 and 8 all include the bottom, so one comparison covers them.
            if (e >= 6) r.bottom = std::max(r.bottom + dy, r.top + 1);
        }
    }
    POINT origin{r.left, r.top};
    // SetWindowPos places a child relative to its parent's client area, so the screen position
    // must be converted first. A window whose parent is the desktop keeps its screen coordinates.
    if (HWND parent = GetAncestor(hwnd, GA_PARENT); parent != GetDesktopWindow()) ScreenToClient(parent, &origin);
    SetWindowPos(hwnd, nullptr, origin.x, origin.y, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
}

// Tells whether a move was running, so that MouseInput can swallow the button release that ended
// it. The window keeps the rectangle that the last TrackMove gave it.
bool EndMove()
{
    InputState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.moving == nullptr) return false;
    s.moving = nullptr;
    return true;
}

// The order is fixed: the values index the client and nonClient message tables in MouseInput.
enum class Mouse { Move, LeftDown, LeftUp, RightDown, RightUp };

// Runs one mouse event through its stages: record the state, feed a running move, find the target,
// update tracking, activate, deliver. The state comes first so that handlers called later on
// already see the new cursor and buttons.
void MouseInput(Mouse what, POINT screen)
{
    InputState& s = State();
    HWND capture;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.cursor = screen;
        if (what == Mouse::LeftDown) s.keys[1] = true;
        if (what == Mouse::LeftUp) s.keys[1] = false;
        if (what == Mouse::RightDown) s.keys[2] = true;
        if (what == Mouse::RightUp) s.keys[2] = false;
        capture = s.capture;
    }
    // During a move the window under the cursor gets no hit test and no mouse message, and the
    // release that ends the move is not delivered either. Button state was recorded above all the
    // same.
    if (what == Mouse::Move && TrackMove(screen)) return;
    if (what == Mouse::LeftUp && EndMove()) return;
    // A captured mouse goes to the capturing window wherever the cursor is.
    HWND target = capture != nullptr ? capture : WindowFromPoint(screen);
    if (target == nullptr) {
        UpdateTracking(nullptr, false, screen);
        return;
    }
    LRESULT hit = HTCLIENT;
    // With a capture the hit test is skipped and the result stays HTCLIENT, so the capturing
    // window gets client messages even for points outside it, where the local coordinates may be
    // negative.
    if (capture == nullptr) hit = SendMessageW(target, WM_NCHITTEST, 0, PointParam(screen));
    if (hit == HTTRANSPARENT || hit == HTNOWHERE || hit == HTERROR) {
        UpdateTracking(nullptr, false, screen);
        return;
    }
    // Only the client area keeps tracking alive; moving onto the title bar or border of the same
    // window counts as leaving. This comes before activation and delivery, so an old WM_MOUSELEAVE
    // precedes the new window's message.
    UpdateTracking(target, hit == HTCLIENT, screen);
    const bool down = what == Mouse::LeftDown || what == Mouse::RightDown;
    if (down) {
        // A click activates its top-level window first, unless the window says not to.
        HWND top = GetAncestor(target, GA_ROOT);
        // A click in the window that is active already skips the question below and goes straight
        // to delivery.
        if (top != nullptr && top != GetActiveWindow()) {
            const UINT button = what == Mouse::LeftDown ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
            const LRESULT answer =
                SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELONG(hit, button));
            // Activation must run on the thread that owns the window, which need not be the
            // calling one. An answer other than the four tested here and below delivers the click
            // without activating.
            if (answer == MA_ACTIVATE || answer == 2 /* MA_ACTIVATEANDEAT */)
                RunOnOwner(top, [top] { SetActiveWindow(top); });
            // These two answers eat the click: the target never gets the button-down message,
            // though the key table shows the button as pressed.
            if (answer == 2 || answer == 4 /* MA_NOACTIVATEANDEAT */) return;
        }
    }
    static constexpr UINT client[] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP};
    static constexpr UINT nonClient[] = {WM_NCMOUSEMOVE, WM_NCLBUTTONDOWN, WM_NCLBUTTONUP, 0x00A4, 0x00A5};
    const auto index = static_cast<std::size_t>(what);
    if (hit == HTCLIENT) {
        // Client messages carry client coordinates and the pressed keys; the non-client ones in
        // the other branch carry screen coordinates, with the hit-test code in wParam.
        POINT local = screen;
        ScreenToClient(target, &local);
        Deliver(target, client[index], MouseKeys(), PointParam(local));
    } else {
        Deliver(target, nonClient[index], static_cast<WPARAM>(hit), PointParam(screen));
    }
}

// One key of the US layout (which the Chinese layout shares; its input method's text comes
// apart from the keys): virtual key, scan code, whether the scan code is an extended one, and
// the characters without and with Shift (0: none).
struct UsKey {
    int vk;
    UINT scan;
    bool extended;
    WCHAR plain;
    WCHAR shifted;
};

// The order of the table is part of its meaning, because lookups take the first match. Scan code
// 53 gives VK_OEM_2 and not VK_DIVIDE, and a backslash is typed with VK_OEM_5 and not VK_OEM_102,
// because the former stand first. Add new keys with that in mind.
const std::vector<UsKey>& UsLayout()
{
    static const std::vector<UsKey> keys = [] {
        std::vector<UsKey> k = {
            {VK_ESCAPE, 1, false, 0x1B, 0x1B},
            {VK_BACK, 14, false, 0x08, 0x08},
            {VK_TAB, 15, false, u'\t', u'\t'},
            {VK_RETURN, 28, false, u'\r', u'\r'},
            {VK_SPACE, 57, false, u' ', u' '},
            {VK_OEM_MINUS, 12, false, u'-', u'_'},
            {VK_OEM_PLUS, 13, false, u'=', u'+'},
            {VK_OEM_4, 26, false, u'[', u'{'},
            {VK_OEM_6, 27, false, u']', u'}'},
            {VK_OEM_1, 39, false, u';', u':'},
            {VK_OEM_7, 40, false, u'\'', u'"'},
            {VK_OEM_3, 41, false, u'`', u'~'},
            {VK_OEM_5, 43, false, u'\\', u'|'},
            {VK_OEM_COMMA, 51, false, u',', u'<'},
            {VK_OEM_PERIOD, 52, false, u'.', u'>'},
            {VK_OEM_2, 53, false, u'/', u'?'},
            {VK_OEM_102, 86, false, u'\\', u'|'},
            {VK_CONTROL, 29, false, 0, 0},
            {VK_SHIFT, 42, false, 0, 0},
            {VK_MENU, 56, false, 0, 0},
            {VK_CAPITAL, 58, false, 0, 0},
            {VK_NUMLOCK, 69, false, 0, 0},
            {VK_SCROLL, 70, false, 0, 0},
            {VK_PAUSE, 69, true, 0, 0},
            {VK_SNAPSHOT, 55, true, 0, 0},
            // The navigation keys share their scan codes with the keypad, as extended ones.
            {VK_HOME, 71, true, 0, 0},
            {VK_UP, 72, true, 0, 0},
            {VK_PRIOR, 73, true, 0, 0},
            {VK_LEFT, 75, true, 0, 0},
            {VK_RIGHT, 77, true, 0, 0},
            {VK_END, 79, true, 0, 0},
            {VK_DOWN, 80, true, 0, 0},
            {VK_NEXT, 81, true, 0, 0},
            {VK_INSERT, 82, true, 0, 0},
            {VK_DELETE, 83, true, 0, 0},
            {VK_LWIN, 91, true, 0, 0},
            {VK_RWIN, 92, true, 0, 0},
            {VK_APPS, 93, true, 0, 0},
            {VK_MULTIPLY, 55, false, u'*', u'*'},
            {VK_SUBTRACT, 74, false, u'-', u'-'},
            {VK_ADD, 78, false, u'+', u'+'},
            {VK_DECIMAL, 83, false, u'.', u'.'},
            {VK_DIVIDE, 53, true, u'/', u'/'},
            {VK_KANA, 0x72, false, 0, 0},
            {VK_HANJA, 0x71, false, 0, 0},
            {VK_CONVERT, 0x79, false, 0, 0},
            {VK_NONCONVERT, 0x7B, false, 0, 0},
            {VK_PROCESSKEY, 0, false, 0, 0},
        };
        // Letters in keyboard order: the virtual key is the capital letter itself and the scan
        // codes run on along each row. E is at index 2 of the first row, so its scan code is 16 +
        // 2 = 18, and 'E' + 32 is 'e'.
        const char16_t* rows[] = {u"QWERTYUIOP", u"ASDFGHJKL", u"ZXCVBNM"};
        const UINT rowStart[] = {16, 30, 44};
        for (int r = 0; r < 3; ++r)
            for (UINT i = 0; rows[r][i] != 0; ++i) {
                const WCHAR c = rows[r][i];
                k.push_back({c, rowStart[r] + i, false, static_cast<WCHAR>(c + 32), c});
            }
        // Indexed by digit, so the string begins with the character on the 0 key.
        const char16_t* shiftedDigits = u")!@#$%^&*(";
        // The 0 key sits after 9 on the keyboard: 1 has scan code 2, 9 has 10 and 0 has 11.
        for (int d = 0; d <= 9; ++d)
            k.push_back({'0' + d, d == 0 ? 11u : static_cast<UINT>(d + 1), false, static_cast<WCHAR>(u'0' + d),
                         shiftedDigits[d]});
        // Scan codes by digit, from 0 to 9. They equal those of the navigation keys above, which
        // differ by the extended flag: 7 and VK_HOME are both 71.
        const UINT keypad[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
        for (int d = 0; d <= 9; ++d)
            k.push_back({VK_NUMPAD0 + d, keypad[d], false, static_cast<WCHAR>(u'0' + d), static_cast<WCHAR>(u'0' + d)});
        // The scan codes come in separate runs: F1 to F10 are 59 to 68, F11 and F12 are 87 and 88,
        // F13 to F23 are 0x64 to 0x6E, and F24 stands alone.
        for (int f = 1; f <= 24; ++f)
            k.push_back({VK_F1 + f - 1,
                         f <= 10   ? 58u + f
                         : f <= 12 ? 76u + f
                         : f <= 23 ? 0x57u + f
                                   : 0x76u,
                         false, 0, 0});
        return k;
    }();
    return keys;
}

// The pointer leads into the shared table, which is not changed once built, so it stays valid and
// needs no lock. A key outside the table gives null.
const UsKey* KeyOf(int vk)
{
    for (const UsKey& key : UsLayout())
        if (key.vk == vk) return &key;
    return nullptr;
}

// Gives 0 for a key that is not in the table.
UINT ScanCode(int vk) { return MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC); }

void KeyInput(int vk, bool down, bool textApart)
{
    InputState& s = State();
    HWND target;
    bool alt;
    bool wasDown;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // The old state must be read before it is overwritten; a key that was down already and
        // goes down again is an auto-repeat.
        wasDown = s.keys[vk & 0xFF];
        s.keys[vk & 0xFF] = down;
        alt = s.keys[VK_MENU];
        // Without a focus window, keys go to the active window; with neither, only the key table
        // changes.
        target = s.focus != nullptr ? s.focus : s.active;
    }
    if (target == nullptr) return;
    // Read after the update, alt is false already when Alt itself is released. The second test
    // makes that release a WM_SYSKEYUP like the matching WM_SYSKEYDOWN.
    const bool system = alt || vk == VK_MENU;
    // Repeat count 1 in the low word and the scan code from bit 16. The left arrow (scan code 75,
    // extended) gives 0x014B0001 when first pressed and, in the low 32 bits, 0xC14B0001 when
    // released.
    LPARAM lParam = 1 | (static_cast<LPARAM>(ScanCode(vk)) << 16);
    if (const UsKey* key = KeyOf(vk); key != nullptr && key->extended) lParam |= 1 << 24;
    // Read back by TranslateMessage, which then makes no printable character from this key, so
    // text that arrives apart is not entered twice.
    if (textApart) lParam |= kKeyTextApart;
    if (alt) lParam |= 1 << 29;
    // A release sets bit 30 (was down before) and bit 31 (going up) together; a press sets bit 30
    // only when it repeats.
    if (!down)
        lParam |= static_cast<LPARAM>(0xC0000000u);
    else if (wasDown)
        lParam |= 1 << 30;
    const UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    Deliver(target, message, static_cast<WPARAM>(vk), lParam);
}

// The character a key makes on the US layout, or 0.
WCHAR KeyChar(int vk, bool shift)
{
    const UsKey* key = KeyOf(vk);
    if (key == nullptr) return 0;
    return shift ? key->shifted : key->plain;
}

// Activation of a top-level window of this process, on the calling thread.
HWND Activate(HWND hwnd, WPARAM how)
{
    InputState& s = State();
    HWND old;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        old = s.active;
        // Nothing changes, so no messages go out. This also ends the recursion when a handler
        // activates the same window again.
        if (old == hwnd) return old;
        // Stored before any message is sent, so handlers that call GetActiveWindow see the new
        // window.
        s.active = hwnd;
    }
    // The old window is told first, and only if it still exists. These messages are sent with the
    // lock released, since handlers commonly call SetFocus and the like.
    if (old != nullptr && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    if (hwnd != nullptr) {
        // Raises the window without moving or sizing it; SWP_NOACTIVATE keeps this call from
        // asking for the activation in progress.
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
        SendMessageW(hwnd, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
    } else {
        // With no active window left, the focus goes as well, and keys then have no target.
        SetFocus(nullptr);
    }
    return old;
}

}  // namespace

// Removes a window from all the input state that may refer to it. Tracking and moving are cleared
// silently under the lock; capture, focus and activation go through the functions that send
// messages, and so wait until it is released.
void ForgetInputWindow(HWND hwnd)
{
    InputState& s = State();
    HWND loseFocus = nullptr;
    bool wasActive = false;
    HWND loseCapture = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // The focus may also be on a child of the window, which has to lose it too.
        if (s.focus == hwnd || (s.focus != nullptr && IsChild(hwnd, s.focus))) loseFocus = s.focus;
        wasActive = s.active == hwnd;
        if (s.capture == hwnd) loseCapture = hwnd;
        if (s.tracked == hwnd) s.tracked = nullptr;
        if (s.moving == hwnd) s.moving = nullptr;
    }
    if (loseCapture != nullptr) ReleaseCapture();
    if (loseFocus != nullptr) SetFocus(nullptr);
    if (wasActive) Activate(nullptr, WA_INACTIVE);
}

// Starts a move (edge 0) or a sizing (1 to 8) and returns. From then on MouseInput hands each
// movement to TrackMove until the left button is released.
void BeginMouseTracking(HWND hwnd, int edge)
{
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return;
    InputState& s = State();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.keys[1]) return;  // the button is up already: nothing to follow
    s.moving = hwnd;
    s.edge = edge;
    // The reference point is the last recorded cursor position, so the window does not jump at the
    // first movement.
    s.moveStart = s.cursor;
    s.startRect = r;
}

bool RunKeyboardHooks(const MSG& msg)
{
    // The procedures are copied out and run without the lock, so a hook may install or remove
    // hooks. One removed during the pass is still called in that pass.
    std::vector<HOOKPROC> procs;
    {
        InputState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto it = s.hooks.rbegin(); it != s.hooks.rend(); ++it)  // the newest first, as on Windows
            if ((*it)->thread == GetCurrentThreadId()) procs.push_back((*it)->proc);
    }
    // Each hook decides whether to pass the key on with CallNextHookEx, which here does
    // nothing: the next hook runs anyway unless one swallowed the key.
    for (HOOKPROC proc : procs)
        if (proc(HC_ACTION, msg.wParam, msg.lParam) != 0) return true;
    return false;
}

void MouseMoveInput(POINT screen) { MouseInput(Mouse::Move, screen); }
void MouseButtonInput(POINT screen, int button, bool down)
{
    // Button 0 is the left one; any other number counts as the right one.
    if (button == 0)
        MouseInput(down ? Mouse::LeftDown : Mouse::LeftUp, screen);
    else
        MouseInput(down ? Mouse::RightDown : Mouse::RightUp, screen);
}
void MouseWheelInput(POINT screen, int delta)
{
    // To the window under the cursor (or the capture), as Windows 10 does by default.
    HWND capture = GetCapture();
    HWND target = capture != nullptr ? capture : WindowFromPoint(screen);
    // A disabled window gets no wheel message, and the input is not passed to another window.
    if (target == nullptr || !IsWindowEnabled(target)) return;
    // Keys in the low word, distance in the high word: -120 with no keys gives 0xFF880000. The
    // cast to DWORD stops a negative distance from being sign-extended into a wider WPARAM. The
    // point stays in screen coordinates.
    Deliver(target, WM_MOUSEWHEEL,
            static_cast<DWORD>(MAKELONG(static_cast<WORD>(MouseKeys()), static_cast<WORD>(delta))), PointParam(screen));
}
void KeyboardInput(int vk, bool down, bool textApart) { KeyInput(vk, down, textApart); }

// The reverse of KeyChar: 'a' gives the A key without Shift, 'A' the same key with it. When no key
// makes the character, the result is false and both outputs are left as they were.
bool KeyOfChar(WCHAR c, int& virtualKey, bool& shift)
{
    // A line feed is typed with the Return key, whose character in the table is a carriage return.
    if (c == u'\n') c = u'\r';
    for (const UsKey& key : UsLayout()) {
        if (key.vk >= VK_NUMPAD0 && key.vk <= VK_DIVIDE) continue;  // the main keys type them
        if (key.plain == c || key.shifted == c) {
            virtualKey = key.vk;
            // A key with the same character in both states, such as the space bar, is reported
            // without Shift.
            shift = key.plain != c;
            return true;
        }
    }
    return false;
}
// Sends a character straight to the window that would get keys, with no key-down or key-up around
// it, so characters that no key of the table makes can be entered too.
void CharInput(WCHAR c)
{
    HWND target;
    {
        InputState& s = State();
        std::lock_guard<std::mutex> guard(s.lock);
        target = s.focus != nullptr ? s.focus : s.active;
    }
    if (target != nullptr) Deliver(target, WM_CHAR, c, 1);
}

}  // namespace pal

HWND SetFocus(HWND hwnd)
{
    pal::InputState& s = pal::State();
    if (hwnd != nullptr) {
        if (!IsWindow(hwnd) || !pal::IsOwnProcessWindow(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A disabled window cannot take the focus; the result is null and the last error is left
        // alone.
        if (!IsWindowEnabled(hwnd)) return nullptr;
        HWND top = GetAncestor(hwnd, GA_ROOT);
        // The top-level window is activated first, on its own thread. Its handlers may set the
        // focus themselves, which is why the old focus is read only after this.
        if (top != GetActiveWindow()) pal::RunOnOwner(top, [top] { pal::Activate(top, WA_ACTIVE); });
    }
    HWND old;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        old = s.focus;
        if (old == hwnd) return old;
        // Set before the messages, so that GetFocus gives the new window inside WM_KILLFOCUS and
        // WM_SETFOCUS alike.
        s.focus = hwnd;
    }
    if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd != nullptr) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

// The focus is shared by the whole process: the answer is the same whichever thread asks.
HWND GetFocus()
{
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.focus;
}

HWND SetActiveWindow(HWND hwnd)
{
    if (hwnd != nullptr) {
        if (!IsWindow(hwnd) || !pal::IsOwnProcessWindow(hwnd)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Only top-level windows are activated, so a child stands for the window it belongs to.
        hwnd = GetAncestor(hwnd, GA_ROOT);
    }
    return pal::Activate(hwnd, WA_ACTIVE);
}

HWND GetActiveWindow()
{
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.active;
}

BOOL SetForegroundWindow(HWND hwnd)
{
    if (!IsWindow(hwnd)) return FALSE;
    // Runs on the owner's thread, where activation sends its messages.
    pal::RunOnOwner(hwnd, [hwnd] { SetActiveWindow(hwnd); });
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    pal::InputState& s = pal::State();
    HWND old;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        old = s.capture;
        // The new capture is in force before the old window hears of it. Taking the capture again
        // for the same window sends nothing.
        s.capture = hwnd;
    }
    if (old != nullptr && old != hwnd && IsWindow(old))
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    return old;
}

// Succeeds without a capture too, and then sends no message.
BOOL ReleaseCapture()
{
    pal::InputState& s = pal::State();
    HWND old;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        old = s.capture;
        s.capture = nullptr;
    }
    if (old != nullptr && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture()
{
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.capture;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT track)
{
    if (track == nullptr || track->cbSize != sizeof(TRACKMOUSEEVENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(track->hwndTrack)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    pal::InputState& s = pal::State();
    const HWND hwnd = track->hwndTrack;
    const DWORD thread = pal::OwnWindowThread(hwnd);
    if ((track->dwFlags & TME_CANCEL) != 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        // Takes away only the kinds named in the request: cancelling the hover leaves a pending
        // leave in place. A request for a window that is not tracked does not touch the flags.
        if (s.tracked == hwnd) s.trackFlags &= ~(track->dwFlags & (TME_HOVER | TME_LEAVE));
        if (s.trackFlags == 0) s.tracked = nullptr;
        if ((track->dwFlags & TME_HOVER) != 0) pal::SetHoverTimer(thread, hwnd, INFINITE, 0, 0);
        return TRUE;
    }
    POINT cursor;
    bool over;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        cursor = s.cursor;
    }
    // Asked with the lock released, on a copy of the cursor position.
    over = WindowFromPoint(cursor) == hwnd;
    if (!over) {
        // As on Windows: a leave asked for while the cursor is elsewhere comes at once.
        if ((track->dwFlags & TME_LEAVE) != 0) PostMessageW(hwnd, WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    DWORD hoverTime;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // One window is tracked at a time, so another window's requests are dropped. For the same
        // window they add up: asking for a hover keeps a leave asked for earlier.
        if (s.tracked != hwnd) s.trackFlags = 0;
        s.tracked = hwnd;
        s.trackFlags |= track->dwFlags & (TME_HOVER | TME_LEAVE);
        s.hoverTime = track->dwHoverTime == HOVER_DEFAULT ? 400 : track->dwHoverTime;
        // UpdateTracking measures later movement from here.
        s.hoverAnchor = cursor;
        hoverTime = s.hoverTime;
    }
    if ((track->dwFlags & TME_HOVER) != 0) {
        POINT local = cursor;
        ScreenToClient(hwnd, &local);
        pal::SetHoverTimer(thread, hwnd, hoverTime, pal::MouseKeys(), pal::PointParam(local));
    }
    return TRUE;
}

// Reports the position that the last mouse input recorded, not one asked of the system.
BOOL GetCursorPos(LPPOINT point)
{
    if (point == nullptr) return FALSE;
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    *point = s.cursor;
    return TRUE;
}

// Only remembers the handle and returns the previous one, nullptr at first. The atomic exchange
// does the job without the state lock.
HCURSOR SetCursor(HCURSOR cursor)
{
    static std::atomic<HCURSOR> current{nullptr};
    return current.exchange(cursor);
}

// The handle is the name pointer itself: nothing is loaded, and nothing has to be freed.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR name) { return reinterpret_cast<HCURSOR>(const_cast<LPWSTR>(name)); }

// A key that is down sets the top bit, which makes the SHORT negative; TranslateMessage relies on
// that with its test for less than 0.
SHORT GetKeyState(int key)
{
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.keys[key & 0xFF] ? static_cast<SHORT>(0x8000) : 0;
}

BOOL TranslateMessage(const MSG* msg)
{
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
    const WCHAR c = pal::KeyChar(static_cast<int>(msg->wParam), GetKeyState(VK_SHIFT) < 0);
    // Keys without a character, such as arrows, post nothing. When the text comes apart, control
    // characters below 0x20 still do, so Return, Tab, Backspace and Escape keep working.
    if (c == 0 || ((msg->lParam & pal::kKeyTextApart) != 0 && c >= 0x20)) return FALSE;
    // WM_SYSCHAR (0x0106) for keys pressed with Alt, as on Windows.
    return PostMessageW(msg->hwnd, msg->message == WM_KEYDOWN ? WM_CHAR : 0x0106, c, msg->lParam);
}

UINT MapVirtualKeyW(UINT code, UINT mapType)
{
    // Scan codes of the US layout; a scan code the navigation keys share with the keypad
    // gives the navigation key, as the extended bit is not part of it.
    for (const pal::UsKey& key : pal::UsLayout()) {
        if (mapType == MAPVK_VK_TO_VSC && static_cast<UINT>(key.vk) == code) return key.scan;
        // Scan code 0 is excluded because VK_PROCESSKEY has it in the table as a mark for none.
        if (mapType == MAPVK_VSC_TO_VK && key.scan == code && code != 0) return static_cast<UINT>(key.vk);
    }
    return 0;
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD threadId)
{
    if (kind != WH_KEYBOARD || proc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Appended at the end, which RunKeyboardHooks relies on to call the newest first.
    s.hooks.push_back(std::make_unique<pal::Hook>(pal::Hook{proc, threadId == 0 ? GetCurrentThreadId() : threadId}));
    return reinterpret_cast<HHOOK>(s.hooks.back().get());
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    pal::InputState& s = pal::State();
    std::lock_guard<std::mutex> guard(s.lock);
    // Compares addresses without following the handle, so one that was removed before is reported
    // as an error and not dereferenced.
    auto it = std::find_if(s.hooks.begin(), s.hooks.end(),
                           [hook](const auto& h) { return reinterpret_cast<HHOOK>(h.get()) == hook; });
    if (it == s.hooks.end()) {
        SetLastError(ERROR_HOOK_NOT_INSTALLED);
        return FALSE;
    }
    s.hooks.erase(it);
    return TRUE;
}

// A hook that returns this 0 as its own result lets the key through.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }
