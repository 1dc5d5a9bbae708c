// The log of the Server library: category "ServerLog", level 3. Until the framework's log
// library joins the build, each formatted line goes to the sink installed here (none by
// default, so nothing is written); this is the one place that will call the framework's log.
#pragma once

#include "pal/format.h"

namespace Stowa {

using ServerLogSink = void (*)(const char* line);

// Any thread; the sink is called on the thread that logs.
void SetServerLogSink(ServerLogSink sink);
void ServerLogV(const char* format, pal::FormatArgs args);

template <class... A>
void ServerLog(const char* format, const A&... args)
{
    ServerLogV(format, pal::MakeFormatArgs(args...));
}

}  // namespace Stowa
