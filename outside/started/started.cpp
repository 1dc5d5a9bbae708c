// Appends "<program path>\t<command line>\t<current folder>\r\n" (UTF-8) to the journal
// "C:\started.txt" of its machine root and exits with 0; a program started as the logged-on
// user (VEMI_RUN_AS_USER=1, set by the run-as-user library) has "\tas user" before the line end.
#include "pal/windows.h"

int main()
{
    WCHAR program[MAX_PATH] = {}, folder[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, folder);
    WCHAR asUser[4] = {};
    const bool runAsUser = GetEnvironmentVariableW(u"VEMI_RUN_AS_USER", asUser, 4) == 1 && asUser[0] == u'1';
    const std::string line = pal::Utf16ToUtf8(std::u16string(program) + u"\t" + GetCommandLineW() + u"\t" + folder +
                                              (runAsUser ? u"\tas user" : u"") + u"\r\n");
    HANDLE journal = CreateFileW(u"C:\\started.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, 0, nullptr);
    if (journal == INVALID_HANDLE_VALUE) return 1;
    OVERLAPPED whole = {};
    LockFileEx(journal, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);  // programs started without a wait
    SetFilePointer(journal, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(journal, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(journal);
    return 0;
}
