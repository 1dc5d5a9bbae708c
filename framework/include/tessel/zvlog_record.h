// The log record: what the logger writes to the record file and sends to a viewer, and what a
// viewer reads back. The record file is a plain sequence of records.
//
// Layout (integers little-endian, texts UTF-16LE):
//
//   offset size  content
//        0    4  total size in bytes, a multiple of 4
//        4    4  level (lower is more important)
//        8    4  source line
//       12    4  process id
//       16    4  thread id
//       20    4  tick count at the call
//       24    4  payload byte count
//       28    4  reserved, 0
//       32    8  time, seconds since 1970
//       40    8  performance counter (levels 4 and above, else 0)
//       48    4  session id of the writing process
//       52    4  tick count at which the writing process started
//       56    2  offset of the function name (always 168)
//       58    2  offset of the category
//       60    2  offset of the message
//       62    2  offset of the payload
//       64   40  module base of the caller, "0x%X", 0-terminated, 20 units (levels below 4)
//      104   64  source file name without its folders, at most 31 units and a 0
//      168       function name with its 0; category, scrambled, with its scrambled 0;
//                message, scrambled, with its scrambled 0; payload; 0 bytes up to a multiple
//                of 4
//
// Scrambling: unit i of the category and of the message (the terminator at i = length
// included) is exclusive-or'ed with kZvLogScramble[i % 64].
//
// The offsets are 16 bits wide, so the texts are bounded: the function name and the category
// at kZvLogTextLimit units each, and the message so that the payload's offset stays within
// 16 bits (the end of a longer message is cut off).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pal/types.h"

inline constexpr std::size_t kZvLogHeaderSize = 168;
inline constexpr std::size_t kZvLogContextBytes = 48;  // copied from the caller's context
inline constexpr std::size_t kZvLogSessionOffset = 48;
inline constexpr std::size_t kZvLogStartTickOffset = 52;
inline constexpr std::size_t kZvLogOffsetsOffset = 56;
inline constexpr std::size_t kZvLogModuleOffset = 64;
inline constexpr std::size_t kZvLogModuleUnits = 20;
inline constexpr std::size_t kZvLogSourceOffset = 104;
inline constexpr std::size_t kZvLogSourceUnits = 32;
inline constexpr std::size_t kZvLogTextLimit = 1024;
// Levels from which the performance counter is kept and the module base is not.
inline constexpr int kZvLogDetailLevel = 4;

extern const WORD kZvLogScramble[64];

// One record, read back.
struct ZvLogRecordFields {
    DWORD size = 0;
    int level = 0;
    int line = 0;
    DWORD processId = 0;
    DWORD threadId = 0;
    DWORD tickCount = 0;
    LONGLONG time = 0;
    LONGLONG performanceCounter = 0;
    DWORD sessionId = 0;
    DWORD processStartTick = 0;
    std::u16string moduleBase;
    std::u16string sourceFile;
    std::u16string function;
    std::u16string category;
    std::u16string message;
    std::vector<BYTE> payload;
};

// The total size of the record at bytes when [bytes, bytes + available) holds all of it and it
// is well formed (sizes, offsets, terminators, scrambled terminators); 0 otherwise. A size
// that is only short of available bytes gives 0 with *incomplete set, so that a reader of a
// growing file can wait for the rest.
DWORD ZvLogRecordCheck(const BYTE* bytes, std::size_t available, bool* incomplete = nullptr);
// Reads a record that ZvLogRecordCheck accepted.
ZvLogRecordFields ZvLogRecordRead(const BYTE* bytes);
