#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "pal/codepage.h"
#include "pal/format.h"

namespace {

template <class... A>
std::optional<std::u16string> Wide(const char16_t* format, const A&... args)
{
    std::u16string out;
    if (pal::FormatAppend(out, format, pal::MakeFormatArgs(args...)) < 0) return std::nullopt;
    return out;
}

template <class... A>
std::optional<std::string> Narrow(const char* format, const A&... args)
{
    std::string out;
    if (pal::FormatAppend(out, format, pal::MakeFormatArgs(args...)) < 0) return std::nullopt;
    return out;
}

struct WideCase {
    const char16_t* format;
    std::optional<std::u16string> actual;
    std::optional<std::u16string> expected;
};

struct NarrowCase {
    const char* format;
    std::optional<std::string> actual;
    std::optional<std::string> expected;
};

const std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
const std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
const std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
const DWORD kMaxDword = 0xFFFFFFFF;
const std::nullopt_t kRejected = std::nullopt;

TEST(Formatter, WideDirectivesGiveTheWindowsTexts)
{
    const WideCase cases[] = {
        {u"%s", Wide(u"%s", u"abc"), u"abc"},
        {u"%s null", Wide(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {u"%S", Wide(u"%S", "abc"), u"abc"},
        {u"%hs", Wide(u"%hs", "abc"), u"abc"},
        {u"%ls", Wide(u"%ls", u"abc"), u"abc"},
        {u"%-5s|", Wide(u"%-5s|", u"ab"), u"ab   |"},
        {u"%5s", Wide(u"%5s", u"ab"), u"   ab"},
        {u"%.2s", Wide(u"%.2s", u"abcdef"), u"ab"},
        {u"%s string", Wide(u"[%s]", std::u16string(u"\u4E2D\u6587")), u"[\u4E2D\u6587]"},
        {u"%d", Wide(u"%d", 42), u"42"},
        {u"%d negative", Wide(u"%d", -42), u"-42"},
        {u"%d INT_MIN", Wide(u"%d", INT_MIN), u"-2147483648"},
        {u"%d of a DWORD", Wide(u"%d", kMaxDword), u"-1"},
        {u"%5d", Wide(u"%5d", -42), u"  -42"},
        {u"%-5d|", Wide(u"%-5d|", 42), u"42   |"},
        {u"%05d", Wide(u"%05d", -42), u"-0042"},
        {u"%+d", Wide(u"%+d", 42), u"+42"},
        {u"% d", Wide(u"% d", 42), u" 42"},
        {u"%.3d", Wide(u"%.3d", 7), u"007"},
        {u"%.0d of 0", Wide(u"%.0d", 0), u""},
        {u"%i", Wide(u"%i", -7), u"-7"},
        {u"%u", Wide(u"%u", 3000000000u), u"3000000000"},
        {u"%u of -1", Wide(u"%u", -1), u"4294967295"},
        {u"%ld", Wide(u"%ld", static_cast<LONG>(-5)), u"-5"},
        {u"%lu", Wide(u"%lu", kMaxDword), u"4294967295"},
        {u"%02lu", Wide(u"%02lu", static_cast<DWORD>(7)), u"07"},
        {u"%4lu", Wide(u"%4lu", static_cast<DWORD>(7)), u"   7"},
        {u"%I64d max", Wide(u"%I64d", kMax64), u"9223372036854775807"},
        {u"%I64d min", Wide(u"%I64d", kMin64), u"-9223372036854775808"},
        {u"%I64u max", Wide(u"%I64u", kMaxU64), u"18446744073709551615"},
        {u"%lld", Wide(u"%lld", static_cast<long long>(-1)), u"-1"},
        {u"%x", Wide(u"%x", 0xBEEFu), u"beef"},
        {u"%X", Wide(u"%X", 0xBEEFu), u"BEEF"},
        {u"%x of -1", Wide(u"%x", -1), u"ffffffff"},
        {u"%08X", Wide(u"%08X", 0x1Au), u"0000001A"},
        {u"%08x", Wide(u"%08x", 0xABCDu), u"0000abcd"},
        {u"%02x", Wide(u"%02x", static_cast<BYTE>(5)), u"05"},
        {u"%04x", Wide(u"%04x", static_cast<WORD>(0x1F)), u"001f"},
        {u"%#x", Wide(u"%#x", 255), u"0xff"},
        {u"%o", Wide(u"%o", 8), u"10"},
        {u"%c", Wide(u"%c", u'Z'), u"Z"},
        {u"%c CJK", Wide(u"%c", static_cast<char16_t>(0x4E2D)), u"\u4E2D"},
        {u"%C", Wide(u"%C", 'q'), u"q"},
        {u"%3c", Wide(u"%3c", u'x'), u"  x"},
        {u"%%", Wide(u"100%%"), u"100%"},
        {u"%.1f", Wide(u"%.1f", 2.26), u"2.3"},
        {u"%.1f negative", Wide(u"%.1f", -0.05), u"-0.1"},
        {u"%f", Wide(u"%f", 1.5), u"1.500000"},
        {u"%8.3f", Wide(u"%8.3f", 3.14159), u"   3.142"},
        {u"%e", Wide(u"%e", 12345.678), u"1.234568e+04"},
        {u"%g", Wide(u"%g", 0.0001), u"0.0001"},
        {u"%G", Wide(u"%G", 1e20), u"1E+20"},
        {u"%*d", Wide(u"%*d", 4, 7), u"   7"},
        {u"%-*d|", Wide(u"%*d|", -4, 7), u"7   |"},
        {u"%.*s", Wide(u"%.*s", 2, u"abc"), u"ab"},
        {u"mixed", Wide(u"%s=%d (%I64u bytes)", u"size", 3, static_cast<std::uint64_t>(1) << 40),
         u"size=3 (1099511627776 bytes)"},
        // Mismatches: the whole format is rejected.
        {u"%d of a 64-bit value", Wide(u"%d", kMax64), kRejected},
        {u"%I64d of a 32-bit value", Wide(u"%I64d", 5), kRejected},
        {u"%s of a number", Wide(u"%s", 5), kRejected},
        {u"%s of a narrow text", Wide(u"%s", "abc"), kRejected},
        {u"%S of a wide text", Wide(u"%S", u"abc"), kRejected},
        {u"%d of a text", Wide(u"%d", u"abc"), kRejected},
        {u"%f of an integer", Wide(u"%f", 1), kRejected},
        {u"too few arguments", Wide(u"%d %d", 1), kRejected},
        {u"too many arguments", Wide(u"%d", 1, 2), kRejected},
        {u"unknown directive", Wide(u"%k", 1), kRejected},
        {u"%n", Wide(u"%n", 1), kRejected},
        {u"lone percent", Wide(u"50%"), kRejected},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << pal::Utf16ToUtf8(c.format);
    }
}

TEST(Formatter, NarrowDirectivesGiveTheWindowsTexts)
{
    const NarrowCase cases[] = {
        {"%s", Narrow("%s", "abc"), "abc"},
        {"%S", Narrow("%S", u"abc"), "abc"},
        {"%ls", Narrow("%ls", u"abc"), "abc"},
        {"%s null", Narrow("%s", static_cast<const char*>(nullptr)), "(null)"},
        {"%d", Narrow("%d", -123), "-123"},
        {"%u", Narrow("%u", 4000000000u), "4000000000"},
        {"%ld", Narrow("%ld", static_cast<LONG>(-1)), "-1"},
        {"%lu", Narrow("%lu", kMaxDword), "4294967295"},
        {"%I64d", Narrow("%I64d", kMin64), "-9223372036854775808"},
        {"%I64u", Narrow("%I64u", kMaxU64), "18446744073709551615"},
        {"%x", Narrow("%x", 0xC0FFEEu), "c0ffee"},
        {"%X", Narrow("%X", 0xC0FFEEu), "C0FFEE"},
        {"%08X", Narrow("%08X", 0xFFu), "000000FF"},
        {"%08x", Narrow("%08x", 0u), "00000000"},
        {"%02x", Narrow("%02x", static_cast<BYTE>(0xAB)), "ab"},
        {"%04x", Narrow("%04x", 0x12345u), "12345"},
        {"%02lu", Narrow("%02lu", static_cast<DWORD>(123)), "123"},
        {"%4lu", Narrow("%4lu", static_cast<DWORD>(12)), "  12"},
        {"%.1f", Narrow("%.1f", 99.95), "100.0"},
        {"%c", Narrow("%c", 'A'), "A"},
        {"%%", Narrow("%d%%", 5), "5%"},
        {"%-6s|", Narrow("%-6s|", "ab"), "ab    |"},
        {"%s of a wide text", Narrow("%s", u"abc"), std::nullopt},
        {"%lu of a 64-bit value", Narrow("%lu", kMaxU64), std::nullopt},
        {"too few arguments", Narrow("%s %s", "a"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.format;
    }
}

TEST(Formatter, WideTextInANarrowFormatUsesTheAnsiCodePage)
{
    // U+4E2D is D6 D0 in code page 936.
    EXPECT_EQ(Narrow("%S", u"\u4E2D"), std::string("\xD6\xD0"));
    EXPECT_EQ(Wide(u"%S", "\xD6\xD0"), std::u16string(u"\u4E2D"));
}

TEST(Formatter, FloatingOutputIgnoresTheProcessLocale)
{
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C.UTF-8");
    EXPECT_EQ(Narrow("%.1f", 1.5), std::string("1.5"));
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Formatter, TheBufferedFormFailsCleanly)
{
    WCHAR buffer[6] = u"xxxxx";
    EXPECT_EQ(swprintf_s(buffer, 6, u"%d", 12345), 5);
    EXPECT_EQ(std::u16string(buffer), u"12345");
    EXPECT_EQ(swprintf_s(buffer, 6, u"%d", 123456), -1) << "no room for the terminator";
    EXPECT_EQ(buffer[0], 0);
}

TEST(Formatter, LongPrecisionsPrintInFull)
{
    const WideCase cases[] = {
        {u"%.400f of 1", Wide(u"%.400f", 1.0), u"1." + std::u16string(400, u'0')},
        {u"%.60f of 0.1, every digit of the double", Wide(u"%.60f", 0.1),
         u"0.100000000000000005551115123125782702118158340454101562500000"},
        {u"%.400e of 1", Wide(u"%.400e", 1.0), u"1." + std::u16string(400, u'0') + u"e+00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << pal::Utf16ToUtf8(c.format);
    const auto large = Wide(u"%.400f", 1e300);
    ASSERT_TRUE(large.has_value()) << "%.400f of 1e300";
    EXPECT_EQ(large->size(), 301u + 1u + 400u);
    EXPECT_EQ(large->substr(0, 5), u"10000");
}

// The check made when the program is built.
static_assert(pal::format_detail::FormatMatches<char16_t, int, const char16_t*>(u"%d %s"));
static_assert(!pal::format_detail::FormatMatches<char16_t, long>(u"%ld"), "long is 64-bit here, %ld is 32");
static_assert(!pal::format_detail::FormatMatches<char, const char16_t*>("%s"));

// The compile-time check accepts exactly what the formatter accepts at run time.
template <class... A>
void ExpectTheCheckAgrees(const char16_t* format, const A&... args)
{
    const bool checked = pal::format_detail::FormatMatches<char16_t, A...>(format);
    EXPECT_EQ(checked, pal::FormatLength(format, pal::MakeFormatArgs(args...)) >= 0) << pal::Utf16ToUtf8(format);
}
template <class... A>
void ExpectTheCheckAgrees(const char* format, const A&... args)
{
    const bool checked = pal::format_detail::FormatMatches<char, A...>(format);
    EXPECT_EQ(checked, pal::FormatLength(format, pal::MakeFormatArgs(args...)) >= 0) << format;
}

TEST(Formatter, TheCompileTimeCheckAgreesWithTheFormatter)
{
    int value = 0;
    enum class Small : std::uint8_t { One = 1 };
    ExpectTheCheckAgrees(u"%d", 1);
    ExpectTheCheckAgrees(u"%d", 1L);
    ExpectTheCheckAgrees(u"%ld", 1L);
    ExpectTheCheckAgrees(u"%ld", static_cast<LONG>(1));
    ExpectTheCheckAgrees(u"%I64d", kMax64);
    ExpectTheCheckAgrees(u"%I64d", 5);
    ExpectTheCheckAgrees(u"%Iu", sizeof(int));
    ExpectTheCheckAgrees(u"%u", Small::One);
    ExpectTheCheckAgrees(u"%d", true);
    ExpectTheCheckAgrees(u"%c", u'Z');
    ExpectTheCheckAgrees(u"%c", 1.5);
    ExpectTheCheckAgrees(u"%f", 1.5f);
    ExpectTheCheckAgrees(u"%lf", 1.5);
    ExpectTheCheckAgrees(u"%hf", 1.5);
    ExpectTheCheckAgrees(u"%f", 1);
    ExpectTheCheckAgrees(u"%s", u"abc");
    ExpectTheCheckAgrees(u"%s", std::u16string(u"abc"));
    ExpectTheCheckAgrees(u"%s", std::u16string_view(u"abc"));
    ExpectTheCheckAgrees(u"%s", "abc");
    ExpectTheCheckAgrees(u"%S", "abc");
    ExpectTheCheckAgrees(u"%hs", std::string("abc"));
    ExpectTheCheckAgrees(u"%S", u"abc");
    ExpectTheCheckAgrees(u"%s", nullptr);
    ExpectTheCheckAgrees(u"%s", &value);
    ExpectTheCheckAgrees(u"%p", &value);
    ExpectTheCheckAgrees(u"%p", 5);
    ExpectTheCheckAgrees(u"%*d", 4, 7);
    ExpectTheCheckAgrees(u"%*d", kMax64, 7);
    ExpectTheCheckAgrees(u"%.*s", 2, u"abc");
    ExpectTheCheckAgrees(u"%.*s", u"abc");
    ExpectTheCheckAgrees(u"%d %d", 1);
    ExpectTheCheckAgrees(u"%d", 1, 2);
    ExpectTheCheckAgrees(u"%n", 1);
    ExpectTheCheckAgrees(u"%k", 1);
    ExpectTheCheckAgrees(u"50%");
    ExpectTheCheckAgrees(u"100%%");
    ExpectTheCheckAgrees(u"%wd", 1);
    ExpectTheCheckAgrees(u"%I64s", u"abc");
    ExpectTheCheckAgrees("%s", "abc");
    ExpectTheCheckAgrees("%s", u"abc");
    ExpectTheCheckAgrees("%S", u"abc");
    ExpectTheCheckAgrees("%ls", u"abc");
    ExpectTheCheckAgrees("%C", u'x');
}

TEST(Formatter, AFailedFormatLeavesTheOutputAsItWas)
{
    std::u16string out = u"kept";
    EXPECT_EQ(pal::FormatAppend(out, u"%d and %d", pal::MakeFormatArgs(1)), -1);
    EXPECT_EQ(out, u"kept");
    EXPECT_EQ(pal::FormatAppend(out, u" %d", pal::MakeFormatArgs(1)), 2);
    EXPECT_EQ(out, u"kept 1");
}


// A caller's buffer of a fixed room that grows (or refuses to) on request.
struct GrowingBuffer {
    std::u16string storage;
    bool mayGrow = true;
    int grows = 0;
    pal::FormatBuffer<char16_t> buffer{};

    GrowingBuffer(const std::u16string& before, std::size_t room, bool grows) : storage(before), mayGrow(grows)
    {
        storage.resize(before.size() + room, u'#');
        buffer = {storage.data(), storage.data() + before.size(), storage.data() + storage.size(), Grow, this};
    }
    static bool Grow(pal::FormatBuffer<char16_t>& b, std::size_t more)
    {
        auto* self = static_cast<GrowingBuffer*>(b.context);
        if (!self->mayGrow) return false;
        ++self->grows;
        const std::size_t used = static_cast<std::size_t>(b.end - b.begin);
        self->storage.resize(used + more + 1, u'#');
        b.begin = self->storage.data();
        b.end = b.begin + used;
        b.limit = b.begin + self->storage.size();
        return true;
    }
    std::u16string Written() const { return {buffer.begin, buffer.end}; }
};

TEST(Formatter, WritesIntoACallersBuffer)
{
    const std::u16string name(300, u'n');
    struct Case {
        const char* what;
        std::size_t room;
        bool mayGrow;
        const char16_t* format;
        int expected;  // length, or -1
        bool grew;
        bool untouched;  // nothing is written behind the end
    };
    const Case cases[] = {
        {"fits in the room given", 64, false, u"%s=%d", 5, false, false},
        {"grows for a long text", 4, true, u"[%s]%d", 303, true, false},
        {"cannot grow", 4, false, u"[%s]%d", -1, false, false},
        {"a mismatch writes nothing", 8, true, u"[%s %d %d]", -1, false, true},
    };
    for (const auto& c : cases) {
        GrowingBuffer out(u"ab", c.room, c.mayGrow);
        const std::u16string text = std::string_view(c.what).starts_with("fits") ? u"key" : name;
        const int length = pal::FormatInto(out.buffer, c.format, pal::MakeFormatArgs(text, 7));
        EXPECT_EQ(length, c.expected) << c.what;
        EXPECT_EQ(out.grows > 0, c.grew) << c.what;
        // What was there before the end stays; the end moves only behind a whole text.
        EXPECT_EQ(std::u16string(out.buffer.begin, out.buffer.begin + 2), u"ab") << c.what;
        if (length < 0) {
            EXPECT_EQ(out.Written(), u"ab") << c.what;
            if (c.untouched) {
                EXPECT_EQ(out.storage.substr(2, c.room), std::u16string(c.room, u'#')) << c.what;
            }
        } else {
            EXPECT_EQ(out.Written(), u"ab" + *Wide(c.format, text, 7)) << c.what;
        }
    }
}

// A bounded text ends at its first 0 within the bound, whatever its length and the place of
// the 0: the copy that finds the 0 runs in steps of 16 to 128 bytes and masked blocks of 64, each
// of their ends is met.
TEST(Formatter, BoundedTextsEndAtTheirFirstZero)
{
    const char16_t* formats[] = {u"%s", u"<%s>", u"%-300s|", u"%300s|", u"%.70s|"};
    for (std::size_t length : {0, 1, 7, 8, 31, 32, 33, 63, 64, 65, 95, 96, 97, 127, 128, 129, 200, 1000}) {
        std::u16string text;
        for (std::size_t i = 0; i < length; ++i)
            text.push_back(static_cast<char16_t>(u'a' + i % 26));
        for (std::size_t zero : {length, std::size_t{0}, length / 2, length == 0 ? 0 : length - 1}) {
            std::u16string held = text;
            if (zero < length) held[zero] = 0;
            const std::u16string_view before(held.data(), zero);
            for (const char16_t* format : formats) {
                const pal::BoundedText<char16_t> bounded{held.c_str(), length};
                GrowingBuffer out(u"", 2, true);
                const int written = pal::FormatInto(out.buffer, format, pal::MakeFormatArgs(bounded));
                const auto expected = Wide(format, before);
                ASSERT_TRUE(expected.has_value());
                EXPECT_EQ(written, static_cast<int>(expected->size())) << length << " zero at " << zero;
                EXPECT_EQ(out.Written(), *expected) << length << " zero at " << zero;
                EXPECT_EQ(Wide(format, bounded), expected) << length << " zero at " << zero << ", into a string";
            }
        }
    }
}

// A bounded text that ends where its page ends, in front of a page that cannot be read, and
// is written to the end of such a page: no load or store of the copy reaches past either.
TEST(Formatter, BoundedTextsAtAPageEndAreReadAndWrittenWithinTheirBounds)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* pages = static_cast<unsigned char*>(
        mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(pages + 3 * page, page, PROT_NONE), 0);
    auto* const textEnd = reinterpret_cast<char16_t*>(pages + page);
    auto* const outEnd = reinterpret_cast<char16_t*>(pages + 3 * page);
    for (std::size_t length : {1, 31, 32, 33, 63, 64, 65, 100, 1000}) {
        for (std::size_t zero : {length, length / 2, length - 1}) {
            char16_t* text = textEnd - length;
            for (std::size_t i = 0; i < length; ++i)
                text[i] = i == zero ? u'\0' : static_cast<char16_t>(u'a' + i % 26);
            const std::u16string_view expected(text, zero);
            // The output's room, the bound (which the formatter asks for), ends at the page end.
            char16_t* out = outEnd - length;
            const auto noGrowth = [](pal::FormatBuffer<char16_t>&, std::size_t) { return false; };
            pal::FormatBuffer<char16_t> buffer{out, out, outEnd, noGrowth, nullptr};
            const pal::BoundedText<char16_t> bounded{text, length};
            EXPECT_EQ(pal::FormatInto(buffer, u"%s", pal::MakeFormatArgs(bounded)), static_cast<int>(zero))
                << length << " zero at " << zero;
            EXPECT_EQ(std::u16string_view(out, zero), expected) << length << " zero at " << zero;
        }
    }
    munmap(pages, 4 * page);
}

}  // namespace
