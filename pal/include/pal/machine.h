// The machine root: the folder that stands for the Windows machine a process runs on, and the
// profile (machine.ini) that answers what only Windows knows.
//
// A process uses the root named by VEMI_ROOT; without it, ~/.local/share/vemi/machine, created
// on first use with the default profile of an interactive root. Layout of a root:
//   machine.ini   the profile        registry (+ .lock)   the registry, one file
//   drive_c/      drive C:           processes/           one record per running process
//   objects/      named kernel objects shared by the root's processes
//   shell/        what ShellExecuteW opened (recorded, never sent anywhere)
//   run/windows/  one socket for each process that has windows (pal/window.h)
#pragma once

#include <string>

#include "pal/types.h"

namespace pal {

struct MachineRootOptions {
    // An interactive root maps Z: to the host's "/", so a person can name any host file.
    bool interactive = false;
    std::u16string userName = u"user";
};

// Creates the root's folders and, when it has none, the default profile. False with the last
// error when the folder cannot be made.
bool CreateMachineRoot(const std::string& hostFolder, const MachineRootOptions& options);
// From now on this process (and the processes it starts, through VEMI_ROOT) uses that root.
// False with the last error when it has no readable profile.
bool UseMachineRoot(const std::string& hostFolder);
// The host folder of the root in use.
std::string MachineRootFolder();

// A profile value of the root in use; the default when it is missing.
std::u16string MachineProfileValue(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view defaultValue = {});
// Sets one value in the profile of the root at hostFolder (written atomically). The root in
// use rereads it.
bool SetMachineProfileValue(const std::string& hostFolder, std::u16string_view section, std::u16string_view key,
                            std::u16string_view value);

}  // namespace pal

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;
using LANGID = WORD;

// The profile's version, platform and service pack; the size field chooses the basic or the
// extended structure, any other size fails with ERROR_INSUFFICIENT_BUFFER as on Windows.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
// The profile's administrator flag (not the host user's rights).
BOOL IsUserAnAdmin();
// The profile's user and computer names; *size in characters as on Windows (GetUserNameW
// counts the terminator, GetComputerNameW does not).
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);
// The profile's language (2052 by default) for all three.
LANGID GetUserDefaultLangID();
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultUILanguage();
