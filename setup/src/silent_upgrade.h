// The silent upgrade ("/s"): unpacking, checks, removal of the installed version, installation
// and the post-install work in a fixed order on the main thread, without a window of its own;
// the caller learns its progress, its end (kind 2) or its failure (kind 3) by WM_COPYDATA.
// Each step is written to the install log, which stays open until the post-install work has
// run, so the programs that work starts are logged too.
#pragma once

#include "pal/windows.h"
#include "post_install.h"  // UserDataFolder and UserDataFolderKind, which the upgrade chooses

// 1 on success, -1 on failure.
int Upgrade();
void LoadUpgradeUserDataFolder();
// The run-as-user library's RunAsUser when the library is present in the system or the
// current folder; otherwise the program is started directly (command line "program"
// arguments, current folder folder). Either way the run is logged; nonzero when it started.
BOOL RunAsLoggedOnUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder);
