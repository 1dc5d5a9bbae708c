// How long the threads that pass one download after another along (the client's worker, the
// server's session reader, the engine's parked task threads, the client's reader and event
// thread) wait awake for the next one before they block (pal::QuickWait). A folder's next file
// comes one small download later, a round trip to the service and a file made and renamed,
// which takes longer than the message queue's spin; a blocking wake at each of those five
// hand-offs would cost more than the download itself.
#pragma once

#include <chrono>

namespace dlengine {
inline constexpr std::chrono::microseconds kHandOffSpin{1000};
}  // namespace dlengine
