// PluginData: what a peer learns of this side before a call (versions, HD camera, HD user,
// processors, microphone). It travels as the capability block (tag, length, value items,
// 32-bit values in network byte order) and inside the plugin as a 120-byte record.
#pragma once

#include <cstddef>

#include "tessel/zvdata.h"
#include "tessel/zvstring.h"

namespace clarivue {

inline constexpr std::size_t kPluginRecordSize = 120;
inline constexpr std::size_t kCapabilityBlockSize = 39;

struct PluginData {
    BYTE cMainVer = 0;
    BYTE cCamera = 0;  // 10 or 8, 0: none
    BYTE cHDUser = 0;
    BYTE nCPUCore = 0;
    DWORD dwCPUMHz = 0;
    DWORD dwSDK = 0;  // major << 16 | minor << 8 | build
    DWORD dwFW = 0;
    DWORD dwDriver = 0;
    BYTE cAudioAvailable = 0;
    // Fixed fields, not terminated when the text fills them.
    WCHAR firmwareText[17] = {};
    WCHAR secondText[17] = {};
    WCHAR serialText[14] = {};

    void Clear() { *this = PluginData(); }
    // Processors, clock and engine version; once per record (kept while nCPUCore is set).
    void FillStaticFields();
    // HD user, selected camera with its firmware and serial number, microphone.
    void FillDynamicFields();

    // The 39-byte block with one reference for the caller; nothing when out is null.
    void Encode(IZvBuffer** out) const;
    // Reads the items of a peer's block over this record; see the reader's rules in the source.
    void Decode(IZvBuffer* block);
    void Decode(const BYTE* block, DWORD size);

    // The 120-byte record, and back; a short record is refused.
    void ToRecord(BYTE (&record)[kPluginRecordSize]) const;
    bool FromRecord(const BYTE* record, std::size_t size);

    // The texts up to their terminator or the end of their field.
    CZvStringW FirmwareText() const;
    CZvStringW SecondText() const;
    CZvStringW SerialText() const;

    CZvStringW ToString(bool staticHalf, bool dynamicHalf) const;
};

// The clock to record: the measured one when plausible (1..5000 MHz), else the registry's,
// else 1500.
DWORD ChooseCpuMHz(DWORD measured, DWORD registry);

}  // namespace clarivue
