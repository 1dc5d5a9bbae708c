// The presenter: shows this process's screen (the desktop colour and the top-level windows,
// as CaptureScreen composes them) in one window of the real display through SDL2, at the
// screen's size, and feeds the display's mouse and keyboard into the layer's input path.
//
// While a top-level window is minimised, a task list along the bottom edge of the screen
// shows one button per minimised window; a click on it restores the window. The presenter
// waits for the display's events and presents a frame only when the screen has changed.
#pragma once

#include <string>

namespace pal {

// Starts the presenter on a thread of its own when DISPLAY is set and the display opens;
// false otherwise (the windows stay headless), with the reason in *why. Once per process.
bool StartPresenter(std::string* why = nullptr);
// For a program a person uses: starts the presenter, or, without a usable display, says so
// on stderr and ends the process with exit code 1, unless the environment asks to run
// headless (VEMI_HEADLESS=1). True when the presenter runs.
bool StartPresenterOrExit(const char* program);
// Closes the presenter's window and waits for its thread.
void StopPresenter();
// How many frames the presenter has shown since it started.
unsigned long long PresentedFrames();

}  // namespace pal
