#include "server_log.h"

#include <atomic>
#include <string>

namespace Stowa {
namespace {

std::atomic<ServerLogSink> g_sink{nullptr};

}  // namespace

void SetServerLogSink(ServerLogSink sink) { g_sink.store(sink); }

void ServerLogV(const char* format, pal::FormatArgs args)
{
    const ServerLogSink sink = g_sink.load();
    if (sink == nullptr) return;
    std::string line;
    if (pal::FormatAppend(line, format, args) < 0) return;
    sink(line.c_str());
}

}  // namespace Stowa
