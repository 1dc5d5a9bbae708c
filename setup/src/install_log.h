// The setup's install log: "Morvale\Logs\VemiInstall.txt" in the application-data folder,
// UTF-16LE text that a new file starts with the mark FF FE; each write appends the text's
// characters without terminator. Safe to call from any thread.
#pragma once

#include "pal/windows.h"

// The log's path; FALSE when the application-data folder is unknown.
BOOL GetInstallLogPath(LPWSTR path);
// Creates the missing folders and opens the file for appending; nothing while a log is open.
void OpenInstallLog(LPCWSTR path);
void WriteInstallLog(LPCWSTR text);
void CloseInstallLog();
