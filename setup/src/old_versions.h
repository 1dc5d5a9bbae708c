// Removal of the client's older generations: the oldest one (its own installer, "uninst.exe"),
// the 2009 generation, and the leftovers in a folder that is about to be reused.
#pragma once

#include "pal/windows.h"

extern WCHAR Version2009[MAX_PATH];      // the removed 2009 generation's version, empty when none
extern WCHAR OldUninstallKey[MAX_PATH];  // the old generation's key under ...\Uninstall, empty until found
extern int MusicSharesFolder;            // the music player is installed in the folder being cleaned

// Removes the 2009 generation (versions up to 1.5.255.255); always 1.
int CleanUp2009Generation();
// Removes the oldest generation from a folder that holds it; always 1.
int RemoveOldVersion(LPCWSTR folder);
// RemoveOldVersion when the folder holds both "Vemi.exe" and "uninst.exe"; sets OldVersionRemoved.
void RemoveOldVersionInFolder(LPCWSTR folder);
// Empties "Bin" and the plugins that are not registered on their own, before an installation.
void CleanInstallFolder(LPCWSTR folder);

void RecordSectionRemoved(LPCWSTR section, LPCWSTR key);
int SectionsAllRemoved();
