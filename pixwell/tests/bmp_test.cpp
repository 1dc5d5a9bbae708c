// The BMP reader's rules on hand-made files, and the writer's layout.
#include <gtest/gtest.h>

#include "support.h"

namespace pixwell_test {
namespace {

// A hand-made BMP in pieces: a test names just the fields its rule depends on, and the defaults
// describe one 8-bit uncompressed pixel. Nothing is cross-checked, so a test can declare 300
// colours and supply 256. A negative height means rows stored from the top down, in the order the
// expected pixels are listed.
struct Bmp {
    int width = 1, height = 1, bits = 8;
    std::uint32_t compression = 0, colorsUsed = 0;
    Bytes masks = {}, palette = {}, data = {};

    // Lays out the 14-byte file header, the 40-byte info header, then masks, palette and data with
    // no gaps. The order of the calls is the file format, so moving one shifts each field after
    // it.
    Bytes Build() const
    {
        Bytes out = {'B', 'M'};
        auto u16 = [&out](int v) {
            out.push_back(static_cast<std::uint8_t>(v));
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        };
        auto u32 = [&u16](std::uint32_t v) {
            u16(static_cast<int>(v & 0xFFFF));
            u16(static_cast<int>(v >> 16));
        };
        // 54 is the two headers, 14 + 40 bytes. The pixels start after whatever follows them: a
        // palette of 8 entries gives 54 + 32 = 86.
        std::uint32_t off = static_cast<std::uint32_t>(54 + masks.size() + palette.size());
        u32(off + static_cast<std::uint32_t>(data.size()));
        u32(0);
        u32(off);
        u32(40);
        u32(static_cast<std::uint32_t>(width));
        u32(static_cast<std::uint32_t>(height));
        u16(1);
        u16(bits);
        u32(compression);
        u32(static_cast<std::uint32_t>(data.size()));
        u32(0);
        u32(0);
        u32(colorsUsed);
        u32(0);
        for (const Bytes* b : {&masks, &palette, &data})
            out.insert(out.end(), b->begin(), b->end());
        return out;
    }
};

// Palette of n entries: entry i is blue i, green 10 i, red 20 i.
Bytes Palette(int n)
{
    // Green and red wrap at 256 (red of entry 13 is 260, stored as 4), but blue stays distinct up
    // to 256 entries, which Indexes relies on.
    Bytes p;
    for (int i = 0; i < n; ++i)
        p.insert(p.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(10 * i),
                           static_cast<std::uint8_t>(20 * i), 0});
    return p;
}

// Blue of each pixel of a decoded row: with Palette(), the palette index.
std::vector<int> Indexes(const Decoded& d, int row)
{
    // Decoded rows are packed at four bytes a pixel: at width 4, row 1, column 2 starts at byte
    // 24. A 0 may be palette entry 0 or a pixel no data reached; the two look the same here.
    std::vector<int> out;
    for (int x = 0; x < d.width; ++x)
        out.push_back(d.bgra[(row * d.width + x) * 4]);
    return out;
}

TEST(BmpReader, OneBitRowsWriteOnlyTheirWidthInPixels)
{
    Bmp b{.width = 3, .height = -2, .bits = 1, .palette = {0, 0, 0, 0, 255, 255, 255, 0}};
    // The top three bits of each row are its pixels, 1 0 1 and 0 1 0, and three zero bytes pad the
    // row to four. The second row sets its unused bits, so writing out the whole byte would turn
    // the fourth pixel white.
    b.data = {0b10100000, 0, 0, 0, 0b01011111, 0, 0, 0};
    MemoryStream stream(b.Build());
    Bytes pixels(2 * 16, 0x77);  // rows of 16 bytes: the fourth pixel must stay untouched
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = stream.ops();
    ASSERT_EQ(pwReadImageInfo(&ctx), 1);
    ctx.pixels = pixels.data();
    ctx.stride = 16;
    ASSERT_EQ(pwReadImageFrame(&ctx), 1);
    pwDestroyDecoder(&ctx);
    Bytes white = {255, 255, 255, 255}, black = {0, 0, 0, 255}, untouched(4, 0x77);
    EXPECT_EQ(pixels, Cat({white, black, white, untouched, black, white, black, untouched}));
}

TEST(BmpReader, SixteenBitsWidenByShifting)
{
    Bmp b{.bits = 16, .data = {0xFF, 0x7F, 0, 0}};
    EXPECT_EQ(Decode(b.Build()).bgra, (Bytes{248, 248, 248, 255}));
    // Masks of 5, 6 and 5 bits: red 0xF800, green 0x07E0, blue 0x001F. A full green of 63 becomes
    // 63 << 2 = 252.
    Bmp fields{.bits = 16, .compression = 3, .masks = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}};
    fields.data = {0xE0, 0x07, 0, 0};  // green only, all six bits
    EXPECT_EQ(Decode(fields.Build()).bgra, (Bytes{0, 252, 0, 255}));
    const Decoded again = Decode(fields.Build(), 1 << 22, 3);
    EXPECT_EQ(again.frame, 1) << "the masks are read again for each frame";
    EXPECT_EQ(again.state, PW_STATE_HEADER_READ);
    EXPECT_EQ(again.bgra, (Bytes{0, 252, 0, 255}));
}

