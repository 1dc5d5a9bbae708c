// Service control over the machine root: a service is the registry key
// HKLM\SYSTEM\CurrentControlSet\Services\<name> with Windows' own values ("Start", "Type",
// "ErrorControl") and the root's record of its current state, the REG_DWORD "CurrentState"
// (a SERVICE_* state; missing means stopped). Nothing runs behind a service: starting one records
// it as running, which is what the programs that register and use it (the Installer's stand-in)
// read and write.
#pragma once

#include "pal/types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_RUNNING = 4;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;

// The key that holds the root's services.
inline constexpr const char16_t* kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

// The local manager only (a named machine fails with ERROR_ACCESS_DENIED); the database name
// is ignored.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD access);
// ERROR_SERVICE_DOES_NOT_EXIST when the service has no key. The access is not checked here:
// a change that the registry refuses fails when it is made.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD access);
// The service's type and its recorded state; the other fields are 0.
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Records the service as running. ERROR_SERVICE_DISABLED for a disabled service,
// ERROR_SERVICE_ALREADY_RUNNING when it runs; the arguments are not kept.
BOOL StartServiceW(SC_HANDLE service, DWORD argumentCount, LPCWSTR* arguments);
// Type, start type, error control and binary path, each unless SERVICE_NO_CHANGE (or null);
// the remaining parameters are ignored.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
BOOL CloseServiceHandle(SC_HANDLE handle);
