// The setup's temporary folders under "Morvale\Vemi\STemp" of the application-data folder,
// and their removal.
#pragma once

#include "folder_delete.h"
#include "pal/windows.h"

// PackageFolder: "~ZvVemi2052~N" with the first N whose folder does not exist or could be
// deleted. Stale extension folders "SetupEx~N" are deleted from N = 0 up to the first that
// does not exist (one that cannot be deleted is passed over); ExtensionFolder is then chosen
// like PackageFolder. Always 1.
int PrepareTempFolders();
