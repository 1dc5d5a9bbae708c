// The Installer's calls that the setup makes, with their Windows names, constants and results.
// The stand-in (libvemi_installer) carries them out over real packages in the machine root.
#pragma once

#include "pal/windows.h"

using MSIHANDLE = unsigned long;
using INSTALLUILEVEL = int;
using INSTALLUI_HANDLERW = int (*)(LPVOID context, UINT messageType, LPCWSTR message);

inline constexpr INSTALLUILEVEL INSTALLUILEVEL_NOCHANGE = 0;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_DEFAULT = 1;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_NONE = 2;
inline constexpr INSTALLUILEVEL INSTALLUILEVEL_SOURCERESONLY = 0x100;

// Message kinds in the top byte of a message type.
inline constexpr UINT INSTALLMESSAGE_FATALEXIT = 0x00000000;
inline constexpr UINT INSTALLMESSAGE_ERROR = 0x01000000;
inline constexpr UINT INSTALLMESSAGE_WARNING = 0x02000000;
inline constexpr UINT INSTALLMESSAGE_USER = 0x03000000;
inline constexpr UINT INSTALLMESSAGE_INFO = 0x04000000;
inline constexpr UINT INSTALLMESSAGE_FILESINUSE = 0x05000000;
inline constexpr UINT INSTALLMESSAGE_RESOLVESOURCE = 0x06000000;
inline constexpr UINT INSTALLMESSAGE_OUTOFDISKSPACE = 0x07000000;
inline constexpr UINT INSTALLMESSAGE_ACTIONSTART = 0x08000000;
inline constexpr UINT INSTALLMESSAGE_ACTIONDATA = 0x09000000;
inline constexpr UINT INSTALLMESSAGE_PROGRESS = 0x0A000000;
inline constexpr UINT INSTALLMESSAGE_COMMONDATA = 0x0B000000;
inline constexpr UINT INSTALLMESSAGE_INITIALIZE = 0x0C000000;
inline constexpr UINT INSTALLMESSAGE_TERMINATE = 0x0D000000;
inline constexpr UINT INSTALLMESSAGE_SHOWDIALOG = 0x0E000000;

inline constexpr DWORD INSTALLLOGMODE_FATALEXIT = 1u << 0;
inline constexpr DWORD INSTALLLOGMODE_ERROR = 1u << 1;
inline constexpr DWORD INSTALLLOGMODE_WARNING = 1u << 2;
inline constexpr DWORD INSTALLLOGMODE_USER = 1u << 3;
inline constexpr DWORD INSTALLLOGMODE_INFO = 1u << 4;
inline constexpr DWORD INSTALLLOGMODE_ACTIONSTART = 1u << 8;
inline constexpr DWORD INSTALLLOGMODE_ACTIONDATA = 1u << 9;
inline constexpr DWORD INSTALLLOGMODE_PROGRESS = 1u << 10;
inline constexpr DWORD INSTALLLOGMODE_COMMONDATA = 1u << 11;
inline constexpr DWORD INSTALLLOGATTRIBUTES_APPEND = 1;

inline constexpr DWORD ERROR_INSTALL_USEREXIT = 1602;
inline constexpr DWORD ERROR_INSTALL_FAILURE = 1603;
inline constexpr DWORD ERROR_UNKNOWN_PRODUCT = 1605;
inline constexpr DWORD ERROR_UNKNOWN_PROPERTY = 1608;
inline constexpr DWORD ERROR_INVALID_HANDLE_STATE = 1609;
inline constexpr DWORD ERROR_INSTALL_SOURCE_ABSENT = 1612;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_INVALID = 1620;
inline constexpr DWORD ERROR_INSTALL_ALREADY_RUNNING = 1618;
inline constexpr DWORD ERROR_INSTALL_PACKAGE_OPEN_FAILED = 1619;
inline constexpr DWORD ERROR_BAD_QUERY_SYNTAX = 1615;
inline constexpr DWORD ERROR_INVALID_COMMAND_LINE = 1639;
inline constexpr DWORD ERROR_FILE_INVALID = 1006;
inline constexpr DWORD ERROR_FUNCTION_FAILED = 1627;
inline constexpr DWORD ERROR_SUCCESS_REBOOT_REQUIRED = 3010;

inline const LPCWSTR MSIDBOPEN_READONLY = reinterpret_cast<LPCWSTR>(0);

extern "C" {
// The package at a Windows path, read-only (the only mode the stand-in opens).
UINT MsiOpenDatabaseW(LPCWSTR databasePath, LPCWSTR persist, MSIHANDLE* database);
UINT MsiDatabaseOpenViewW(MSIHANDLE database, LPCWSTR query, MSIHANDLE* view);
UINT MsiViewExecute(MSIHANDLE view, MSIHANDLE record);
// ERROR_NO_MORE_ITEMS (259) after the last record, as on Windows.
UINT MsiViewFetch(MSIHANDLE view, MSIHANDLE* record);
// Fields count from 1; ERROR_MORE_DATA with the length needed when the buffer is short.
UINT MsiRecordGetStringW(MSIHANDLE record, UINT field, LPWSTR buffer, DWORD* size);
UINT MsiCloseHandle(MSIHANDLE handle);
// Products recorded by earlier runs: "LocalPackage", "InstallLocation", "Language",
// "ProductName", "VersionString".
UINT MsiGetProductInfoW(LPCWSTR product, LPCWSTR property, LPWSTR buffer, DWORD* size);
// One run: the package's files, registry values and shortcuts, or their removal when the
// command line sets REMOVE=ALL. Cancel from the UI handler gives ERROR_INSTALL_USEREXIT after
// what the run changed was put back.
UINT MsiInstallProductW(LPCWSTR packagePath, LPCWSTR commandLine);
INSTALLUILEVEL MsiSetInternalUI(INSTALLUILEVEL level, HWND* window);
INSTALLUI_HANDLERW MsiSetExternalUIW(INSTALLUI_HANDLERW handler, DWORD filter, LPVOID context);
UINT MsiEnableLogW(DWORD logMode, LPCWSTR logFile, DWORD attributes);
// The file's version from its version resource, and its first language as a number; the
// Installer's own library answers with the profile's [Installer] Version. A file without a
// version resource gives ERROR_FILE_INVALID.
UINT MsiGetFileVersionW(LPCWSTR path, LPWSTR version, DWORD* versionSize, LPWSTR language, DWORD* languageSize);
}
