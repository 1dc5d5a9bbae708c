// Windows bitmaps, read and written by the library itself: 1, 4, 8, 16, 24 and 32 bits per pixel,
// uncompressed, RLE8, RLE4 or (16 bits) with bit-field masks; rows bottom-up or top-down. The
// writer stores 32-bit top-down bitmaps.
#include <algorithm>
#include <bit>
#include <memory>
#include <new>

#include "codec.h"

namespace Pewmar::Image {

namespace {

// Decodes Windows bitmaps into blue, green, red, alpha rows and writes such rows back as 32-bit
// bitmaps. ReadInfo keeps the 54 header bytes and the stream position where they began; ReadFrame
// works from both, so it must come after it. A frame first loads its colour masks or palette, then
// seeks to the pixel data and decodes it row by row or as run lengths. Rows are stored in file
// order, and bottom-up images are turned over at the end.
constexpr int kFileHeaderSize = 14;
constexpr int kInfoHeaderSize = 40;
constexpr int kHeadersSize = kFileHeaderSize + kInfoHeaderSize;
// Offsets in the 54 header bytes.
constexpr int kOffBits = 10;
constexpr int kInfoSize = 14;
constexpr int kWidth = 18;
constexpr int kHeight = 22;
constexpr int kBitCount = 28;
constexpr int kCompression = 30;
constexpr int kColorsUsed = 46;

constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

struct Bgr {
    std::uint8_t b, g, r;
};

// One channel of a 16-bit pixel: its mask must be a single run of 1 to 8 bits, so that the value
// can be moved down and widened to 8 bits without an undefined shift.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int widen = 0;

    // Example: 0x7E0 has its lowest bit at 5 and 6 bits set; shifted down it is 0x3F, equal to (1
    // << 6) - 1, so shift is 5 and widen 2. A mask with a hole, such as 5, fails that comparison.
    bool Set(std::uint32_t m)
    {
        if (m == 0 || m > 0xFFFF) return false;
        int low = std::countr_zero(m);
        int bits = std::popcount(m);
        if (bits > 8 || (m >> low) != (1u << bits) - 1) return false;
        mask = m;
        shift = low;
        widen = 8 - bits;
        return true;
    }
    // Widening fills the low bits with zeros, so a full 5-bit channel gives 31 << 3 = 248, not
    // 255.
    std::uint8_t Of(std::uint32_t v) const { return static_cast<std::uint8_t>(((v & mask) >> shift) << widen); }
};

// Buffered bytes of a run-length stream; the stream's end ends the data.
class ByteSource {
public:
    explicit ByteSource(pwStreamOps* s) : s_(s) {}
    // Refills the buffer when it is used up; a short read is no error. At the end len_ returns to
    // 0, so a further call reads the stream again, while failed_ stays set once a read has failed.
    bool Next(std::uint8_t& b)
    {
        if (pos_ == len_) {
            len_ = s_->read(s_->user, buf_, sizeof buf_);
            pos_ = 0;
            if (len_ <= 0) {
                failed_ = failed_ || len_ < 0;
                len_ = 0;
                return false;
            }
        }
        b = buf_[pos_++];
        return true;
    }

    // Whether the data ended because a read failed rather than at the stream's end.
    bool Failed() const { return failed_; }

private:
    pwStreamOps* s_;
    std::uint8_t buf_[4096];
    int pos_ = 0;
    int len_ = 0;
    bool failed_ = false;
};

}  // namespace

class BmpDecoder : public BaseDecoder {
public:
    bool ReadInfo(pwDecodeContext* ctx) override
    {
        pwStreamOps* s = ctx->stream;
        // Offsets in the header count from here, and the image need not begin at position 0 of the
        // stream.
        start_ = s->tell(s->user);
        if (!ReadAll(s, header_, kFileHeaderSize) || !ReadAll(s, header_ + kFileHeaderSize, kInfoHeaderSize))
            return false;
        int width = static_cast<std::int32_t>(GetU32(header_ + kWidth));
        int height = static_cast<std::int32_t>(GetU32(header_ + kHeight));
        int bits = GetU16(header_ + kBitCount);
        // A negative height marks top-down rows. The range is checked before the sign is dropped,
        // so the negation below cannot overflow.
        if (width < 1 || width > kMaxSide || height == 0 || height < -kMaxSide || height > kMaxSide) return false;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
        ctx->width = width;
        ctx->height = height < 0 ? -height : height;
        return true;
    }

