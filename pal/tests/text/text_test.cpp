/*
 * Compares the case mapping, comparison, search, number parsing and character stepping of
 * pal/text.h with results written out in the tests. The case table is checked from two sides: the
 * committed table must equal what its generator prints, and the mapping functions must give the
 * listed results for chosen characters. Strings are char16_t literals, so expected lengths and
 * offsets count UTF-16 units, not characters. The tests share no data, and the one that changes
 * the process locale puts the saved one back as its last step.
 */
#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "pal/text.h"

namespace {

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes as they are
// on disk, so the comparison is exact.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CaseTable, IsWhatTheCommittedGeneratorWrites)
{
    const std::string out = testing::TempDir() + "unicode_tables.inc";
    const std::string command = std::string("python3 ") + PAL_SOURCE_DIR + "/tools/gen_unicode_tables.py > " + out;
    // The assertion stops the test when the generator fails, because the shell has by then created
    // an empty or partial output file.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadFile(out), ReadFile(std::string(PAL_SOURCE_DIR) + "/src/text/unicode_tables.inc"));
}

TEST(CaseTable, MapsSimpleCasesOfTheBasicPlane)
{
    // Both directions are listed because they need not be inverses: U+0131 goes up to 'I', while
    // 'I' does not come back down to it.
    struct Case {
        char16_t ch, upper, lower;
    };
    const Case cases[] = {
        {u'a', u'A', u'a'},
        {u'Z', u'Z', u'z'},
        {u'1', u'1', u'1'},
        {u'\u00E9', u'\u00C9', u'\u00E9'},  // e acute
        {u'\u00DF', u'\u00DF', u'\u00DF'},  // sharp s: no simple upper case
        {u'\u00FF', u'\u0178', u'\u00FF'},  // y diaeresis maps outside Latin-1
        {u'\u0131', u'I', u'\u0131'},       // dotless i
        {u'\u0130', u'\u0130', u'i'},       // dotted capital I
        {u'\u03C3', u'\u03A3', u'\u03C3'},  // sigma
        {u'\u0434', u'\u0414', u'\u0434'},  // Cyrillic de
        {u'\uFF41', u'\uFF21', u'\uFF41'},  // full-width a
        {u'\u4E2D', u'\u4E2D', u'\u4E2D'},  // CJK has no case
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pal::ToUpper(c.ch), c.upper) << static_cast<int>(c.ch);
        EXPECT_EQ(pal::ToLower(c.ch), c.lower) << static_cast<int>(c.ch);
    }
}

TEST(CaseTable, DoesNotDependOnTheProcessLocale)
{
    // One entry for each char16_t value, filled under the starting locale before setlocale changes
    // it.
    std::array<char16_t, 0x10000> before;
    for (std::size_t c = 0; c < before.size(); ++c)
        before[c] = pal::ToUpper(static_cast<char16_t>(c));
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    for (std::size_t c = 0; c < before.size(); ++c)
        ASSERT_EQ(pal::ToUpper(static_cast<char16_t>(c)), before[c]) << c;
    WCHAR text[] = u"istanbul \u00E9t\u00E9";
    // 12 is 8 letters, a space and 3 letters, without the terminator.
    CharUpperBuffW(text, 12);
    EXPECT_EQ(std::u16string(text), u"ISTANBUL \u00C9T\u00C9");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(WideText, CaseInsensitiveComparisonsUseTheTable)
{
    EXPECT_EQ(_wcsicmp(u"Stra\u00C9", u"stra\u00E9"), 0);
    EXPECT_LT(_wcsicmp(u"abc", u"ABD"), 0);
    EXPECT_GT(_wcsicmp(u"abcd", u"ABC"), 0);
    EXPECT_EQ(_wcsnicmp(u"abcX", u"ABCy", 3), 0);
    EXPECT_EQ(lstrcmpiW(u"Vemi.EXE", u"vemi.exe"), 0);
    // Upper-case forms decide the order: '_' (0x5F) lies between 'Z' and 'a'.
    EXPECT_LT(_wcsicmp(u"a", u"_"), 0);
    EXPECT_LT(pal::CompareNoCase(u"ab", 2, u"ABC", 3), 0);
}

TEST(WideText, SearchesAndLengths)
{
    const WCHAR* path = u"C:\\Program Files\\Vemi.exe";
    EXPECT_EQ(wcslen(path), 25u);
    // "C:\" takes units 0 to 2, "Program " 3 to 10 and "Files" 11 to 15, so the last backslash is
    // unit 16.
    EXPECT_EQ(wcsrchr(path, u'\\'), path + 16);
    EXPECT_EQ(wcschr(path, u'\\'), path + 2);
    EXPECT_EQ(wcschr(path, u'#'), nullptr);
    EXPECT_EQ(wcschr(path, u'\0'), path + 25);
    EXPECT_EQ(wcsstr(path, u"Files"), path + 11);
    EXPECT_EQ(wcsstr(path, u"files"), nullptr);
    EXPECT_EQ(lstrlenW(nullptr), 0);
    WCHAR small[4];
    // The count of 4 includes the terminator, which leaves room for three characters.
    lstrcpynW(small, u"abcdef", 4);
    EXPECT_EQ(std::u16string(small), u"abc");
}

TEST(WideText, WtoiFollowsTheCLibrary)
{
    struct Case {
        const char16_t* text;
        int value;
    };
    // Values outside int stop at its limits. The lowest is written as a subtraction because
    // 2147483648 does not fit an int literal.
    const Case cases[] = {
        {u"42", 42},
        {u"  -17xyz", -17},
        {u"+8", 8},
        {u"abc", 0},
        {u"", 0},
        {u"2147483647", 2147483647},
        {u"99999999999", 2147483647},
        {u"-99999999999", -2147483647 - 1},
        {u"\t 12", 12},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_wtoi(c.text), c.value);
}

TEST(WideText, CharNextKeepsCombiningMarksAndSurrogatePairs)
{
    const WCHAR* text = u"e\u0301x\U0001F600y";
    const WCHAR* p = CharNextW(text);
    EXPECT_EQ(p, text + 2) << "e with a combining acute is one step";
    p = CharNextW(p);
    EXPECT_EQ(p, text + 3);
    p = CharNextW(p);
    EXPECT_EQ(p, text + 5) << "a surrogate pair is one step";
    // The inner call steps over 'y' to the terminator at unit 6, and the outer one must stay
    // there.
    p = CharNextW(CharNextW(p));
    EXPECT_EQ(p, text + 6);
    EXPECT_EQ(CharNextW(p), p) << "the terminator stays put";
}

TEST(WideText, WhiteSpace)
{
    for (char16_t c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r', u'\u3000', u'\u00A0'})
        EXPECT_TRUE(iswspace(c)) << int(c);
    for (char16_t c : {u'a', u'\0', u'_', u'\u4E2D'})
        EXPECT_FALSE(iswspace(c)) << int(c);
}

TEST(WideText, CharLowerTakesASingleCharacterInTheLowWord)
{
    // A pointer whose value fits in the low word is taken as a character, so nothing is
    // dereferenced and the result comes back as a pointer value too.
    auto packed = reinterpret_cast<LPWSTR>(static_cast<std::uintptr_t>(u'Q'));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(CharLowerW(packed)), static_cast<std::uintptr_t>(u'q'));
    WCHAR buffer[] = u"mIxEd";
    EXPECT_EQ(CharLowerBuffW(buffer, 3), 3u);
    EXPECT_EQ(std::u16string(buffer), u"mixEd");
}

}  // namespace
