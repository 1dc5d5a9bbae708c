// The standard controls: buttons (push, default, check box, radio, group box, owner-drawn),
// static texts and edits. Each keeps its state in its window's extra bytes and paints itself
// plainly; the parent chooses colours through WM_CTLCOLORSTATIC / WM_CTLCOLOREDIT and draws
// owner-drawn buttons in WM_DRAWITEM.
#include <mutex>
#include <string>

#include "controls.h"
#include "pal/dialog.h"
#include "pal/text.h"

namespace pal {
namespace {

// Extra bytes of every control.
constexpr int kFontSlot = 0;
constexpr int kStateSlot = 8;  // buttons: BST_* bits; edits: the text limit
constexpr int kExtraBytes = 16;
constexpr int kCheckSize = 13;

HFONT FontOf(HWND hwnd)
{
    auto font = reinterpret_cast<HFONT>(GetWindowLongPtrW(hwnd, kFontSlot));
    return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

std::u16string TextOf(HWND hwnd)
{
    std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Notify(HWND hwnd, WORD code)
{
    HWND parent = GetParent(hwnd);
    if (parent != nullptr)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), code),
                     reinterpret_cast<LPARAM>(hwnd));
}

// The parent's brush for the control's background; null when it asks for none.
HBRUSH ControlBrush(HWND hwnd, HDC dc, UINT message)
{
    HWND parent = GetParent(hwnd);
    auto brush = parent != nullptr ? reinterpret_cast<HBRUSH>(SendMessageW(
                                         parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)))
                                   : nullptr;
    if (brush == nullptr) brush = GetSysColorBrush(message == WM_CTLCOLOREDIT ? COLOR_WINDOW : COLOR_BTNFACE);
    return brush == GetStockObject(NULL_BRUSH) ? nullptr : brush;
}

// Common messages of every control: font, text changes repaint, no background erase.
bool CommonMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
        case WM_SETFONT:
            SetWindowLongPtrW(hwnd, kFontSlot, static_cast<LONG_PTR>(wParam));
            if (LOWORD(static_cast<DWORD>(lParam)) != 0) InvalidateRect(hwnd, nullptr, TRUE);
            result = 0;
            return true;
        case WM_GETFONT:
            result = GetWindowLongPtrW(hwnd, kFontSlot);
            return true;
        case WM_SETTEXT:
            result = DefWindowProcW(hwnd, message, wParam, lParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return true;
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            result = 0;
            return true;
        case WM_ERASEBKGND:
            result = 1;  // each control paints all of itself
            return true;
        default:
            return false;
    }
}

// --- Buttons

DWORD ButtonType(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK; }
UINT ButtonState(HWND hwnd) { return static_cast<UINT>(GetWindowLongPtrW(hwnd, kStateSlot)); }
void SetButtonState(HWND hwnd, UINT state)
{
    if (state == ButtonState(hwnd)) return;
    SetWindowLongPtrW(hwnd, kStateSlot, static_cast<LONG_PTR>(state));
    InvalidateRect(hwnd, nullptr, FALSE);
}

bool IsCheckType(DWORD type) { return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX; }
bool IsRadioType(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }

// An automatic radio button clears the other automatic radio buttons of its group (the run of
// siblings from the WS_GROUP one before it up to the next WS_GROUP).
void CheckInGroup(HWND button)
{
    HWND parent = GetParent(button);
    HWND first = button;
    while ((GetWindowLongW(first, GWL_STYLE) & WS_GROUP) == 0) {
        HWND previous = GetWindow(first, GW_HWNDPREV);
        if (previous == nullptr) break;
        first = previous;
    }
    for (HWND sibling = first; sibling != nullptr; sibling = GetWindow(sibling, GW_HWNDNEXT)) {
        if (sibling != first && (GetWindowLongW(sibling, GWL_STYLE) & WS_GROUP) != 0) break;
        if (GetParent(sibling) == parent && IsButtonClass(sibling) && ButtonType(sibling) == BS_AUTORADIOBUTTON)
            SendMessageW(sibling, BM_SETCHECK, sibling == button ? BST_CHECKED : BST_UNCHECKED, 0);
    }
}

void Click(HWND hwnd)
{
    const DWORD type = ButtonType(hwnd);
    if (type == BS_AUTOCHECKBOX)
        SendMessageW(hwnd, BM_SETCHECK, (ButtonState(hwnd) & BST_CHECKED) != 0 ? BST_UNCHECKED : BST_CHECKED, 0);
    else if (type == BS_AUTORADIOBUTTON)
        CheckInGroup(hwnd);
    Notify(hwnd, BN_CLICKED);
}

