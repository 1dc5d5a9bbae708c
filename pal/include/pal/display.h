// The display: captures of windows and of the screen, and input as a person gives it.
//
// Each process has a screen of its own (GetSystemMetrics(SM_CXSCREEN) x SM_CYSCREEN) on which
// its top-level windows lie; it is headless unless the presenter shows it (pal/presenter.h).
// The input functions take the path a person's mouse and keyboard take: the window under the
// cursor (or the capture) gets WM_NCHITTEST, then the mouse message (client or non-client);
// keys go to the focus. Each returns once the receiving thread has handled what it was given
// (at most 5 seconds; a caller that owns the receiving window runs its messages meanwhile).
//
// target names the process: null for this one, else any window of the process of the root
// that receives the input or is captured (the call travels through that process's socket).
// Screen positions are those of that process's screen.
#pragma once

#include <vector>

#include "pal/window.h"

namespace pal {

// A window (with its region, outside of which the pixels are transparent) or the screen
// (the desktop colour behind the top-level windows), as 0xAARRGGBB values, rows top-down.
bool CaptureWindow(HWND hwnd, std::vector<DWORD>& pixels, int& width, int& height);
bool CaptureScreen(std::vector<DWORD>& pixels, int& width, int& height);
// The same as a PNG file at a Windows path; hwnd may be a window of another process of the
// root. CaptureScreenPng captures the screen of target's process.
BOOL CaptureWindowPng(HWND hwnd, LPCWSTR path);
BOOL CaptureScreenPng(HWND target, LPCWSTR path);

BOOL InputMouseMove(HWND target, int x, int y);
// button 0 is the left, 1 the right button; at the cursor's position.
BOOL InputMouseButton(HWND target, int button, bool down);
// Moves to (x, y), presses and releases the left button.
BOOL InputClick(HWND target, int x, int y);
// Presses the left button at (x0, y0), moves in steps to (x1, y1) and releases there.
BOOL InputDrag(HWND target, int x0, int y0, int x1, int y1);
// Turns the wheel at (x, y) by delta (WHEEL_DELTA a notch, positive away from the user):
// WM_MOUSEWHEEL to the window under the cursor, passed to its parents by DefWindowProcW.
BOOL InputMouseWheel(HWND target, int x, int y, int delta);
BOOL InputKey(HWND target, int virtualKey, bool down);
// Down and up of one key.
BOOL InputKeyPress(HWND target, int virtualKey);
// Types text: keys for the characters of the US layout (with Shift where it needs it),
// WM_CHAR for the others, as an input method delivers them.
BOOL InputText(HWND target, LPCWSTR text);

// Internal to the layer and the presenter: one input event of this process.
void MouseMoveInput(POINT screen);
void MouseButtonInput(POINT screen, int button, bool down);
void MouseWheelInput(POINT screen, int delta);
// textApart: the key's text comes as CharInput of its own (the display's text input), so
// TranslateMessage makes no character of it; the key message carries kKeyTextApart.
void KeyboardInput(int virtualKey, bool down, bool textApart = false);
void CharInput(WCHAR c);
// The key and Shift state that type c on the US layout; false for a character no key has.
bool KeyOfChar(WCHAR c, int& virtualKey, bool& shift);
// Bit 25 of a key message's lParam, which Windows leaves unused.
inline constexpr LPARAM kKeyTextApart = LPARAM{1} << 25;

}  // namespace pal