    bool ReadFrame(pwDecodeContext* ctx) override
    {
        if (!ValidDecodeTarget(ctx)) return false;
        pwStreamOps* s = ctx->stream;
        width_ = ctx->width;
        rows_ = ctx->height;
        pixels_ = ctx->pixels;
        stride_ = ctx->stride;
        bits_ = GetU16(header_ + kBitCount);
        std::uint32_t compression = GetU32(header_ + kCompression);
        long long offBits = GetU32(header_ + kOffBits);
        long long position = static_cast<long long>(s->tell(s->user)) - start_;
        // Room between the stream position and the pixel data: with the data at 66 and the stream
        // at 54, right behind the headers, the gap is 12, just enough for three masks.
        long long gap = position < offBits ? offBits - position : 0;

        // Must come before any seek, as the masks are read from the current position.
        if (bits_ == 16 && !ReadMasks(s, compression, gap)) return false;
        if (bits_ <= 8) {
            if (compression != kUncompressed && !(compression == kRle8 && bits_ == 8) &&
                !(compression == kRle4 && bits_ == 4))
                return false;
            if (!ReadPalette(s, offBits)) return false;
        }
        // Keeps the sum passed to seek within an int.
        if (offBits > 0x7FFFFFFF - start_) return false;
        s->seek(s->user, start_ + static_cast<int>(offBits), 0);

        bool decoded = bits_ <= 8 && compression != kUncompressed ? DecodeRle(s, compression == kRle4) : DecodeRows(s);
        if (!decoded) return false;
        if (static_cast<std::int32_t>(GetU32(header_ + kHeight)) > 0) {
            // Swaps from the outside in: with 5 rows, 0 and 4, then 1 and 3, while row 2 stays.
            for (int i = 0; i < rows_ / 2; ++i) {
                std::uint8_t* a = RowOf(pixels_, stride_, i);
                std::swap_ranges(a, a + 4 * width_, RowOf(pixels_, stride_, rows_ - 1 - i));
            }
        }
        return true;
    }

    bool Close(pwDecodeContext*) override { return true; }

private:
    bool ReadMasks(pwStreamOps* s, std::uint32_t compression, long long gap)
    {
        // Without bit fields the pixel is 5-5-5: red in bits 10 to 14, green in 5 to 9, blue in 0
        // to 4.
        std::uint32_t r = 0x7C00, g = 0x3E0, b = 0x1F;
        if (compression == kBitFields) {
            std::uint8_t masks[12];
            if (gap < 12 || !ReadAll(s, masks, sizeof masks)) return false;
            r = GetU32(masks);
            g = GetU32(masks + 4);
            b = GetU32(masks + 8);
        } else if (compression != kUncompressed) {
            return false;
        }
        return red_.Set(r) && green_.Set(g) && blue_.Set(b);
    }

    bool ReadPalette(pwStreamOps* s, long long offBits)
    {
        std::uint32_t used = GetU32(header_ + kColorsUsed);
        // A count of 0 means a full palette, 16 entries at 4 bits. A larger count than the depth
        // can address is cut below: 200 entries at 4 bits also load 16.
        std::uint32_t entries = used != 0 ? used : 1u << bits_;
        if (entries > 256) return false;
        entries_ = std::min<int>(static_cast<int>(entries), 1 << bits_);
        // The palette follows the information header, whatever its length.
        long long at = kFileHeaderSize + std::max<long long>(GetU32(header_ + kInfoSize), kInfoHeaderSize);
        // The whole palette must fit before the pixel data: 256 entries starting at 54 need the
        // data at 1078 or later.
        if (offBits - at < 4LL * entries_ || at > 0x7FFFFFFF - start_) return false;
        std::uint8_t raw[4 * 256];
        s->seek(s->user, start_ + static_cast<int>(at), 0);
        if (!ReadAll(s, raw, 4 * entries_)) return false;
        for (int i = 0; i < entries_; ++i)
            palette_[i] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
        return true;
    }

    // False for an index beyond the palette.
    bool PutIndex(int x, int y, int index)
    {
        if (index >= entries_) return false;
        Put(x, y, palette_[index]);
        return true;
    }

    // Does no range check; both decoding loops keep x below width_ and y below rows_.
    void Put(int x, int y, Bgr c)
    {
        std::uint8_t* p = RowOf(pixels_, stride_, y) + 4 * x;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
        p[3] = 255;
    }

