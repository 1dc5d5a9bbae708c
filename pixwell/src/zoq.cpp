// The ZOQ container: ZoqDecoder reads it, WriteContainerHead writes everything before the image.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "codec.h"
#include "stream_window.h"
#include "zoq_format.h"

namespace Pewmar::Image {

using namespace Zoq;

namespace {

// Compares all four bytes, zeros included, so a tag need not be a terminated string.
bool TagIs(const std::uint8_t* p, const char (&tag)[4]) { return std::memcmp(p, tag, 4) == 0; }

// The arrays must come from the malloc family, as those made by WalkChunks do; rectangles or extra
// bytes a caller supplies for writing do not belong here.
void FreeContainerInfo(pwContainerInfo* info)
{
    if (info == nullptr) return;
    std::free(info->rects);
    std::free(info->extraChunks);
    std::free(info);
}

// Whether bytes are whole chunks back to back, as the reader's walk will take them.
// Whole chunks, none with a known tag (the reader would take it for margins, keys or rectangles).
bool WellFormedChunks(const std::uint8_t* p, int length)
{
    // Lengths 10 and 8 in an 18-byte block bring pos to 18 and pass. A tail shorter than a chunk
    // head leaves pos short of length and fails; an empty block passes.
    int pos = 0;
    while (length - pos >= kChunkHeadSize) {
        std::uint32_t size = GetU32(p + pos + 4);
        // The lower bound keeps a zero length from looping forever. Comparing unsigned, before the
        // cast, also rejects lengths that would not fit an int.
        if (size < static_cast<std::uint32_t>(kChunkHeadSize) || size > static_cast<std::uint32_t>(length - pos))
            return false;
        if (TagIs(p + pos, kNineTag) || TagIs(p + pos, kKeyTag) || TagIs(p + pos, kUvTag)) return false;
        pos += static_cast<int>(size);
    }
    return pos == length;
}

// Takes the chunks of the area into info. False only when memory runs out.
bool WalkChunks(const std::uint8_t* area, int length, pwContainerInfo* info)
{
    // Expects info zeroed by the caller, since a chunk that is absent or skipped leaves its fields
    // alone. When a known chunk occurs twice, the later valid one wins. A tail too short for a
    // chunk head is ignored.
    int pos = 0;
    while (length - pos >= kChunkHeadSize) {
        const std::uint8_t* chunk = area + pos;
        std::uint32_t size = GetU32(chunk + 4);
        // A length that does not fit the area ends the walk before it could step outside.
        if (size < static_cast<std::uint32_t>(kChunkHeadSize) || size > static_cast<std::uint32_t>(length - pos)) break;
        if (TagIs(chunk, kNineTag)) {
            // A known tag with another length is dropped: it sets nothing and does not join the
            // extra chunks either.
            if (size == kNineSize) {
                info->marginLeft = GetU16(chunk + 8);
                info->marginTop = GetU16(chunk + 10);
                info->marginRight = GetU16(chunk + 12);
                info->marginBottom = GetU16(chunk + 14);
            }
        } else if (TagIs(chunk, kKeyTag)) {
            if (size == kKeySize) std::memcpy(info->key, chunk + 8, 4);
        } else if (TagIs(chunk, kUvTag)) {
            // The count lies in bytes 8 and 9 of the chunk, so it is read once the length is known
            // to cover it.
            std::uint32_t n = size >= static_cast<std::uint32_t>(kUvHeadSize) ? GetU16(chunk + 8) : 0;
            // The length must match the count exactly: two rectangles need 12 + 16 = 28 bytes, so
            // a 20-byte chunk claiming two is skipped.
            if (n > 0 && size == kUvHeadSize + kUvRectSize * n) {
                auto* rects = static_cast<pwRect*>(std::calloc(n, sizeof(pwRect)));
                if (rects == nullptr) return false;
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint8_t* r = chunk + kUvHeadSize + kUvRectSize * i;
                    rects[i] = {GetU16(r), GetU16(r + 2), GetU16(r + 4), GetU16(r + 6)};
                }
                // The earlier array is freed after the new one is complete, so running out of
                // memory leaves info with a valid array.
                std::free(info->rects);
                info->rects = rects;
                info->rectCount = static_cast<int>(n);
            }
        } else {
            // Grows the block by one whole chunk, head included, which is the form
            // WriteContainerHead expects back. If realloc fails, the old block still belongs to
            // info and is freed with it.
            auto* extra = static_cast<std::uint8_t*>(std::realloc(info->extraChunks, info->extraLength + size));
            if (extra == nullptr) return false;
            std::memcpy(extra + info->extraLength, chunk, size);
            info->extraChunks = extra;
            info->extraLength += static_cast<int>(size);
        }
        pos += static_cast<int>(size);
    }
    return true;
}

// Values outside the image are replaced, not moved to the nearest edge: a margin becomes 0. Then
// the right and bottom margins give way where a pair overlaps, so with width 50, left 30 and right
// 40 end as 30 and 20.
void ClampToImage(pwContainerInfo* info, int width, int height)
{
    auto inside = [](int v, int limit) { return v >= 0 && v <= limit; };
    if (!inside(info->marginLeft, width)) info->marginLeft = 0;
    if (!inside(info->marginRight, width)) info->marginRight = 0;
    if (!inside(info->marginTop, height)) info->marginTop = 0;
    if (!inside(info->marginBottom, height)) info->marginBottom = 0;
    if (info->marginLeft + info->marginRight > width) info->marginRight = width - info->marginLeft;
    if (info->marginTop + info->marginBottom > height) info->marginBottom = height - info->marginTop;
    // A bad first corner goes to 0 and a bad second corner to the image's edge, each coordinate by
    // itself: {60, 1, 70, 99} in a 50 x 20 image becomes {0, 1, 50, 20}. The order of the corners
    // is not checked.
    for (int i = 0; i < info->rectCount; ++i) {
        pwRect& r = info->rects[i];
        if (!inside(r.x0, width)) r.x0 = 0;
        if (!inside(r.x1, width)) r.x1 = width;
        if (!inside(r.y0, height)) r.y0 = 0;
        if (!inside(r.y1, height)) r.y1 = height;
    }
}

}  // namespace

