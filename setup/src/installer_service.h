// Making sure the Installer's service ("MSIServer") runs before the Installer is used.
#pragma once

#include "pal/service.h"
#include "pal/windows.h"

inline constexpr const char16_t* kInstallerServiceName = u"MSIServer";

// The pause after each attempt to bring the service up (500 ms).
extern DWORD InstallerServicePause;

// The current state; SERVICE_STOPPED when the manager or the service cannot be opened, 0 when
// the status query fails.
DWORD QueryServiceState(LPCWSTR name);
// Starts the service with its own name as its one argument; nonzero on success.
int StartServiceByName(LPCWSTR name);
// Running, started, set to start automatically and started, or registered again through the
// Installer's program and started; a box when nothing helped. Always 1.
int EnsureInstallerService();
