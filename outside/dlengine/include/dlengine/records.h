// The download engine's records and events: one constants table that the engine and its
// clients both use.
//
// Texts in records are UTF-8 (any name a file may have), zero-terminated inside their field.
// A text that does not fit (with its terminator) is refused by the writer, and a field without a
// terminator by the reader: a cut path or address would name another file or resource.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "pal/types.h"

namespace dlengine {

// The task record (12,793 bytes).
namespace task {
inline constexpr size_t kSize = 12793;
inline constexpr size_t kClientTaskId = 0;  // 4; 0 when sent
inline constexpr size_t kUrl = 4, kUrlSize = 4100;
inline constexpr size_t kLocalPath = 4104, kLocalPathSize = 260;
inline constexpr size_t kReferer = 4364, kRefererSize = 4100;
inline constexpr size_t kCookie = 8464, kCookieSize = 4096;
inline constexpr size_t kLastValue = 12560;   // 4
inline constexpr size_t kFive = 12564;        // 4: 5
inline constexpr size_t kThirtyTwo = 12568;   // 4: 32
inline constexpr size_t kFifthText = 12572, kFifthTextSize = 32;
inline constexpr size_t kSixthText = 12604, kSixthTextSize = 32;
inline constexpr size_t kSmallFile = 12648;   // 1
inline constexpr size_t kOne1 = 12649;        // 1: 1
inline constexpr size_t kSecondFlag = 12650;  // 1
inline constexpr size_t kFirstFlag = 12651;   // 1
inline constexpr size_t kOne2 = 12660;        // 1: 1
inline constexpr size_t kFirstValue = 12661;  // 4
inline constexpr size_t kClientId = 12665;    // 4
inline constexpr size_t kFileSize = 12677;    // 8, little-endian
inline constexpr size_t kSha1 = 12685, kSha1Size = 20;
// Below this size (and above 0) a file is flagged small.
inline constexpr ULONGLONG kSmallFileLimit = 204800;
}  // namespace task

// The client registration block (136 bytes): process id, client id, zeros.
namespace registration {
inline constexpr size_t kSize = 136;
inline constexpr size_t kProcessId = 0, kClientId = 4;
}  // namespace registration

// The configuration record (4,426 bytes).
namespace config {
inline constexpr size_t kSize = 4426;
inline constexpr size_t kValue = 0;  // 4
inline constexpr size_t kText1 = 4, kText1Size = 4100;
inline constexpr size_t kShort = 4104;  // 2
inline constexpr size_t kText2 = 4106, kText2Size = 32;
inline constexpr size_t kText3 = 4138, kText3Size = 32;
inline constexpr size_t kText4 = 4170, kText4Size = 256;
}  // namespace config

// Event codes and the data each carries (integers little-endian).
enum Event : int {
    kEventFileName = 75,     // the file's new name, text; the file now lies under it
    kEventFinished = 89,     // u32 result at 0 (below)
    kEventProgress = 91,     // u32 speed (bytes/s) at 4, u32 per-mille at 12; 16 bytes
    kEventSize = 95,         // u64 size at 0
    kEventOther = 99,        // u32 value at 0
    kEventTaskCreated = 100  // the task's address, text; its engine id is the event's id
};
inline constexpr size_t kProgressSpeed = 4, kProgressPerMille = 12, kProgressSize = 16;

// Results of the finished event.
enum Result : DWORD {
    kResultOk = 0,
    kResultNetwork = 1,        // no connection, it broke, or it stalled
    kResultLocalFile = 5,      // the partial or the target file cannot be written or renamed
    kResultRefused = 8,        // the server answered with an error status
    kResultSha1Mismatch = 22,  // the downloaded bytes do not have the record's SHA-1
};

// Per-task events are sent in this order: created (at the add), size, then progress at most
// once a second, file name when the server names the file, finished. A removed task sends
// nothing more once the remove has returned.

// Writes text and its terminator into a field; false, leaving the field zero, when it does not fit.
inline bool PutText(BYTE* field, size_t size, std::string_view text)
{
    std::memset(field, 0, size);
    if (text.size() + 1 > size || text.find('\0') != std::string_view::npos) return false;
    std::memcpy(field, text.data(), text.size());
    return true;
}

// The text of a field; false when the field holds no terminator.
inline bool GetText(const BYTE* field, size_t size, std::string& text)
{
    const void* end = std::memchr(field, 0, size);
    if (end == nullptr) return false;
    text.assign(reinterpret_cast<const char*>(field), static_cast<const BYTE*>(end) - field);
    return true;
}

}  // namespace dlengine
