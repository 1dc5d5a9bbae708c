// "regsvr32.exe" of the machine root's system folder (vemiroot init puts it there):
//   regsvr32 [/u] [/s] MODULE   loads the module and calls its DllRegisterServer (/u:
//                               DllUnregisterServer); /s: no message
// A relative MODULE is taken from the current folder and a name without an extension gets
// ".dll", as the module loader would. Exit code as the system's own: 0 done, 1 a bad command
// line, 3 the module did not load, 4 it has no such entry point, 5 the entry point failed.
#include <cstdio>
#include <string>

#include "pal/windows.h"

namespace {

enum Exit { kDone = 0, kBadArguments = 1, kLoadFailed = 3, kNoEntryPoint = 4, kCallFailed = 5 };

std::u16string FullPath(std::u16string name)
{
    const size_t slash = name.find_last_of(u"\\/");
    if (name.find(u'.', slash == std::u16string::npos ? 0 : slash) == std::u16string::npos) name += u".dll";
    WCHAR full[MAX_PATH];
    const DWORD length = GetFullPathNameW(name.c_str(), MAX_PATH, full, nullptr);
    return length == 0 || length >= MAX_PATH ? std::u16string() : std::u16string(full, length);
}

int Run(int count, LPWSTR* arguments, bool& silent)
{
    bool unregister = false;
    LPCWSTR module = nullptr;
    for (int i = 1; i < count; ++i) {
        if (lstrcmpiW(arguments[i], u"/u") == 0 || lstrcmpiW(arguments[i], u"-u") == 0)
            unregister = true;
        else if (lstrcmpiW(arguments[i], u"/s") == 0 || lstrcmpiW(arguments[i], u"-s") == 0)
            silent = true;
        else if ((arguments[i][0] == u'/' || arguments[i][0] == u'-') || module != nullptr)
            return kBadArguments;
        else
            module = arguments[i];
    }
    if (module == nullptr) return kBadArguments;
    const std::u16string path = FullPath(module);
    const std::string shown = pal::Utf16ToUtf8(path.empty() ? std::u16string(module) : path);
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    HMODULE library = path.empty() ? nullptr : LoadLibraryW(path.c_str());
    if (library == nullptr) {
        if (!silent) std::printf("The module \"%s\" failed to load (error %u).\n", shown.c_str(), GetLastError());
        return kLoadFailed;
    }
    using Entry = HRESULT (*)();
    auto entry = reinterpret_cast<Entry>(GetProcAddress(library, entryName));
    int result = kDone;
    if (entry == nullptr) {
        if (!silent)
            std::printf("The module \"%s\" was loaded, but the entry-point %s was not found.\n", shown.c_str(),
                        entryName);
        result = kNoEntryPoint;
    } else if (const HRESULT hr = entry(); FAILED(hr)) {
        if (!silent)
            std::printf("The module \"%s\" was loaded, but the call to %s failed with error code 0x%08x.\n",
                        shown.c_str(), entryName, static_cast<unsigned>(hr));
        result = kCallFailed;
    } else if (!silent) {
        std::printf("%s in %s succeeded.\n", entryName, shown.c_str());
    }
    FreeLibrary(library);
    return result;
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return kBadArguments;
    CoInitialize(nullptr);
    bool silent = false;
    const int result = Run(count, arguments, silent);
    if (result == kBadArguments && !silent) std::fprintf(stderr, "usage: regsvr32 [/u] [/s] MODULE\n");
    CoUninitialize();
    LocalFree(arguments);
    return result;
}
