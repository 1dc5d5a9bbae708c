#include "pal/process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/memory.h"
#include "pal/time.h"
#include "process_internal.h"

namespace pal {
namespace {

// Quotes one argument so that the Windows argument rules give it back unchanged.
void AppendQuoted(std::u16string& line, const std::u16string& arg)
{
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        line += arg;
        return;
    }
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote itself escaped.
        line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
}

std::u16string ReadCommandLine()
{
    if (auto record = OwnRecord(); record && !record->commandLine.empty()) return record->commandLine;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> arguments;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.push_back(Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return QuoteArguments(arguments);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line)
{
    std::vector<std::u16string> args;
    std::size_t i = 0;
    // The program name: no escapes, a quote only groups.
    std::u16string first;
    if (i < line.size() && line[i] == u'"') {
        ++i;
        while (i < line.size() && line[i] != u'"')
            first += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && !IsBlank(line[i]))
            first += line[i++];
    }
    args.push_back(std::move(first));
    while (true) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        if (i >= line.size()) break;
        std::u16string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !IsBlank(line[i]))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                arg.append(backslashes / 2, u'\\');
                if (backslashes % 2 == 1) {
                    arg += u'"';
                } else if (quoted && i + 1 < line.size() && line[i + 1] == u'"') {
                    arg += u'"';  // "" inside quotes
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, u'\\');
                if (i < line.size() && (quoted || !IsBlank(line[i]))) arg += line[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

std::u16string QuoteArguments(const std::vector<std::u16string>& arguments)
{
    std::u16string line;
    for (const auto& arg : arguments) {
        if (!line.empty()) line += u' ';
        AppendQuoted(line, arg);
    }
    return line;
}

}  // namespace pal

LPWSTR GetCommandLineW()
{
    static std::u16string line = pal::ReadCommandLine();
    return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* count)
{
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::u16string> args = commandLine != nullptr && commandLine[0] != u'\0'
                                           ? pal::SplitCommandLine(commandLine)
                                           : std::vector<std::u16string>{pal::OwnImagePath()};
    std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
    for (const auto& a : args)
        bytes += (a.size() + 1) * sizeof(WCHAR);
    auto* block = static_cast<LPWSTR*>(LocalAlloc(LMEM_FIXED, bytes));
    if (block == nullptr) return nullptr;
    auto* text = reinterpret_cast<WCHAR*>(block + args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        block[i] = text;
        text = std::copy(args[i].begin(), args[i].end(), text);
        *text++ = u'\0';
    }
    block[args.size()] = nullptr;
    *count = static_cast<int>(args.size());
    return block;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

namespace {

// Host clock ticks as 100-nanosecond units.
FILETIME TicksAsFileTime(ULONGLONG ticks)
{
    const ULONGLONG value = ticks * 10000000ULL / static_cast<ULONGLONG>(sysconf(_SC_CLK_TCK));
    return {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

}  // namespace

BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel, LPFILETIME user)
{
    if (process != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Fields 14, 15 (user and kernel time) and 22 (the start since boot) of /proc/self/stat, in
    // clock ticks, after the command name in parentheses (which may hold blanks).
    std::ifstream in("/proc/self/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    std::vector<ULONGLONG> fields;  // fields[0] is field 3
    if (close != std::string::npos) {
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        while (fields.size() < 20 && rest >> field)
            fields.push_back(std::strtoull(field.c_str(), nullptr, 10));
    }
    if (fields.size() < 20) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const ULONGLONG startTicks = fields[19];
    const ULONGLONG sinceBootMs = startTicks * 1000 / static_cast<ULONGLONG>(sysconf(_SC_CLK_TCK));
    // GetTickCount64 counts from boot, so the start lies that far back from now.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowValue = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const ULONGLONG ago = GetTickCount64() > sinceBootMs ? (GetTickCount64() - sinceBootMs) * 10000 : 0;
    const ULONGLONG start = nowValue - ago;
    if (creation != nullptr) *creation = {static_cast<DWORD>(start), static_cast<DWORD>(start >> 32)};
    if (exit != nullptr) *exit = {0, 0};
    if (user != nullptr) *user = TicksAsFileTime(fields[11]);
    if (kernel != nullptr) *kernel = TicksAsFileTime(fields[12]);
    return TRUE;
}

BOOL GetSystemTimes(LPFILETIME idle, LPFILETIME kernel, LPFILETIME user)
{
    // The machine's line of /proc/stat: user, nice, system, idle, iowait, irq, softirq.
    std::ifstream in("/proc/stat");
    std::string cpu;
    ULONGLONG u = 0, n = 0, s = 0, i = 0, w = 0, irq = 0, soft = 0;
    if (!(in >> cpu >> u >> n >> s >> i >> w >> irq >> soft) || cpu != "cpu") {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // As on Windows, the kernel time includes the idle time.
    if (idle != nullptr) *idle = TicksAsFileTime(i + w);
    if (kernel != nullptr) *kernel = TicksAsFileTime(s + irq + soft + i + w);
    if (user != nullptr) *user = TicksAsFileTime(u + n);
    return TRUE;
}
