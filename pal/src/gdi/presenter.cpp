// The SDL2 presenter (pal/presenter.h). Its thread owns SDL: it waits for the display's events,
// turns them into layer input (which waits for the receiving window thread as test input
// does), and between events looks at the screen's capture a few times a second, presenting it
// only when it differs from the frame shown.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "pal/codepage.h"
#include "pal/display.h"
#include "pal/gdi.h"
#include "pal/presenter.h"
#include "pal/window.h"

namespace pal {
namespace {

// Mirrors the captured screen into an SDL window and feeds that window's input back to the layer.
// StartPresenter launches the thread and blocks until it reports success or failure; Run then
// alternates Frame::Handle and Frame::Present until StopPresenter clears g_running and joins. The
// flag and the frame counter are atomic because other threads use them, while a Frame belongs to
// the presenter thread alone. Present also stores the list of minimised windows, against which
// Handle tests the next clicks.
std::atomic<bool> g_running{false};
std::atomic<unsigned long long> g_frames{0};
std::thread g_thread;

// How long the presenter waits for an event before it looks at the screen again: soon after a
// change or an event, then longer each time the screen stayed the same.
constexpr Uint32 kLookMilliseconds = 40, kIdleLookMilliseconds = 320;
// In pixels. DrawTaskList and TaskAt both compute the buttons from these, which keeps drawing and
// hit testing in step.
constexpr int kTaskListHeight = 24, kTaskButtonWidth = 160;

// The virtual key of a physical key (SDL's scan codes are the USB keyboard usages, which the
// US and the Chinese layout share); 0 for a key Windows has no code for.
int VirtualKey(SDL_Scancode code)
{
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return 'A' + (code - SDL_SCANCODE_A);
    // SDL places 0 after 9, on the main row and on the keypad alike, so both zeros are in the
    // table below instead of in these ranges.
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return VK_NUMPAD0 + 1 + (code - SDL_SCANCODE_KP_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return VK_F1 + (code - SDL_SCANCODE_F1);
    // SDL's codes for F13 to F24 do not follow F12 directly, though the virtual keys do, hence a
    // second range that starts at VK_F1 + 12.
    if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F24) return VK_F1 + 12 + (code - SDL_SCANCODE_F13);
    // Left and right Ctrl, Shift and Alt collapse into one generic key each; the two GUI keys stay
    // apart.
    static constexpr std::pair<SDL_Scancode, int> keys[] = {
        {SDL_SCANCODE_0, '0'},
        {SDL_SCANCODE_RETURN, VK_RETURN},
        {SDL_SCANCODE_RETURN2, VK_RETURN},
        {SDL_SCANCODE_KP_ENTER, VK_RETURN},
        {SDL_SCANCODE_ESCAPE, VK_ESCAPE},
        {SDL_SCANCODE_BACKSPACE, VK_BACK},
        {SDL_SCANCODE_TAB, VK_TAB},
        {SDL_SCANCODE_SPACE, VK_SPACE},
        {SDL_SCANCODE_MINUS, VK_OEM_MINUS},
        {SDL_SCANCODE_EQUALS, VK_OEM_PLUS},
        {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4},
        {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6},
        {SDL_SCANCODE_BACKSLASH, VK_OEM_5},
        {SDL_SCANCODE_NONUSHASH, VK_OEM_5},
        {SDL_SCANCODE_SEMICOLON, VK_OEM_1},
        {SDL_SCANCODE_APOSTROPHE, VK_OEM_7},
        {SDL_SCANCODE_GRAVE, VK_OEM_3},
        {SDL_SCANCODE_COMMA, VK_OEM_COMMA},
        {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD},
        {SDL_SCANCODE_SLASH, VK_OEM_2},
        {SDL_SCANCODE_NONUSBACKSLASH, VK_OEM_102},
        {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL},
        {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT},
        {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL},
        {SDL_SCANCODE_PAUSE, VK_PAUSE},
        {SDL_SCANCODE_INSERT, VK_INSERT},
        {SDL_SCANCODE_HOME, VK_HOME},
        {SDL_SCANCODE_PAGEUP, VK_PRIOR},
        {SDL_SCANCODE_DELETE, VK_DELETE},
        {SDL_SCANCODE_END, VK_END},
        {SDL_SCANCODE_PAGEDOWN, VK_NEXT},
        {SDL_SCANCODE_RIGHT, VK_RIGHT},
        {SDL_SCANCODE_LEFT, VK_LEFT},
        {SDL_SCANCODE_DOWN, VK_DOWN},
        {SDL_SCANCODE_UP, VK_UP},
        {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK},
        {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE},
        {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY},
        {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT},
        {SDL_SCANCODE_KP_PLUS, VK_ADD},
        {SDL_SCANCODE_KP_0, VK_NUMPAD0},
        {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL},
        {SDL_SCANCODE_APPLICATION, VK_APPS},
        {SDL_SCANCODE_MENU, VK_APPS},
        {SDL_SCANCODE_LCTRL, VK_CONTROL},
        {SDL_SCANCODE_RCTRL, VK_CONTROL},
        {SDL_SCANCODE_LSHIFT, VK_SHIFT},
        {SDL_SCANCODE_RSHIFT, VK_SHIFT},
        {SDL_SCANCODE_LALT, VK_MENU},
        {SDL_SCANCODE_RALT, VK_MENU},
        {SDL_SCANCODE_LGUI, VK_LWIN},
        {SDL_SCANCODE_RGUI, VK_RWIN},
        // The input-method keys of the East Asian layouts.
        {SDL_SCANCODE_LANG1, VK_KANA},
        {SDL_SCANCODE_LANG2, VK_HANJA},
        {SDL_SCANCODE_INTERNATIONAL4, VK_CONVERT},
        {SDL_SCANCODE_INTERNATIONAL5, VK_NONCONVERT},
    };
    for (const auto& [scancode, vk] : keys)
        if (scancode == code) return vk;
    return 0;
}

// The minimised top-level windows, in the order the task list shows them.
std::vector<HWND> MinimisedWindows()
{
    std::vector<HWND> found;
    // A lambda has to be without captures to serve as the callback, so the vector travels through
    // the LPARAM. Returning TRUE keeps the enumeration going.
    EnumWindows(
        [](HWND hwnd, LPARAM list) {
            if (IsWindowVisible(hwnd) && IsIconic(hwnd)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Draws the task list over the bottom of the screen's pixels, one button per window.
void DrawTaskList(const std::vector<HWND>& windows, std::vector<DWORD>& pixels, int width, int height)
{
    // Without minimised windows the screen stays uncovered. A screen lower than the bar is skipped
    // because the first row to overwrite, height - kTaskListHeight, would be negative.
    if (windows.empty() || height < kTaskListHeight) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // Top-down like the screen's pixels, so that the finished bar can be copied in one straight
    // run.
    info.bmiHeader.biHeight = -kTaskListHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) {
        DeleteDC(dc);
        return;
    }
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT bar{0, 0, width, kTaskListHeight};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ font = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Each button takes a cell of 160 pixels with a gap of 2 at its left: the second one spans
        // 162 to 320.
        RECT button{static_cast<LONG>(i) * kTaskButtonWidth + 2, 2, static_cast<LONG>(i + 1) * kTaskButtonWidth,
                    kTaskListHeight - 2};
        // Later buttons lie further right still, so none of them could be visible.
        if (button.left >= width) break;
        FrameRect(dc, &button, GetSysColorBrush(COLOR_BTNSHADOW));
        WCHAR caption[128] = {};
        GetWindowTextW(windows[i], caption, 128);
        RECT text{button.left + 6, button.top, button.right - 6, button.bottom};
        DrawTextW(dc, caption, -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
    // Both the font and the bitmap are deselected before the bitmap and the DC are deleted.
    SelectObject(dc, font);
    SelectObject(dc, old);
    const auto* from = static_cast<const DWORD*>(bits);
    DWORD* to = pixels.data() + static_cast<std::size_t>(height - kTaskListHeight) * width;
    // GDI leaves alpha 0 in the pixels it draws, so the bar is made opaque while it is copied over
    // the last rows; with a height of 600 these start at row 576.
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * kTaskListHeight; ++i)
        to[i] = from[i] | 0xFF000000;
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// The minimised window whose task button lies at a point of the screen, or null.
HWND TaskAt(const std::vector<HWND>& windows, int x, int y, int height)
{
    if (windows.empty() || y < height - kTaskListHeight || x < 0) return nullptr;
    // The gap between buttons counts as part of the cell: x 160 to 319 all give index 1. Past the
    // last button the result is null, so Handle passes such clicks on to the windows beneath.
    const auto index = static_cast<std::size_t>(x / kTaskButtonWidth);
    return index < windows.size() ? windows[index] : nullptr;
}

// Owns the three SDL objects and ties input to output: it turns events into layer input and
// presents the screen when it has changed. It has to be destroyed before SDL_Quit.
class Frame {
public:
    Frame(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
        : window_(window), renderer_(renderer), texture_(texture)
    {
    }
    ~Frame()
    {
        // In reverse order of creation, since the texture belongs to the renderer and the renderer
        // to the window.
        SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
    }

    // One event of the display.
    void Handle(const SDL_Event& event)
    {
        switch (event.type) {
            case SDL_MOUSEMOTION:
                MouseMoveInput(POINT{event.motion.x, event.motion.y});
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                const bool left = event.button.button == SDL_BUTTON_LEFT;
                if (!left && event.button.button != SDL_BUTTON_RIGHT) break;
                // The task list covers the windows, so it is asked first. Presses and right clicks
                // on a button are swallowed, and only the release of the left button restores the
                // window.
                if (HWND task = TaskAt(tasks_, event.button.x, event.button.y, height_); task != nullptr) {
                    if (left && event.type == SDL_MOUSEBUTTONUP) {
                        // Posted rather than sent, so the presenter does not wait for the window's
                        // thread to carry out the restore.
                        PostMessageW(task, WM_SYSCOMMAND, SC_RESTORE, 0);
                        SetForegroundWindow(task);
                    }
                    break;
                }
                MouseButtonInput(POINT{event.button.x, event.button.y}, left ? 0 : 1,
                                 event.type == SDL_MOUSEBUTTONDOWN);
                break;
            }
            case SDL_MOUSEWHEEL: {
                // The pointer's position is asked of SDL separately. SDL and Windows both count
                // turning away from the user as positive, so two notches forward give 2 *
                // WHEEL_DELTA = 240.
                int x = 0, y = 0;
                SDL_GetMouseState(&x, &y);
                MouseWheelInput(POINT{x, y}, event.wheel.y * WHEEL_DELTA);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // The characters of the keys come as text input events of their own.
                if (int vk = VirtualKey(event.key.keysym.scancode); vk != 0)
                    KeyboardInput(vk, event.type == SDL_KEYDOWN, true);
                // SDL repeats SDL_KEYDOWN while a key is held, and each repeat is passed on as
                // another key down. Keys without a virtual key are dropped.
                break;
            case SDL_TEXTINPUT:
                // Text may hold several characters, and one outside the basic plane arrives as two
                // calls, one for each surrogate.
                for (char16_t unit : Utf8ToUtf16(event.text.text))
                    CharInput(unit);
                break;
            case SDL_WINDOWEVENT:
                // The display lost what it showed. With shown_ empty the next Present finds a
                // difference and draws again, even if the screen itself is unchanged.
                if (event.window.event == SDL_WINDOWEVENT_EXPOSED) shown_.clear();
                break;
            case SDL_QUIT:
                // The person closed the display's window: the windows are asked to close.
                EnumWindows([](HWND hwnd, LPARAM) { return PostMessageW(hwnd, WM_CLOSE, 0, 0); }, 0);
                break;
            default:
                break;
        }
    }

    // Shows the screen when it differs from what is shown; false when it did not.
    bool Present()
    {
        CaptureScreen(pixels_, width_, height_);
        // Refreshed even when nothing gets presented, so clicks are tested against the current
        // list.
        tasks_ = MinimisedWindows();
        DrawTaskList(tasks_, pixels_, width_, height_);
        // The task list is already drawn into pixels_, so a changed caption or a newly minimised
        // window counts as a difference too.
        if (pixels_ == shown_) return false;
        // The pitch is in bytes, four per pixel. The null rectangle means the whole texture, so
        // the capture must have the size the texture was created with.
        SDL_UpdateTexture(texture_, nullptr, pixels_.data(), width_ * 4);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
        SDL_RenderPresent(renderer_);
        // Swapping saves a copy of the frame; pixels_ holds the older frame until the next
        // capture.
        shown_.swap(pixels_);
        ++g_frames;
        return true;
    }

private:
    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Texture* texture_;
    // The fresh capture and the last frame presented; an empty shown_ forces a redraw.
    std::vector<DWORD> pixels_, shown_;
    // Empty until the first Present, so TaskAt finds no button for events handled before height_
    // is known.
    std::vector<HWND> tasks_;
    int width_ = 0, height_ = 0;
};

void Run(Frame& frame)
{
    Uint32 look = kLookMilliseconds;
    while (g_running) {
        SDL_Event event;
        // Returns early when an event arrives. While idle, the timeout also bounds how long a
        // cleared g_running goes unnoticed here, at most 320 ms.
        const bool input = SDL_WaitEventTimeout(&event, static_cast<int>(look)) != 0;
        if (input) {
            frame.Handle(event);
            // Drains the queue first, so a burst of mouse moves costs one capture instead of one
            // for each event.
            while (g_running && SDL_PollEvent(&event))
                frame.Handle(event);
        }
        // Present stands first in the condition so that it runs on every pass, with or without
        // input. On an unchanged screen the wait grows from 40 to 80, 160 and 320 ms and stays
        // there; a new frame or an event brings it back to 40.
        look = frame.Present() || input ? kLookMilliseconds : std::min(look * 2, kIdleLookMilliseconds);
    }
}

}  // namespace

bool StartPresenter(std::string* why)
{
    auto fail = [why](std::string reason) {
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) return fail("DISPLAY is not set");
    // Tests and claims the flag in one step, so of two simultaneous callers only one goes on to
    // start a thread.
    if (g_running.exchange(true)) return fail("the presenter runs already");
    // The thread refers to these two locals, so this function must not return before started is
    // set; after that the thread no longer touches them.
    std::atomic<int> started{0};  // 1 ready, -1 failed
    std::string error;
    g_thread = std::thread([&started, &error] {
        // The hints are set before SDL_Init, which reads the video driver's choice.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // signals stay the program's
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");       // the display DISPLAY names, or none
        // A plain software frame: the screen is composed in memory already.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            error = SDL_GetError();
            // Set after error, so the text is complete by the time the waiting caller sees the
            // failure.
            started = -1;
            return;
        }
        // The window gets the screen's own size, so the positions in mouse events serve as screen
        // coordinates without scaling.
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        SDL_Window* window = SDL_CreateWindow("Vemi", 0, 0, width, height, SDL_WINDOW_BORDERLESS);
        SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                       SDL_TEXTUREACCESS_STREAMING, width, height)
                                                   : nullptr;
        // One test covers all three steps, because a null window or renderer leaves the texture
        // null as well.
        if (texture == nullptr) {
            // Read before the cleanup, whose SDL calls could replace the message.
            error = SDL_GetError();
            if (renderer != nullptr) SDL_DestroyRenderer(renderer);
            if (window != nullptr) SDL_DestroyWindow(window);
            SDL_Quit();
            started = -1;
            return;
        }
        SDL_StartTextInput();
        {
            // The inner scope makes the Frame destroy its SDL objects before SDL_Quit runs.
            Frame frame(window, renderer, texture);
            // Reported before Run, which returns only once the presenter is stopped.
            started = 1;
            Run(frame);
        }
        SDL_Quit();
    });
    while (started == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (started < 0) {
        // The join comes before the flag is cleared: a new start could otherwise assign to
        // g_thread while it is still joinable, which ends the program.
        g_thread.join();
        g_running = false;
        return fail("the display " + std::string(display) + " cannot be used: " + error);
    }
    return true;
}

// Gives true with a running presenter and false when there is none but VEMI_HEADLESS is exactly
// "1"; in any other case it prints the reason and ends the process with status 1.
bool StartPresenterOrExit(const char* program)
{
    std::string why;
    if (StartPresenter(&why)) return true;
    const char* headless = std::getenv("VEMI_HEADLESS");
    if (headless != nullptr && std::strcmp(headless, "1") == 0) return false;
    std::fprintf(stderr, "%s: no usable display (%s); set VEMI_HEADLESS=1 to run without one\n", program, why.c_str());
    std::exit(1);
}

void StopPresenter()
{
    // Makes a call without a started presenter, or a second call after stopping, do nothing.
    if (!g_thread.joinable()) return;
    // Has to precede the join, since Run loops for as long as the flag is set. The presenter
    // thread itself must not call this, as a thread cannot join itself.
    g_running = false;
    g_thread.join();
}

// Counts frames actually shown, not looks at the screen, and runs on across a stop and a new
// start.
unsigned long long PresentedFrames() { return g_frames; }

}  // namespace pal
