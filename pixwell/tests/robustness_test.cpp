// Broken input fails cleanly: truncations at every length, bad CRCs, bad zlib data, wrong
// lengths, the crashers folder, and a short seeded mutation run (meant for the sanitizer build).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "support.h"

namespace pixwell_test {
namespace {

// Small images of every decoder path: ours (PNG, JPEG, BMP, container) and generated ones.
std::vector<std::pair<std::string, Bytes>> Seeds()
{
    const int w = 12, h = 9;
    Bytes pattern = Pattern(w, h);
    pwRect rect{1, 1, 4, 4};
    // A chunk with a four-letter name and a little-endian length of 10, which counts its own 8
    // header bytes plus 2 of payload.
    Bytes unknown = {'A', 'B', 'C', 'D', 10, 0, 0, 0, 1, 2};
    pwContainerInfo info{};
    info.marginLeft = 2;
    info.key[0] = 9;
    info.rectCount = 1;
    // info only points at rect and unknown, so both must live until Encode has run.
    info.rects = &rect;
    info.extraChunks = unknown.data();
    info.extraLength = 10;
    std::vector<std::pair<std::string, Bytes>> seeds = {
        {"ours.png", Encode(PW_FORMAT_PNG, w, h, pattern)},
        {"ours.jpg", Encode(PW_FORMAT_JPEG, w, h, pattern)},
        {"ours.bmp", Encode(PW_FORMAT_BMP, w, h, pattern)},
        {"ours.zoq", Encode(PW_FORMAT_JPEG, w, h, pattern, nullptr, &info)},
    };
    // A file added to this folder joins both tests that use Seeds and must decode when whole, as
    // the truncation test asserts.
    for (const auto& entry : std::filesystem::directory_iterator(PIXWELL_TESTS_DIR "/data"))
        seeds.emplace_back(entry.path().filename().string(), ReadFile(entry.path().string()));
    return seeds;
}

bool FailsCleanly(const Bytes& file)
{
    Decoded d = Decode(file);
    return d.info == 0 || d.frame == 0;
}

TEST(Robustness, EveryTruncationOfASmallFileDecodesOrFailsCleanly)
{
    for (const auto& [name, file] : Seeds()) {
        // The whole file must decode first, or failures of its cut versions would prove nothing.
        // Seeds not named .png or .jpg are still decoded at each length, with either result
        // accepted.
        ASSERT_EQ(Decode(file).frame, 1) << name;
        bool compressed = name.ends_with(".png") || name.ends_with(".jpg");
        for (size_t length = 0; length < file.size(); ++length) {
            Decoded d = Decode(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length)));
            // A BMP cut inside its pixels keeps the rows read; compressed formats need their end.
            if (compressed) {
                EXPECT_TRUE(d.info == 0 || d.frame == 0) << name << " cut at " << length;
            }
        }
    }
}

// PNG chunks of a file: offset of each chunk's length field.
std::vector<size_t> ChunkOffsets(const Bytes& png)
{
    std::vector<size_t> out;
    // Chunks start after the 8-byte signature. Each takes 12 bytes for length, type and CRC plus
    // its data: IHDR at 8 with 13 data bytes puts the next chunk at 33. A tail shorter than 12
    // bytes ends the walk.
    for (size_t at = 8; at + 12 <= png.size();) {
        out.push_back(at);
        at += 12 + (static_cast<size_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]);
    }
    return out;
}

