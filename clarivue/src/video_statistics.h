// The figures of a call's video that its statistics give: the rates the engine reports from
// its threads, and the loss over the last few RTCP records of each direction.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include "nyrocodec/nyrocodec.h"
#include "tessel/zvdata.h"

namespace clarivue {

class VideoStatistics {
public:
    // From the engine's threads.
    void SetIncomingRates(int frameRate, int bitRate);
    void SetOutgoingRates(int frameRate, int bitRate);
    // A new start measures loss from its own first record on.
    void ClearLossHistories();
    // The video figures of the statistics; localOk says whether the own video runs at a real
    // resolution, without which the outgoing loss, jitter and frame rate read 0.
    void Fill(IZvData* bag, bool localOk, WORD localResolution, WORD remoteResolution);

    // Loss over the history's span in per mille; the history keeps the newest six records.
    static DWORD LossPerMille(std::deque<NyroRtcpStatistics>& history, const NyroRtcpStatistics& record);

private:
    std::atomic<DWORD> frameRateIn_{0}, bitRateIn_{0}, frameRateOut_{0}, bitRateOut_{0};
    std::mutex lossLock_;
    std::deque<NyroRtcpStatistics> lossIn_, lossOut_;
};

}  // namespace clarivue
