// The exported functions: lifecycle, detection, context checks, writing, and the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "support.h"

namespace pixwell_test {
namespace {

// A packed row is 4 x 9 = 36 bytes and the whole image 252.
constexpr int kW = 9, kH = 7;

// Low byte first, as the container stores integers: 0x1234 gives 34 12. Higher bits are cut off.
Bytes U16(int v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes U32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
// Takes exactly four bytes, so shorter names must spell out their zeros, as in "UV\0\0".
Bytes Tag(const char* t) { return Bytes(t, t + 4); }
// The length counts the 8 bytes of tag and length too: a 2-byte payload gives 10. Nothing checks
// that the payload suits the tag, which lets tests build known chunks of the wrong size.
Bytes Chunk(const char* tag, const Bytes& payload)
{
    return Cat({Tag(tag), U32(static_cast<std::uint32_t>(8 + payload.size())), payload});
}
// A container by hand: header with the image offset, chunks, image.
Bytes Container(const Bytes& chunks, const Bytes& image, long long offset = -1)
{
    // A negative offset stands for the right one, just past the chunks. Any other value is written
    // as given, so a test can point the image anywhere.
    if (offset < 0) offset = static_cast<long long>(20 + chunks.size());
    return Cat(
        {Tag("ZOQ\0"), U16(0), U16(0), U32(0), U16(7), U16(9), U32(static_cast<std::uint32_t>(offset)), chunks, image});
}

// PNG is lossless, so tests can compare the decoded pixels with Pattern directly.
Bytes SmallPng() { return Encode(PW_FORMAT_PNG, kW, kH, Pattern(kW, kH)); }

// Decodes a container and hands its information to a check before the decoder goes away.
template <typename Check>
void WithContainer(const Bytes& file, Check check)
{
    // A failed ASSERT here leaves this helper, not the test that called it. The information
    // belongs to the decoder, so the check must not keep pointers from it.
    MemoryStream stream(file);
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = stream.ops();
    ASSERT_EQ(pwReadImageInfo(&ctx), 1);
    ASSERT_NE(ctx.container, nullptr);
    check(ctx);
    pwDestroyDecoder(&ctx);
    // Destroying the decoder frees the information and must also clear the caller's pointer to it.
    EXPECT_EQ(ctx.container, nullptr);
    EXPECT_EQ(ctx.state, PW_STATE_DONE);
}

TEST(Lifecycle, NullContextsFail)
{
    EXPECT_EQ(pwCreateDecoder(nullptr), 0);
    EXPECT_EQ(pwReadImageInfo(nullptr), 0);
    EXPECT_EQ(pwReadImageFrame(nullptr), 0);
    EXPECT_EQ(pwCreateEncoder(nullptr), 0);
    EXPECT_EQ(pwWriteImageFrame(nullptr), 0);
}

TEST(Lifecycle, StreamShorterThanEightBytesIsNoFormat)
{
    Bytes png = SmallPng();
    // Seven bytes of a valid PNG, one short of what detection needs. Eight bytes of x below are
    // long enough but match no format.
    Decoded d = Decode(Bytes(png.begin(), png.begin() + 7));
    EXPECT_EQ(d.info, 0);
    EXPECT_EQ(d.state, PW_STATE_DONE);
    EXPECT_EQ(Decode(Bytes(8, 'x')).info, 0);
}

TEST(Lifecycle, FrameBeforeInfoAndInfoTwiceFail)
{
    MemoryStream stream(SmallPng());
    Bytes pixels(kW * kH * 4);
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = stream.ops();
    ctx.pixels = pixels.data();
    ctx.stride = kW * 4;
    // Calling out of order fails without spoiling the context: reading the information still works
    // next, and the refused second call for it does not prevent the frame.
    EXPECT_EQ(pwReadImageFrame(&ctx), 0);
    ASSERT_EQ(pwReadImageInfo(&ctx), 1);
    EXPECT_EQ(ctx.state, PW_STATE_HEADER_READ);
    EXPECT_EQ(pwReadImageInfo(&ctx), 0);
    // Writing back the same width counts as unchanged, in contrast to the altered sizes in the
    // next test.
    ctx.width = kW;
    EXPECT_EQ(pwReadImageFrame(&ctx), 1);
    EXPECT_EQ(pixels, Pattern(kW, kH));
    pwDestroyDecoder(&ctx);
}

// A decode buffer must hold the rows the header promised: strides too small for a row, beyond
// the limit, or a context whose size was changed after the header are refused before any write.
TEST(ContextChecks, DecodeRefusesStridesAndSizesThatWouldOverrun)
{
    // Each case departs in one way from what the file needs, a stride of 36 for 9 x 7 pixels.
    struct Case {
        const char* what;
        int stride, width, height;
    } cases[] = {
        {"stride 0", 0, kW, kH},
        {"stride below 4 x width", 4 * kW - 1, kW, kH},
        {"stride above the limit", 65536, kW, kH},
        {"width grown after the header", 4 * kW, kW + 1, kH},
        {"height grown after the header", 4 * kW, kW, kH + 1},
    };
    const Bytes pattern = Pattern(kW, kH);
    for (int format : {PW_FORMAT_PNG, PW_FORMAT_JPEG, PW_FORMAT_BMP}) {
        Bytes file = Encode(format, kW, kH, pattern);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " format " + std::to_string(format));
            MemoryStream stream(file);
            // Large enough for every case, even 7 rows at stride 65536 (458752 bytes), so a
            // wrongly accepted stride would show as changed bytes instead of a crash.
            Bytes pixels(70000 * 10, 0xAB);
            pwDecodeContext ctx;
            // Each case needs a new decoder, because a refused frame ends in PW_STATE_DONE.
            pwCreateDecoder(&ctx);
            ctx.stream = stream.ops();
            ASSERT_EQ(pwReadImageInfo(&ctx), 1);
            ctx.pixels = pixels.data();
            ctx.stride = c.stride;
            ctx.width = c.width;
            ctx.height = c.height;
            EXPECT_EQ(pwReadImageFrame(&ctx), 0);
            EXPECT_EQ(ctx.state, PW_STATE_DONE);
            EXPECT_EQ(pixels, Bytes(70000 * 10, 0xAB));
            pwDestroyDecoder(&ctx);
        }
    }
}

TEST(ContextChecks, EncodeRefusesBadSizesStridesAndMissingPixels)
{
    const Bytes pattern = Pattern(kW, kH);
    for (int format : {PW_FORMAT_PNG, PW_FORMAT_JPEG, PW_FORMAT_BMP}) {
        // Each row spoils one thing: a stride one byte short, a stride too large, no width, too
        // many rows, or no pixels.
        for (auto [width, height, stride, pixels] : {std::tuple{kW, kH, 4 * kW - 1, true},
                                                     {kW, kH, 65536, true},
                                                     {0, kH, 4 * kW, true},
                                                     {kW, 16384, 4 * kW, true},
                                                     {kW, kH, 4 * kW, false}}) {
            MemoryStream stream;
            pwEncodeContext ctx = EncodeContext(stream, format, width, height, pattern);
            ctx.stride = stride;
            if (!pixels) ctx.pixels = nullptr;
            EXPECT_EQ(pwWriteImageFrame(&ctx), 0) << format << " " << width << "x" << height << " " << stride;
            // Empty output shows that the checks come before the codec writes even its signature.
            EXPECT_TRUE(stream.data.empty());
        }
    }
}

TEST(Writing, UnknownFormatFailsAndWritesNothingEvenWithContainer)
{
    // One margin is set so that there is a container head to write. The format must be refused
    // before that head goes out, or a failed call would leave part of a file behind.
    pwContainerInfo info{};
    info.marginLeft = 3;
    int result = -1;
    Bytes out = Encode(7, kW, kH, Pattern(kW, kH), &result, &info);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(out.empty());
}

// Raw data needs no width, height, stride or pixels. The length 9 leaves out the string's closing
// zero.
TEST(Writing, RawFormatWritesItsBytesAsGiven)
{
    MemoryStream stream;
    const char raw[] = "raw bytes";
    pwEncodeContext ctx;
    pwCreateEncoder(&ctx);
    ctx.stream = stream.ops();
    ctx.format = PW_FORMAT_RAW;
    ctx.rawData = raw;
    ctx.rawLength = 9;
    EXPECT_EQ(pwWriteImageFrame(&ctx), 1);
    EXPECT_EQ(stream.data, Bytes(raw, raw + 9));
    pwDestroyEncoder(&ctx);
    // Destroying the encoder clears the stream pointer, whereas a failed write leaves it, as the
    // short-write test checks.
    EXPECT_EQ(ctx.stream, nullptr);
}

// A JPEG tall enough that the codec hands back several rows per call lands row by row at the
// caller's stride, baseline and progressive alike: the same pixels as a packed decode, and the
// bytes between rows untouched.
TEST(Reading, JpegRowsLandAtTheCallersStride)
{
    // The stride is 4 x 37 + 12 = 160 bytes, so 12 bytes follow each row of the first image.
    const int w = 37, h = 70, stride = 4 * w + 12;
    const Bytes baseline = Encode(PW_FORMAT_JPEG, w, h, Pattern(w, h));
    const Bytes progressive = ReadFile(std::string(PIXWELL_TESTS_DIR) + "/data/jpeg-progressive-420.jpg");
    for (const Bytes* file : {&baseline, &progressive}) {
        const Decoded packed = Decode(*file);
        ASSERT_EQ(packed.frame, 1);
        MemoryStream stream(*file);
        pwDecodeContext ctx;
        pwCreateDecoder(&ctx);
        ctx.stream = stream.ops();
        ASSERT_EQ(pwReadImageInfo(&ctx), 1);
        // Sized from the height just read, because the progressive file brings its own dimensions.
        // The fill value marks bytes the decoder must leave alone.
        Bytes pixels(static_cast<size_t>(stride) * ctx.height, 0xA5);
        ctx.pixels = pixels.data();
        ctx.stride = stride;
        ASSERT_EQ(pwReadImageFrame(&ctx), 1);
        for (int y = 0; y < packed.height; ++y) {
            const auto row = pixels.begin() + static_cast<std::ptrdiff_t>(y) * stride;
            // Packed rows lie 4 x width bytes apart and these rows a stride apart, so the two are
            // compared row by row.
            EXPECT_TRUE(std::equal(row, row + 4 * packed.width, packed.bgra.begin() + 4 * packed.width * y))
                << "row " << y;
            EXPECT_TRUE(std::all_of(row + 4 * packed.width, row + stride, [](std::uint8_t b) { return b == 0xA5; }))
                << "padding of row " << y;
        }
        pwDestroyDecoder(&ctx);
    }
}

// A stream that stops taking bytes makes every encoder fail, at any point of the output.
TEST(Writing, ShortWriteFailsEveryFormatAndTheContainerHead)
{
    const int w = 40, h = 30;  // a JPEG of more than one 4096-byte buffer
    const Bytes pattern = Pattern(w, h);
    pwContainerInfo info{};
    info.marginTop = 2;
    for (bool container : {false, true}) {
        for (int format : {PW_FORMAT_PNG, PW_FORMAT_JPEG, PW_FORMAT_BMP}) {
            // The full length is measured first so the cuts can be placed by it: at once, after
            // ten bytes, which is inside the 20-byte container header, halfway, and one byte
            // before the end. The last one catches an encoder that ignores the result of its final
            // write.
            size_t full = Encode(format, w, h, pattern, nullptr, container ? &info : nullptr).size();
            for (size_t limit : {size_t{0}, size_t{10}, full / 2, full - 1}) {
                MemoryStream stream;
                stream.writeLimit = static_cast<long long>(limit);
                pwEncodeContext ctx = EncodeContext(stream, format, w, h, pattern, container ? &info : nullptr);
                EXPECT_EQ(pwWriteImageFrame(&ctx), 0) << format << " limit " << limit << " container " << container;
                // A failed write leaves the context's stream pointer as the caller set it.
                EXPECT_EQ(ctx.stream, stream.ops());
            }
        }
    }
}

// Every value differs from its neighbours, so swapped fields would show. The second rectangle
// covers the whole image, which proves that coordinates equal to the width or height survive
// clamping.
TEST(Container, RoundTripsMarginsKeysRectanglesAndUnknownChunks)
{
    pwRect rects[2] = {{1, 2, 5, 6}, {0, 0, kW, kH}};
    Bytes unknown = Cat({Chunk("ABCD", {1, 2}), Chunk("XY\0\0", {})});  // lengths 10 and 8
    pwContainerInfo info{};
    info.value1 = 0x1234;
    info.value2 = 0xBEEF;
    info.marginLeft = 1;
    info.marginTop = 2;
    info.marginRight = 3;
    info.marginBottom = 4;
    // The key holds a zero byte and a byte above 0x7F, so it must be carried as four raw bytes and
    // not as text.
    std::memcpy(info.key, "\x01\x00\xFE\x7F", 4);
    info.rectCount = 2;
    info.rects = rects;
    info.extraChunks = unknown.data();
    info.extraLength = static_cast<int>(unknown.size());
    for (int format : {PW_FORMAT_PNG, PW_FORMAT_BMP}) {
        int result = 0;
        Bytes file = Encode(format, kW, kH, Pattern(kW, kH), &result, &info);
        ASSERT_EQ(result, 1);
        WithContainer(file, [&](pwDecodeContext& ctx) {
            const pwContainerInfo& c = *ctx.container;
            EXPECT_EQ(c.value1, 0x1234);
            EXPECT_EQ(c.value2, 0xBEEF);
            EXPECT_EQ((std::vector<int>{c.marginLeft, c.marginTop, c.marginRight, c.marginBottom}),
                      (std::vector<int>{1, 2, 3, 4}));
            EXPECT_EQ(std::memcmp(c.key, info.key, 4), 0);
            ASSERT_EQ(c.rectCount, 2);
            EXPECT_EQ(std::memcmp(c.rects, rects, sizeof rects), 0);
            ASSERT_EQ(c.extraLength, static_cast<int>(unknown.size()));
            // Both unknown chunks must come back whole, heads included, and in order: 10 + 8 = 18
            // bytes.
            EXPECT_EQ(Bytes(c.extraChunks, c.extraChunks + c.extraLength), unknown);
            EXPECT_EQ(ctx.hasAlpha, 0);
            EXPECT_EQ(ctx.width, kW);
        });
        Decoded d = Decode(file);
        EXPECT_EQ(d.frame, 1);
        // Compared with the same image decoded without a container, so any difference comes from
        // the wrapping and not from the format.
        EXPECT_EQ(d.bgra, Decode(Encode(format, kW, kH, Pattern(kW, kH))).bgra);
    }
}

TEST(Container, WithoutMarginsKeysOrRectanglesIsJustTheHeaderAndTheImage)
{
    // Information that is all zero still asks for a container: a non-null pointer is what decides,
    // not its contents.
    pwContainerInfo info{};
    Bytes png = SmallPng();
    Bytes file = Encode(PW_FORMAT_PNG, kW, kH, Pattern(kW, kH), nullptr, &info);
    ASSERT_EQ(file.size(), 20 + png.size());
    // With no chunks the image starts right after the header, at offset 20.
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 20), U32(20));
    EXPECT_EQ(Bytes(file.begin() + 20, file.end()), png);
    EXPECT_EQ(Decode(file).bgra, Pattern(kW, kH));
}