    bool DecodeRows(pwStreamOps* s)
    {
        // File rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes and are stored in 16.
        int rowSize = ((width_ * bits_ + 31) / 32) * 4;
        std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[rowSize]);
        if (row == nullptr) return false;
        for (int y = 0; y < rows_; ++y) {
            // Short pixel data keeps what was read; a read that fails fails the frame.
            const int got = s->read(s->user, row.get(), rowSize);
            if (got < 0) return false;
            // An incomplete row is dropped whole; it and the rows after it keep what the caller's
            // buffer held.
            if (got < rowSize) return true;
            const std::uint8_t* in = row.get();
            for (int x = 0; x < width_; ++x) {
                switch (bits_) {
                    case 1:
                    case 4:
                    case 8: {
                        int perByte = 8 / bits_;
                        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by
                        // 4 and x = 1 by 0.
                        int shift = 8 - bits_ * (x % perByte + 1);
                        if (!PutIndex(x, y, (in[x / perByte] >> shift) & ((1 << bits_) - 1))) return false;
                        break;
                    }
                    case 16: {
                        std::uint32_t v = GetU16(in + 2 * x);
                        Put(x, y, {blue_.Of(v), green_.Of(v), red_.Of(v)});
                        break;
                    }
                    case 24:
                        Put(x, y, {in[3 * x], in[3 * x + 1], in[3 * x + 2]});
                        break;
                    default:
                        // The fourth byte of a 32-bit pixel is ignored; Put makes the alpha 255.
                        Put(x, y, {in[4 * x], in[4 * x + 1], in[4 * x + 2]});
                        break;
                }
            }
        }
        return true;
    }

    // Standard RLE8 / RLE4 data; pixels of a run beyond the right edge are dropped, not wrapped.
    bool DecodeRle(pwStreamOps* s, bool rle4)
    {
        auto source = std::make_unique<ByteSource>(s);
        int x = 0, y = 0;
        std::uint8_t count, value;
        while (y < rows_ && source->Next(count) && source->Next(value)) {
            if (count > 0) {
                // An RLE4 run alternates the two halves of its byte: count 5 with value 0x12 gives
                // 1, 2, 1, 2, 1.
                for (int i = 0; i < count && x < width_; ++i, ++x) {
                    int index = rle4 ? (i % 2 == 0 ? value >> 4 : value & 15) : value;
                    if (!PutIndex(x, y, index)) return false;
                }
            } else if (value == 0) {
                ++y;
                x = 0;
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                std::uint8_t dx, dy;
                if (!source->Next(dx) || !source->Next(dy)) break;
                // A move past the right edge lands at column 0 one row further down: at width 10,
                // from x = 7, dx = 5 and dy = 2 add 3 to y and set x to 0. If y passes the last
                // row, the loop condition ends decoding.
                y += dy + (x + dx >= width_ ? 1 : 0);
                x = x + dx < width_ ? x + dx : 0;
            } else {
                // Here value counts literal pixels. In RLE4, 5 pixels take 3 bytes, padded to 4;
                // the sixth half-byte is left out by the test on pixel.
                int bytes = rle4 ? (value + 1) / 2 : value;
                int pixel = 0;
                for (int i = 0; i < bytes + (bytes & 1); ++i) {
                    std::uint8_t b;
                    if (!source->Next(b)) return !source->Failed();
                    if (i >= bytes) continue;  // padding to a 16-bit boundary
                    int nibbles[2] = {b >> 4, b & 15};
                    for (int k = 0; k < (rle4 ? 2 : 1) && pixel < value; ++k, ++pixel) {
                        // Pixels beyond the edge are still consumed, so that the next code is read
                        // from the right place.
                        if (x >= width_) continue;
                        if (!PutIndex(x, y, rle4 ? nibbles[k] : b)) return false;
                        ++x;
                    }
                }
            }
        }
        // Data that simply ends early leaves a partial image and succeeds; a failed read does not.
        return !source->Failed();
    }

    // Filled by ReadInfo and read again by each ReadFrame.
    std::uint8_t header_[kHeadersSize] = {};
    int start_ = 0;
    // Set up by each ReadFrame.
    int width_ = 0, rows_ = 0, bits_ = 0, stride_ = 0, entries_ = 0;
    void* pixels_ = nullptr;
    Channel red_, green_, blue_;
    Bgr palette_[256] = {};
};

BaseDecoder* NewBmpDecoder() { return new (std::nothrow) BmpDecoder; }

int WriteBmp(const pwEncodeContext* ctx)
{
    if (!ValidEncodeSource(ctx)) return 0;
    // The remaining bytes start as zero, so the compression field already says uncompressed.
    std::uint8_t h[kHeadersSize] = {'B', 'M'};
    std::uint32_t rowBytes = 4u * static_cast<std::uint32_t>(ctx->width);
    // Cannot overflow: the largest image, 16383 by 16383, needs 1073610810 bytes.
    PutU32(h + 2, rowBytes * static_cast<std::uint32_t>(ctx->height) + kHeadersSize);
    PutU32(h + kOffBits, kHeadersSize);
    PutU32(h + kInfoSize, kInfoHeaderSize);
    PutU32(h + kWidth, static_cast<std::uint32_t>(ctx->width));
    PutU32(h + kHeight, static_cast<std::uint32_t>(-ctx->height));  // negative: top-down rows
    PutU16(h + 26, 1);
    PutU16(h + kBitCount, 32);
    if (!WriteAll(ctx->stream, h, kHeadersSize)) return 0;
    for (int y = 0; y < ctx->height; ++y) {
        // Writes the pixels without the stride's surplus; at 4 bytes per pixel the rows need no
        // padding of their own.
        if (!WriteAll(ctx->stream, RowOf(ctx->pixels, ctx->stride, y), static_cast<int>(rowBytes))) return 0;
    }
    return 1;
}

}  // namespace Pewmar::Image