class ZoqDecoder : public BaseDecoder {
public:
    bool ReadInfo(pwDecodeContext* ctx) override
    {
        pwStreamOps* s = ctx->stream;
        // Taken before the header is read, because the image offset counts from the container's
        // first byte, wherever the stream stood.
        int start = s->tell(s->user);
        std::uint8_t header[kHeaderSize];
        if (!ReadAll(s, header, kHeaderSize)) return false;
        // Offset 0 (and anything inside the header) would make the image the container itself.
        std::uint32_t offset = GetU32(header + kImageOffsetOffset);
        if (offset < static_cast<std::uint32_t>(kHeaderSize)) return false;
        // The check above keeps this unsigned subtraction from wrapping. The largest offset
        // accepted is 20 + 16383 = 16403.
        if (offset - kHeaderSize > static_cast<std::uint32_t>(kMaxChunkArea)) return false;
        if (static_cast<long long>(start) + offset > INT_MAX) return false;

        int areaLength = static_cast<int>(offset) - kHeaderSize;
        // The extra byte keeps the block from being empty when there are no chunks.
        std::unique_ptr<std::uint8_t[]> area(new (std::nothrow) std::uint8_t[areaLength + 1]);
        if (area == nullptr) return false;
        if (areaLength > 0 && !ReadAll(s, area.get(), areaLength)) return false;

        auto* info = static_cast<pwContainerInfo*>(std::calloc(1, sizeof(pwContainerInfo)));
        if (info == nullptr) return false;
        // Handed over before the steps that can still fail, so that Close can free it after any of
        // them.
        ctx->container = info;
        info->value1 = GetU16(header + kValue1Offset);
        info->value2 = GetU16(header + kValue2Offset);
        if (!WalkChunks(area.get(), areaLength, info)) return false;

        // The window must be in place before image_ gets its stream, as image_ keeps a pointer
        // into it and uses it again in ReadFrame.
        window_.emplace(s, start + static_cast<int>(offset));
        pwCreateDecoder(&image_);
        image_.stream = window_->ops();
        if (!Pewmar::Image::ReadImageInfo(&image_, false)) return false;
        // Width and height are copied but hasAlpha is not, so a container reports no alpha of its
        // own even around a PNG that has it.
        ctx->width = image_.width;
        ctx->height = image_.height;
        ClampToImage(info, image_.width, image_.height);
        return true;
    }

    bool ReadFrame(pwDecodeContext* ctx) override
    {
        // The embedded decoder writes straight into the caller's buffer, using the width and
        // height it read itself in ReadInfo.
        image_.pixels = ctx->pixels;
        image_.stride = ctx->stride;
        return pwReadImageFrame(&image_) == 1;
    }

    // The embedded image restarts itself; the container information the caller holds stays.
    bool Restart(pwDecodeContext*) override { return true; }

    bool Close(pwDecodeContext* ctx) override
    {
        FreeContainerInfo(ctx->container);
        ctx->container = nullptr;
        pwDestroyDecoder(&image_);
        return true;
    }

private:
    // Built late because its base is known once the header has been read; emplace makes it in
    // place, as a StreamWindow cannot be copied.
    std::optional<StreamWindow> window_;
    // Zeroed from the start, since Close passes it to pwDestroyDecoder even if ReadInfo returned
    // before pwCreateDecoder ran.
    pwDecodeContext image_{};
};