TEST(Container, IsWrittenAndReadFromTheStreamsPosition)
{
    pwContainerInfo info{};
    info.marginLeft = 2;
    // Five bytes already precede the container. They must stay as they are, and no offset may
    // count them.
    MemoryStream stream(Bytes(5, 0xEE));
    stream.pos = 5;
    Bytes pattern = Pattern(kW, kH);
    pwEncodeContext enc = EncodeContext(stream, PW_FORMAT_PNG, kW, kH, pattern, &info);
    ASSERT_EQ(pwWriteImageFrame(&enc), 1);
    EXPECT_EQ(Bytes(stream.data.begin(), stream.data.begin() + 5), Bytes(5, 0xEE));
    // The offset field is 16 bytes into the container, so 21 into the stream, yet it holds 20 + 16
    // = 36, counted from the container's start.
    EXPECT_EQ(Bytes(stream.data.begin() + 5 + 16, stream.data.begin() + 5 + 20), U32(36));

    // Reading starts where the container does. Decoding works if the window's base is 5 + 36 = 41,
    // which is where the PNG begins.
    stream.pos = 5;
    Bytes pixels(pattern.size());
    pwDecodeContext ctx;
    pwCreateDecoder(&ctx);
    ctx.stream = stream.ops();
    ASSERT_EQ(pwReadImageInfo(&ctx), 1);
    EXPECT_EQ(ctx.container->marginLeft, 2);
    ctx.pixels = pixels.data();
    ctx.stride = 4 * kW;
    EXPECT_EQ(pwReadImageFrame(&ctx), 1);
    EXPECT_EQ(pixels, pattern);
    pwDestroyDecoder(&ctx);
}

