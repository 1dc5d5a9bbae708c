// FilePlayer: the test source that stands in for the camera. Its thread replays a recording
// ("Vemi_FilePlayerTest.vemi" in the current folder: a header number and word, then per frame
// a time stamp, a length, one separator byte and the frame's bytes) until stopped, handing each
// frame to the callback at the pace of its time stamps.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pal/windows.h"

namespace clarivue {

class FilePlayer {
public:
    using FrameCallback = void (*)(void* user, const BYTE* frame, int length);
    // Larger frame lengths mark a damaged file; sleeps between frames are kept to 0..1000 ms.
    static constexpr int kMaxFrame = 4 << 20;
    static constexpr long long kMaxSleepMs = 1000;

    FilePlayer(FrameCallback callback, void* user, std::string path = "Vemi_FilePlayerTest.vemi");
    ~FilePlayer();
    FilePlayer(const FilePlayer&) = delete;
    FilePlayer& operator=(const FilePlayer&) = delete;

    void Start();
    // Wakes a sleeping thread and waits for its end (at most the rest of one frame).
    void Stop();

private:
    void Run();
    // False when stopped during the wait.
    bool Sleep(long long ms);
    bool Stopped();

    FrameCallback callback_;
    void* user_;
    std::string path_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = true;
    std::thread thread_;
};

}  // namespace clarivue
