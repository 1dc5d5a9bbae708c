// A demonstration of the layer's windows: a borderless window with rounded corners, a PNG
// with alpha over a painted background, Chinese and Latin text, and a button that follows
// the mouse (hover, press, release). The window moves when dragged anywhere, and Esc closes it.
//
//   window_demo [--fixed-metrics] [--stay] [--capture C:\path.png]
//
// With a display the presenter shows it; without one it says so and ends, unless
// VEMI_HEADLESS=1 asks to run headless: then it paints, writes its capture (by default
// C:\window_demo.png), prints the capture's host path and ends, unless --stay keeps it
// running for test input.
#include <cstdio>
#include <cstring>
#include <string>

#include "pal/presenter.h"
#include "pal/windows.h"

namespace {

// Shows one borderless window with a child button, and either runs a message loop or paints once
// and saves a capture. main creates the badge and the font before the windows, because the paint
// handlers read both through globals. A click travels from ButtonProc as a WM_COMMAND to
// WindowProc, which counts it in g_clicks and invalidates the status text, so the next paint shows
// the new number. Destroying the main window posts the quit message that ends the loop.
constexpr int kWidth = 360;
constexpr int kHeight = 220;
constexpr int kButtonId = 100;
constexpr RECT kButton{220, 160, 330, 196};
constexpr COLORREF kBackground = RGB(36, 52, 80);
constexpr COLORREF kTitleBand = RGB(24, 36, 58);
// ButtonProc picks the colour by position, so the order of these three entries matters.
constexpr COLORREF kButtonColors[] = {RGB(70, 110, 160), RGB(95, 145, 205),
                                      RGB(30, 60, 100)};  // normal, hover, pressed

HBITMAP g_badge = nullptr;
HFONT g_font = nullptr;
int g_clicks = 0;

// Returns null when the resource is not found; WM_PAINT then leaves the picture out and draws the
// rest.
HBITMAP LoadBadge()
{
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(101), u"PNG");
    if (found == nullptr) return nullptr;
    const void* data = LockResource(LoadResource(nullptr, found));
    return pal::LoadPngBitmap(data, SizeofResource(nullptr, found));
}

// The brush is passed to FillRect and not selected into the DC, so it can be deleted at once and
// repeated paints do not pile up GDI objects.
void Fill(HDC dc, const RECT& r, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &r, brush);
    DeleteObject(brush);
}

