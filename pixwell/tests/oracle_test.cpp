// Decoded pixels against independent decoders, on images generated for every colour type, depth,
// interlace, chroma subsampling, bit count and row order.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support.h"

namespace pixwell_test {
namespace {

// Largest difference of one colour channel, and whether alpha differs anywhere.
struct Difference {
    int colour = 0;
    int alpha = 0;
};

Difference Compare(const Bytes& ours, const Bytes& theirs, int ignoredLowBits = 0)
{
    Difference d;
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        int a = ours[i] >> ignoredLowBits, b = theirs[i] >> ignoredLowBits;
        if (i % 4 == 3)
            d.alpha = std::max(d.alpha, std::abs(ours[i] - theirs[i]));
        else
            d.colour = std::max(d.colour, std::abs(a - b));
    }
    return d;
}

void ExpectDecodesLikeOracle(const OracleCase& c, int tolerance, int ignoredLowBits = 0)
{
    SCOPED_TRACE(c.name);
    Decoded d = Decode(ReadFile(c.image));
    ASSERT_EQ(d.info, 1);
    ASSERT_EQ(d.frame, 1);
    ASSERT_EQ(d.width, c.width);
    ASSERT_EQ(d.height, c.height);
    Bytes expected = RgbaToBgra(ReadFile(c.rgba));
    ASSERT_EQ(d.bgra.size(), expected.size());
    Difference diff = Compare(d.bgra, expected, ignoredLowBits);
    EXPECT_LE(diff.colour, tolerance);
    EXPECT_EQ(diff.alpha, 0);
}

TEST(OracleDecode, PngOfEveryColourTypeDepthInterlaceAndTransparencyMatchesExactly)
{
    TempDir dir;
    auto cases = OracleCases("png", dir.path());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        ExpectDecodesLikeOracle(c, 0);
        // Only the colour types with an alpha channel say so; tRNS gives alpha but not the flag.
        bool alphaType = c.name.find("-ct4-") != std::string::npos || c.name.find("-ct6-") != std::string::npos;
        EXPECT_EQ(Decode(ReadFile(c.image)).hasAlpha, alphaType ? 1 : 0) << c.name;
    }
}

// Our decoder uses the fast integer transform, the oracle the accurate one: they differ in the
// last bits. Chroma upsampling and the colour conversions are the same.
constexpr int kJpegTolerance = 6;

TEST(OracleDecode, JpegBaselineProgressiveEverySubsamplingGreyAndCmykMatchWithinTolerance)
{
    TempDir dir;
    auto cases = OracleCases("jpeg", dir.path());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases)
        ExpectDecodesLikeOracle(c, kJpegTolerance);
}

TEST(OracleDecode, BmpOfEveryBitCountRleBitFieldsAndRowOrderMatches)
{
    TempDir dir;
    auto cases = OracleCases("bmp", dir.path());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        // 16-bit channels are widened by shifting (31 becomes 248), the oracle scales (31 becomes
        // 255): the bits the file holds must agree.
        bool sixteen = c.name.find("-16-") != std::string::npos;
        ExpectDecodesLikeOracle(c, 0, sixteen ? 3 : 0);
    }
}

// What we write, read back by the independent tools.
class WrittenImage : public testing::Test {
protected:
    static constexpr int kW = 37, kH = 23;
    TempDir dir_;
    Bytes pattern_ = Pattern(kW, kH);

    std::string Write(int format, const char* name)
    {
        int result = 0;
        std::string path = dir_.path() + "/" + name;
        WriteFile(path, Encode(format, kW, kH, pattern_, &result));
        EXPECT_EQ(result, 1);
        return path;
    }
};

TEST_F(WrittenImage, PngPassesPngcheckAndDecodesToTheSameBytes)
{
    std::string path = Write(PW_FORMAT_PNG, "out.png");
    EXPECT_EQ(pixwell_test::Run("pngcheck -q " + path), 0);
    EXPECT_EQ(RgbaToBgra(OracleDecode(path)), pattern_);
}

TEST_F(WrittenImage, BmpDecodesToTheSameColours)
{
    std::string path = Write(PW_FORMAT_BMP, "out.bmp");
    Bytes theirs = RgbaToBgra(OracleDecode(path));
    ASSERT_EQ(theirs.size(), pattern_.size());
    // The oracle takes the fourth byte of a 32-bit bitmap as unused, as our reader does.
    EXPECT_EQ(Compare(theirs, pattern_).colour, 0);
}

TEST_F(WrittenImage, JpegDecodesWithDjpegLikeOurDecoderAndCloseToTheSource)
{
    std::string path = Write(PW_FORMAT_JPEG, "out.jpg");
    ASSERT_EQ(pixwell_test::Run("djpeg -ppm -outfile " + path + ".ppm " + path), 0);
    Bytes ppm = ReadFile(path + ".ppm");
    std::string head = "P6\n" + std::to_string(kW) + " " + std::to_string(kH) + "\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 3 * kW * kH);
    ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    Bytes theirs;
    for (size_t i = head.size(); i < ppm.size(); i += 3)
        theirs.insert(theirs.end(), {ppm[i + 2], ppm[i + 1], ppm[i], 255});
    Decoded ours = Decode(ReadFile(path));
    ASSERT_EQ(ours.frame, 1);
    EXPECT_LE(Compare(ours.bgra, theirs).colour, kJpegTolerance);
    // Quality 50 on a smooth pattern: close to the source on average.
    long long total = 0;
    for (size_t i = 0; i < theirs.size(); ++i)
        if (i % 4 != 3) total += std::abs(theirs[i] - pattern_[i]);
    EXPECT_LE(total / (3 * kW * kH), 6);
}

}  // namespace
}  // namespace pixwell_test
