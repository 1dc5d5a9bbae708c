#include "server_log.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "pal/windows.h"
#include "tessel/zvlog.h"

namespace Stowa {
namespace {

std::atomic<ServerLogSink> g_sink{nullptr};

// The line as the framework's log takes it, in the thread's own buffer, which keeps its room
// from line to line. Our lines are ASCII, widened unit by unit; any other text (a host name
// from the settings) is decoded as UTF-8.
const char16_t* Widen(const std::string& line)
{
    thread_local std::u16string wide;
    if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        wide.assign(line.begin(), line.end());
        return wide.c_str();
    }
    wide.resize(line.size());  // UTF-8 takes at least one byte for each unit
    const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), wide.data(),
                                          static_cast<int>(wide.size()));
    wide.resize(units > 0 ? static_cast<std::size_t>(units) : 0);
    return wide.c_str();
}

}  // namespace

void SetServerLogSink(ServerLogSink sink) { g_sink.store(sink); }

void ServerLogV(const char* format, pal::FormatArgs args)
{
    thread_local std::string line;
    line.clear();
    if (pal::FormatAppend(line, format, args) < 0) return;
    if (const ServerLogSink sink = g_sink.load()) sink(line.c_str());
    SubmitTraceFormat(u"server_log.cpp", __LINE__, u"ServerLog", 3, u"ServerLog", u"%s", Widen(line));
}

}  // namespace Stowa
