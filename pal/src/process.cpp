/*
 * Rebuilds a Windows command line from the arguments in /proc/self/cmdline, converting each to
 * UTF-16 and quoting it where needed.
 */
#include "pal/process.h"

#include <fstream>
#include <iterator>
#include <string>

#include "pal/codepage.h"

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
    // Backslashes are held back until the next character is known, since only those before a quote
    // are doubled: one backslash and a quote become three backslashes and a quote.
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
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string line;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        if (!line.empty()) line += u' ';
        AppendQuoted(line, Utf8ToUtf16(std::string_view(raw).substr(start, end - start)));
        start = end + 1;
    }
    return line;
}

}  // namespace
}  // namespace pal

LPWSTR GetCommandLineW()
{
    // Built on the first call; later calls return the same buffer.
    static std::u16string line = pal::ReadCommandLine();
    return line.data();
}
