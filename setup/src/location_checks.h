// The checks of the location page's Install button: the install folder (valid path, fixed or
// network drive, writable), the personal folder (choice, writable and allowed, enough space for
// the old data), the old personal-folder setting in "UserDataInfo.ini", and the question before
// installing over an old client version found in the chosen folder, with the thread that
// removes it. All run on the GUI thread; the uninstall thread holds SetupLock.
#pragma once

#include <atomic>

#include "pal/windows.h"

extern std::atomic<int> OldFolderUninstallState;  // 0 none, 1 running, 2 done

// Path of "UserDataInfo.ini" in "Morvale\Vemi\" of the common documents; 0 when it cannot be built.
int GetUserDataInfoPath(LPWSTR out);
int CheckInstallFolderEdit(HWND page);
// 0 valid, -1 no root or a drive that is neither fixed nor network, else the index of the first
// forbidden character after the root; collapses runs of backslashes after the root in place.
int CheckInstallPath(LPWSTR path);
int CheckPersonalPath(LPWSTR path);
int WriteTest(LPCWSTR folder);
int ReadPersonalFolderChoice(HWND page);
int LoadUserDataFolder();
// An installed product or the 2009 generation was found.
bool InstalledVersionKnown();
int CheckPersonalFolderAllowed(HWND page);
int CheckPersonalFolderSpace(HWND page);
int CheckOldVersionInFolder(HWND page);
void StartOldFolderUninstallThread(HWND installPage);
// 0 valid, 2 bad length, 1 not digits, 3 zero, 4 out of range.
int IsAccountFolderName(LPCWSTR name);
bool SameFolder(LPCWSTR a, LPCWSTR b);
// Whether path lies strictly under base (both folders, compared without case).
bool IsPathUnder(LPCWSTR base, LPCWSTR path);
ULONGLONG SumFolderSize(int& budget, LPCWSTR folder);
ULONGLONG SumAccountFoldersSize(int& budget, LPCWSTR folder);
std::u16string JoinPath(const std::u16string& folder, const std::u16string& name);
// Collapses runs of backslashes from the second character on.
void CollapseBackslashes(LPWSTR path);
