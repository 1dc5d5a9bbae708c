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
    auto cases = OracleCases("png");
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
    auto cases = OracleCases("jpeg");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) ExpectDecodesLikeOracle(c, kJpegTolerance);
}

TEST(OracleDecode, BmpOfEveryBitCountRleBitFieldsAndRowOrderMatches)
{
    auto cases = OracleCases("bmp");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        // 16-bit channels are widened by shifting (31 becomes 248), the oracle scales (31 becomes
        // 255): the bits the file holds must agree.
        bool sixteen = c.name.find("-16-") != std::string::npos;
        ExpectDecodesLikeOracle(c, 0, sixteen ? 3 : 0);
    }
}

}  // namespace
}  // namespace pixwell_test
