// The ZOQ container, read by ZoqDecoder and written by WriteContainerHead. Integers are
// little-endian; offsets count from the container's first byte.
//
//   0  4  magic "ZOQ\0"
//   4  2  u16 0            6  2  u16 0            8  4  u32 0
//  12  2  u16 value1      14  2  u16 value2      (carried through unchanged)
//  16  4  u32 image offset
//  20 ..  chunks, up to the image offset
//  image offset ..  the embedded image (PNG, JPEG, BMP or raw bytes), to the end
//
// A chunk is a 4-byte tag, a u32 length counting the whole chunk (these 8 bytes too) and its
// payload. Known chunks:
//   "NINE"      16          four u16 margins: left, top, right, bottom
//   "KEY\0"     12          the four key bytes
//   "UV\0\0"    12 + 8 n    u16 n, u16 0, then n rectangles of four u16: x0, y0, x1, y1
// Any other chunk is kept whole and in order among the extra chunks, and written back as it came.
// The chunk area is at most 16383 bytes.
#pragma once

#include <cstdint>

namespace Pewmar::Image::Zoq {

inline constexpr char kMagic[4] = {'Z', 'O', 'Q', '\0'};
inline constexpr char kNineTag[4] = {'N', 'I', 'N', 'E'};
inline constexpr char kKeyTag[4] = {'K', 'E', 'Y', '\0'};
inline constexpr char kUvTag[4] = {'U', 'V', '\0', '\0'};

inline constexpr int kHeaderSize = 20;
inline constexpr int kValue1Offset = 12;
inline constexpr int kValue2Offset = 14;
inline constexpr int kImageOffsetOffset = 16;

inline constexpr int kChunkHeadSize = 8;
inline constexpr int kNineSize = 16;
inline constexpr int kKeySize = 12;
inline constexpr int kUvHeadSize = 12;
inline constexpr int kUvRectSize = 8;
inline constexpr int kMaxChunkArea = 16383;

}  // namespace Pewmar::Image::Zoq
