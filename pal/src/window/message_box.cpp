// MessageBoxW drawn by the layer: a framed popup with an icon, the text and a row of buttons,
// and a modal loop on the calling thread.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "pal/error.h"
#include "pal/thread.h"
#include "pal/window.h"

namespace pal {
namespace {

// The layer's own module for its classes, so that they never meet a component's.
HINSTANCE LayerModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7A1E0000)); }

// "#32770" is the class name Windows gives its own dialogs, message boxes included, so a lookup by
// that name can find this window too.
constexpr LPCWSTR kBoxClass = u"#32770";
constexpr LPCWSTR kButtonClass = u"PalMessageBoxButton";
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kMargin = 12;
constexpr int kIconSize = 32;

// The state of one call. MessageBoxW keeps it on its stack and passes its address to the window
// through the creation parameters, so the window has to be destroyed before that function returns.
struct Box {
    std::vector<int> buttons;  // left to right
    // One of the IDs in buttons, not an index into it.
    int defaultButton = 0;
    int cancel = 0;  // 0: Esc does nothing
    UINT icon = 0;
    std::u16string text;
    RECT textRect{};
    // Stays 0, the failure value of MessageBoxW, until an answer or a quit message sets it.
    int result = 0;
    bool done = false;
};

// Belongs to one button window: allocated in its WM_CREATE and deleted in its WM_NCDESTROY.
struct ButtonState {
    bool pressed = false;
};

LPCWSTR ButtonText(int id)
{
    switch (id) {
        case IDOK:
            return u"确定";
        case IDCANCEL:
            return u"取消";
        case IDABORT:
            return u"中止(&A)";
        case IDRETRY:
            return u"重试(&R)";
        case IDIGNORE:
            return u"忽略(&I)";
        case IDYES:
            return u"是(&Y)";
        default:
            return u"否(&N)";
    }
}

