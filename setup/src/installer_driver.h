// The setup's contract with the Installer: properties of the package, the installed product,
// the decision when one is installed, the install and uninstall runs with the setup's own UI
// (the handler turns the Installer's messages into boxes, the status line and the progress),
// the kept copy of the installed package and the Installer's log.
#pragma once

#include <atomic>

#include "pal/windows.h"

inline constexpr const char16_t* kSetupVersion = u"33.07.0.2021.220";
inline constexpr UINT kErrorInstallUserExit = 1602;

extern WCHAR PackageInfo[3][MAX_PATH];           // setup version, ProductLanguage, ProductName
extern WCHAR InstalledProductInfo[3][MAX_PATH];  // recorded version, Language, ProductName
extern int InstalledVersionCode;
extern HWND InstallerUiWindow;
extern HWND InstallerProgressControl;
extern int InstallerInstalling;
extern volatile int InstallCancelRequested;
extern int UpgradeUninstall;
extern DWORD ProgressTotal, ProgressDone;
extern int ProgressForward, ActionDataEnabled, ScriptInProgress;
extern int ProgressField1, ProgressField2, ProgressField3, ProgressField4;
extern WORD InstallerLanguage;
extern int FilesInUseCheckPending;
extern int SsoInstallerPresent;
// Polled by the GUI thread while the uninstall thread runs, so it is atomic; the thread
// sets the error values before it stores the final state.
extern std::atomic<int> UninstallState;
extern UINT UninstallStateError;
extern int UninstallRequested, UninstallOutcome;
extern UINT UninstallError;
extern int NewerVersionAsked, NewerVersionAnswer;

int QueryPackageProperty(LPCWSTR property, LPWSTR out);
int GetPackageInfo(WCHAR out[3][MAX_PATH]);
int GetInstalledProductInfo(WCHAR out[3][MAX_PATH]);
int GetInstallLocation(LPWSTR out, DWORD size);
int CompareVersions(LPCWSTR a, LPCWSTR b);
// major x 100 + minor of a dotted version text (0 for an empty one), at most the largest int.
int VersionCode(LPCWSTR version);

// The install property string for the folder; false when the folder holds a quote, which would
// end the INSTALLDIR value and let the rest of the folder set other properties.
bool BuildInstallProperties(LPCWSTR installFolder, LPWSTR out, int size);
UINT UninstallProduct(LPCWSTR productCode, HWND window, HWND progressControl);
UINT InstallProduct(LPCWSTR packagePath, LPCWSTR installFolder, HWND window, HWND progressControl);
int InstallerUiHandler(LPVOID context, UINT messageType, LPCWSTR message);
// Reads "N: value" fields into ProgressField1..4; false for a malformed text.
bool ParseProgressFields(LPCWSTR message);

void StartUninstallThread(HWND pageWindow);
DWORD UninstallThread(LPVOID pageWindow);
int RemoveInstalledVersion();
int DecideVersionConflict(HWND owner);

int CachePackage();
int FindCachedPackage(LPWSTR out);
void EnableInstallerLog();
void StartSsoInstaller(LPCWSTR folder);
void DeleteOldStartMenuGroup();
void RequestInstallCancel();
