// The setup's deletion of folder trees and registry trees, and the guard that keeps them away
// from folders the machine or the user owns.
#pragma once

#include "pal/windows.h"

// A drive's top, a folder that is not a full path, a path with "." or ".." parts, and the
// system's and the user's own folders (Windows, Program Files, the profile, the desktops, the
// Start menus, the application-data and document folders) and every folder above them.
bool IsProtectedFolder(LPCWSTR path);
// A folder that holds the client's program, in its own folder or in "Bin".
bool IsClientInstallation(LPCWSTR folder);
// Deletes a folder with everything in it, read-only files too; TRUE when it is gone (or never
// was). A protected folder is never touched (FALSE).
BOOL DeleteFolderTree(LPCWSTR folder);
// Every file below the folder, every subfolder by recursion, then the folder itself; the same
// guard as DeleteFolderTree.
BOOL DeleteFolderRecursive(LPCWSTR folder);
// The key with all its subkeys, however many; FALSE when it cannot be opened, when a subkey
// cannot be deleted, and for an empty subkey name (which would be the whole root).
BOOL DeleteRegistryTree(HKEY root, LPCWSTR subKey);
