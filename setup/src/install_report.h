// The install statistics report: one plain-text request over TCP to the statistics server,
// whose reply confirms it with "RESULT:" and "1"; up to three attempts, nothing depends on
// the outcome. The server is the machine profile's [Settings] InstallReportServer, an IPv4
// address with an optional ":port" (443 when none); without it no report is sent.
#pragma once

#include <string>

#include "pal/windows.h"

// The report's values that the flow fills as it goes (0 when no step set them); the texts,
// the error pair, the launch mode and the Installer's values live with the steps that set them.
extern int OldClientMajorVersion;
extern int OldFolderVersionAnswer;
extern int InstallDriveKind;
extern int InstallFolderBrowsed;
extern int UserDataFolderChanged;
extern int AutoStartChosen;
extern int MusicOfferShown;

// A silent or slow server costs at most these per attempt (connect, then each send and
// receive).
extern DWORD ReportConnectTimeout;  // ms
extern DWORD ReportReceiveTimeout;  // ms

inline constexpr WORD kReportDefaultPort = 443;

void SendInstallReport();
// The request text for the server at address:port.
std::string BuildInstallReport(const char* address, WORD port);
// One attempt; 1 when the server confirmed, else 0.
int PostReport(const char* data, int length);
// 1 when the reply, of which the first 259 bytes count, holds "RESULT:", blanks, then "1".
int ReplyConfirms(const char* reply, int length);
