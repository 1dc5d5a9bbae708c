/*
 * Turns the statistics passed to each Tick into a video level from 0 to 3 and writes the
 * parameters that belong to it. Add stores a sample with its smoothed outgoing rate and the
 * highest level, up to top_, which that rate carries. Once the window is full, Decide weighs the
 * median of these suggestions and the peer's average processor load against the current level.
 * Restart empties the queues and sets the cap, while level, hold counters and window length carry
 * over.
 */
#include "profile_levels.h"

namespace clarivue {
namespace {
DWORD Read(IZvData* stats, LPCWSTR key)
{
    DWORD value = 0;
    if (stats == nullptr || FAILED(stats->GetDWord(key, &value))) return 0;
    return value;
}
}  // namespace

void ProfileLevels::Restart(WORD topLevel)
{
    top_ = topLevel;
    window_.clear();
    history_.clear();
}

bool ProfileLevels::Tick(IZvData* stats, IZvData* params)
{
    Add(stats);
    if (window_.size() != windowLength_) return false;
    // The first decision comes after 5 samples, later ones after 20.
    windowLength_ = 20;
    Decide(params);
    window_.clear();
    return true;
}

void ProfileLevels::Add(IZvData* stats)
{
    Sample s{};
    s.frameRateIn = Read(stats, u"STAT_dwVideoFrameRateIn");
    s.kbpsIn = Read(stats, u"STAT_dwVideoBitRateIn") / 1000;
    s.frameRateOut = Read(stats, u"STAT_dwVideoFrameRateOut");
    s.kbpsOut = Read(stats, u"STAT_dwVideoBitRateOut") / 1000;
    s.localCpu = Read(stats, u"STAT_dwLocalCPUUsage");
    s.remoteCpu = Read(stats, u"STAT_dwRemoteCPUUsage");
    // Averages this sample with up to two earlier ones of the same window: 900, 600 and 300 kbit/s
    // give 600, which suggests level 2 (needs 500) when top_ allows it.
    unsigned long long sum = s.kbpsOut;
    DWORD values = 1;
    for (auto it = window_.rbegin(); it != window_.rend() && values < 3; ++it, ++values)
        sum += it->kbpsOut;
    s.smoothedKbpsOut = static_cast<DWORD>(sum / values);
    s.suggested = 0;
    for (WORD n = top_; n >= 1; --n) {
        if (kProfileLevels[n].neededKbps <= s.smoothedKbpsOut) {
            s.suggested = n;
            break;
        }
    }
    window_.push_back(s);
    history_.push_back(s);
    while (history_.size() > kHistoryLimit)
        history_.pop_front();
    if (upHold_ > 0) --upHold_;
    if (downHold_ > 0) --downHold_;
}

void ProfileLevels::Decide(IZvData* params)
{
    const std::size_t n = window_.size();
    unsigned long long cpuSum = 0, kbpsSum = 0;
    std::array<std::size_t, 4> counts{};
    for (const Sample& s : window_) {
        cpuSum += s.remoteCpu;
        kbpsSum += s.kbpsOut;
        ++counts[s.suggested < counts.size() ? s.suggested : counts.size() - 1];
    }
    const unsigned long long cpu = cpuSum / n;
    const unsigned long long kbps = kbpsSum / n;
    WORD median = level_;
    std::size_t running = 0;
    // The median is the first level where the running count passes half: for 1, 2, 2, 3, 3 the
    // count is 1 at level 1 and 3 of 5 at level 2, so 2.
    for (WORD m = 0; m < counts.size(); ++m) {
        running += counts[m];
        if (running * 2 > n) {
            median = m;
            break;
        }
    }
    if (cpu >= 80 || median < level_) {
        if (level_ == 0) return;
        --level_;
        downHold_ = kHold;
        WriteLevel(params);
    } else if (cpu > 50 || median <= level_) {
        // With resolution first, level 1 gets 12 at an average of 230 kbit/s and 22 from 250 on.
        const WORD rate = profile_ == kProfileSmoothFirst || kbps >= kProfileLevels[level_].frameRateKbps ? 22 : 12;
        if (params != nullptr) params->SetWord(u"AvParam_wFrameRate", rate);
    } else {
        if (upHold_ != 0 && downHold_ != 0) return;
        level_ = median;
        upHold_ = kHold;
        WriteLevel(params);
    }
}

void ProfileLevels::WriteLevel(IZvData* params) const
{
    if (params == nullptr) return;
    const ProfileLevel& l = kProfileLevels[level_];
    params->SetWord(u"AvParam_wResolution", l.resolution);
    params->SetDWord(u"AvParam_dwBitRate", l.bitRate);
    params->SetDWord(u"AvParam_dwBitRateMin", l.bitRateMin);
    params->SetDWord(u"AvParam_dwBitRateMax", l.bitRateMax);
}

}  // namespace clarivue
