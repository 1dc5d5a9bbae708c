// The steps of the start-up flow and of the preparation that other parts of the setup carry
// out (command line, environment checks, skin, wizard pages, Installer queries, removal of
// older versions, post-install work, report), and the one seam through which every message box
// of the start-up flow goes. The base class runs the environment checks, the Installer queries
// and service, the version decision, the removal of older versions and the post-install work,
// and stands for the parts that are not built yet: each such step succeeds and
// changes nothing, the first page posts the quit message (there are no pages yet), and a
// message box writes its text to the install log and answers as a user who accepts.
#pragma once

#include "pal/windows.h"

// The choices of the wizard's pages and the probes of the files-in-use check that the install
// property string carries.
struct InstallChoices {
    bool desktopShortcut = true, quickLaunch = true;
    bool plazioMusicOld = false, vemiMusicOld = false, otherMusicUpdate = false, p2pCoreNewer = false;
    bool photoNeeded = false, uploadControlNeeded = false, payCertNewer = false, payEditNewer = false;
};

class SetupSteps {
public:
    virtual ~SetupSteps() = default;

    // A box of the setup; skinned false for the plain system box shown before the skin exists.
    virtual int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, bool skinned);

    // Start-up (the wizard's entry).
    virtual bool ProbeEnvironment();
    virtual void ParseCommandLine(LPCWSTR commandLine);
    virtual bool SilentUpgradeRequested();
    virtual int Upgrade();
    virtual void StartUi() {}  // access-key hook, GDI+, skin, Vista fonts
    virtual void StopUi() {}
    virtual bool CheckSystemRequirements();  // sets the error pair on failure
    virtual bool CheckClientNotRunning();
    virtual void KillProcessByName(LPCWSTR exeName);
    virtual INT_PTR RunPrepareDialog();  // IDOK or IDCANCEL
    virtual void ShowFirstPage() { PostQuitMessage(0); }
    virtual void AddFirewallException(LPCWSTR path, LPCWSTR name);
    virtual void RestoreMovedClientFiles();  // in InstallFolder
    virtual void SendInstallReport();

    // Preparation (PrepareThread).
    virtual void SetWizardProgress(DWORD, DWORD, int) {}
    virtual void SetStatusText(LPCWSTR) {}
    virtual void ReadInstallFacts();  // package, earlier choices, installed product, InstallFolder
    virtual void QueryInstallLocation(LPWSTR location);
    virtual bool EnsureInstallerService();
    virtual bool CleanUp2009Generation(HWND);
    virtual void FindOldClientFolder();                     // OldClientFolder, OldUninstallKey
    virtual bool InstalledVersionKnown() { return false; }  // an installed product or the 2009 generation
    virtual void CreateWizardPages() {}                     // on the GUI thread
    virtual bool DecideVersionConflict(HWND);               // sets ResultCategory when it refuses

    // The pages and checks the Installer runs go through.
    virtual void RemoveTrayIcon(HWND, int) {}
    virtual HWND CurrentPageWindow() { return nullptr; }
    virtual HWND InstallPageWindow() { return nullptr; }
    virtual bool InstallPageCurrent() { return true; }
    virtual int CheckFilesInUse(HWND owner, LPCWSTR folder, int force, int skipProbes);
    virtual InstallChoices Choices();  // the probes of the last files-in-use check
    virtual void InstallerErrorBox(HWND, UINT) {}
    virtual void ConfirmCancelSetup(bool) {}
    virtual void ClickCancel(HWND) {}                  // BM_CLICK to the page's Cancel button
    virtual void ShowCancelButton(HWND, bool) {}       // control 2 of the Installer's window
    virtual void SetInstallerStatus(HWND, LPCWSTR) {}  // status line 1011 of the Installer's window
    virtual void SetProgressBarPos(int) {}
    virtual void ReportUpgradeProgress(DWORD total, DWORD done, int newStep);
    virtual void DestroyPage(HWND) {}

    // The silent upgrade's steps of the removal and the post-install work.
    virtual void ReadPreviousChoices(int all);
    virtual void ClearRunChoices();  // RunNowChoice and ShowNewFeaturesChoice
    virtual void MigrateDefaultInstallPath(LPWSTR path);
    virtual void FindInstallFolder();
    virtual void ReplaceInUseFile(LPCWSTR path);
    virtual void LoadUserDataFolder() {}
    virtual void RemoveOldVersionInFolder(LPCWSTR folder);
    virtual void CleanInstallFolder(LPCWSTR folder);
    virtual void RunPostInstall(bool threaded, int inlineArgument, HWND window);
    virtual void FinishInstall(int upgrade);
    // A program run as the logged-on user, directly when the run-as-user library is missing.
    virtual BOOL RunAsUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder);
};

// The steps in use (the base class unless a caller installed others).
SetupSteps& Steps();
void UseSetupSteps(SetupSteps* steps);
