#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pal/codepage.h"
#include "pal/error.h"

namespace {

std::u16string FromMulti(UINT codePage, const std::string& bytes, DWORD flags = 0)
{
    const int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n == 0) return u"<fail>";
    std::u16string out(static_cast<std::size_t>(n), u'\0');
    EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    return out;
}

std::string ToMulti(UINT codePage, const std::u16string& text, DWORD flags = 0, BOOL* usedDefault = nullptr)
{
    const int n = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      usedDefault);
    if (n == 0) return "<fail>";
    std::string out(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                                  usedDefault),
              n);
    return out;
}

TEST(CodePage, Utf8RoundTripsKeepSurrogatePairs)
{
    const std::u16string texts[] = {
        u"plain ascii",
        u"\u4E2D\u6587\u540D\u5B57",   // CJK
        u"\U0001F600 and \U00010348",  // outside the basic plane: surrogate pairs
        u"\uFFFF\u0080\u07FF\u0800",   // boundaries of the encoding lengths
    };
    for (const auto& text : texts) {
        const std::string utf8 = ToMulti(CP_UTF8, text);
        EXPECT_EQ(FromMulti(CP_UTF8, utf8), text);
    }
    EXPECT_EQ(ToMulti(CP_UTF8, u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(CodePage, IllFormedUtf8BecomesReplacementCharacters)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    const Case cases[] = {
        {"lone lead byte", "\xC0\x41\x42", u"\uFFFDAB"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"truncated three-byte sequence", "\xE4\xB8", u"\uFFFD"},
        {"truncated then ascii", "\xE4\xB8Q", u"\uFFFDQ"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid byte FF", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FromMulti(CP_UTF8, c.bytes), c.expected) << c.name;
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(), static_cast<int>(c.bytes.size()),
                                      nullptr, 0),
                  0)
            << c.name;
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION) << c.name;
    }
}

TEST(CodePage, LoneSurrogatesBecomeReplacementCharactersInUtf8)
{
    EXPECT_EQ(ToMulti(CP_UTF8, u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(ToMulti(CP_UTF8, std::u16string(1, u'\xDC00')), "\xEF\xBF\xBD");
    const std::u16string lone(1, u'\xD800');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone.data(), 1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, Gbk936ConvertsBothWays)
{
    const std::u16string text = u"\u4E2D\u6587 Vemi \u7F51\u76D8";  // "Chinese Vemi network disk"
    const std::string gbk = "\xD6\xD0\xCE\xC4 Vemi \xCD\xF8\xC5\xCC";
    EXPECT_EQ(ToMulti(936, text), gbk);
    EXPECT_EQ(FromMulti(936, gbk), text);
    EXPECT_EQ(FromMulti(CP_ACP, gbk), text) << "the default profile's ANSI code page is 936";
    EXPECT_EQ(GetACP(), 936u);
}

TEST(CodePage, CharactersMissingFrom936BecomeTheDefaultCharacter)
{
    BOOL used = FALSE;
    EXPECT_EQ(ToMulti(936, u"a\u0E01b", 0, &used), "a?b");  // a Thai letter
    EXPECT_TRUE(used);
    used = TRUE;
    EXPECT_EQ(ToMulti(936, u"ab", 0, &used), "ab");
    EXPECT_FALSE(used);
    EXPECT_EQ(FromMulti(936, "x\x81"), u"x?") << "a lead byte without its trail byte";
    EXPECT_EQ(FromMulti(936, "x\x81", MB_ERR_INVALID_CHARS), u"<fail>");
}

TEST(CodePage, SizesAndBuffersFollowWindows)
{
    // A length of -1 converts and counts the terminator.
    WCHAR wide[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);

    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, wide, 3), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char narrow[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", -1, narrow, 8, nullptr, nullptr), 4);
    EXPECT_STREQ(narrow, "\xE4\xB8\xAD");

    struct Refused {
        const char* name;
        std::function<int()> call;
        DWORD error;
    };
    const Refused refused[] = {
        {"empty source", [&] { return MultiByteToWideChar(CP_UTF8, 0, "a", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "a", 1, wide, 8); }, ERROR_INVALID_PARAMETER},
        {"UTF-8 with a default-character flag",
         [&] {
             BOOL used = FALSE;
             return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 8, nullptr, &used);
         },
         ERROR_INVALID_PARAMETER},
        {"UTF-8 with a foreign flag", [&] { return MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "a", 1, wide, 8); },
         ERROR_INVALID_FLAGS},
    };
    for (const auto& r : refused) {
        SetLastError(0);
        EXPECT_EQ(r.call(), 0) << r.name;
        EXPECT_EQ(GetLastError(), r.error) << r.name;
    }
}

}  // namespace
