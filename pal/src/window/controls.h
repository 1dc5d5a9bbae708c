// The layer's standard controls, for the dialog manager.
#pragma once

#include "pal/window.h"

namespace pal {

// The module the dialog and control classes are registered for.
HINSTANCE ControlsModule();
// "Button", "Static" and "Edit" as global classes; once per process.
void RegisterControlClasses();
bool IsButtonClass(HWND hwnd);

}  // namespace pal