TEST(BmpReader, AFailedPixelReadFailsTheFrameWhereShortDataDoesNot)
{
    Bmp rows{.width = 1, .height = -4, .bits = 24, .data = Bytes(16, 7)};
    Bmp rle{.width = 4, .height = -4, .compression = 1, .colorsUsed = 8, .palette = Palette(8)};
    rle.data = Bytes(4096 + 64, 0);  // end-of-line escapes, more than one buffer of them
    for (const Bmp* b : {&rows, &rle}) {
        const Bytes file = b->Build();
        const int pixelsAt = static_cast<int>(file.size() - b->data.size());
        struct Case {
            const char* what;
            Bytes file;
            long long failsAt;
            int frame;
        } cases[] = {
            {"short pixel data", Bytes(file.begin(), file.begin() + pixelsAt + 8), -1, 1},
            {"a read that fails half way", file, pixelsAt + 8, 0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            MemoryStream stream(c.file);
            pwDecodeContext ctx;
            pwCreateDecoder(&ctx);
            ctx.stream = stream.ops();
            ASSERT_EQ(pwReadImageInfo(&ctx), 1);
            Bytes pixels(static_cast<std::size_t>(ctx.width) * ctx.height * 4);
            ctx.pixels = pixels.data();
            ctx.stride = ctx.width * 4;
            // Set after the header has been read, so the failure strikes within the frame. Both
            // cases lose the data at the same offset; they differ in whether the stream ends there
            // or reports an error.
            stream.readFailsAt = c.failsAt;
            EXPECT_EQ(pwReadImageFrame(&ctx), c.frame);
            // A finished frame leaves the context ready to decode again; a failed one ends it.
            EXPECT_EQ(ctx.state, c.frame == 1 ? PW_STATE_HEADER_READ : PW_STATE_DONE);
            pwDestroyDecoder(&ctx);
        }
    }
}

TEST(BmpReader, Rle8DeltaPastTheRightEdgeGoesOnAtColumnZeroOfTheNextRow)
{
    Bmp b{.width = 4, .height = -3, .compression = 1, .colorsUsed = 8, .palette = Palette(8)};
    // The delta moves 3 right and 0 down, from column 2 to 5 in a row of 4. The 7s must land at
    // row 1, column 0, not at column 1 as they would if the excess were carried over.
    b.data = {2, 5, 0, 2, 3, 0, 2, 7, 0, 1};  // two 5s, delta 3 right (past the edge), two 7s
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.frame, 1);
    EXPECT_EQ(Indexes(d, 0), (std::vector<int>{5, 5, 0, 0}));
    EXPECT_EQ(Indexes(d, 1), (std::vector<int>{7, 7, 0, 0}));
}

TEST(BmpReader, Rle4RunsAlternateNibblesAndAbsoluteRunsArePadded)
{
    Bmp b{.width = 6, .height = -2, .bits = 4, .compression = 2, .palette = Palette(16)};
    // The absolute count is in pixels: 3 nibbles take two bytes, and the low nibble of 0x50 is
    // filler. Drawing it would give 3 4 5 0 6 6.
    b.data = {4, 0x12, 0,    0,              // 1 2 1 2, end of line
              0, 3,    0x34, 0x50, 2, 0x66,  // absolute 3 4 5 padded to 2 bytes, then 6 6
              0, 1};
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.frame, 1);
    EXPECT_EQ(Indexes(d, 0), (std::vector<int>{1, 2, 1, 2, 0, 0}));
    EXPECT_EQ(Indexes(d, 1), (std::vector<int>{3, 4, 5, 6, 6, 0}));
}