void PaintButton(HWND hwnd, HDC dc)
{
    RECT r;
    GetClientRect(hwnd, &r);
    const DWORD type = ButtonType(hwnd);
    const UINT state = ButtonState(hwnd);
    const bool enabled = IsWindowEnabled(hwnd) != FALSE;
    if (type == BS_OWNERDRAW) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = ((state & BST_PUSHED) != 0 ? ODS_SELECTED : 0) | (enabled ? 0 : ODS_DISABLED) |
                         (GetFocus() == hwnd ? ODS_FOCUS : 0);
        item.hwndItem = hwnd;
        item.hDC = dc;
        item.rcItem = r;
        if (HWND parent = GetParent(hwnd); parent != nullptr)
            SendMessageW(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        return;
    }
    SelectObject(dc, FontOf(hwnd));
    SetBkMode(dc, TRANSPARENT);
    const std::u16string text = TextOf(hwnd);
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        FrameRect(dc, &r, GetSysColorBrush(type == BS_DEFPUSHBUTTON ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW));
        if ((state & BST_PUSHED) != 0) OffsetRect(&r, 1, 1);
        SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextW(dc, text.c_str(), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        return;
    }
    if (HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC); brush != nullptr) FillRect(dc, &r, brush);
    if (!enabled) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
    if (type == BS_GROUPBOX) {
        RECT frame = r;
        frame.top += 7;
        FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
        RECT label{r.left + 8, r.top, r.right - 8, r.top + 14};
        DrawTextW(dc, text.c_str(), -1, &label, DT_SINGLELINE);
        return;
    }
    // Check box or radio button: the mark at the left, the text after it.
    const int top = r.top + (r.bottom - r.top - kCheckSize) / 2;
    RECT mark{r.left, top, r.left + kCheckSize, top + kCheckSize};
    FillRect(dc, &mark, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &mark, GetSysColorBrush(COLOR_BTNSHADOW));
    if ((state & BST_CHECKED) != 0) {
        RECT dot = mark;
        InflateRect(&dot, -3, -3);
        FillRect(dc, &dot, GetSysColorBrush(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
    }
    RECT label{r.left + kCheckSize + 4, r.top, r.right, r.bottom};
    DrawTextW(dc, text.c_str(), -1, &label, DT_SINGLELINE | DT_VCENTER);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (CommonMessage(hwnd, message, wParam, lParam, result)) return result;
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            PaintButton(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetCapture(hwnd);
            SetButtonState(hwnd, ButtonState(hwnd) | BST_PUSHED);
            return 0;
        case WM_LBUTTONUP: {
            const bool pushed = (ButtonState(hwnd) & BST_PUSHED) != 0;
            SetButtonState(hwnd, ButtonState(hwnd) & ~BST_PUSHED);
            if (GetCapture() == hwnd) ReleaseCapture();
            RECT r;
            GetClientRect(hwnd, &r);
            const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (pushed && PtInRect(&r, p) && ButtonType(hwnd) != BS_GROUPBOX) Click(hwnd);
            return 0;
        }
        case BM_CLICK:
            // Through the button's own (possibly subclassed) procedure, as a mouse click would.
            if (IsWindowEnabled(hwnd)) {
                SendMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
                SendMessageW(hwnd, WM_LBUTTONUP, 0, 0);
            }
            return 0;
        case BM_GETCHECK:
            return ButtonState(hwnd) & BST_CHECKED;
        case BM_SETCHECK:
            if (IsCheckType(ButtonType(hwnd)) || IsRadioType(ButtonType(hwnd)))
                SetButtonState(hwnd, (ButtonState(hwnd) & ~BST_CHECKED) | (wParam == BST_CHECKED ? BST_CHECKED : 0));
            return 0;
        case BM_GETSTATE:
            return ButtonState(hwnd) | (GetFocus() == hwnd ? BST_FOCUS : 0);
        case BM_SETSTATE:
            SetButtonState(hwnd, wParam != 0 ? ButtonState(hwnd) | BST_PUSHED : ButtonState(hwnd) & ~BST_PUSHED);
            return 0;
        case BM_SETSTYLE:
            SetWindowLongW(hwnd, GWL_STYLE,
                           static_cast<LONG>((static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & ~0xFFFFu) |
                                             (wParam & 0xFFFF)));
            if (LOWORD(static_cast<DWORD>(lParam)) != 0) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// --- Static texts

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (CommonMessage(hwnd, message, wParam, lParam, result)) return result;
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            SelectObject(dc, FontOf(hwnd));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            if (HBRUSH brush = ControlBrush(hwnd, dc, WM_CTLCOLORSTATIC); brush != nullptr) FillRect(dc, &r, brush);
            const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
            const UINT align = (style & 3) == SS_CENTER ? DT_CENTER : (style & 3) == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            const std::u16string text = TextOf(hwnd);
            DrawTextW(dc, text.c_str(), -1, &r, align | DT_WORDBREAK | ((style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0));
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_NCHITTEST:
            return (GetWindowLongW(hwnd, GWL_STYLE) & SS_NOTIFY) != 0 ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONUP:
            Notify(hwnd, STN_CLICKED);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// --- Edits

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (message == WM_SETTEXT) {
        CommonMessage(hwnd, message, wParam, lParam, result);
        if ((GetWindowLongW(hwnd, GWL_STYLE) & ES_MULTILINE) == 0) Notify(hwnd, EN_CHANGE);
        return result;
    }
    if (CommonMessage(hwnd, message, wParam, lParam, result)) return result;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            SelectObject(dc, FontOf(hwnd));
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, GetSysColor(IsWindowEnabled(hwnd) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
            // Read-only and disabled edits ask as static texts do, as on Windows.
            const bool asStatic = (style & ES_READONLY) != 0 || !IsWindowEnabled(hwnd);
            if (HBRUSH brush = ControlBrush(hwnd, dc, asStatic ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT); brush != nullptr)
                FillRect(dc, &r, brush);
            const std::u16string text = TextOf(hwnd);
            RECT inner = r;
            InflateRect(&inner, -2, -1);
            DrawTextW(dc, text.c_str(), -1, &inner,
                      DT_NOPREFIX | ((style & ES_MULTILINE) != 0 ? DT_WORDBREAK : DT_SINGLELINE | DT_VCENTER));
            if (GetFocus() == hwnd && (style & ES_MULTILINE) == 0) {
                SIZE extent{};
                GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
                const int x = std::min<int>(inner.left + extent.cx, inner.right - 1);
                MoveToEx(dc, x, inner.top + 2, nullptr);
                LineTo(dc, x, inner.bottom - 2);
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            SetFocus(hwnd);
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_CHAR: {
            if ((style & ES_READONLY) != 0) return 0;
            std::u16string text = TextOf(hwnd);
            const WCHAR c = static_cast<WCHAR>(wParam);
            if (c == 0x08) {
                if (text.empty()) return 0;
                text.pop_back();
            } else if (c >= 0x20 || (c == u'\r' && (style & ES_MULTILINE) != 0)) {
                const auto limit = static_cast<std::size_t>(GetWindowLongPtrW(hwnd, kStateSlot));
                if (limit != 0 && text.size() >= limit) return 0;
                text += c;
            } else {
                return 0;
            }
            DefWindowProcW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
            InvalidateRect(hwnd, nullptr, TRUE);
            Notify(hwnd, EN_CHANGE);
            return 0;
        }
        case EM_SETLIMITTEXT:
            SetWindowLongPtrW(hwnd, kStateSlot, static_cast<LONG_PTR>(wParam));
            return 0;
        case EM_SETREADONLY: {
            const DWORD next = wParam != 0 ? style | ES_READONLY : style & ~ES_READONLY;
            SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG>(next));
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

HINSTANCE ControlsModule() { return reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x7A1D0000)); }

void RegisterControlClasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const struct {
            LPCWSTR name;
            WNDPROC proc;
        } classes[] = {{u"Button", ButtonProc}, {u"Static", StaticProc}, {u"Edit", EditProc}};
        for (const auto& c : classes) {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.style = CS_GLOBALCLASS;
            wc.lpfnWndProc = c.proc;
            wc.cbWndExtra = kExtraBytes;
            wc.hInstance = ControlsModule();
            wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            wc.lpszClassName = c.name;
            RegisterClassExW(&wc);
        }
    });
}

bool IsButtonClass(HWND hwnd)
{
    WCHAR name[16];
    return GetClassNameW(hwnd, name, 16) > 0 && lstrcmpiW(name, u"Button") == 0;
}

}  // namespace pal
