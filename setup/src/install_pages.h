// The install and finish pages: the install page waits for the payload and any uninstall, runs
// the Installer on a worker thread, shows one progress bar for every step with a status line
// and a fading slideshow, turns the Installer's result into a box or the post-install work, and
// moves on to the finish page, which takes the last choices and ends the setup.
//
// Threads: the page's timers run on the GUI thread; InstallThread holds SetupLock and reports
// only by SendMessageW; SetWizardProgress, SetProgressBarPos and SetStatusText are called from
// worker threads and only send messages to the install page.
#pragma once

#include "pal/windows.h"

inline constexpr UINT kInstallResultMessage = 5336;  // wParam = the Installer's result
inline constexpr UINT kRestartRequiredMessage = 2048;

extern HWND InstallPageWindow;  // null before the page exists and after it is destroyed
extern int ProgressStep;
extern const int StepTable[15];
extern float SlideAlpha;

// Posts the position: the payload thread reports while the GUI thread may already wait for it
// at shutdown.
void SetWizardProgress(DWORD total, DWORD done, int newStep);
// Once a page is destroyed the setup ends: workers report nowhere from then on.
void ForgetStatusTarget();
void SetProgressBarPos(int step);
void SetStatusText(LPCWSTR text);
void ArmInstallTimers();
void InstallerErrorBox(HWND owner, UINT code);
void StartInstallThread(HWND page);
DWORD InstallThread(LPVOID page);
void ReadFinishChoices(HWND page);
// The install page's background while it is current: the cached background with the current
// slide blended over it at (0, 30) with opacity SlideAlpha.
void DrawSlideBackground(HWND page, HDC dc, HDC cache, int width, int height);
// The bar position (0 to 30000) for a step and fraction.
int ProgressPosition(int step, double fraction);