// Gives null until WM_CREATE has stored the pointer, which is why the callers test it: messages
// such as WM_NCCREATE arrive earlier.
Box* BoxOf(HWND hwnd) { return reinterpret_cast<Box*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

// The first answer wins, since done blocks later ones. The window is only marked here; MessageBoxW
// destroys it once its loop has ended. The posted message matters when the answer came through a
// sent message: GetMessageW handles those internally without returning, so the loop would not get
// to test done.
void Choose(HWND box, int id)
{
    if (Box* state = BoxOf(box); state != nullptr && !state->done) {
        state->result = id;
        state->done = true;
        PostMessageW(box, WM_NULL, 0, 0);  // wakes the loop
    }
}

// Enter and Esc, wherever in the box they arrive.
bool BoxKey(HWND box, WPARAM key)
{
    Box* state = BoxOf(box);
    if (state == nullptr) return false;
    if (key == static_cast<WPARAM>(VK_RETURN)) {
        HWND focus = GetFocus();
        // A focused button takes precedence over the default: in a Yes/No box with the focus on
        // No, Enter answers IDNO. The parent test keeps the control ID of some unrelated focused
        // window from becoming the answer.
        const int id = focus != nullptr && GetParent(focus) == box ? GetDlgCtrlID(focus) : state->defaultButton;
        Choose(box, id);
        return true;
    }
    if (key == static_cast<WPARAM>(VK_ESCAPE)) {
        // Without a cancel answer, as in a Yes/No box, Esc counts as handled but the box stays
        // open.
        if (state->cancel != 0) Choose(box, state->cancel);
        return true;
    }
    return false;
}

void DrawIcon(HDC dc, UINT icon, int x, int y)
{
    COLORREF color;
    LPCWSTR mark;
    switch (icon) {
        case MB_ICONERROR:
            color = RGB(204, 0, 0), mark = u"×";
            break;
        case MB_ICONEXCLAMATION:
            color = RGB(230, 180, 0), mark = u"!";
            break;
        case MB_ICONQUESTION:
            color = RGB(0, 90, 200), mark = u"?";
            break;
        // Layout passes on whatever the icon bits hold, so every other nonzero value ends up here,
        // MB_ICONINFORMATION among them.
        default:
            color = RGB(0, 90, 200), mark = u"i";
            break;
    }
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ oldBrush = SelectObject(dc, brush);
    HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    // With NULL_PEN no outline is drawn and the filled shape comes out one pixel smaller, hence
    // the + 1 to cover the full 32 pixels.
    Ellipse(dc, x, y, x + kIconSize + 1, y + kIconSize + 1);
    SelectObject(dc, oldPen);
    // The brush must be out of the DC before it is deleted.
    SelectObject(dc, oldBrush);
    DeleteObject(brush);
    RECT r{x, y, x + kIconSize, y + kIconSize};
    SetBkMode(dc, TRANSPARENT);
    // White stays set in the DC afterwards, so BoxProc sets its own text colour after calling
    // this.
    SetTextColor(dc, RGB(255, 255, 255));
    DrawTextW(dc, mark, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* state = reinterpret_cast<ButtonState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE:
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new ButtonState));
            return 0;
        // The last message a window gets, so no later case can touch the freed state. If WM_CREATE
        // never ran, state is null and delete does nothing.
        case WM_NCDESTROY:
            delete state;
            return 0;
        case WM_LBUTTONDOWN:
            state->pressed = true;
            // With the capture, the release reaches this button even when the mouse has left it;
            // otherwise pressed would stay set.
            SetCapture(hwnd);
            SetFocus(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            // Read before it is cleared: a release without a press on this button is no click.
            const bool was = state->pressed;
            state->pressed = false;
            ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            RECT r;
            GetClientRect(hwnd, &r);
            // A press can be taken back by releasing outside the button. The coordinates are
            // signed, because under capture they can be negative.
            if (was && PtInRect(&r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}))
                SendMessageW(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                             reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == static_cast<WPARAM>(VK_SPACE)) {
                // The high word of wParam is 0, as in BN_CLICKED, and the ID is in the low word,
                // where BoxProc reads it.
                SendMessageW(GetParent(hwnd), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(hwnd)),
                             reinterpret_cast<LPARAM>(hwnd));
                return 0;
            }
            // The focus is normally on a button, so Enter and Esc arrive here and are passed on to
            // the box's own handling.
            if (BoxKey(GetParent(hwnd), wParam)) return 0;
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, GetSysColorBrush(state->pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
            FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
            if (GetFocus() == hwnd) {
                RECT inner = r;
                InflateRect(&inner, -1, -1);
                FrameRect(dc, &inner, GetSysColorBrush(COLOR_WINDOWFRAME));
            }
            WCHAR text[64];
            const int length = GetWindowTextW(hwnd, text, 64);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
            // No DT_NOPREFIX here, unlike for the message text: the "&A" in a label has to show as
            // an underlined A.
            DrawTextW(dc, text, length, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // lpCreateParams is the Box that MessageBoxW passed as the last argument of
            // CreateWindowExW.
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            return 0;
        }
        case WM_COMMAND:
            Choose(hwnd, static_cast<int>(LOWORD(wParam)));
            return 0;
        case WM_KEYDOWN:
            if (BoxKey(hwnd, wParam)) return 0;
            return DefWindowProcW(hwnd, message, wParam, lParam);
        case WM_CLOSE:
            // The close button follows the same rule as Esc: without a cancel answer the message
            // is swallowed and the box stays.
            if (Box* state = BoxOf(hwnd); state != nullptr && state->cancel != 0) Choose(hwnd, state->cancel);
            return 0;
        case WM_PAINT: {
            Box* state = BoxOf(hwnd);
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (state != nullptr) {
                if (state->icon != 0) DrawIcon(dc, state->icon, kMargin, kMargin);
                RECT r = state->textRect;
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                // The flags match those of the measuring call in MessageBoxW, DT_CALCRECT aside,
                // so that the lines break as they were measured.
                DrawTextW(dc, state->text.c_str(), -1, &r, DT_WORDBREAK | DT_NOPREFIX);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// Safe to call for each box and from several threads: call_once registers the classes a single
// time and makes other callers wait until that is done.
void RegisterClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.hInstance = LayerModule();
        wc.lpfnWndProc = BoxProc;
        // A class background may be a system colour index plus one in place of a brush handle.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kBoxClass;
        RegisterClassExW(&wc);
        // The rest of wc is reused, so both classes share the module and the background.
        wc.lpfnWndProc = ButtonProc;
        wc.lpszClassName = kButtonClass;
        RegisterClassExW(&wc);
    });
}

