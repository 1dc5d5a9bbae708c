// The log of the VemiDisk library: one line per call through the framework's log, level 3.
// Categories: "FileSys", "Ledgerfs", "ServerLog", "VemiDisk".
#pragma once

#include "tessel/zvlog.h"

namespace Stowa {

template <class... A>
void VdLog(LPCWSTR category, pal::WideFormat<A...> format, const A&... args)
{
    SubmitTraceFormat(u"vemidisk", 0, category, 3, category, format, args...);
}

}  // namespace Stowa