// Each chunk takes a different path through the walk. The first claims two rectangles, needing 28
// bytes, but has 20; the key chunk has 11 bytes in place of 12. Both are skipped, and the walk
// still goes on to the chunk after each.
TEST(Container, WalkSkipsKnownTagsOfOtherLengthsAndClampsToTheImage)
{
    Bytes chunks = Cat({
        Chunk("UV\0\0", Cat({U16(2), U16(0), U16(1), U16(1), U16(2), U16(2)})),  // count 2, one rectangle
        Chunk("NINE", Cat({U16(30), U16(10), U16(40), U16(15)})),
        Chunk("KEY\0", {1, 2, 3}),  // length 11
        Chunk("UV\0\0", Cat({U16(1), U16(0), U16(60), U16(1), U16(70), U16(99)})),
    });
    WithContainer(Container(chunks, Encode(PW_FORMAT_BMP, 50, 20, Pattern(50, 20))), [](pwDecodeContext& ctx) {
        const pwContainerInfo& c = *ctx.container;
        // The image is 50 x 20: left 30 and right 40 overlap, so right becomes 20; top 10 and
        // bottom 15 overlap, so bottom becomes 10.
        EXPECT_EQ((std::vector<int>{c.marginLeft, c.marginTop, c.marginRight, c.marginBottom}),
                  (std::vector<int>{30, 10, 20, 10}));
        EXPECT_EQ(c.key[0], 0);
        ASSERT_EQ(c.rectCount, 1);
        // 60 lies beyond the width, so x0 goes to 0; 70 and 99 go to the edges 50 and 20; the 1 is
        // in range and stays.
        EXPECT_EQ((std::vector<int>{c.rects[0].x0, c.rects[0].y0, c.rects[0].x1, c.rects[0].y1}),
                  (std::vector<int>{0, 1, 50, 20}));
        // Known chunks of the wrong length are dropped, not kept as extra chunks.
        EXPECT_EQ(c.extraLength, 0);
    });
}

