#include "testing/installed.h"

#include "pal/windows.h"

namespace vemi::testing {

long RunInRoot(const std::u16string& program, const std::u16string& arguments, const std::u16string& folder)
{
    std::u16string line = u"\"" + program + u"\"" + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                        &process))
        return -1;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

std::u16string ClassesDefault(const std::u16string& subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return value;
}

std::vector<std::u16string> ClassesServedBy(const std::u16string& path, const char16_t* serverKey)
{
    std::vector<std::u16string> found;
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS) return found;
    for (DWORD i = 0;; ++i) {
        WCHAR id[64];
        DWORD length = 64;
        if (RegEnumKeyExW(classes, i, id, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        const std::u16string server = ClassesDefault(std::u16string(u"CLSID\\") + id + u"\\" + serverKey);
        if (lstrcmpiW(server.c_str(), path.c_str()) == 0) found.push_back(id);
    }
    RegCloseKey(classes);
    return found;
}

}  // namespace vemi::testing
