#include "strata/buffer_helper.h"

namespace Stowa::BufferHelper {
namespace {

// Values from here on take the ninth byte, whose 8 bits carry the lowest part.
constexpr ULONGLONG kNineByteValues = ULONGLONG{1} << 56;

// Decodes at most limit bytes; the byte count, or 0 when the varint is longer.
int Decode(const unsigned char* bytes, int limit, ULONGLONG& value)
{
    ULONGLONG result = 0;
    for (int i = 0; i < limit; ++i) {
        if (i == kMaxVarintBytes - 1) {
            value = (result << 8) | bytes[i];
            return kMaxVarintBytes;
        }
        result = (result << 7) | (bytes[i] & 0x7F);
        if ((bytes[i] & 0x80) == 0) {
            value = result;
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

void SetVarint(ULONGLONG value, unsigned char* buffer, int& position)
{
    unsigned char* out = buffer + position;
    if (value >= kNineByteValues) {
        out[8] = static_cast<unsigned char>(value);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            out[i] = static_cast<unsigned char>((value & 0x7F) | 0x80);
            value >>= 7;
        }
        position += kMaxVarintBytes;
        return;
    }
    int count = 1;
    for (ULONGLONG rest = value >> 7; rest != 0; rest >>= 7)
        ++count;
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>((value & 0x7F) | (i == count - 1 ? 0 : 0x80));
        value >>= 7;
    }
    position += count;
}

void GetVarint(ULONGLONG& value, const unsigned char* buffer, int& position)
{
    position += Decode(buffer + position, kMaxVarintBytes, value);
}

bool GetVarint(ULONGLONG& value, const unsigned char* buffer, int& position, int end)
{
    if (position < 0 || position >= end) return false;
    const int available = end - position;
    ULONGLONG decoded = 0;
    const int count = Decode(buffer + position, available < kMaxVarintBytes ? available : kMaxVarintBytes, decoded);
    if (count == 0) return false;
    value = decoded;
    position += count;
    return true;
}

}  // namespace Stowa::BufferHelper