// The buttons of a type, left to right, with the default and the Esc answer.
bool Layout(UINT type, Box& box)
{
    switch (type & 0xF) {
        case MB_OK:
            box.buttons = {IDOK};
            box.cancel = IDOK;
            break;
        case MB_OKCANCEL:
            box.buttons = {IDOK, IDCANCEL};
            box.cancel = IDCANCEL;
            break;
        case MB_ABORTRETRYIGNORE:
            // cancel stays 0: this type has no button that Esc could stand for. The same holds for
            // MB_YESNO.
            box.buttons = {IDABORT, IDRETRY, IDIGNORE};
            break;
        case MB_YESNOCANCEL:
            box.buttons = {IDYES, IDNO, IDCANCEL};
            box.cancel = IDCANCEL;
            break;
        case MB_YESNO:
            box.buttons = {IDYES, IDNO};
            break;
        case MB_RETRYCANCEL:
            box.buttons = {IDRETRY, IDCANCEL};
            box.cancel = IDCANCEL;
            break;
        default:
            return false;
    }
    const std::size_t index = (type & 0xF00) >> 8;  // MB_DEFBUTTON1..4
    // An index past the last button is clamped. MB_YESNO with MB_DEFBUTTON3 gives index 2, min(2,
    // 1) is 1, and the default becomes IDNO.
    box.defaultButton = box.buttons[std::min(index, box.buttons.size() - 1)];
    box.icon = type & 0xF0;
    return true;
}

}  // namespace
}  // namespace pal

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    pal::Box box;
    if (!pal::Layout(type, box)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    pal::RegisterClasses();
    box.text = text != nullptr ? text : u"";
    // Ownership and disabling apply to top-level windows, so a child passed as owner is replaced
    // by its root.
    if (owner != nullptr) owner = GetAncestor(owner, GA_ROOT);

    // Measure the text with the box's font, then place icon, text and buttons.
    HDC measure = CreateCompatibleDC(nullptr);
    // The text wraps at 400 pixels; DT_CALCRECT then shrinks or extends this rect to what the text
    // takes up.
    RECT textSize{0, 0, 400, 0};
    DrawTextW(measure, box.text.c_str(), -1, &textSize, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    DeleteDC(measure);
    // 12 without an icon, 12 + 32 + 12 = 56 with one.
    const int textLeft = pal::kMargin + (box.icon != 0 ? pal::kIconSize + pal::kMargin : 0);
    const int textHeight = std::max<int>(textSize.bottom, box.icon != 0 ? pal::kIconSize : 0);
    // The gap of 6 lies only between buttons: three of them take 3 * 81 - 6 = 237.
    const int buttonsWidth = static_cast<int>(box.buttons.size()) * (pal::kButtonWidth + 6) - 6;
    const int clientWidth = std::max<int>(textLeft + textSize.right + pal::kMargin, buttonsWidth + 2 * pal::kMargin);
    const int clientHeight = pal::kMargin + textHeight + pal::kMargin + pal::kButtonHeight + pal::kMargin;
    box.textRect = RECT{textLeft, pal::kMargin, textLeft + textSize.right + 1, pal::kMargin + textHeight};
    if (box.icon != 0 && textSize.bottom < pal::kIconSize)
        OffsetRect(&box.textRect, 0, (pal::kIconSize - textSize.bottom) / 2);

    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    HWND hwnd = CreateWindowExW((type & MB_TOPMOST) != 0 ? WS_EX_TOPMOST : 0, pal::kBoxClass,
                                caption != nullptr ? caption : u"错误", style, x, y, width, height, owner, nullptr,
                                pal::LayerModule(), &box);
    // Nothing has been disabled yet, so there is nothing to undo.
    if (hwnd == nullptr) return 0;
    int bx = (clientWidth - buttonsWidth) / 2;
    HWND defaultButton = nullptr;
    for (int id : box.buttons) {
        HWND button =
            CreateWindowExW(0, pal::kButtonClass, pal::ButtonText(id), WS_CHILD | WS_VISIBLE | WS_TABSTOP, bx,
                            clientHeight - pal::kMargin - pal::kButtonHeight, pal::kButtonWidth, pal::kButtonHeight,
                            hwnd, reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(id)), pal::LayerModule(), nullptr);
        if (id == box.defaultButton) defaultButton = button;
        bx += pal::kButtonWidth + 6;
    }
    // Remembered so that an owner already disabled, perhaps by another modal window, is not
    // enabled by this box.
    const bool ownerWasEnabled = owner != nullptr && IsWindowEnabled(owner);
    if (ownerWasEnabled) EnableWindow(owner, FALSE);
    ShowWindow(hwnd, SW_SHOW);
    SetFocus(defaultButton);

    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (!box.done) {
        // No window filter, so the thread's other windows still get their messages while the box
        // is open.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;  // handed on after the box, as Windows does
            quitCode = static_cast<int>(msg.wParam);
            // The caller still gets a valid button ID: IDCANCEL where there is one, the default
            // button for a Yes/No box.
            box.result = box.cancel != 0 ? box.cancel : box.defaultButton;
            break;
        }
        if (got < 0) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Before DestroyWindow, because a disabled owner cannot take the activation back when its
    // popup goes away.
    if (ownerWasEnabled) EnableWindow(owner, TRUE);
    DestroyWindow(hwnd);
    if (owner != nullptr && IsWindow(owner)) SetForegroundWindow(owner);
    if (quit) PostQuitMessage(quitCode);
    return box.result;
}
