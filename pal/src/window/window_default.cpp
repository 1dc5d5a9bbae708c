// DefWindowProcW: what a window does with the messages its procedure passes on.
#include <algorithm>
#include <utility>

#include "gdi_internal.h"
#include "pal/error.h"
#include "pal/window_icon.h"
#include "window_internal.h"

namespace pal {
namespace {

// Supplies the default answers for messages a window procedure hands on, and turns raw input into
// higher-level actions. A mouse press on the frame is classified by the hit test, becomes a system
// command, and that command starts mouse tracking, shows or restores the window, or sends a close
// message. Each of these steps goes back through the window's own procedure by SendMessageW, so
// the procedure can step in before the default acts. Name and icons live in the shared window
// record and are touched here under the table lock, which is released before a redraw is
// requested.
LRESULT HitTest(HWND hwnd, POINT screen)
{
    RECT window;
    if (!GetWindowRect(hwnd, &window) || !PtInRect(&window, screen)) return HTNOWHERE;
    POINT client = screen;
    ScreenToClient(hwnd, &client);
    RECT inside;
    GetClientRect(hwnd, &inside);
    if (PtInRect(&inside, client)) return HTCLIENT;
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    if ((style & WS_THICKFRAME) != 0) {
        const int frame = GetSystemMetrics(SM_CXFRAME) + 1;
        const bool left = screen.x < window.left + frame, right = screen.x >= window.right - frame;
        const bool top = screen.y < window.top + frame, bottom = screen.y >= window.bottom - frame;
        if (top && left) return HTTOPLEFT;
        if (top && right) return HTTOPRIGHT;
        if (bottom && left) return HTBOTTOMLEFT;
        if (bottom && right) return HTBOTTOMRIGHT;
        if (left) return HTLEFT;
        if (right) return HTRIGHT;
        if (top) return HTTOP;
        if (bottom) return HTBOTTOM;
    }
    if ((style & WS_CAPTION) == WS_CAPTION && client.y < 0) return HTCAPTION;
    return HTBORDER;
}

// The layer's plain frame: a border in the frame colour and a caption with the title.
void PaintFrame(HWND hwnd)
{
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const RECT insets = FrameInsets(style, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    // A window without a left or top inset has no frame to draw, so no DC is taken for it.
    if (insets.left == 0 && insets.top == 0) return;
    RECT window;
    GetWindowRect(hwnd, &window);
    // GetWindowDC draws from the window's top-left corner, so the screen rectangle is shifted to
    // start at 0,0.
    OffsetRect(&window, -window.left, -window.top);
    HDC dc = GetWindowDC(hwnd);
    // The fill below covers the whole window rectangle; cutting the client area out of the clip
    // keeps it from painting over the contents.
    ExcludeClipRect(dc, insets.left, insets.top, window.right - insets.right, window.bottom - insets.bottom);
    FillRect(dc, &window, GetSysColorBrush(COLOR_BTNFACE));
    FrameRect(dc, &window, GetSysColorBrush(COLOR_WINDOWFRAME));
    // WS_CAPTION is two style bits together, so the whole mask is compared: a window with just a
    // border has one of them and gets no caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        const bool active = GetActiveWindow() == hwnd;
        RECT caption{insets.left - (insets.left > 0 ? 0 : 0), insets.top - GetSystemMetrics(SM_CYCAPTION),
                     window.right - insets.right, insets.top};
        FillRect(dc, &caption, GetSysColorBrush(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        WCHAR title[256];
        const int length = GetWindowTextW(hwnd, title, 256);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_CAPTIONTEXT));
        caption.left += 4;
        // The small icon (WM_SETICON's, else the class's) before the title of a window with a
        // system menu.
        auto icon = reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
        // The lookup runs in any case, but the class icon is taken just when WM_GETICON gave none:
        // the small one first, then the large one, which DrawIconEx scales down.
        if (std::shared_ptr<Window> found = LookupWindow(hwnd); icon == nullptr && found)
            icon = found->windowClass->info.hIconSm != nullptr ? found->windowClass->info.hIconSm
                                                               : found->windowClass->info.hIcon;
        if (icon != nullptr && (style & WS_SYSMENU) != 0) {
            const int size = GetSystemMetrics(SM_CXSMICON);
            // Centred in the caption's height: with top 4, bottom 22 and a size of 16 the icon
            // starts at (26 - 16) / 2 = 5.
            DrawIconEx(dc, caption.left, (caption.top + caption.bottom - size) / 2, icon, size, size, 0, nullptr,
                       DI_NORMAL);
            caption.left += size + 4;
        }
        // DT_NOPREFIX draws an ampersand in the title as it is instead of underlining the next
        // letter.
        DrawTextW(dc, title, length, &caption, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    ReleaseDC(hwnd, dc);
}

// Fills the client area with the class brush. A result of 0 tells the caller that nothing was
// erased, which is the case for a class without a brush.
LRESULT EraseBackground(HWND hwnd, HDC dc)
{
    std::shared_ptr<Window> window = LookupWindow(hwnd);
    if (!window) return 0;
    HBRUSH brush = window->windowClass->info.hbrBackground;
    if (brush == nullptr) return 0;
    const auto value = reinterpret_cast<ULONG_PTR>(brush);
    // A class may give a system colour number plus one instead of a brush handle. COLOR_WINDOW is
    // 5, so a value of 6 becomes the brush of colour 5; the added one keeps colour 0 apart from
    // null.
    if (value <= COLOR_BTNHIGHLIGHT + 1) brush = GetSysColorBrush(static_cast<int>(value) - 1);
    RECT client;
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, brush);
    return 1;
}

}  // namespace
}  // namespace pal

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_NCCREATE:
            // Returning FALSE here would make the creation of the window fail.
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint validates the update region even though nothing is drawn; without it
            // WM_PAINT would keep coming.
            BeginPaint(hwnd, &paint);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_NCPAINT:
            pal::PaintFrame(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return pal::EraseBackground(hwnd, reinterpret_cast<HDC>(wParam));
        case WM_SETTEXT: {
            std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
            if (!window) return FALSE;
            {
                // The inner scope ends the guard before RedrawWindow, because the mutex is not
                // recursive and the redraw may need the table itself.
                std::lock_guard<std::mutex> guard(pal::Table().lock);
                window->name = lParam != 0 ? reinterpret_cast<LPCWSTR>(lParam) : u"";
            }
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
            return TRUE;
        }
        case WM_SETICON:  // the window keeps the icon; its previous one is returned
        case WM_GETICON: {
            std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
            if (!window) return 0;
            HICON previous;
            {
                std::lock_guard<std::mutex> guard(pal::Table().lock);
                // Any wParam other than ICON_SMALL selects the big icon.
                HICON& icon = wParam == ICON_SMALL ? window->smallIcon : window->bigIcon;
                if (message == WM_GETICON) return reinterpret_cast<LRESULT>(icon);
                previous = std::exchange(icon, reinterpret_cast<HICON>(lParam));
            }
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);  // the caption shows it
            return reinterpret_cast<LRESULT>(previous);
        }
        case WM_MOUSEWHEEL:
            // Passed up to the parent, which may scroll.
            if ((GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD) != 0)
                return SendMessageW(GetParent(hwnd), message, wParam, lParam);
            return 0;
        case WM_GETTEXT:
        case WM_GETTEXTLENGTH: {
            std::shared_ptr<pal::Window> window = pal::LookupWindow(hwnd);
            if (!window) return 0;
            std::u16string name;
            {
                std::lock_guard<std::mutex> guard(pal::Table().lock);
                // Copied under the lock, so the caller's buffer is written without holding it.
                name = window->name;
            }
            if (message == WM_GETTEXTLENGTH) return static_cast<LRESULT>(name.size());
            auto* buffer = reinterpret_cast<LPWSTR>(lParam);
            if (buffer == nullptr || wParam == 0) return 0;
            // wParam counts the terminator too: for a name of 7 characters and wParam 5, n is 4,
            // four characters and a zero are written and 4 is returned. The check for 0 above
            // keeps wParam - 1 from wrapping.
            const std::size_t n = std::min<std::size_t>(wParam - 1, name.size());
            std::copy_n(name.data(), n, buffer);
            buffer[n] = 0;
            return static_cast<LRESULT>(n);
        }
        // WM_MOVE and WM_SIZE are produced here, so a procedure that keeps this message to itself
        // does not get them from this default.
        case WM_WINDOWPOSCHANGED: {
            const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
            if (pos == nullptr) return 0;
            if ((pos->flags & SWP_NOMOVE) == 0) {
                POINT origin{0, 0};
                MapWindowPoints(
                    hwnd, GetAncestor(hwnd, GA_PARENT) == GetDesktopWindow() ? nullptr : GetAncestor(hwnd, GA_PARENT),
                    &origin, 1);
                // The WORD casts keep the low 16 bits, so a negative origin survives: -8 travels
                // as 0xFFF8 and reads as -8 again through GET_X_LPARAM.
                SendMessageW(hwnd, WM_MOVE, 0, MAKELONG(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
            }
            if ((pos->flags & SWP_NOSIZE) == 0) {
                RECT client;
                GetClientRect(hwnd, &client);
                SendMessageW(hwnd, WM_SIZE, IsIconic(hwnd) ? SIZE_MINIMIZED : SIZE_RESTORED,
                             MAKELONG(client.right, client.bottom));
            }
            return 0;
        }
        case WM_ACTIVATE:
            // The high word of wParam tells whether the window is minimized, so just the low word
            // is compared.
            if (LOWORD(wParam) != WA_INACTIVE && !IsIconic(hwnd)) SetFocus(hwnd);
            return 0;
        case WM_MOUSEACTIVATE:
            return MA_ACTIVATE;
        case WM_NCACTIVATE:
            // The active state picks the caption colour, so the frame has to be drawn again.
            RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
            return TRUE;
        case WM_NCHITTEST:
            return pal::HitTest(hwnd, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_NCLBUTTONDOWN:
            if (wParam == HTCAPTION) SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            // The hit codes from HTLEFT (10) to HTBOTTOMRIGHT (17) run in the same order as the
            // WMSZ edges 1 to 8: HTBOTTOMRIGHT gives 17 - 10 + 1 = 8, carried in the low four bits
            // of SC_SIZE.
            if (static_cast<LRESULT>(wParam) >= HTLEFT && static_cast<LRESULT>(wParam) <= HTBOTTOMRIGHT)
                SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE + (wParam - HTLEFT + 1), lParam);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits are masked off because they carry the edge or the hit code, not
            // the command.
            switch (wParam & 0xFFF0) {
                case SC_MOVE:
                    pal::BeginMouseTracking(hwnd, 0);
                    break;
                case SC_SIZE:
                    pal::BeginMouseTracking(hwnd, static_cast<int>(wParam & 0xF));
                    break;
                case SC_CLOSE:
                    // Sent as WM_CLOSE rather than destroying the window, so the procedure can
                    // still refuse.
                    SendMessageW(hwnd, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(hwnd, SW_MINIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(hwnd, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4 pressed in a child closes its top-level window, by the same path as the
            // system menu's close command.
            if (wParam == static_cast<WPARAM>(VK_F4))
                SendMessageW(GetAncestor(hwnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        default:
            return 0;
    }
}
