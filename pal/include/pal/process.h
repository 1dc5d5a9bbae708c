// The current process: its command line.
#pragma once

#include "pal/types.h"

// The process's command line, its arguments joined with the quoting that CommandLineToArgvW
// undoes. Differs from Windows: the program is named by its host path, as it was started.
LPWSTR GetCommandLineW();
