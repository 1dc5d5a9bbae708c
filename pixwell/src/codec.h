// What the format codecs share: the decoder interface, the context checks and little-endian helpers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pixwell/pixwell.h"

namespace Pewmar::Image {

inline constexpr int kMaxSide = 16383;
inline constexpr int kMaxStride = 65532;

// One decoder object per decode context, created by format detection and deleted by
// pwDestroyDecoder (after Close).
class BaseDecoder {
public:
    virtual ~BaseDecoder() = default;
    virtual bool ReadInfo(pwDecodeContext*) { return false; }
    virtual bool ReadFrame(pwDecodeContext*) { return false; }
    virtual bool Close(pwDecodeContext*) { return false; }

    // Makes the next ReadFrame decode the image from its start again: the codec's state is
    // dropped and the header read anew from where detection found it. A frame may be read any
    // number of times.
    virtual bool Restart(pwDecodeContext* ctx);
    // The size ReadInfo found: frames are decoded only into a context that still says so, since
    // the caller's stride and buffer were measured from it.
    int infoWidth = 0;
    int infoHeight = 0;
    // The stream's position where the image begins, and whether a frame has been read.
    int start = 0;
    bool framed = false;
};

BaseDecoder* NewZoqDecoder();
BaseDecoder* NewPngDecoder();
BaseDecoder* NewJpgDecoder();
BaseDecoder* NewBmpDecoder();

// Detects the format at the stream's position and reads its header into ctx (state 0 to 1 or 2).
// An embedded image may not be a container itself: nesting would let a file recurse at will.
int ReadImageInfo(pwDecodeContext* ctx, bool allowContainer);

// A buffer of `height` rows `stride` apart, each holding `width` pixels: the stride covers a row
// (a smaller one would let rows overrun the buffer's end) and stays within the shared limits.
inline bool ValidPixelBuffer(int width, int height, int stride, const void* pixels)
{
    return width >= 1 && width <= kMaxSide && height >= 1 && height <= kMaxSide && stride >= 4 * width &&
           stride <= kMaxStride && pixels != nullptr;
}

inline bool ValidDecodeTarget(const pwDecodeContext* ctx)
{
    return ctx->stream != nullptr && ValidPixelBuffer(ctx->width, ctx->height, ctx->stride, ctx->pixels);
}

inline bool ValidEncodeSource(const pwEncodeContext* ctx)
{
    return ctx->stream != nullptr && ValidPixelBuffer(ctx->width, ctx->height, ctx->stride, ctx->pixels);
}

inline std::uint8_t* RowOf(void* pixels, int stride, int row)
{
    return static_cast<std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(stride) * row;
}

inline const std::uint8_t* RowOf(const void* pixels, int stride, int row)
{
    return static_cast<const std::uint8_t*>(pixels) + static_cast<std::ptrdiff_t>(stride) * row;
}

// Encoders: 1 when the whole image reached the stream.
int WriteJpeg(const pwEncodeContext* ctx);
int WritePng(const pwEncodeContext* ctx);
int WriteBmp(const pwEncodeContext* ctx);

// Writes the container's header and chunks from the stream's position, leaving the stream where the
// image begins; false (nothing written) for information its reader could not read back.
bool WriteContainerHead(pwStreamOps* stream, const pwContainerInfo* info);

// The whole length or nothing: short reads and writes count as failure.
inline bool ReadAll(pwStreamOps* s, void* buffer, int length) { return s->read(s->user, buffer, length) == length; }
inline bool WriteAll(pwStreamOps* s, const void* buffer, int length)
{
    return s->write(s->user, buffer, length) == length;
}

inline std::uint16_t GetU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t GetU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void PutU16(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v)
{
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

}  // namespace Pewmar::Image
