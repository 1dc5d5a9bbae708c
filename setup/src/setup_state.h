// The process-wide state of the setup that the wizard pages and the worker threads share.
//
// Paths are wide texts of MAX_PATH characters. SetupLock serialises the worker threads: each
// holds it for its whole work, except PrepareThread, which holds it only around the package
// extraction and copy; InUseCheckLock serialises the check for files in use. PayloadState is
// written by the payload thread and polled by the GUI thread, hence atomic.
#pragma once

#include <atomic>

#include "pal/windows.h"

extern HINSTANCE SetupInstance;  // resources are loaded from it
extern WCHAR InstallFolder[MAX_PATH];
extern WCHAR InstalledLocation[MAX_PATH];  // without a trailing '\' or '/'
extern WCHAR OldClientFolder[MAX_PATH];
extern WCHAR ClientExePath[MAX_PATH];
extern WCHAR PackageFolder[MAX_PATH];    // receives the Installer package and the payload
extern WCHAR ExtensionFolder[MAX_PATH];  // receives the setup extension
extern HWND SetupExWindow;               // the extension's window, null until it announces itself
extern int RestartRequired;

enum PayloadStates { kPayloadNotStarted = 0, kPayloadRunning = 1, kPayloadDone = 2, kPayloadFailed = 3 };
extern std::atomic<int> PayloadState;
extern DWORD PayloadSize;  // unpacked size of the payload, the space the client needs
extern HANDLE PayloadThread;

// The error pair of the install statistics report.
extern int ResultCategory;
extern int ResultDetail;
void SetResult(int category, int detail);

extern CRITICAL_SECTION SetupLock;
extern CRITICAL_SECTION InUseCheckLock;

inline constexpr const char16_t* kProductName = u"MorvaleVemi2011";
// "[ProductName] 安装向导" with the product's name, the caption of every box of the setup.
inline constexpr const char16_t* kSetupCaption = u"MorvaleVemi2011 安装向导";
