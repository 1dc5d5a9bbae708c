// Handles of kernel objects.
#pragma once

#include "pal/types.h"

// Closes one handle of any kind; the object ends when its last handle and its last use by
// the layer are gone. A handle that is not open fails with ERROR_INVALID_HANDLE (Windows
// raises an exception there only under a debugger).
BOOL CloseHandle(HANDLE handle);
