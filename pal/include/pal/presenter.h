// The presenter: shows this process's screen (the desktop colour and the top-level windows,
// as CaptureScreen composes them) in one window of the real display through SDL2, at the
// screen's size, and feeds the display's mouse and keyboard into the layer's input path.
#pragma once

namespace pal {

// Starts the presenter on a thread of its own when DISPLAY is set and the display opens;
// false otherwise (the windows stay headless). Once per process.
bool StartPresenter();
// Closes the presenter's window and waits for its thread.
void StopPresenter();

}  // namespace pal