void FixCrc(Bytes& png, size_t chunk)
{
    size_t length = static_cast<size_t>(png[chunk]) << 24 | png[chunk + 1] << 16 | png[chunk + 2] << 8 | png[chunk + 3];
    // The CRC covers the type and data but not the length field, hence the start at +4 and the
    // length + 4 bytes. It is stored after the data, high byte first. The length field must
    // already be correct here.
    uLong crc = crc32(0, png.data() + chunk + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i)
        png[chunk + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

TEST(Robustness, PngWithBadCrcsBadZlibOrWrongLengthsFails)
{
    Bytes png = Encode(PW_FORMAT_PNG, 12, 9, Pattern(12, 9));
    std::vector<size_t> chunks = ChunkOffsets(png);
    ASSERT_EQ(chunks.size(), 3u);  // IHDR, IDAT, IEND
    size_t idat = chunks[1];
    for (size_t chunk : {chunks[0], chunks[1]}) {
        Bytes bad = png;
        // The low two length bytes are enough for chunks this small; for IHDR the index is 8 + 8 +
        // 13 = 29.
        bad[chunk + 8 + (bad[chunk + 3] | bad[chunk + 2] << 8)] ^= 0x55;  // first CRC byte
        EXPECT_TRUE(FailsCleanly(bad)) << "CRC of chunk at " << chunk;
    }
    Bytes badZlib = png;
    badZlib[idat + 8] = 0x00;  // no zlib header
    // With the old CRC the chunk could be refused for its checksum alone, and the zlib error would
    // go untested.
    FixCrc(badZlib, idat);
    EXPECT_TRUE(FailsCleanly(badZlib));
    Bytes badDeflate = png;
    // The zlib header takes two bytes, so +10 is the first deflate byte, whose bits 1 and 2 give
    // the block type.
    badDeflate[idat + 10] = 0xFF;  // reserved block type
    FixCrc(badDeflate, idat);
    EXPECT_TRUE(FailsCleanly(badDeflate));
    // Which byte of the big-endian length to change, and by how much: one too long, one too short,
    // and about 2 GB.
    for (auto [index, delta] : {std::pair{3, 1}, {3, -1}, {0, 0x7F}}) {
        Bytes badLength = png;
        badLength[idat + index] = static_cast<std::uint8_t>(badLength[idat + index] + delta);
        EXPECT_TRUE(FailsCleanly(badLength)) << index << " " << delta;
    }
}

TEST(Robustness, CrashersFailCleanly)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(PIXWELL_TESTS_DIR "/crashers")) {
        if (entry.path().extension() == ".md") continue;
        ++count;
        EXPECT_TRUE(FailsCleanly(ReadFile(entry.path().string()))) << entry.path().filename();
    }
    // An empty folder would otherwise pass.
    EXPECT_GT(count, 0);
}

TEST(Robustness, TinyJpegDeclaringAHugeImageFailsWithoutAllocatingIt)
{
    Decoded d = Decode(ReadFile(PIXWELL_TESTS_DIR "/crashers/jpeg-progressive-declares-16000-square.jpg"), 0);
    EXPECT_EQ(d.info, 0);
}

// A seeded mutation run: bytes overwritten, bits flipped, spans deleted or repeated.
TEST(Robustness, MutatedFilesDecodeOrFailCleanly)
{
    // The fixed start makes the numbers repeat from run to run. It must not be 0, which shifts and
    // xors would leave at 0. One sequence serves all seeds in turn, so a new data file changes the
    // edits made to those after it.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state](std::uint64_t bound) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return bound == 0 ? 0 : state % bound;
    };
    for (const auto& [name, seed] : Seeds()) {
        for (int round = 0; round < 2000; ++round) {
            Bytes file = seed;
            // One to four edits, stopping once deletions have emptied the file, because each edit
            // needs a byte to work on.
            for (int edits = 1 + static_cast<int>(next(4)); edits > 0 && !file.empty(); --edits) {
                size_t at = next(file.size());
                switch (next(4)) {
                    case 0:
                        file[at] = static_cast<std::uint8_t>(next(256));
                        break;
                    case 1:
                        file[at] ^= static_cast<std::uint8_t>(1u << next(8));
                        break;
                    case 2:
                        file.erase(file.begin() + at, file.begin() + std::min(file.size(), at + 1 + next(16)));
                        break;
                    default:
                        file.insert(file.begin() + at, file.begin() + at, file.begin() + std::min(file.size(), at + 8));
                        break;
                }
            }
            Decode(file, 1 << 20);  // must neither crash nor trip the sanitizers
        }
    }
}

}  // namespace
}  // namespace pixwell_test
