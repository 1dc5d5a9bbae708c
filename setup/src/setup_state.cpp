#include "setup_state.h"

HINSTANCE SetupInstance = nullptr;
WCHAR InstallFolder[MAX_PATH] = {};
WCHAR InstalledLocation[MAX_PATH] = {};
WCHAR OldClientFolder[MAX_PATH] = {};
WCHAR ClientExePath[MAX_PATH] = {};
WCHAR PackageFolder[MAX_PATH] = {};
WCHAR ExtensionFolder[MAX_PATH] = {};
HWND SetupExWindow = nullptr;
int RestartRequired = 0;
std::atomic<int> PayloadState{kPayloadNotStarted};
DWORD PayloadSize = 0;
HANDLE PayloadThread = nullptr;
int ResultCategory = 0;
int ResultDetail = 0;
CRITICAL_SECTION SetupLock;
CRITICAL_SECTION InUseCheckLock;

void SetResult(int category, int detail)
{
    ResultCategory = category;
    ResultDetail = detail;
}
