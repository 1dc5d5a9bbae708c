// The SDL2 presenter (pal/presenter.h). Its thread owns SDL: it redraws the screen's capture
// about sixty times a second and turns the display's events into layer input, which waits
// for the receiving window thread as test input does.
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "pal/display.h"
#include "pal/window.h"

namespace pal {
namespace {

std::atomic<bool> g_running{false};
std::thread g_thread;

int VirtualKey(SDL_Keycode key)
{
    if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
    switch (key) {
        case SDLK_RETURN:
            return VK_RETURN;
        case SDLK_ESCAPE:
            return VK_ESCAPE;
        case SDLK_BACKSPACE:
            return VK_BACK;
        case SDLK_TAB:
            return VK_TAB;
        case SDLK_SPACE:
            return VK_SPACE;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return VK_SHIFT;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return VK_CONTROL;
        case SDLK_LALT:
        case SDLK_RALT:
            return VK_MENU;
        case SDLK_LEFT:
            return VK_LEFT;
        case SDLK_RIGHT:
            return VK_RIGHT;
        case SDLK_UP:
            return VK_UP;
        case SDLK_DOWN:
            return VK_DOWN;
        case SDLK_DELETE:
            return VK_DELETE;
        case SDLK_F4:
            return VK_F4;
        default:
            return 0;
    }
}

void Run(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture)
{
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    while (g_running) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
                case SDL_MOUSEMOTION:
                    MouseMoveInput(POINT{event.motion.x, event.motion.y});
                    break;
                case SDL_MOUSEBUTTONDOWN:
                case SDL_MOUSEBUTTONUP:
                    if (event.button.button == SDL_BUTTON_LEFT || event.button.button == SDL_BUTTON_RIGHT)
                        MouseButtonInput(POINT{event.button.x, event.button.y},
                                         event.button.button == SDL_BUTTON_LEFT ? 0 : 1,
                                         event.type == SDL_MOUSEBUTTONDOWN);
                    break;
                case SDL_MOUSEWHEEL: {
                    int x = 0, y = 0;
                    SDL_GetMouseState(&x, &y);
                    MouseWheelInput(POINT{x, y}, event.wheel.y * WHEEL_DELTA);
                    break;
                }
                case SDL_KEYDOWN:
                case SDL_KEYUP:
                    if (int vk = VirtualKey(event.key.keysym.sym); vk != 0)
                        KeyboardInput(vk, event.type == SDL_KEYDOWN);
                    break;
                case SDL_TEXTINPUT:
                    // Characters beyond the keys above arrive as text, as from an input method.
                    for (const char* c = event.text.text; *c != 0; ++c)
                        if (static_cast<unsigned char>(*c) >= 0x80) {
                            const std::u16string text = [&] {
                                std::u16string out;
                                const unsigned char* p = reinterpret_cast<const unsigned char*>(event.text.text);
                                while (*p != 0) {
                                    char32_t cp = *p++;
                                    int more = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
                                    cp &= more == 3 ? 0x07 : more == 2 ? 0x0F : more == 1 ? 0x1F : 0x7F;
                                    while (more-- > 0 && (*p & 0xC0) == 0x80)
                                        cp = (cp << 6) | (*p++ & 0x3F);
                                    if (cp >= 0x80 && cp < 0x10000) out += static_cast<char16_t>(cp);
                                }
                                return out;
                            }();
                            for (char16_t ch : text)
                                CharInput(ch);
                            break;
                        }
                    break;
                case SDL_QUIT:
                    // The person closed the display's window: the windows are asked to close.
                    EnumWindows([](HWND hwnd, LPARAM) { return PostMessageW(hwnd, WM_CLOSE, 0, 0); }, 0);
                    break;
                default:
                    break;
            }
        }
        CaptureScreen(pixels, width, height);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        SDL_Delay(16);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace

bool StartPresenter()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0 || g_running.exchange(true)) return false;
    std::atomic<int> started{0};  // 1 ready, -1 failed
    g_thread = std::thread([&started] {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");  // signals stay the program's
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            started = -1;
            return;
        }
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        SDL_Window* window = SDL_CreateWindow("Vemi", 0, 0, width, height, SDL_WINDOW_BORDERLESS);
        SDL_Renderer* renderer = window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                                       SDL_TEXTUREACCESS_STREAMING, width, height)
                                                   : nullptr;
        if (texture == nullptr) {
            if (renderer != nullptr) SDL_DestroyRenderer(renderer);
            if (window != nullptr) SDL_DestroyWindow(window);
            SDL_Quit();
            started = -1;
            return;
        }
        SDL_StartTextInput();
        started = 1;
        Run(window, renderer, texture);
    });
    while (started == 0)
        SDL_Delay(1);
    if (started < 0) {
        g_thread.join();
        g_running = false;
        return false;
    }
    return true;
}

void StopPresenter()
{
    if (!g_thread.joinable()) return;
    g_running = false;
    g_thread.join();
}

}  // namespace pal
