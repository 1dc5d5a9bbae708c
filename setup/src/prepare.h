// The preparation between the start-up checks and the first wizard page: its worker thread
// unpacks the Installer package, starts the payload extraction, gathers the install facts,
// checks the Installer service and has the GUI thread create the wizard pages.
//
// Threads: PrepareThread reaches the dialog only through PrepareDialog, whose CreatePages runs
// the page creation on the dialog's (GUI) thread and returns when it is done, as a sent message
// does. The dialog's owner waits for PrepareThread to end before the dialog goes away, so a
// cancel never leaves the thread working on freed state; the first End wins.
#pragma once

#include "pal/windows.h"

// Custom messages of the preparation.
inline constexpr UINT kCreatePagesMessage = 1237;  // PrepareThread to the dialog, sent

class PrepareDialog {
public:
    virtual ~PrepareDialog() = default;
    virtual HWND Window() = 0;  // owner of the boxes of the preparation
    // A box owned by the dialog, which is hidden while it shows.
    virtual int MessageBoxHideOwner(LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    virtual void CreatePages() = 0;
    virtual void End(INT_PTR result) = 0;
};

// The pause between two payload attempts (15 s).
extern DWORD PayloadRetryPause;

HANDLE StartPrepareThread(PrepareDialog* dialog);
DWORD PrepareThread(LPVOID dialog);
// PayloadState = 1, then the thread; 0 (and PayloadState 3) when it cannot start.
int StartPayloadExtractThread();
DWORD PayloadExtractThread(LPVOID);
// Waits for the payload thread, when one was started, and closes its handle.
void WaitForPayloadThread();

void ForgetClientMuiCache(LPCWSTR folder);
void RememberOldInstallPath();

// Runs the preparation modally on the calling (GUI) thread; IDOK or IDCANCEL. Windows do not
// exist yet: the dialog is headless, a queue of the calling thread stands for its window.
INT_PTR RunPrepareDialog();
