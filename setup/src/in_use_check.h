// The check that frees files running programs hold before the Installer replaces them: the
// version probes of the music player, the peer-to-peer core and the payment component (which
// the install property string carries), and, through the process-check library Taskprobe in
// the package folder, the client's loaded core files moved aside and the music player's
// processes ended. Serialised by InUseCheckLock: it runs on the GUI thread, the install thread
// and the silent upgrade's thread.
#pragma once

#include "pal/windows.h"

// What the last check found (the skip-probes runs leave it as it was).
struct InUseProbes {
    bool plazioMusicOld = false, vemiMusicOld = false, musicUpdate = false;
    bool p2pCoreNewer = false, payCertNewer = false, payEditNewer = false, payServerOld = false;
};
InUseProbes LastInUseProbes();

// Always 1; the callers treat 0 as a refusal.
int CheckFilesInUse(HWND owner, LPCWSTR folder, int force, int skipProbes);
// The build number (the fourth part) of a file's version; -1 when the file has none.
int GetFileVersionNumber(LPCWSTR file);
// Whether the package's peer-to-peer core is newer than the installed one.
bool CheckP2pCoreVersion();
