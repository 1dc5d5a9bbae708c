// The steps of the start-up flow carried out by the wizard's windows: the skin and its message
// box, the preparation dialog, the pages, the progress and status line, and the post-install
// work they start. The program uses them unless it runs the silent upgrade.
#pragma once

#include "setup_steps.h"

class WizardSteps : public SetupSteps {
public:
    int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook look) override;
    void StartUi() override;
    void StopUi() override;
    INT_PTR RunPrepareDialog() override;
    void RemoveTrayIcon(HWND window, int id) override;
    void ShowFirstPage() override;
    void SetWizardProgress(DWORD total, DWORD done, int newStep) override;
    void SetStatusText(LPCWSTR text) override;
    void SetProgressBarPos(int step) override;
    void CreateWizardPages() override;
    void ReadInstallFacts() override;
    HWND CurrentPageWindow() override;
    HWND InstallPageWindow() override;
    bool InstallPageCurrent() override;
    InstallChoices Choices() override;
    void InstallerErrorBox(HWND owner, UINT code) override;
    void ConfirmCancelSetup(bool ask) override;
    void ClickCancel(HWND page) override;
    void ShowCancelButton(HWND window, bool show) override;
    void SetInstallerStatus(HWND window, LPCWSTR text) override;
    void DestroyPage(HWND page) override;
};

WizardSteps& TheWizardSteps();

// The time from the preparation dialog's creation to its show timer (10 ms).
extern UINT PrepareShowDelay;

// The preparation dialog (dialog 1002) over the preparation thread.
INT_PTR PrepareDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
