// The stand-in program, installed under the name of each outside program that the setup runs
// (the assembly installer, the client's registrations, the music player, the sign-on
// installer, the hotfix):
//   <name>.exe /regserver     registers the class named after its file as a local server
//   <name>.exe /unregserver   removes it
//   <name>.exe ARGUMENTS...   checks that every Windows path among the arguments exists
// Exit code 0 when done, 1 when the registry refused, 2 when a path it was given is missing.
// It carries the platform layer in itself, because the setup starts some of these programs
// from its temporary folders, where no library of the client lies beside them.
#include <cstdio>

#include "class_registration.h"

namespace {

bool IsWindowsPath(LPCWSTR text) { return text[0] != 0 && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/'); }

int CheckPaths(int count, LPWSTR* arguments)
{
    for (int i = 1; i < count; ++i) {
        if (!IsWindowsPath(arguments[i]) || GetFileAttributesW(arguments[i]) != INVALID_FILE_ATTRIBUTES) continue;
        std::fprintf(stderr, "%s: %s does not exist\n", pal::Utf16ToUtf8(arguments[0]).c_str(),
                     pal::Utf16ToUtf8(arguments[i]).c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return 1;
    WCHAR self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    const auto is = [&](const char16_t* a, const char16_t* b) {
        return count == 2 && (lstrcmpiW(arguments[1], a) == 0 || lstrcmpiW(arguments[1], b) == 0);
    };
    int result = 1;
    if (length == 0 || length >= MAX_PATH)
        std::fprintf(stderr, "stand-in: its own path is unknown\n");
    else if (is(u"/regserver", u"-regserver"))
        result = SUCCEEDED(standin::RegisterClassOf(self, u"LocalServer32")) ? 0 : 1;
    else if (is(u"/unregserver", u"-unregserver"))
        result = SUCCEEDED(standin::UnregisterClassOf(self)) ? 0 : 1;
    else
        result = CheckPaths(count, arguments);
    LocalFree(arguments);
    return result;
}
