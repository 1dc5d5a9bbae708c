// Variable-length integers of the database's keys and records.
//
// Format: 1 to 9 bytes for an unsigned 64-bit value, most significant group first. Each of
// the first eight bytes carries 7 bits and has its high bit set when another byte follows; a
// ninth byte carries the lowest 8 bits. Values up to 127 take one byte, up to 16383 two, up
// to 2^56 - 1 eight, and larger ones nine.
#pragma once

#include "pal/types.h"

namespace Stowa::BufferHelper {

// The longest varint.
inline constexpr int kMaxVarintBytes = 9;

// Writes value at buffer + position and advances position past it; the buffer holds
// kMaxVarintBytes bytes from position.
void SetVarint(ULONGLONG value, unsigned char* buffer, int& position);
// Reads the varint at buffer + position and advances position past it; the buffer holds
// kMaxVarintBytes bytes from position, or the whole varint.
void GetVarint(ULONGLONG& value, const unsigned char* buffer, int& position);
// The same for bytes that come from a file: reads only below end. false, with value and
// position unchanged, when the varint does not end before end.
bool GetVarint(ULONGLONG& value, const unsigned char* buffer, int& position, int end);

}  // namespace Stowa::BufferHelper
