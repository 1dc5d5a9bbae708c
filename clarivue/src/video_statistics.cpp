/*
 * Gathers a call's video figures and writes them into a statistics bag. The rate setters store
 * into atomics, so they need no lock, and Fill reads those when the bag is wanted. Fill also asks
 * the engine for its RTCP counters and adds one record to each loss history, so the loss covers
 * the last few calls of Fill and not a fixed time. The histories are changed under the lock, which
 * Fill and ClearLossHistories share.
 */
#include "video_statistics.h"

#include <algorithm>
#include <utility>

#include "utility.h"

namespace clarivue {
namespace {

constexpr std::size_t kLossHistory = 6;

}  // namespace

void VideoStatistics::SetIncomingRates(int frameRate, int bitRate)
{
    // A negative rate is raised to 0 first; as a DWORD, -1 would read as 4294967295.
    frameRateIn_ = static_cast<DWORD>(std::max(frameRate, 0));
    bitRateIn_ = static_cast<DWORD>(std::max(bitRate, 0));
}

void VideoStatistics::SetOutgoingRates(int frameRate, int bitRate)
{
    frameRateOut_ = static_cast<DWORD>(std::max(frameRate, 0));
    bitRateOut_ = static_cast<DWORD>(std::max(bitRate, 0));
}

void VideoStatistics::ClearLossHistories()
{
    std::lock_guard lock(lossLock_);
    lossIn_.clear();
    lossOut_.clear();
}

void VideoStatistics::Fill(IZvData* bag, bool localOk, WORD localResolution, WORD remoteResolution)
{
    NyroRtcpStatistics in{}, out{};
    NyroEngine_GetVideoRTCPStatistics(&in, &out);
    // LossPerMille takes count7 as the packet count, so after this swap the incoming direction is
    // measured by the engine's count9. The outgoing record stays as it came.
    std::swap(in.count7, in.count9);
    if (!localOk || IsInvalidResolution(remoteResolution)) {
        out.cumulativeLost = 0;
        out.jitter = 0;
    }
    DWORD lossIn = 0, lossOut = 0;
    {
        std::lock_guard lock(lossLock_);
        lossIn = LossPerMille(lossIn_, in);
        lossOut = LossPerMille(lossOut_, out);
    }
    bag->SetDWord(u"STAT_dwVideoCumulativeLostIn", lossIn);
    bag->SetDWord(u"STAT_dwVideoJitterSampleIn", in.jitter);
    bag->SetDWord(u"STAT_dwVideoRttMsIn", in.roundTripMs);
    bag->SetDWord(u"STAT_dwVideoCumulativeLostOut", lossOut);
    bag->SetDWord(u"STAT_dwVideoJitterSampleOut", out.jitter);
    bag->SetDWord(u"STAT_dwVideoRttMsOut", out.roundTripMs);
    bag->SetDWord(u"STAT_dwVideoBitRateIn", bitRateIn_);
    bag->SetDWord(u"STAT_dwVideoBitRateOut", bitRateOut_);
    bag->SetDWord(u"STAT_dwVideoFrameRateIn", frameRateIn_);
    bag->SetDWord(u"STAT_dwVideoFrameRateOut", localOk ? frameRateOut_.load() : 0);
    bag->SetWord(u"STAT_wLocalResolution", localOk ? localResolution : 1);
    bag->SetWord(u"STAT_wRemoteResolution", remoteResolution);
}

DWORD VideoStatistics::LossPerMille(std::deque<NyroRtcpStatistics>& history, const NyroRtcpStatistics& record)
{
    history.push_back(record);
    while (history.size() > kLossHistory)
        history.pop_front();
    // The oldest record is taken after the trimming. With a single record it equals the new one,
    // so the loss is 0. From 10 lost of 1000 to 15 lost of 1200, 5 * 1000 / 200 gives 25 per
    // mille.
    const NyroRtcpStatistics& oldest = history.front();
    const unsigned long long lost =
        record.cumulativeLost > oldest.cumulativeLost ? record.cumulativeLost - oldest.cumulativeLost : 0;
    const unsigned long long packets = record.count7 > oldest.count7 ? record.count7 - oldest.count7 : 1;
    // The divisor is at least one more than the loss, so the result stays below 1000 and no
    // division by zero can happen: 50 lost over 1 packet gives 50000 / 51 = 980.
    const unsigned long long divisor = std::max({packets, lost + 1, 1ull});
    return static_cast<DWORD>(lost * 1000 / divisor);
}

}  // namespace clarivue
