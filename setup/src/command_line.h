// The setup's command line, the launch mode that the install report records, and the progress
// of the silent upgrade sent to the caller's window as WM_COPYDATA messages.
//
// The first of "/unzip", "/i" and "/s" counts; the keywords "path", "path2", "notify", "cmd",
// "para" and "mode" each take the rest of the first argument that begins with them.
#pragma once

#include "pal/windows.h"

extern int UnzipSwitch;
extern int InstallSwitch;
extern int SilentUpgrade;
extern WCHAR PathArgument[MAX_PATH];
extern WCHAR Path2Argument[MAX_PATH];
extern WCHAR CmdArgument[MAX_PATH];
extern WCHAR ParaArgument[MAX_PATH];
extern HWND CallerWindow;
extern int LaunchMode;  // 1 plain, 2 with "notify", 3 with "mode" 2; kept otherwise
extern int UpgradeStep;

// Kinds of the caller message; a step n that begins is kind 10 x n.
inline constexpr ULONG_PTR kCallerProgress = 1;  // value 0 to 30000
inline constexpr ULONG_PTR kCallerDone = 2;
inline constexpr ULONG_PTR kCallerFailed = 3;
inline constexpr LONG kCallerProgressEnd = 30000;

void ParseCommandLine(LPCWSTR commandLine);
// Copies the rest of the first argument that begins with the keyword (without case), at most
// MAX_PATH characters with the terminator; out is untouched when none does.
void FindArgValue(LPWSTR* args, int count, LPCWSTR keyword, LPWSTR out);
// WM_COPYDATA with the kind and the value to CallerWindow, only in the silent upgrade.
void NotifyCaller(ULONG_PTR kind, LONG value);
// The silent upgrade's progress: a new step is announced, then the overall value within it.
void ReportUpgradeProgress(DWORD total, DWORD done, int newStep);
