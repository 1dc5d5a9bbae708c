/*
 * Replays a recording on a thread of its own. Start launches Run, which reads a frame, hands it to
 * the callback and sleeps for the gap to the next time stamp. Stop sets stop_ under lock_, wakes
 * the sleeper and joins the thread. The callback runs on that thread, so it must not call Stop,
 * which would then join itself.
 */
#include "file_player.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace clarivue {

FilePlayer::FilePlayer(FrameCallback callback, void* user, std::string path)
    : callback_(callback), user_(user), path_(std::move(path))
{
}

FilePlayer::~FilePlayer() { Stop(); }

void FilePlayer::Start()
{
    // Assigning to a std::thread that is still joinable would terminate the program.
    Stop();
    {
        std::lock_guard lock(lock_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void FilePlayer::Stop()
{
    {
        std::lock_guard lock(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool FilePlayer::Stopped()
{
    std::lock_guard lock(lock_);
    return stop_;
}

bool FilePlayer::Sleep(long long ms)
{
    std::unique_lock lock(lock_);
    // A gap of -40 becomes 0 and one of 5000 becomes 1000.
    return !wake_.wait_for(lock, std::chrono::milliseconds(std::clamp(ms, 0LL, kMaxSleepMs)), [this] { return stop_; });
}

// A missing file ends the thread; a damaged or truncated frame starts the replay over, after a
// pause so that a file with no whole frame does not spin.
void FilePlayer::Run()
{
    std::vector<BYTE> frame(1024);
    while (!Stopped()) {
        FILE* file = std::fopen(path_.c_str(), "rb");
        if (file == nullptr) return;
        int header = 0;
        char word[64];
        long long t0 = 0;
        bool played = false;
        if (std::fscanf(file, "%d %63s %lld", &header, word, &t0) == 3) {
            for (;;) {
                if (Stopped()) break;
                int n = 0;
                if (std::fscanf(file, "%d", &n) != 1 || n <= 0 || n > kMaxFrame) break;
                if (static_cast<std::size_t>(n) > frame.size()) frame.resize(static_cast<std::size_t>(n));
                // Takes exactly one separator byte; skipping white space could swallow frame data.
                if (std::fgetc(file) == EOF) break;
                if (std::fread(frame.data(), 1, static_cast<std::size_t>(n), file) != static_cast<std::size_t>(n))
                    break;
                // The buffer is reused, so the bytes hold only during the call.
                callback_(user_, frame.data(), n);
                played = true;
                long long t1 = 0;
                if (std::fscanf(file, "%lld", &t1) != 1) break;
                if (!Sleep(t1 - t0)) break;
                t0 = t1;
            }
        }
        std::fclose(file);
        if (!played && !Sleep(kMaxSleepMs / 10)) return;
    }
}

}  // namespace clarivue
