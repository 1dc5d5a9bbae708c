// Ending the session or the machine.
#pragma once

#include "pal/types.h"

inline constexpr UINT EWX_LOGOFF = 0x0;
inline constexpr UINT EWX_SHUTDOWN = 0x1;
inline constexpr UINT EWX_REBOOT = 0x2;

// Differs: nothing ends; the request ("logoff", "shutdown" or "reboot", a line each) is
// recorded in <root>/shell/shutdown for whoever runs the root. FALSE for other flags.
BOOL ExitWindowsEx(UINT flags, DWORD reason);
