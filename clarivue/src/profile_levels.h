// ProfileLevels: the decisions of the profile manager, apart from its timer and listeners.
// Each second's statistics become a sample; after each window of samples the level goes one
// down (the network or the peer's processor cannot keep up), jumps up to what the measured
// outgoing rate carries, or stays and only the frame rate is chosen.
#pragma once

#include <array>
#include <deque>

#include "tessel/zvdata.h"

namespace clarivue {

struct ProfileLevel {
    WORD resolution;
    DWORD bitRateMin;
    DWORD bitRateMax;
    DWORD bitRate;
    DWORD neededKbps;      // outgoing rate the level needs
    DWORD frameRateKbps;   // from here resolution first keeps the full frame rate
};
inline constexpr std::array<ProfileLevel, 4> kProfileLevels = {{
    {14, 50, 500, 150, 50, 100},
    {0, 50, 1024, 300, 200, 250},
    {16, 50, 2048, 600, 500, 550},
    {16, 50, 4096, 1200, 1024, 1100},
}};
inline constexpr int kProfileResolutionFirst = 0;
inline constexpr int kProfileSmoothFirst = 1;

class ProfileLevels {
public:
    static constexpr int kHold = 180;
    static constexpr std::size_t kHistoryLimit = 10000;

    // Enabling: empty sample queues and the highest level the user may reach.
    void Restart(WORD topLevel);
    // Adds the sample of stats (zeros without); when a window is full, decides into params and
    // answers true.
    bool Tick(IZvData* stats, IZvData* params);

    WORD Level() const { return level_; }
    int Profile() const { return profile_; }
    void SetProfile(int profile) { profile_ = profile; }
    std::size_t HistorySize() const { return history_.size(); }

private:
    struct Sample {
        DWORD frameRateIn, kbpsIn, frameRateOut, kbpsOut, smoothedKbpsOut, suggested, localCpu, remoteCpu;
    };
    void Add(IZvData* stats);
    void Decide(IZvData* params);
    void WriteLevel(IZvData* params) const;

    int profile_ = kProfileResolutionFirst;
    WORD level_ = 1;
    WORD top_ = 3;
    std::size_t windowLength_ = 5;
    int upHold_ = 0;
    int downHold_ = 0;
    std::deque<Sample> window_;
    std::deque<Sample> history_;
};

}  // namespace clarivue
