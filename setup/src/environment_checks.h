// The checks that the machine can take the client and that neither the client nor the office
// messenger runs, the process functions they use, and the probe of the report's first texts.
#pragma once

#include "pal/windows.h"

extern WCHAR ReportSetupVersion[MAX_PATH];
extern WCHAR OsVersionText[MAX_PATH];
extern WCHAR InstallerVersionText[MAX_PATH];
extern int IsVistaOrLaterFlag;
extern int IsWindows2000;
extern volatile int ClientRunningBox;
extern int RetryPollsClient;

int ProbeEnvironment();
int CheckSystemRequirements(HWND owner);
int CheckClientRunning(HWND owner, int hideOwner);
int FindRunningProcess(LPCWSTR exeName);
int KillProcessByName(LPCWSTR exeName);
int QueryVistaOrLater();

// The setup's box while a running-client question is shown, as the Retry handler sees it.
class RetryBox {
public:
    virtual ~RetryBox() = default;
    virtual void EnableButton(int buttonId, bool enable) = 0;
    virtual void FocusButton(int buttonId) = 0;
    virtual void End(int buttonId) = 0;
};
// Lets Retry through only once the program has ended (five polls, 100 ms apart).
void RetryWhenClientEnded(RetryBox& box, int buttonId);
