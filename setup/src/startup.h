// The setup's entry and start-up flow: the silent upgrade or the wizard, the support libraries,
// the single instance, the checks, the preparation, the message loop and the shutdown order.
#pragma once

#include "pal/windows.h"

inline constexpr UINT kSetupExAnnounceMessage = 5120;  // lParam: the extension's window
inline constexpr const char16_t* kSingleInstanceMutex = u"_Zv~Vemi~0824";
inline constexpr const char16_t* kOfficeSetupMutex = u"_Zv~Dovra~0824";

// Always 0.
int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// 0 when the library is available or was placed; -1 when it cannot be placed.
int ExtractGdiplus();
int ExtractHelperDll();
// Nonzero when the extension process was created; its id is kept in SetupExProcessId.
int LaunchSetupEx();
extern DWORD SetupExProcessId;  // 0 until the extension was started
// The extension's announcement (message 5120) is taken only for a window of the extension's
// own process: any program can post thread messages, and the window receives the setup's
// notices.
bool AcceptSetupExWindow(HWND window);
// The single-instance mutex, held until CloseSingleInstance; null (after the box) when another
// setup of the client, or of the office messenger, runs.
HANDLE ClaimSingleInstance();
