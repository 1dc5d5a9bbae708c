// The current process: its command line.
#pragma once

#include "pal/types.h"

// The process's command line, its arguments joined with the quoting that CommandLineToArgvW
// undoes. Differs from Windows: the program is named by its host path, as it was started.
LPWSTR GetCommandLineW();

#include "pal/file.h"
#include "pal/sync.h"
#include "pal/thread.h"

// Processes of the machine root. Every process registers itself in <root>/processes when it
// first uses the root (a process started by CreateProcessW is registered by its parent before
// it runs), with its start time, so that snapshots, OpenProcess and TerminateProcess see only
// processes of the same root and never one that merely reuses a registered pid.

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

DWORD GetCurrentProcessId();

// Windows' splitting rules: the program name ends at the first blank or at its closing
// quote; then 2n backslashes before a quote give n and the quote toggles quoting, 2n+1 give
// n and a literal quote, "" inside quotes is a literal quote. An empty line gives the
// program's path. One block, freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count);

// Runs the host program at the translated path of the application name, or of the command
// line's first name (tried with ".exe" and, unquoted, at each blank, in the current folder,
// the program's folder, the system and the Windows folder). The child gets the line as its
// GetCommandLineW and its arguments split by CommandLineToArgvW. Differs: a file without the
// owner's execute bit gets it (Windows needs none); the thread handle is a second handle to
// the process; inherited handles, security attributes and most flags are ignored.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
// STILL_ACTIVE while it runs. An exit code comes back whole only up to 255 (the host keeps
// eight bits); TerminateProcess's code comes back whole; a crash gives the Windows exception
// code (access violation for SIGSEGV/SIGBUS, 3 for an abort).
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// Only processes registered in this root whose start time still matches; others fail with
// ERROR_INVALID_PARAMETER, as a pid that names no process does.
HANDLE OpenProcess(DWORD access, BOOL inheritHandle, DWORD processId);
// Kills the process (it cannot be a reused pid: the handle holds the process itself); its
// exit code becomes exitCode. A process that has ended fails with ERROR_ACCESS_DENIED.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Environment variables, with names compared without case as Windows does. When a process
// joins a root, the root's Windows variables (APPDATA, TEMP, SystemRoot, ProgramFiles, ...) are
// set from its profile, replacing what the process inherited under those names.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);

// Toolhelp snapshots of the root's processes; szExeFile is the Windows image file name.
inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;
struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
// Only TH32CS_SNAPPROCESS; other kinds fail with ERROR_NOT_SUPPORTED.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
// As on Windows: a pseudo handle that names the calling process.
HANDLE GetCurrentProcess();
// The calling process only (other handles fail with ERROR_INVALID_HANDLE): its creation time
// and its kernel and user times from the host; the exit time is 0.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user);
// The machine's idle, kernel (idle included, as on Windows) and user times.
BOOL GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user);