BaseDecoder* NewZoqDecoder() { return new (std::nothrow) ZoqDecoder; }

// Checks everything before the first byte goes out, so a refused container leaves the stream
// untouched. Leaves the stream where the image must follow.
bool WriteContainerHead(pwStreamOps* stream, const pwContainerInfo* info)
{
    const pwContainerInfo& c = *info;
    // An all-zero set of margins or keys gets no chunk; the reader starts from zeroed information,
    // so it comes back the same.
    bool margins = c.marginLeft != 0 || c.marginTop != 0 || c.marginRight != 0 || c.marginBottom != 0;
    bool key = c.key[0] != 0 || c.key[1] != 0 || c.key[2] != 0 || c.key[3] != 0;
    if (c.rectCount < 0 || c.extraLength < 0 || (c.extraLength > 0 && c.extraChunks == nullptr)) return false;
    bool rects = c.rectCount > 0 && c.rects != nullptr;
    bool extras = c.extraLength > 0;
    // Refused here what the reader would refuse or misread: a count beyond its u16, an area
    // beyond the reader's limit, extra bytes that are not whole chunks.
    if (rects && c.rectCount > 0xFFFF) return false;
    // Margins and coordinates are stored as u16: any other value would come back changed.
    const auto fitsU16 = [](int v) { return v >= 0 && v <= 0xFFFF; };
    if (margins &&
        !(fitsU16(c.marginLeft) && fitsU16(c.marginTop) && fitsU16(c.marginRight) && fitsU16(c.marginBottom)))
        return false;
    for (int i = 0; rects && i < c.rectCount; ++i)
        if (!(fitsU16(c.rects[i].x0) && fitsU16(c.rects[i].y0) && fitsU16(c.rects[i].x1) && fitsU16(c.rects[i].y1)))
            return false;
    // Summed as long long so that a huge count cannot overflow before the limit is applied: 2100
    // rectangles need 12 + 16800 = 16812 bytes and are refused.
    long long area = (margins ? kNineSize : 0) + (key ? kKeySize : 0) +
                     (rects ? kUvHeadSize + static_cast<long long>(kUvRectSize) * c.rectCount : 0) +
                     (extras ? c.extraLength : 0);
    if (area > kMaxChunkArea) return false;
    if (extras && !WellFormedChunks(c.extraChunks, c.extraLength)) return false;

    // The image offset is known before anything is written, so the head goes out in one piece.
    int headSize = kHeaderSize + static_cast<int>(area);
    // Zeroed because the reserved header fields and the u16 after the rectangle count are never
    // written below.
    std::unique_ptr<std::uint8_t[]> head(new (std::nothrow) std::uint8_t[headSize]());
    if (head == nullptr) return false;
    std::uint8_t* p = head.get();
    std::memcpy(p, kMagic, 4);
    PutU16(p + kValue1Offset, c.value1);
    PutU16(p + kValue2Offset, c.value2);
    // With margins alone this is 20 + 16 = 36.
    PutU32(p + kImageOffsetOffset, static_cast<std::uint32_t>(headSize));
    p += kHeaderSize;
    auto chunkHead = [&p](const char(&tag)[4], std::uint32_t size) {
        std::memcpy(p, tag, 4);
        PutU32(p + 4, size);
        p += kChunkHeadSize;
    };
    if (margins) {
        chunkHead(kNineTag, kNineSize);
        for (int m : {c.marginLeft, c.marginTop, c.marginRight, c.marginBottom}) {
            PutU16(p, static_cast<std::uint16_t>(m));
            p += 2;
        }
    }
    if (key) {
        chunkHead(kKeyTag, kKeySize);
        std::memcpy(p, c.key, 4);
        p += 4;
    }
    if (rects) {
        chunkHead(kUvTag, static_cast<std::uint32_t>(kUvHeadSize + kUvRectSize * c.rectCount));
        PutU16(p, static_cast<std::uint16_t>(c.rectCount));
        // Steps over the count and the reserved u16 behind it.
        p += 4;
        for (int i = 0; i < c.rectCount; ++i) {
            const pwRect& r = c.rects[i];
            for (int v : {r.x0, r.y0, r.x1, r.y1}) {
                PutU16(p, static_cast<std::uint16_t>(v));
                p += 2;
            }
        }
    }
    // Extra chunks go last, so their order among themselves survives but not their place between
    // known chunks.
    if (extras) std::memcpy(p, c.extraChunks, c.extraLength);
    return WriteAll(stream, head.get(), headSize);
}

}  // namespace Pewmar::Image
