#include <fcntl.h>
#include <unistd.h>

#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/handle.h"
#include "pal/path.h"
#include "pal/process.h"
#include "pal/shell.h"
#include "pal/text.h"
#include "path.h"

namespace {

HINSTANCE Result(int code) { return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(code)); }

bool IsUrl(std::u16string_view text)
{
    const std::size_t colon = text.find(u':');
    if (colon == std::u16string_view::npos || colon < 2) return false;  // "C:" is a drive
    for (std::size_t i = 0; i < colon; ++i) {
        const char16_t c = text[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
                        c == u'-' || c == u'.';
        if (!ok) return false;
    }
    return true;
}

bool IsProgram(const std::u16string& path)
{
    const WCHAR* extension = PathFindExtensionW(path.c_str());
    for (const char16_t* known : {u".exe", u".com", u".bat", u".cmd"})
        if (lstrcmpiW(extension, known) == 0) return true;
    return false;
}

bool Record(std::u16string_view verb, std::u16string_view target)
{
    const auto machine = pal::CurrentMachine();
    const std::string line = pal::Utf16ToUtf8(verb) + "\t" + pal::Utf16ToUtf8(target) + "\n";
    const int fd = open(machine->HostFile("shell/opened").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int)
{
    if (file == nullptr || file[0] == u'\0') return Result(SE_ERR_FNF);
    const std::u16string action = verb != nullptr && verb[0] != u'\0' ? std::u16string(verb) : u"open";
    const bool opens = pal::EqualsNoCase(action, u"open") || pal::EqualsNoCase(action, u"runas");
    if (IsUrl(file)) return Record(action, file) ? Result(42) : Result(SE_ERR_ACCESSDENIED);
    pal::HostPath target;
    if (!pal::TranslatePath(file, pal::PathUse::Read, target)) return Result(SE_ERR_PNF);
    if (!target.exists) return Result(target.parentExists ? SE_ERR_FNF : SE_ERR_PNF);
    if (!IsProgram(target.full)) return Record(action, target.full) ? Result(42) : Result(SE_ERR_ACCESSDENIED);
    if (!opens) return Result(SE_ERR_NOASSOC);
    std::u16string line = u"\"" + target.full + u"\"";
    if (parameters != nullptr && parameters[0] != u'\0') line += u" " + std::u16string(parameters);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(target.full.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                        &info)) {
        const DWORD error = GetLastError();
        return Result(error == ERROR_FILE_NOT_FOUND   ? SE_ERR_FNF
                      : error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF
                                                      : SE_ERR_ACCESSDENIED);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return Result(42);
}
