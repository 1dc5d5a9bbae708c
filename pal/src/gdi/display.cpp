// Captures of windows and of the screen, and the test input entry points, also on behalf of
// another process of the root.
//
// A layer request (window_remote.cpp, kind kLayer) is: u32 operation, i32 a, i32 b, i32 c,
// i32 d, then UTF-16 units (a path or text) to the end; integers little-endian. The answer is
// the operation's BOOL.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"
#include "pal/display.h"
#include "pal/error.h"
#include "window_internal.h"

namespace pal {

bool WritePngFile(LPCWSTR path, const std::vector<BYTE>& png);  // png.cpp

namespace {

// The values travel in the first field of a layer request, so sender and receiver, being separate
// processes, must agree on them.
enum Operation : DWORD {
    kMouseMove = 1,
    kMouseButton = 2,
    kKey = 3,
    kText = 4,
    kCaptureWindow = 5,
    kCaptureScreen = 6,
    kClick = 7,
    kDrag = 8,
    kWindowInfo = 9,
    kMouseWheel = 10,
};

// Under the table lock: a top-level window's pixels over dest (screen-sized or its own),
// where its shape and its colour key let them show; opaque.
void Compose(Window& w, std::vector<DWORD>& dest, int width, int height, int atX, int atY)
{
    // Locks are taken table first, surface second. dest must hold width times height pixels; rows
    // and columns that fall outside it are skipped, so atX and atY may be negative.
    Surface& surface = *w.surface;
    std::lock_guard<std::mutex> guard(surface.lock);
    for (int y = 0; y < surface.height; ++y) {
        const int dy = atY + y;
        if (dy < 0 || dy >= height) continue;
        const DWORD* row = surface.Row(y);
        for (int x = 0; x < surface.width; ++x) {
            const int dx = atX + x;
            if (dx < 0 || dx >= width) continue;
            if (w.windowRegion && !w.windowRegion->Contains(x, y)) continue;
            // The top byte is left out of the comparison, so a pixel matches the key whatever its
            // alpha.
            if (w.colourKey && (row[x] & 0x00FFFFFF) == *w.colourKey) continue;
            dest[static_cast<std::size_t>(dy) * width + dx] = row[x] | 0xFF000000;
        }
    }
}

std::vector<BYTE> Request(Operation operation, int a, int b, int c, int d, LPCWSTR text)
{
    // The five numbers take 20 bytes, the least that ServeLayerRequest accepts. Each text unit
    // adds two bytes and no terminator follows, so the text "A" makes a request of 22 bytes,
    // ending in 41 00.
    std::vector<BYTE> out;
    auto u32 = [&out](DWORD v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    u32(operation);
    for (int v : {a, b, c, d})
        u32(static_cast<DWORD>(v));
    for (; text != nullptr && *text != 0; ++text) {
        out.push_back(static_cast<BYTE>(*text));
        out.push_back(static_cast<BYTE>(*text >> 8));
    }
    return out;
}

LRESULT Run(Operation operation, int a, int b, int c, int d, LPCWSTR text);

// Runs here or in the process of target.
LRESULT Dispatch(HWND target, Operation operation, int a, int b, int c, int d, LPCWSTR text)
{
    // A null target means this process. For a window of another process the operation is packed
    // and sent there, where ServeLayerRequest ends in the same Run.
    if (target != nullptr && !IsOwnProcessWindow(target))
        return SendLayerRequest(target, Request(operation, a, b, c, d, text));
    return Run(operation, a, b, c, d, text);
}

// Carries out one operation in this process. What a to d mean depends on the operation:
// coordinates, a button and its state, or the halves of a window handle. Operations other than
// kWindowInfo answer TRUE or FALSE.
LRESULT Run(Operation operation, int a, int b, int c, int d, LPCWSTR text)
{
    switch (operation) {
        case kMouseMove:
            MouseMoveInput(POINT{a, b});
            return TRUE;
        case kMouseButton: {
            // The request carries no position, so the button acts where the cursor is now; a move
            // has to come first.
            POINT cursor;
            GetCursorPos(&cursor);
            MouseButtonInput(cursor, a, b != 0);
            return TRUE;
        }
        case kClick:
            MouseMoveInput(POINT{a, b});
            MouseButtonInput(POINT{a, b}, 0, true);
            MouseButtonInput(POINT{a, b}, 0, false);
            return TRUE;
        case kDrag: {
            MouseMoveInput(POINT{a, b});
            MouseButtonInput(POINT{a, b}, 0, true);
            constexpr int kSteps = 4;
            // Four moves lead to the end point, so there is motion while the button is down. From
            // (0,0) to (10,20) they go to (2,5), (5,10), (7,15) and (10,20). The division comes
            // last, as i / kSteps by itself would truncate to 0.
            for (int i = 1; i <= kSteps; ++i)
                MouseMoveInput(POINT{a + (c - a) * i / kSteps, b + (d - b) * i / kSteps});
            MouseButtonInput(POINT{c, d}, 0, false);
            return TRUE;
        }
        case kMouseWheel:
            MouseMoveInput(POINT{a, b});
            MouseWheelInput(POINT{a, b}, c);
            return TRUE;
        case kKey:
            KeyboardInput(a, b != 0);
            return TRUE;
        case kText:
            for (; text != nullptr && *text != 0; ++text) {
                int vk = 0;
                bool shift = false;
                // A character without a key goes in directly as a character. The rest are typed as
                // key down and up, wrapped in shift when KeyOfChar asks for it, so shift is
                // released before the next character.
                if (!KeyOfChar(*text, vk, shift)) {
                    CharInput(*text);
                    continue;
                }
                if (shift) KeyboardInput(VK_SHIFT, true);
                KeyboardInput(vk, true);
                KeyboardInput(vk, false);
                if (shift) KeyboardInput(VK_SHIFT, false);
            }
            return TRUE;
        case kWindowInfo: {
            // A rectangle travels as four 16-bit values in the answer.
            const HWND hwnd =
                reinterpret_cast<HWND>((static_cast<ULONG_PTR>(static_cast<DWORD>(b)) << 32) | static_cast<DWORD>(c));
            if (!IsWindow(hwnd)) return 0;
            // a chooses the answer: the two style indexes are negative, 0 asks for visibility, and
            // another value gets the rectangle.
            if (a == GWL_STYLE || a == GWL_EXSTYLE) return static_cast<BOOL>(GetWindowLongPtrW(hwnd, a));
            if (a == 0) return IsWindowVisible(hwnd);
            RECT r;
            GetWindowRect(hwnd, &r);
            // Each edge is cut to 16 bits so that a sign cannot spread into its neighbours: a left
            // of -5 becomes 0xFFFB in the lowest word. The reader must sign-extend each word, and
            // edges outside -32768 to 32767 do not survive.
            auto word = [](LONG v) { return static_cast<ULONGLONG>(static_cast<WORD>(v)); };
            return static_cast<LRESULT>(word(r.left) | word(r.top) << 16 | word(r.right) << 32 | word(r.bottom) << 48);
        }
        case kCaptureWindow:
        case kCaptureScreen: {
            std::vector<DWORD> pixels;
            int width = 0, height = 0;
            const HWND hwnd =
                reinterpret_cast<HWND>((static_cast<ULONG_PTR>(static_cast<DWORD>(a)) << 32) | static_cast<DWORD>(b));
            // kCaptureScreen ignores the handle. The file is written by the process that runs
            // this, which for a remote target is the window's owner.
            const bool ok = operation == kCaptureWindow ? CaptureWindow(hwnd, pixels, width, height)
                                                        : CaptureScreen(pixels, width, height);
            return ok && WritePngFile(text, EncodePng(pixels.data(), width, height)) ? TRUE : FALSE;
        }
    }
    return FALSE;
}

std::pair<int, int> Halves(HWND hwnd)
{
    // Splits a handle in two, as the request's numbers are 32 bits wide: 0x7F1234567890 gives
    // 0x7F12 and 0x34567890. Run joins them through DWORD, since a low half with its top bit set
    // would otherwise sign-extend over the high one.
    const auto v = reinterpret_cast<ULONG_PTR>(hwnd);
    return {static_cast<int>(static_cast<DWORD>(v >> 32)), static_cast<int>(static_cast<DWORD>(v))};
}

}  // namespace

LRESULT ServeLayerRequest(const std::vector<BYTE>& data)
{
    // The fixed header is 20 bytes and the text is made of two-byte units, so a shorter or
    // odd-sized request is refused before a field is read.
    if (data.size() < 20 || data.size() % 2 != 0) return FALSE;
    // Rebuilds a number byte by byte, so neither alignment nor the machine's byte order matters;
    // negative values come back through the cast to int.
    auto i32 = [&data](std::size_t at) {
        DWORD v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<DWORD>(data[at + i]) << (8 * i);
        return v;
    };
    std::u16string text;
    for (std::size_t i = 20; i + 1 < data.size(); i += 2)
        text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const DWORD operation = i32(0);
    if (operation < kMouseMove || operation > kWindowInfo) return FALSE;
    // An absent text reaches Run as an empty string, not as null.
    return Run(static_cast<Operation>(operation), static_cast<int>(i32(4)), static_cast<int>(i32(8)),
               static_cast<int>(i32(12)), static_cast<int>(i32(16)), text.c_str());
}

bool CaptureWindow(HWND hwnd, std::vector<DWORD>& pixels, int& width, int& height)
{
    std::shared_ptr<Window> window = LookupWindowOrFail(hwnd);
    if (!window) return false;
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::shared_ptr<Window> root = RootOf(table, window);
    if (!root->surface) return false;
    const POINT at = SurfaceOrigin(table, *window, false);
    width = window->rect.right - window->rect.left;
    height = window->rect.bottom - window->rect.top;
    // The pixels come from the root's surface, so the whole root is composed first, with its shape
    // and colour key applied, and the window's rectangle is then cut out of it.
    std::vector<DWORD> whole(static_cast<std::size_t>(root->surface->width) * root->surface->height, 0);
    Compose(*root, whole, root->surface->width, root->surface->height, 0, 0);
    // Pixels outside the root's surface or the window's own shape stay 0, fully transparent,
    // unlike the opaque ones Compose writes.
    pixels.assign(static_cast<std::size_t>(std::max(0, width)) * std::max(0, height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int sx = at.x + x, sy = at.y + y;
            if (sx < 0 || sy < 0 || sx >= root->surface->width || sy >= root->surface->height) continue;
            if (window->windowRegion && !window->windowRegion->Contains(x, y)) continue;
            pixels[static_cast<std::size_t>(y) * width + x] =
                whole[static_cast<std::size_t>(sy) * root->surface->width + sx];
        }
    return true;
}

bool CaptureScreen(std::vector<DWORD>& pixels, int& width, int& height)
{
    width = GetSystemMetrics(SM_CXSCREEN);
    height = GetSystemMetrics(SM_CYSCREEN);
    const COLORREF desktop = GetSysColor(COLOR_BACKGROUND);
    pixels.assign(static_cast<std::size_t>(width) * height, PixelOf(desktop) | 0xFF000000);
    WindowTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    std::vector<std::shared_ptr<Window>> tops = ChildrenTopFirst(table, nullptr);
    // Painted bottom first, so higher windows overwrite lower ones.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        Window& w = **it;
        if ((w.style & WS_MINIMIZE) != 0 || !w.surface || !FindWindowLocked(table, w.hwnd)) continue;
        Compose(w, pixels, width, height, w.rect.left, w.rect.top);
    }
    return true;
}

bool RemoteWindowInfo(HWND hwnd, int what, LRESULT& answer)
{
    const auto [high, low] = Halves(hwnd);
    // An answer of 0 can be real, such as for a hidden window, so failure is read from the last
    // error, which has to be cleared first.
    SetLastError(ERROR_SUCCESS);
    answer = Dispatch(hwnd, kWindowInfo, what, high, low, 0, nullptr);
    return GetLastError() == ERROR_SUCCESS;
}

BOOL CaptureWindowPng(HWND hwnd, LPCWSTR path)
{
    const auto [high, low] = Halves(hwnd);
    return Dispatch(hwnd, kCaptureWindow, high, low, 0, 0, path) != 0 ? TRUE : FALSE;
}

BOOL CaptureScreenPng(HWND target, LPCWSTR path) { return Dispatch(target, kCaptureScreen, 0, 0, 0, 0, path) != 0; }
BOOL InputMouseMove(HWND target, int x, int y) { return Dispatch(target, kMouseMove, x, y, 0, 0, nullptr) != 0; }
BOOL InputMouseButton(HWND target, int button, bool down)
{
    return Dispatch(target, kMouseButton, button, down ? 1 : 0, 0, 0, nullptr) != 0;
}
BOOL InputClick(HWND target, int x, int y) { return Dispatch(target, kClick, x, y, 0, 0, nullptr) != 0; }
BOOL InputDrag(HWND target, int x0, int y0, int x1, int y1)
{
    return Dispatch(target, kDrag, x0, y0, x1, y1, nullptr) != 0;
}
BOOL InputMouseWheel(HWND target, int x, int y, int delta)
{
    return Dispatch(target, kMouseWheel, x, y, delta, 0, nullptr) != 0;
}
BOOL InputKey(HWND target, int virtualKey, bool down)
{
    return Dispatch(target, kKey, virtualKey, down ? 1 : 0, 0, 0, nullptr) != 0;
}
BOOL InputKeyPress(HWND target, int virtualKey)
{
    // The release is not sent when the press fails.
    return InputKey(target, virtualKey, true) && InputKey(target, virtualKey, false) ? TRUE : FALSE;
}
BOOL InputText(HWND target, LPCWSTR text) { return Dispatch(target, kText, 0, 0, 0, 0, text) != 0; }

}  // namespace pal