// The button: a window of its own whose state is hover and press; clicks go to the parent.
struct ButtonState {
    bool hover = false;
    bool pressed = false;
};

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Static, so all windows of this class would share one state; main creates a single button.
    static ButtonState state;
    switch (message) {
        case WM_MOUSEMOVE:
            // Leave tracking is good for one WM_MOUSELEAVE only. It is requested on the first move
            // after entering, and the leave handler clears hover so that the next entry requests
            // it again.
            if (!state.hover) {
                state.hover = true;
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
                TrackMouseEvent(&track);
                InvalidateRect(hwnd, nullptr, FALSE);
            }
            return 0;
        case WM_MOUSELEAVE:
            state.hover = false;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONDOWN:
            state.pressed = true;
            // Capture keeps the mouse messages coming while the pointer is dragged off the button,
            // so the release is seen here and pressed is cleared.
            SetCapture(hwnd);
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_LBUTTONUP: {
            RECT client;
            GetClientRect(hwnd, &client);
            // With capture the release may lie outside the button, even at negative coordinates.
            // PtInRect leaves out the right and bottom edges: in the 110 by 36 client area, (109,
            // 35) is inside and (110, 35) is not.
            const bool inside = PtInRect(&client, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            const bool was = state.pressed;
            state.pressed = false;
            ReleaseCapture();
            InvalidateRect(hwnd, nullptr, FALSE);
            if (was && inside) SendMessageW(GetParent(hwnd), WM_COMMAND, kButtonId, reinterpret_cast<LPARAM>(hwnd));
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            // Pressed is tested before hover, so a button held down under the pointer takes entry
            // 2, not 1.
            Fill(dc, r, kButtonColors[state.pressed ? 2 : state.hover ? 1 : 0]);
            SelectObject(dc, g_font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            DrawTextW(dc, u"按钮 Button", -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
            EndPaint(hwnd, &ps);
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
        case WM_CREATE:
            // The region leaves out its right and bottom edges, hence the + 1: 361 by 221 covers
            // all 360 by 220 pixels. After a successful call the system owns the region, so it
            // must not be deleted here.
            SetWindowRgn(hwnd, CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 24, 24), FALSE);
            return 0;
        case WM_LBUTTONDOWN:
            // Dragged from any point, as a window without a caption is.
            ReleaseCapture();
            SendMessageW(hwnd, WM_SYSCOMMAND, 0xF012, 0);
            return 0;
        case WM_KEYDOWN:
            if (wParam == static_cast<WPARAM>(VK_ESCAPE)) DestroyWindow(hwnd);
            return 0;
        case WM_COMMAND:
            if (LOWORD(wParam) == kButtonId) {
                ++g_clicks;
                RECT status{20, 160, 210, 196};
                // Only the status area is repainted; it ends at x = 210, short of the button at
                // 220.
                InvalidateRect(hwnd, &status, TRUE);
            }
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers everything
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            // Paint order matters: the background must be down before the badge is blended over it
            // and the text is drawn on top.
            Fill(dc, RECT{0, 0, kWidth, kHeight}, kBackground);
            Fill(dc, RECT{0, 0, kWidth, 32}, kTitleBand);
            SelectObject(dc, g_font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            TextOutW(dc, 16, 8, u"演示 Demo", 7);
            if (g_badge != nullptr) {
                HDC image = CreateCompatibleDC(dc);
                HGDIOBJ old = SelectObject(image, g_badge);
                AlphaBlend(dc, 20, 50, 64, 64, image, 0, 0, 64, 64, BLENDFUNCTION{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
                // The old bitmap goes back in first, so that g_badge is no longer selected when
                // the DC is deleted and can be selected again at the next paint.
                SelectObject(image, old);
                DeleteDC(image);
            }
            TextOutW(dc, 100, 56, u"你好，世界", 5);
            TextOutW(dc, 100, 84, u"Hello, window", 13);
            WCHAR status[64];
            if (g_clicks == 0)
                swprintf_s(status, 64, u"点击按钮");
            else
                swprintf_s(status, 64, u"点击 %d 次", g_clicks);
            TextOutW(dc, 20, 170, status, static_cast<int>(wcslen(status)));
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    bool stay = false;
    std::u16string capture = u"C:\\window_demo.png";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fixed-metrics") == 0) pal::SetFixedMetricFonts(true);
        if (std::strcmp(argv[i], "--stay") == 0) stay = true;
        // The path is consumed with ++i, so it is not read as an option itself: "--capture --stay"
        // writes to a file named "--stay". As the last argument, --capture is ignored.
        if (std::strcmp(argv[i], "--capture") == 0 && i + 1 < argc) capture = pal::Utf8ToUtf16(argv[++i]);
    }
    g_badge = LoadBadge();
    g_font = CreateFontW(-16, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, u"宋体");

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = WindowProc;
    wc.lpszClassName = u"VemiDemoWindow";
    RegisterClassExW(&wc);
    wc.lpfnWndProc = ButtonProc;
    wc.lpszClassName = u"VemiDemoButton";
    RegisterClassExW(&wc);

    const int x = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
    // Created without WS_VISIBLE, so the button already exists when ShowWindow first shows the
    // window.
    HWND hwnd = CreateWindowExW(0, u"VemiDemoWindow", u"演示 Demo", WS_POPUP, x, y, kWidth, kHeight, nullptr, nullptr,
                                nullptr, nullptr);
    // For a child window the menu parameter carries its identifier, here kButtonId.
    CreateWindowExW(0, u"VemiDemoButton", u"按钮", WS_CHILD | WS_VISIBLE, kButton.left, kButton.top,
                    kButton.right - kButton.left, kButton.bottom - kButton.top, hwnd,
                    reinterpret_cast<HMENU>(static_cast<ULONG_PTR>(kButtonId)), nullptr, nullptr);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);

    const bool presented = pal::StartPresenterOrExit("window_demo");
    if (!presented && !stay) {
        MSG msg;
        // Delivers the messages already queued, pending paints among them, before the capture is
        // taken. PeekMessageW returns when the queue is empty, where GetMessageW would wait.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        if (!pal::CaptureWindowPng(hwnd, capture.c_str())) {
            std::fprintf(stderr, "window_demo: cannot write the capture\n");
            return 1;
        }
        std::string host;
        pal::HostPathOf(capture, host);
        std::printf("%s\n", host.c_str());
        return 0;
    }
    MSG msg;
    // GetMessageW returns 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    pal::StopPresenter();
    return 0;
}
