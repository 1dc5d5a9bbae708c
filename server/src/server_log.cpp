#include "server_log.h"

#include <atomic>
#include <string>

#include "strata/disk_util.h"
#include "tessel/zvlog.h"

namespace Stowa {
namespace {

std::atomic<ServerLogSink> g_sink{nullptr};

}  // namespace

void SetServerLogSink(ServerLogSink sink) { g_sink.store(sink); }

void ServerLogV(const char* format, pal::FormatArgs args)
{
    std::string line;
    if (pal::FormatAppend(line, format, args) < 0) return;
    if (const ServerLogSink sink = g_sink.load()) sink(line.c_str());
    CZvStringA narrow(line.c_str());
    CZvStringW wide;
    DiskUtil::MByteToWChar(narrow, wide);
    SubmitTraceFormat(u"server_log.cpp", __LINE__, u"ServerLog", 3, u"ServerLog", u"%s", wide);
}

}  // namespace Stowa
