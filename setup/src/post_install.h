// The work after the Installer has placed the client's files: the registrations run as outside
// programs in a fixed order, the install record and choices in the registry, the data-report
// choice file, the autostart, browser and compatibility entries, the user-data import, and the
// mechanism that frees a file held by a running program by moving it aside as "<path>~N".
#pragma once

#include <string>

#include "pal/windows.h"

// The user's choices (1 = yes) and the product probes.
extern int EnvironmentType, ScanOption, GameOfferChoice, StartPageChoice, DesktopShortcutChoice, QuickLaunchChoice;
extern int RunNowChoice, ShowNewFeaturesChoice, AutoStartChoice;
extern int ToolbarChoice, SearchChoice, ToolbarSearchChoice;
extern int ToolbarPresent, SearchPresent, MusicPlayerPresent, LiveTvPresent;
extern int StartPageOptionHidden, OldVersionRemoved;
extern volatile int PostInstallDone;
extern WCHAR UserDataFolder[MAX_PATH];     // ends in '\'
extern WCHAR OldUserDataFolder[MAX_PATH];  // ends in '\'; empty when there is none
extern int UserDataFolderKind;             // 0 "Users\" of the install folder, 1 My Documents, 2 custom

// The registry key the package names for the client's own values (below HKLM).
std::u16string ClientRegistryKey();

// The earlier installation's choices and the product probes; all 0: only the shortcut choices.
int ReadPreviousChoices(int all);
int WriteInstallChoices();
int WriteInstallRecord();
int RunPostInstall(int threaded, int inlineArgument, HWND window);
int RegisterComponents(int ignored, HWND window);
void ExcludeFromCompatibilityAssistant();
void InstallDiskLibraries();
void FinishInstall(int upgrade);
void UpdateRunValue();
void AddElevationPolicies();
int RegisterUrlProtocol();
// The 34 bytes of the data-report choice file, and the file itself.
std::string BuildDrRecords();
int WriteDrFile();

// "UserDataInfo.ini" in the common documents folder; empty when that folder is unknown.
std::u16string GetUserDataInfoPath();
// The import file for the client, then the import tool (as the logged-on user) or the client.
void WriteUserDataImportInfo();
// The Installer's earlier location, when it is not the install folder: its Bin and Plugin, and
// the folder itself unless it keeps personal data ("Users").
void RemoveOldInstallFolder();
void StartClient();  // unless a restart is required
// The file registered for the COM class and its version "a.b.c.d"; 1 when both are known (the
// path is given whenever the file exists).
int GetComServerVersion(LPCWSTR classId, LPWSTR version, LPWSTR path);

int ReplaceInUseFile(LPCWSTR path);
int JoinAndReplaceInUse(LPCWSTR name, LPCWSTR folder);
int RestoreMovedFile(LPCWSTR path);
int RestoreMovedFileIn(LPCWSTR name, LPCWSTR folder);
void PurgeMovedFiles(LPCWSTR path);
void PurgeMovedClientFiles(LPCWSTR folder);
// The client's core files under the folder that are missing get their newest moved-aside copy back.
void RestoreMovedClientFiles(LPCWSTR folder);

// Starts a program shown normally and writes one line to the install log; the program is
// always named by its full path.
int RunAndLog(LPCWSTR program, LPCWSTR commandLine, LPCWSTR folder, bool wait);
// The install log's line for a program the setup started, or failed to start with the error
// (the system's text for it as the reason).
void LogProgramRun(bool started, LPCWSTR program, LPCWSTR commandLine, DWORD error);
// The system's text for an error code without its closing line break; empty for a code the
// system has no text for.
std::u16string SystemErrorText(DWORD code);

// A REG_SZ value (of up to MAX_PATH - 1 characters); empty when the key or value is missing.
std::u16string ReadRegistryText(HKEY root, LPCWSTR subKey, LPCWSTR name);
int MakeFolderPath(LPCWSTR path);
int ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to);
int ReplaceProductName(std::u16string& result, const std::u16string& text, const std::u16string& name);
// The text with the setup's product name put in for every "[ProductName]".
std::u16string WithProductName(const char16_t* text);
int IsXpBeforeSp3();
