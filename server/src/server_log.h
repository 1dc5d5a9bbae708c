// The log of the Server library: the framework's log, category "ServerLog", level 3. A test
// may also watch the lines through a sink.
#pragma once

#include "pal/format.h"

namespace Stowa {

using ServerLogSink = void (*)(const char* line);

// Any thread; the sink is called on the thread that logs. Null: none.
void SetServerLogSink(ServerLogSink sink);
void ServerLogV(const char* format, pal::FormatArgs args);

template <class... A>
void ServerLog(pal::NarrowFormat<A...> format, const A&... args)
{
    ServerLogV(format.get(), pal::MakeFormatArgs(args...));
}

}  // namespace Stowa
