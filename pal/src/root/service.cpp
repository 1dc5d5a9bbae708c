/*
 * Presents Windows services as keys in the registry, with no process behind them: starting a
 * service just records it as running. OpenSCManagerW gives the handle OpenServiceW needs, and
 * OpenServiceW first installs a service that the machine profile lists. A service handle carries
 * just the name, so the query, start and configuration calls go to the registry each time and see
 * changes made through other handles or by other processes. Both kinds of handle are heap objects
 * that the caller gives back with CloseServiceHandle.
 */
#include "pal/service.h"

#include <string>

#include "pal/error.h"
#include "pal/machine.h"
#include "pal/registry.h"
#include "pal/text.h"
#include "ini.h"

// One type for both kinds of handle: manager is true, with an empty name, for the service manager
// and false for a service. These are plain pointers, not entries of the handle table.
struct SC_HANDLE__ {
    bool manager;
    std::u16string name;  // of a service
};

namespace {

std::u16string ServiceKey(const std::u16string& name) { return std::u16string(kServicesKey) + u"\\" + name; }

// Sets the last error itself, so callers just return FALSE. It reads through the pointer, so the
// handle must be one that has not been closed yet.
bool IsService(SC_HANDLE handle)
{
    if (handle != nullptr && !handle->manager) return true;
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

// The service's DWORD value; fallback when it is missing. False (with the last error) when the
// service's key does not open.
bool ReadNumber(const std::u16string& name, LPCWSTR value, DWORD fallback, DWORD& out)
{
    HKEY key = nullptr;
    const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(name).c_str(), 0, KEY_READ, &key);
    if (opened != ERROR_SUCCESS) {
        // The registry's file-not-found means here that there is no such service, and callers
        // expect the service error for that. Other errors pass through.
        SetLastError(opened == ERROR_FILE_NOT_FOUND ? ERROR_SERVICE_DOES_NOT_EXIST : static_cast<DWORD>(opened));
        return false;
    }
    DWORD type = 0, size = sizeof out;
    // A value that is missing, too long or of another type gives the fallback. The type test
    // matters: the string 1 with its terminator is also four bytes and would fit into out, which
    // is then overwritten with the fallback.
    if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(&out), &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        out = fallback;
    RegCloseKey(key);
    return true;
}

// Opens the key without creating it, so a service must be installed already. Services lie under
// HKEY_LOCAL_MACHINE, so without administrator rights this fails with ERROR_ACCESS_DENIED. The Reg
// calls return their error, so it is made the last error here.
bool WriteNumber(const std::u16string& name, LPCWSTR value, DWORD number)
{
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(name).c_str(), 0, KEY_WRITE, &key);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueExW(key, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS;
}

// A service the machine profile lists ([Services] name=running|stopped) and the registry does
// not hold yet is installed there on first use, in the state the profile gives.
void InstallProfileService(const std::u16string& name)
{
    const std::u16string state = pal::MachineProfileValue(u"Services", name, u"");
    // A service the profile does not list has an empty state and ends here, as does one with any
    // other word.
    if (!pal::EqualsNoCase(state, u"running") && !pal::EqualsNoCase(state, u"stopped")) return;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Failure is not reported: OpenServiceW opens the key next and gives the error if it is not
    // there. A caller who is no administrator thus can still open a service installed earlier.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
        return;
    // The profile's state counts at installation alone. Otherwise a stopped service that has since
    // been started would be stopped again the next time someone opened it. Start and Type are not
    // written; their readers use fallbacks.
    if (disposition == REG_CREATED_NEW_KEY) {
        const DWORD current = pal::EqualsNoCase(state, u"running") ? SERVICE_RUNNING : SERVICE_STOPPED;
        RegSetValueExW(key, u"CurrentState", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&current), sizeof current);
    }
    RegCloseKey(key);
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR, DWORD)
{
    // Just the local machine is served, named by null or an empty string.
    if (machineName != nullptr && machineName[0] != u'\0') {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new SC_HANDLE__{true, {}};
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD)
{
    if (manager == nullptr || !manager->manager || serviceName == nullptr || serviceName[0] == u'\0') {
        SetLastError(manager == nullptr || !manager->manager ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InstallProfileService(serviceName);
    // The number is not used. ReadNumber succeeds whenever the service's key opens, with or
    // without a Start value, so this tests that the service exists.
    DWORD start = 0;
    if (!ReadNumber(serviceName, u"Start", SERVICE_DEMAND_START, start)) return nullptr;
    return new SC_HANDLE__{false, serviceName};
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status)
{
    if (!IsService(service)) return FALSE;
    if (status == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD type = 0, state = 0;
    // A service without these values counts as one with its own process, and as stopped. The
    // remaining fields of the status are zero.
    if (!ReadNumber(service->name, u"Type", SERVICE_WIN32_OWN_PROCESS, type) ||
        !ReadNumber(service->name, u"CurrentState", SERVICE_STOPPED, state))
        return FALSE;
    *status = {};
    status->dwServiceType = type;
    status->dwCurrentState = state;
    return TRUE;
}

BOOL StartServiceW(SC_HANDLE service, DWORD, LPCWSTR*)
{
    if (!IsService(service)) return FALSE;
    DWORD start = 0, state = 0;
    if (!ReadNumber(service->name, u"Start", SERVICE_DEMAND_START, start) ||
        !ReadNumber(service->name, u"CurrentState", SERVICE_STOPPED, state))
        return FALSE;
    // Checked before the state, so a disabled service that is marked running reports
    // ERROR_SERVICE_DISABLED.
    if (start == SERVICE_DISABLED) {
        SetLastError(ERROR_SERVICE_DISABLED);
        return FALSE;
    }
    if (state == SERVICE_RUNNING) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
    }
    return WriteNumber(service->name, u"CurrentState", SERVICE_RUNNING) ? TRUE : FALSE;
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR)
{
    if (!IsService(service)) return FALSE;
    // The numbers are written one by one in this order, so a failure at Start leaves a new Type in
    // place. SERVICE_NO_CHANGE skips a number.
    for (const auto& [value, number] :
         {std::pair{u"Type", serviceType}, std::pair{u"Start", startType}, std::pair{u"ErrorControl", errorControl}})
        if (number != SERVICE_NO_CHANGE && !WriteNumber(service->name, value, number)) return FALSE;
    if (binaryPathName == nullptr) return TRUE;
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(service->name).c_str(), 0, KEY_WRITE, &key);
    if (result == ERROR_SUCCESS) {
        // The length is in bytes and includes the terminator: C:\a.exe has 8 characters, which
        // makes 18 bytes.
        result = RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(binaryPathName),
                                static_cast<DWORD>((lstrlenW(binaryPathName) + 1) * sizeof(WCHAR)));
        RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(result));
    return result == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Service handles do not refer to their manager, so the manager may be closed first.
    delete handle;
    return TRUE;
}