TEST(BmpReader, RunsBeyondTheWidthAreClipped)
{
    Bmp b{.width = 3, .height = -2, .compression = 1, .colorsUsed = 8, .palette = Palette(8)};
    // Five 4s meet three columns, then four literal bytes do. The surplus is dropped, not carried
    // into the next row, and the fourth literal must still be read past, or it would be taken for
    // the count of a new run.
    b.data = {5, 4, 0, 0, 0, 4, 1, 2, 3, 4, 0, 1};
    Decoded d = Decode(b.Build());
    ASSERT_EQ(d.frame, 1);
    EXPECT_EQ(Indexes(d, 0), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(Indexes(d, 1), (std::vector<int>{1, 2, 3}));
}

TEST(BmpReader, ShortPixelDataKeepsTheRowsRead)
{
    Bmp b{.width = 1, .height = -3, .bits = 24, .data = {1, 2, 3, 0, 4, 5, 6, 0}};
    Decoded d = Decode(b.Build());
    EXPECT_EQ(d.frame, 1);
    // The third row has no data: it comes back all zero, alpha included, while each decoded pixel
    // has alpha 255.
    EXPECT_EQ(d.bgra, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 0, 0, 0, 0}));
}

TEST(BmpReader, RefusesHeadersPalettesAndMasksItCannotDecode)
{
    Bytes emptyMasks(12, 0), oddMasks = {0, 0x50, 0, 0, 0xE0, 0x03, 0, 0, 0x1F, 0, 0, 0};
    Bytes wideMask = {0, 0xFE, 0, 0, 0, 0, 0, 0, 0x1F, 0, 0, 0};
    struct Case {
        const char* what;
        Bmp bmp;
        // Where the refusal must come: a bad size or bit count fails while the header is read;
        // palette, mask and compression faults get past that and fail at the frame.
        bool infoFails;
    } cases[] = {
        {"height 0", {.height = 0, .palette = Palette(256), .data = {0, 0, 0, 0}}, true},
        {"width 0", {.width = 0, .palette = Palette(256)}, true},
        {"width 16384", {.width = 16384, .palette = Palette(256)}, true},
        {"3 bits per pixel", {.bits = 3}, true},
        {"300 palette entries", {.colorsUsed = 300, .palette = Palette(256), .data = {0, 0, 0, 0}}, false},
        {"palette cut short", {.palette = Palette(100), .data = {0, 0, 0, 0}}, false},
        {"index beyond the palette", {.colorsUsed = 4, .palette = Palette(4), .data = {9, 0, 0, 0}}, false},
        {"RLE8 index beyond the palette",
         {.compression = 1, .colorsUsed = 4, .palette = Palette(4), .data = {1, 9, 0, 1}},
         false},
        {"RLE8 at 4 bits", {.bits = 4, .compression = 1, .palette = Palette(16), .data = {0, 1}}, false},
        {"RLE4 at 8 bits", {.compression = 2, .palette = Palette(256), .data = {0, 1}}, false},
        {"empty 16-bit masks", {.bits = 16, .compression = 3, .masks = emptyMasks, .data = {0, 0, 0, 0}}, false},
        {"16-bit mask not contiguous", {.bits = 16, .compression = 3, .masks = oddMasks, .data = {0, 0, 0, 0}}, false},
        {"16-bit mask of 9 bits", {.bits = 16, .compression = 3, .masks = wideMask, .data = {0, 0, 0, 0}}, false},
        {"16 bits with masks cut short", {.bits = 16, .compression = 3, .masks = {0, 0, 0, 0}}, false},
        {"16 bits run-length encoded", {.bits = 16, .compression = 1, .data = {0, 0, 0, 0}}, false},
    };
    for (const auto& c : cases) {
        Decoded d = Decode(c.bmp.Build());
        if (c.infoFails)
            EXPECT_EQ(d.info, 0) << c.what;
        else
            EXPECT_TRUE(d.info == 1 && d.frame == 0) << c.what;
    }
}

TEST(BmpWriter, WritesTopDown32BitsWithTheFileSize)
{
    const int w = 5, h = 3;
    Bytes pattern = Pattern(w, h);
    Bytes file = Encode(PW_FORMAT_BMP, w, h, pattern);
    ASSERT_EQ(file.size(), 54u + 4 * w * h);
    auto u32 = [&file](int at) {
        return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
    };
    EXPECT_EQ(u32(2), 54u + 4 * w * h);
    // Offset 22 is the height, negative for top-down, so the pixels can be compared with the
    // pattern without flipping rows.
    EXPECT_EQ(static_cast<std::int32_t>(u32(22)), -h);
    EXPECT_EQ(file[28], 32);
    EXPECT_EQ(Bytes(file.begin() + 54, file.end()), pattern);
    Decoded d = Decode(file);
    for (size_t i = 3; i < pattern.size(); i += 4)
        pattern[i] = 255;  // the reader's alpha
    EXPECT_EQ(d.bgra, pattern);
}

}  // namespace
}  // namespace pixwell_test