TEST(Container, ChunkLengthBeyondTheAreaEndsTheWalkBeforeReadingPastIt)
{
    // The margins chunk claims 400 bytes where 16 remain. The walk stops there, keeps the 8-byte
    // chunk before it, and the container still opens.
    Bytes chunks = Cat({Chunk("ABCD", {}), Tag("NINE"), U32(400), U16(1), U16(1), U16(1), U16(1)});
    WithContainer(Container(chunks, SmallPng()), [](pwDecodeContext& ctx) {
        EXPECT_EQ(ctx.container->marginLeft, 0);
        EXPECT_EQ(ctx.container->extraLength, 8);
    });
}

TEST(Container, ReaderRefusesBadImageOffsetsAreasAndNesting)
{
    Bytes png = SmallPng();
    EXPECT_EQ(Decode(Container({}, png, 20)).frame, 1);
    // 16383 zero bytes are the largest area accepted. Their first chunk length reads as 0, which
    // ends the walk at once without failing the file.
    EXPECT_EQ(Decode(Container(Bytes(16383, 0), png)).frame, 1);
    EXPECT_EQ(Decode(Container(Bytes(16384, 0), png)).info, 0);
    EXPECT_EQ(Decode(Container({}, png, 0)).info, 0);
    // 0 and 19 both point into the 20-byte header; 20, tried above, is the smallest valid offset.
    EXPECT_EQ(Decode(Container({}, png, 19)).info, 0);
    EXPECT_EQ(Decode(Container({}, png, 4000)).info, 0);  // area cut short by the stream's end
    // A container inside a container is refused, though the inner one would decode by itself.
    EXPECT_EQ(Decode(Container({}, Container({}, png))).info, 0);
}

