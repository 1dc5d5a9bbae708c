// Removal of the client's older generations: the oldest one (its own installer, "uninst.exe"),
// the 2009 generation, and the leftovers in a folder that is about to be reused.
#pragma once

// The COM class of the music plugin's server, whose file is kept while its plugin folder goes.
inline constexpr const char16_t* kPlazioServerClass = u"{6D20B27A-4C97-4573-AEF4-2467E3AAA800}";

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

// What the Installer does not remove of the two plugins CleanInstallFolder keeps.
void RemovePluginLeftovers(LPCWSTR pluginFolder, LPCWSTR name);

// The default InstallFolder (and OldUserDataFolder): the 2009 generation's folder, the
// Installer's location, the oldest generation's folder, else "Morvale\Vemi" in Program Files.
void FindInstallFolder();
// An older generation's default folder becomes "Morvale\Vemi" while the installed version is
// below 22.57.0.0.612; one trailing separator goes in every case.
void MigrateDefaultInstallPath(LPWSTR path);
// The oldest generation's folder (no trailing separator); also finds its uninstall entry.
int ReadOldestClientFolder(LPWSTR out, int size);
// The DisplayName of the first uninstall entry named "Vemi..." whose DisplayIcon is the
// program; remembers the entry in OldUninstallKey.
int FindUninstallDisplayName(LPWSTR out, int size, LPCWSTR exe);

void RecordSectionRemoved(LPCWSTR section, LPCWSTR key);
int SectionsAllRemoved();
