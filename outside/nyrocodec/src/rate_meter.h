// RateMeter: the frames and bits of the last second, for the engine's rate reports.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>

#include "pal/windows.h"

namespace nyro {

// Frames and bits of the last second, reported every quarter second from the first one on: a
// meter that said nothing until a whole second had passed left the first second of a call
// without a rate, and readers took that for a link that carries nothing.
struct RateMeter {
    static constexpr DWORD kSpan = 1000, kReportEvery = 250;
    struct Entry {
        DWORD at, bytes;
        bool frame;
    };
    std::deque<Entry> entries;
    DWORD firstAt = 0, lastReport = 0;
    bool started = false;
    // True with the rates when a report is due.
    bool Add(DWORD now, DWORD frameBytes, bool frame, int& frameRate, int& bitRate)
    {
        if (!started) {
            started = true;
            firstAt = lastReport = now;
        }
        entries.push_back({now, frameBytes, frame});
        while (!entries.empty() && now - entries.front().at >= kSpan)
            entries.pop_front();
        if (now - lastReport < kReportEvery) return false;
        lastReport = now;
        const DWORD span = std::min(kSpan, now - firstAt);
        std::uint64_t bytes = 0;
        int frames = 0;
        for (const Entry& e : entries) {
            bytes += e.bytes;
            frames += e.frame ? 1 : 0;
        }
        frameRate = static_cast<int>(frames * 1000 / span);
        bitRate = static_cast<int>(bytes * 8000 / span);
        return true;
    }
};

}  // namespace nyro