TEST(Container, WriterRefusesWhatItsReaderCouldNotReadBack)
{
    std::vector<pwRect> many(70000);
    // A well-formed chunk of 16408 bytes, so the area limit is what must refuse it.
    Bytes big = Chunk("BIGG", Bytes(16400, 0));
    // Nine bytes whose chunk length claims 30.
    Bytes ragged = {'A', 'B', 'C', 'D', 30, 0, 0, 0, 1};
    // These three are correct chunks with known tags. Passed as extra bytes, they would come back
    // as margins, keys or rectangles, so the writer must refuse them.
    Bytes nine = Chunk("NINE", Cat({U16(1), U16(2), U16(3), U16(4)}));
    Bytes key = Cat({Bytes{'K', 'E', 'Y', 0}, U32(12), Bytes{1, 2, 3, 4}});
    Bytes uv = Cat({Bytes{'U', 'V', 0, 0}, U32(20), U16(1), U16(0), U16(1), U16(2), U16(3), U16(4)});
    // Cut to a u16, 70000 would come back as 4464.
    pwRect wide[] = {{0, 0, 70000, 10}}, negative[] = {{-1, 0, 10, 10}};
    struct Case {
        const char* what;
        pwContainerInfo info;
    } cases[] = {
        {"more rectangles than a u16 counts", {.rectCount = 70000, .rects = many.data()}},
        {"rectangles beyond the chunk area", {.rectCount = 2100, .rects = many.data()}},
        {"negative rectangle count", {.rectCount = -1, .rects = many.data()}},
        {"extra chunks beyond the area", {.extraChunks = big.data(), .extraLength = static_cast<int>(big.size())}},
        {"extra bytes that are not whole chunks",
         {.extraChunks = ragged.data(), .extraLength = static_cast<int>(ragged.size())}},
        {"a margin beyond a u16", {.marginLeft = 70000}},
        {"a negative margin", {.marginBottom = -1}},
        {"a rectangle coordinate beyond a u16", {.rectCount = 1, .rects = wide}},
        {"a negative rectangle coordinate", {.rectCount = 1, .rects = negative}},
        {"extra bytes holding margins", {.extraChunks = nine.data(), .extraLength = static_cast<int>(nine.size())}},
        {"extra bytes holding keys", {.extraChunks = key.data(), .extraLength = static_cast<int>(key.size())}},
        {"extra bytes holding rectangles", {.extraChunks = uv.data(), .extraLength = static_cast<int>(uv.size())}},
    };
    for (auto& c : cases) {
        int result = -1;
        Bytes out = Encode(PW_FORMAT_PNG, kW, kH, Pattern(kW, kH), &result, &c.info);
        EXPECT_EQ(result, 0) << c.what;
        // The refusal must come before the head is written, or the stream would hold a container
        // without an image.
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(Decoding, AFrameCanBeReadAnyNumberOfTimes)
{
    const Bytes pixels = Pattern(kW, kH);
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"PNG", Encode(PW_FORMAT_PNG, kW, kH, pixels)},
        {"JPEG", Encode(PW_FORMAT_JPEG, kW, kH, pixels)},
        {"BMP", Encode(PW_FORMAT_BMP, kW, kH, pixels)},
        {"container", Container(Chunk("NINE", Cat({U16(1), U16(1), U16(1), U16(1)})), SmallPng())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded once = Decode(c.file);
        ASSERT_EQ(once.frame, 1);
        const Decoded thrice = Decode(c.file, 1 << 22, 3);
        // Each result is compared with a single read and not with the pattern, since JPEG does not
        // return the exact pixels.
        EXPECT_EQ(thrice.frame, 1);
        // A successful frame leaves the decoder in the state that allows the next one.
        EXPECT_EQ(thrice.state, PW_STATE_HEADER_READ);
        EXPECT_EQ(thrice.bgra, once.bgra);
    }
}

TEST(Decoding, ContainerHoldingAPngDecodesLikeThePngAlone)
{
    Bytes png = SmallPng();
    Bytes chunks = Chunk("NINE", Cat({U16(1), U16(1), U16(1), U16(1)}));
    Decoded alone = Decode(png), wrapped = Decode(Container(chunks, png));
    EXPECT_EQ(wrapped.frame, 1);
    EXPECT_EQ(wrapped.bgra, alone.bgra);
    // The PNG alone reports alpha and the container does not, although the pixels, alpha bytes
    // included, are the same.
    EXPECT_EQ(alone.hasAlpha, 1);
    EXPECT_EQ(wrapped.hasAlpha, 0);
}

}  // namespace
}  // namespace pixwell_test
