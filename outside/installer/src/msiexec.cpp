// The Installer's program as far as the setup uses it: "/regserver" registers the Installer's
// service (demand start, stopped), "/unregserver" removes it. Anything else is refused (1639,
// an invalid command line), as the packages themselves go through the Installer library.
#include "pal/service.h"
#include "pal/windows.h"

namespace {

constexpr const char16_t* kService = u"MSIServer";

// Writes the service's values straight into its registry key. RegCreateKeyExW opens the key if it
// exists already, so registering twice rewrites the same values and still returns 0.
int Register()
{
    WCHAR system[MAX_PATH] = {}, image[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    swprintf_s(image, MAX_PATH, u"%s\\msiexec.exe /V", system);
    HKEY key = nullptr;
    const std::u16string path = std::u16string(kServicesKey) + u"\\" + kService;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return 1;
    const std::pair<LPCWSTR, DWORD> numbers[] = {{u"Type", SERVICE_WIN32_OWN_PROCESS},
                                                 {u"Start", SERVICE_DEMAND_START},
                                                 {u"ErrorControl", SERVICE_ERROR_NORMAL},
                                                 {u"CurrentState", SERVICE_STOPPED}};
    bool written = true;
    // The write stands left of &&, so it runs even after an earlier one failed; a single failure
    // still leaves `written` false to the end.
    for (const auto& [name, value] : numbers)
        written = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
                      ERROR_SUCCESS &&
                  written;
    // The length is in bytes and counts the terminating null, as the registry expects for a string
    // value.
    written = RegSetValueExW(key, u"ImagePath", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(image),
                             static_cast<DWORD>((lstrlenW(image) + 1) * sizeof(WCHAR))) == ERROR_SUCCESS &&
              written;
    RegCloseKey(key);
    return written ? 0 : 1;
}

int Unregister()
{
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_ALL_ACCESS, &services) != ERROR_SUCCESS) return 0;
    const LSTATUS result = RegDeleteKeyW(services, kService);
    RegCloseKey(services);
    // A service key that is already gone counts as removed, so a second "/unregserver" also
    // returns 0.
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? 0 : 1;
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Stays the result unless exactly one switch follows the program name (count 2) and matches,
    // in any letter case; "/regserver extra" gives count 3 and is refused.
    int result = 1639;
    if (count == 2 && lstrcmpiW(arguments[1], u"/regserver") == 0) result = Register();
    if (count == 2 && lstrcmpiW(arguments[1], u"/unregserver") == 0) result = Unregister();
    LocalFree(arguments);
    return result;
}
