// The steps of the start-up flow and of the preparation that other parts of the setup carry
// out (command line, environment checks, skin, wizard pages, Installer queries, removal of
// older versions, post-install work, report), and the one seam through which every message box
// of the setup goes. The base class runs the steps both flows share (environment checks,
// Installer queries and service, version decision, removal of older versions, personal data,
// post-install work); every step that needs the wizard's windows is pure, so a class of steps
// that leaves one out does not compile. Two classes carry them: the wizard's (wizard_steps.h)
// and the silent upgrade's below, which has no window.
#pragma once

#include "pal/windows.h"

// The choices of the wizard's pages and the probes of the files-in-use check that the install
// property string carries.
struct InstallChoices {
    bool desktopShortcut = true, quickLaunch = true;
    bool plazioMusicOld = false, vemiMusicOld = false, otherMusicUpdate = false, p2pCoreNewer = false;
    bool photoNeeded = false, uploadControlNeeded = false, payCertNewer = false, payEditNewer = false;
};

// How a box of the setup is shown.
enum class BoxLook {
    System,            // the system's own box (system-modal): before the skin exists, or without it
    Skinned,           // the setup's skinned box over its owner
    SkinnedHideOwner,  // the skinned box, its owner hidden while the box is open
};

class SetupSteps {
public:
    virtual ~SetupSteps() = default;

    // A box of the setup, with the answer of the button pressed.
    virtual int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook look) = 0;

    // Start-up (the wizard's entry).
    virtual bool ProbeEnvironment();
    virtual void ParseCommandLine(LPCWSTR commandLine);
    virtual bool SilentUpgradeRequested();
    virtual int Upgrade();
    virtual void StartUi() = 0;  // access-key hook, GDI+, skin, Vista fonts
    virtual void StopUi() = 0;
    virtual bool CheckSystemRequirements();  // sets the error pair on failure
    virtual bool CheckClientNotRunning();
    virtual void KillProcessByName(LPCWSTR exeName);
    virtual INT_PTR RunPrepareDialog();  // IDOK or IDCANCEL
    virtual void ShowFirstPage() = 0;
    virtual void AddFirewallException(LPCWSTR path, LPCWSTR name);
    virtual void RestoreMovedClientFiles();  // in InstallFolder
    virtual void SendInstallReport();

    // Preparation (PrepareThread).
    virtual void SetWizardProgress(DWORD total, DWORD done, int newStep) = 0;
    virtual void SetStatusText(LPCWSTR text) = 0;
    virtual void ReadInstallFacts();  // package, earlier choices, installed product, InstallFolder
    virtual void QueryInstallLocation(LPWSTR location);
    virtual bool EnsureInstallerService();
    virtual bool CleanUp2009Generation(HWND);
    virtual void FindOldClientFolder();                     // OldClientFolder, OldUninstallKey
    virtual bool InstalledVersionKnown();                   // an installed product or the 2009 generation
    virtual void CreateWizardPages() = 0;                   // on the GUI thread
    virtual bool DecideVersionConflict(HWND);               // sets ResultCategory when it refuses

    // The pages and checks the Installer runs go through.
    virtual void RemoveTrayIcon(HWND window, int id) = 0;
    virtual HWND CurrentPageWindow() = 0;
    virtual HWND InstallPageWindow() = 0;
    virtual bool InstallPageCurrent() = 0;
    virtual int CheckFilesInUse(HWND owner, LPCWSTR folder, int force, int skipProbes);
    virtual InstallChoices Choices();  // the probes of the last files-in-use check
    virtual void InstallerErrorBox(HWND owner, UINT code) = 0;
    virtual void ConfirmCancelSetup(bool ask) = 0;
    virtual void ClickCancel(HWND page) = 0;                          // BM_CLICK to the page's Cancel button
    virtual void ShowCancelButton(HWND window, bool show) = 0;        // control 2 of the Installer's window
    virtual void SetInstallerStatus(HWND window, LPCWSTR text) = 0;  // status line 1011 of the Installer's window
    virtual void SetProgressBarPos(int step) = 0;
    virtual void ReportUpgradeProgress(DWORD total, DWORD done, int newStep);
    virtual void DestroyPage(HWND page) = 0;

    // The silent upgrade's steps of the removal and the post-install work.
    virtual void ReadPreviousChoices(int all);
    virtual void ClearRunChoices();  // RunNowChoice and ShowNewFeaturesChoice
    virtual void MigrateDefaultInstallPath(LPWSTR path);
    virtual void FindInstallFolder();
    virtual void ReplaceInUseFile(LPCWSTR path);
    virtual void LoadUserDataFolder();  // OldUserDataFolder, the personal data of the installed client
    virtual void RemoveOldVersionInFolder(LPCWSTR folder);
    virtual void CleanInstallFolder(LPCWSTR folder);
    virtual void RunPostInstall(bool threaded, int inlineArgument, HWND window);
    virtual void FinishInstall(int upgrade);
    // A program run as the logged-on user, directly when the run-as-user library is missing.
    virtual BOOL RunAsUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder);
};

// The silent upgrade's steps: no window of the setup exists. A box is not shown but answered
// with its default button and written to the install log, except the system's own box, which
// needs no window of the setup (the Installer's out-of-disk-space question). The page hooks
// have no page to act on; the wizard's own steps are never part of this flow and end the
// process when reached.
class SilentUpgradeSteps : public SetupSteps {
public:
    int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook look) override;
    void StartUi() override;
    void StopUi() override;
    void ShowFirstPage() override;
    void CreateWizardPages() override;
    void SetWizardProgress(DWORD, DWORD, int) override {}
    void SetStatusText(LPCWSTR) override {}
    void RemoveTrayIcon(HWND, int) override {}
    HWND CurrentPageWindow() override { return nullptr; }
    HWND InstallPageWindow() override { return nullptr; }
    bool InstallPageCurrent() override { return true; }
    void InstallerErrorBox(HWND, UINT code) override;
    void ConfirmCancelSetup(bool) override {}
    void ClickCancel(HWND) override {}
    void ShowCancelButton(HWND, bool) override {}
    void SetInstallerStatus(HWND, LPCWSTR) override {}
    void SetProgressBarPos(int) override {}
    void DestroyPage(HWND) override {}
};

// The steps in use (the silent upgrade's unless a caller installed others).
SetupSteps& Steps();
void UseSetupSteps(SetupSteps* steps);
