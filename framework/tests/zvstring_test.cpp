#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "pal/error.h"
#include "tessel/zvfs.h"
#include "tessel/zvstring.h"

namespace {

const CZvStringData* Header(const CZvStringW& s) { return reinterpret_cast<const CZvStringData*>(s.GetString()) - 1; }
int Capacity(const CZvStringW& s) { return Header(s)->capacityBytes / 2; }
std::u16string Text(const CZvStringW& s) { return {s.GetString(), static_cast<std::size_t>(s.GetLength())}; }

// Runs fn and reports whether it raised the string exception.
bool RaisesStringException(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const pal::StructuredException& e) {
        return e.Code() == EXCEPTION_ILLEGAL_INSTRUCTION && e.Flags() == EXCEPTION_NONCONTINUABLE;
    }
    return false;
}

TEST(ZvStringConstruction, DefaultSharesTheNilDataAndNullTextGetsAPrivateBlock)
{
    CZvStringW a;
    CZvStringW b;
    EXPECT_EQ(a.GetString(), b.GetString());
    EXPECT_GE(Header(a)->refs, 2);
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetAt(0), 0);

    CZvStringW fromNull(static_cast<const WCHAR*>(nullptr));
    EXPECT_NE(fromNull.GetString(), a.GetString());
    EXPECT_EQ(Header(fromNull)->refs, 1);
    EXPECT_EQ(Capacity(fromNull), 0);
    EXPECT_TRUE(fromNull.IsEmpty());

    // The writable-text constructor goes through assignment, which empties to the nil data.
    CZvStringW fromWritableNull(static_cast<WCHAR*>(nullptr));
    EXPECT_EQ(fromWritableNull.GetString(), a.GetString());
    EXPECT_EQ(CZvStringW(0).GetString(), a.GetString());
}

TEST(ZvStringConstruction, TextsAreCopiedWithExactCapacity)
{
    CZvStringW text(u"hello");
    EXPECT_EQ(Text(text), u"hello");
    EXPECT_EQ(Capacity(text), 5);
    EXPECT_EQ(text.GetByteLength(), 10);

    CZvStringW part(u"hello world", 4);
    EXPECT_EQ(Text(part), u"hell");
    EXPECT_EQ(Capacity(part), 4);
    EXPECT_EQ(part.GetAt(4), 0);

    EXPECT_EQ(Text(CZvStringW(u'\\', 1)), u"\\");
    EXPECT_EQ(Text(CZvStringW(u'x', 3)), u"xxx");
    EXPECT_TRUE(CZvStringW(u'x', 0).IsEmpty());

    WCHAR writable[] = u"abc";
    EXPECT_EQ(Text(CZvStringW(writable)), u"abc");

    EXPECT_TRUE(RaisesStringException([] { CZvStringW bad(nullptr, 3); }));
    EXPECT_TRUE(RaisesStringException([] { CZvStringW bad(u"abc", -1); }));
}

TEST(ZvStringSharing, CopiesShareOneBlockAndWritesFork)
{
    CZvStringW first(u"shared text");
    CZvStringW copy = first;
    EXPECT_EQ(copy.GetString(), first.GetString()) << "a copy allocates nothing";
    EXPECT_EQ(Header(first)->refs, 2);

    WCHAR* buffer = copy.GetBuffer(20);
    EXPECT_NE(buffer, first.GetString());
    buffer[0] = u'S';
    EXPECT_EQ(Text(first), u"shared text");
    EXPECT_EQ(Text(copy), u"Shared text");
    EXPECT_EQ(Header(first)->refs, 1);
    EXPECT_GE(Capacity(copy), 20);

    CZvStringW assigned(u"other");
    assigned = first;
    EXPECT_EQ(assigned.GetString(), first.GetString());
    assigned = assigned;
    EXPECT_EQ(Header(first)->refs, 2);
}

TEST(ZvStringSharing, EmptyReturnsToTheNilData)
{
    const CZvStringW nil;
    CZvStringW s(u"text");
    s.Empty();
    EXPECT_EQ(s.GetString(), nil.GetString());
    CZvStringW fromNull(static_cast<const WCHAR*>(nullptr));
    const WCHAR* own = fromNull.GetString();
    fromNull.Empty();
    EXPECT_EQ(fromNull.GetString(), own) << "already of length 0";
    s = u"again";
    s = static_cast<const WCHAR*>(nullptr);
    EXPECT_EQ(s.GetString(), nil.GetString());
}

TEST(ZvStringAccess, GetAtAcceptsZeroToTheLength)
{
    const CZvStringW s(u"abc");
    struct Case {
        int index;
        int expected;  // -1: raises
    };
    const Case cases[] = {{0, u'a'}, {2, u'c'}, {3, 0}, {-1, -1}, {4, -1}};
    for (const auto& c : cases) {
        if (c.expected < 0)
            EXPECT_TRUE(RaisesStringException([&] { s.GetAt(c.index); })) << c.index;
        else
            EXPECT_EQ(s.GetAt(c.index), c.expected) << c.index;
    }
}

// SetString and Append whose source is the string's own text, in every state of the block.
// Under AddressSanitizer the pool poisons freed blocks, so a read from the old block after a
// move is caught.
TEST(ZvStringAliasing, OwnTextAsSourceGivesTheRightCharacters)
{
    enum class Block { Kept, Forked, Moved };
    struct Case {
        const char* name;
        std::function<void(CZvStringW&, CZvStringW&)> prepare;  // (string, a holder that may share it)
        std::function<void(CZvStringW&)> act;
        std::u16string expected;
        Block block;
    };
    const auto setPart = [](CZvStringW& s) { s.SetString(s.GetString() + 2, 3); };
    const auto setWhole = [](CZvStringW& s) { s.SetString(s.GetString(), s.GetLength()); };
    const auto appendSelf = [](CZvStringW& s) { s.Append(s); };
    const auto appendTail = [](CZvStringW& s) { s += s.GetString() + 4; };
    const auto nothing = [](CZvStringW&, CZvStringW&) {};
    const auto shared = [](CZvStringW& s, CZvStringW& holder) { holder = s; };
    // A block that has moved before, now with spare room.
    const auto movedBefore = [](CZvStringW& s, CZvStringW&) {
        s.Append(u"XY");
        s.SetString(s.GetString(), s.GetLength() - 2);
    };
    const auto roomy = [](CZvStringW& s, CZvStringW&) { s.GetBuffer(64); };
    // 12 characters take a 64-byte pool block; growing them to 24 moves them to the 128-byte one.
    const std::u16string text = u"abcdefghijkl";
    const Case cases[] = {
        {"part, private", nothing, setPart, u"cde", Block::Kept},
        {"part, shared", shared, setPart, u"cde", Block::Forked},
        {"part, after a move", movedBefore, setPart, u"cde", Block::Kept},
        {"whole, shared", shared, setWhole, text, Block::Forked},
        {"append self, growing", nothing, appendSelf, text + text, Block::Moved},
        {"append self, shared", shared, appendSelf, text + text, Block::Forked},
        {"append self, with room", roomy, appendSelf, text + text, Block::Kept},
        {"append tail, growing", nothing, appendTail, text + text.substr(4), Block::Moved},
        {"append tail, shared", shared, appendTail, text + text.substr(4), Block::Forked},
    };
    for (const auto& c : cases) {
        CZvStringW s(text.c_str());
        CZvStringW holder;
        c.prepare(s, holder);
        const WCHAR* before = s.GetString();
        c.act(s);
        EXPECT_EQ(Text(s), c.expected) << c.name;
        EXPECT_EQ(s.GetString() == before, c.block == Block::Kept) << c.name;
        if (c.block == Block::Forked) {
            EXPECT_EQ(Text(holder), text) << c.name;
        }
    }
}

TEST(ZvStringAliasing, FormattingOwnTextReadsItBeforeWriting)
{
    CZvStringW s(u"abc");
    s.Format(u"%s-%s-%s-%s-%s", s, s, s, s, s);
    EXPECT_EQ(Text(s), u"abc-abc-abc-abc-abc");
    s.AppendFormat(u"+%s", s);
    EXPECT_EQ(Text(s), u"abc-abc-abc-abc-abc+abc-abc-abc-abc-abc");

    CZvStringW shared(u"xy");
    CZvStringW holder = shared;
    shared.Format(u"%s%s", shared.GetString(), holder);
    EXPECT_EQ(Text(shared), u"xyxy");
    EXPECT_EQ(Text(holder), u"xy");
}

TEST(ZvStringFormat, ReplacesOrAppendsTheFormattedText)
{
    CZvStringW name(u"disk");
    CZvStringW s(u"old");
    s.Format(u"%s=%d", name, 42);
    EXPECT_EQ(Text(s), u"disk=42");
    s.AppendFormat(u"/%04X", 0xBEEFu);
    EXPECT_EQ(Text(s), u"disk=42/BEEF");

    s.Format(u"%d");  // rejected: too few arguments
    EXPECT_EQ(Text(s), u"disk=42/BEEF");
    s.AppendFormat(u"%q", 1);
    EXPECT_EQ(Text(s), u"disk=42/BEEF");
    EXPECT_TRUE(RaisesStringException([&] { s.Format(nullptr); }));
    EXPECT_TRUE(RaisesStringException([&] { s.AppendFormat(nullptr); }));

    // A string argument is its C string: a 0 inside it ends it, as in a C format.
    CZvStringW inner;
    inner.SetString(u"ab\0cd", 5);
    s.Format(u"[%s]", inner);
    EXPECT_EQ(Text(s), u"[ab]");
}

// Formatting writes straight into the string's block: from the nil data, from a block
// shared with a copy (which keeps its text), and from a private block too small or big
// enough, for texts that need one growth or several, and with a string argument that ends at
// a 0 inside it.
TEST(ZvStringFormat, WritesIntoTheBlockFromEveryStartingState)
{
    enum class Start { Nil, Shared, SmallPrivate, LargePrivate };
    struct Case {
        Start start;
        int argumentLength;
        int zeroAt;  // -1: none
    };
    const Case cases[] = {
        {Start::Nil, 3, -1},          {Start::Nil, 1000, -1},          {Start::Shared, 40, -1},
        {Start::Shared, 500, 200},    {Start::SmallPrivate, 100, -1},  {Start::SmallPrivate, 2000, 1500},
        {Start::LargePrivate, 10, 0}, {Start::LargePrivate, 300, -1},
    };
    for (const auto& c : cases) {
        std::u16string argument(static_cast<std::size_t>(c.argumentLength), u'q');
        if (c.zeroAt >= 0) argument[static_cast<std::size_t>(c.zeroAt)] = 0;
        CZvStringW name;
        name.SetString(argument.c_str(), c.argumentLength);
        const std::u16string shown = argument.substr(0, c.zeroAt >= 0 ? static_cast<std::size_t>(c.zeroAt) : argument.size());

        CZvStringW s;
        CZvStringW copy;
        if (c.start == Start::Shared) {
            s = u"old text";
            copy = s;
        } else if (c.start == Start::SmallPrivate) {
            s = u"ab";
        } else if (c.start == Start::LargePrivate) {
            s.GetBuffer(4000);
        }
        s.Format(u"%s=%d (%s)", name, 42, u"unit");
        const std::u16string expected = shown + u"=42 (unit)";
        EXPECT_EQ(Text(s), expected) << static_cast<int>(c.start) << "/" << c.argumentLength;
        EXPECT_GE(Capacity(s), static_cast<int>(expected.size()));
        EXPECT_EQ(Header(s)->refs, 1);
        if (c.start == Start::Shared) {
            EXPECT_EQ(Text(copy), u"old text");
        }

        s.AppendFormat(u"+%s", name);
        EXPECT_EQ(Text(s), expected + u"+" + shown) << static_cast<int>(c.start) << "/" << c.argumentLength;
    }
    // The nil data is never written: an empty result still gives a block of the string's own.
    CZvStringW empty;
    empty.Format(u"%s", u"");
    EXPECT_EQ(Header(empty)->refs, 1);
    EXPECT_EQ(CZvStringW().GetLength(), 0);
}

// Texts of every length up to a few times 64 bytes, at every start within 64 bytes, ending right at
// the end of a page that is followed by one that may not be read: the length is the units
// before the first 0, and nothing past the page is touched (that would crash).
TEST(ZvStringLength, CountsUpToTheFirstZeroWithoutReadingPastItsPage)
{
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    for (std::size_t length = 0; length <= 160; ++length) {
        for (std::size_t shift = 0; shift < 64; shift += sizeof(WCHAR)) {
            const std::size_t bytes = (length + 1) * sizeof(WCHAR);
            char* start = pages + page - bytes - shift;
            std::memset(pages, 0x41, static_cast<std::size_t>(page));
            for (std::size_t i = 0; i < length; ++i)
                std::memcpy(start + 2 * i, u"x", 2);
            std::memset(start + 2 * length, 0, 2);
            const auto* text = reinterpret_cast<const WCHAR*>(start);
            // The first 0 ends the text, wherever it lies in the block; the appends' short
            // count and a string's constructor (which counts with it) agree.
            EXPECT_EQ(ZvWideLength(text), length) << length << "+" << shift;
#if ZV_STRING_SHORT_SCAN
            EXPECT_EQ(ZvShortWideLength(text), length) << length << "+" << shift;
#endif
            EXPECT_EQ(CZvStringW(text).GetLength(), static_cast<int>(length)) << length << "+" << shift;
            if (length > 2) {
                std::memset(start + 2 * (length / 2), 0, 2);
                EXPECT_EQ(ZvWideLength(text), length / 2) << length << "+" << shift;
#if ZV_STRING_SHORT_SCAN
                EXPECT_EQ(ZvShortWideLength(text), length / 2) << length << "+" << shift;
#endif
            }
        }
    }
    munmap(pages, 2 * page);
}

TEST(ZvStringGrowth, GeometricUpTo1024CharactersThenLinear)
{
    CZvStringW s(u"a");
    std::vector<int> capacities;
    for (int i = 0; i < 3000; ++i) {
        const int before = Capacity(s);
        s += u"a";
        if (Capacity(s) != before) capacities.push_back(Capacity(s));
    }
    EXPECT_EQ(capacities, (std::vector<int>{2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072}));
    EXPECT_EQ(s.GetLength(), 3001);
    // A request beyond the doubled capacity gets exactly what it asked for.
    CZvStringW t(u"ab");
    t.GetBuffer(100);
    EXPECT_EQ(Capacity(t), 100);
}

TEST(ZvStringSubstrings, LeftAndMidClampAndShareWholeResults)
{
    const CZvStringW s(u"abc");
    struct Case {
        int first;  // -100: Left(count)
        int count;
        std::u16string expected;
        bool shares;
    };
    const Case cases[] = {
        {-100, -1, u"", false}, {-100, 2, u"ab", false}, {-100, 3, u"abc", true},       {-100, 9, u"abc", true},
        {5, 10, u"", false},    {0, 100, u"abc", true},  {1, 1, u"b", false},           {-4, 2, u"ab", false},
        {1, -3, u"", false},    {3, 1, u"", false},      {1, 0x7FFFFFFF, u"bc", false},
    };
    for (const auto& c : cases) {
        const CZvStringW r = c.first == -100 ? s.Left(c.count) : s.Mid(c.first, c.count);
        EXPECT_EQ(Text(r), c.expected) << c.first << "," << c.count;
        EXPECT_EQ(r.GetString() == s.GetString(), c.shares) << c.first << "," << c.count;
    }
}

TEST(ZvStringSearch, FindAndReverseFind)
{
    const CZvStringW s(u"a\\b\\c");
    EXPECT_EQ(s.Find(u"\\"), 1);
    EXPECT_EQ(s.Find(u"\\", 2), 3);
    EXPECT_EQ(s.Find(u"\\", 4), -1);
    EXPECT_EQ(s.Find(u"b\\c", -5), 2);
    EXPECT_EQ(s.Find(u"x"), -1);
    EXPECT_EQ(s.Find(u"c", 99), -1);
    EXPECT_EQ(s.ReverseFind(u'\\'), 3);
    EXPECT_EQ(s.ReverseFind(u'x'), -1);
    EXPECT_EQ(s.ReverseFind(0), 5);
}

TEST(ZvStringEdit, RemoveDropsEveryOccurrence)
{
    CZvStringW s(u"banana");
    EXPECT_EQ(s.Remove(u'a'), 3);
    EXPECT_EQ(Text(s), u"bnn");
    // A step with its combining mark goes as one.
    CZvStringW marked(u"xe\u0301ye");
    EXPECT_EQ(marked.Remove(u'e'), 3);
    EXPECT_EQ(Text(marked), u"xy");

    CZvStringW original(u"banana");
    CZvStringW copy = original;
    copy.Remove(u'n');
    EXPECT_EQ(Text(original), u"banana");
    EXPECT_EQ(Text(copy), u"baaa");
}

TEST(ZvStringEdit, RemoveWalksTheWholeLengthPastAnEmbeddedZero)
{
    struct Case {
        std::u16string text;
        char16_t removed;
        std::u16string left;
    };
    const Case cases[] = {
        {std::u16string(u"ab\0ab", 5), u'a', std::u16string(u"b\0b", 3)},
        {std::u16string(u"aa\0bb", 5), u'a', std::u16string(u"\0bb", 3)},
        {std::u16string(u"ab\0ab", 5), u'\0', u"abab"},
        {std::u16string(u"\0\0", 2), u'x', std::u16string(u"\0\0", 2)},
    };
    for (const Case& c : cases) {
        CZvStringW s(c.text.data(), static_cast<int>(c.text.size()));
        EXPECT_EQ(s.Remove(c.removed), static_cast<int>(c.text.size() - c.left.size()));
        ASSERT_EQ(s.GetLength(), static_cast<int>(c.left.size()));
        EXPECT_EQ(std::u16string(s.GetString(), c.left.size()), c.left);
        EXPECT_EQ(s.GetAt(s.GetLength()), 0) << "the terminator follows the last unit";
    }
}

TEST(ZvStringEdit, ConcatenationWithANullTextIsTheOtherText)
{
    const WCHAR* none = nullptr;
    const CZvStringW ab(u"ab");
    EXPECT_EQ(Text(ab + none), u"ab");
    EXPECT_EQ(Text(none + ab), u"ab");
    EXPECT_EQ(Text(CZvStringW() + none), u"");
    EXPECT_EQ(Text(CZvStringW(none) + CZvStringW(none)), u"");
}

TEST(ZvStringEdit, TrimRemovesWhiteSpaceIndependentOfTheCodePage)
{
    struct Case {
        std::u16string text;
        std::u16string right;
        std::u16string both;
    };
    const Case cases[] = {
        {u"ab \t", u"ab", u"ab"},
        {u"   ", u"", u""},
        {u" \r\n x y \v\f", u" \r\n x y", u"x y"},
        {u"\u3000name\u3000", u"\u3000name", u"name"},
        // 0xA1A1 is the ideographic space's byte pair in code page 936, not a space itself.
        {u"a\xA1A1", u"a\xA1A1", u"a\xA1A1"},
        {u"a\u00A0", u"a\u00A0", u"a\u00A0"},
        {u"", u"", u""},
    };
    for (const auto& c : cases) {
        CZvStringW right(c.text.c_str());
        right.TrimRight();
        EXPECT_EQ(Text(right), c.right);
        CZvStringW both(c.text.c_str());
        both.Trim();
        EXPECT_EQ(Text(both), c.both);
    }
    CZvStringW original(u"keep  ");
    CZvStringW copy = original;
    copy.Trim();
    EXPECT_EQ(Text(original), u"keep  ");
}

TEST(ZvStringEdit, CaseMappingUsesTheFixedTable)
{
    CZvStringW s(u"Straße Ǆ ÀÉ");
    const CZvStringW copy = s;
    s.MakeUpper();
    EXPECT_EQ(Text(s), u"STRAßE Ǆ ÀÉ");
    s.MakeLower();
    EXPECT_EQ(Text(s), u"straße ǆ àé");
    EXPECT_EQ(Text(copy), u"Straße Ǆ ÀÉ");
}

TEST(ZvStringOperators, ConcatenationAndComparison)
{
    const CZvStringW a(u"ab");
    const CZvStringW b(u"cd");
    EXPECT_EQ(Text(a + b), u"abcd");
    EXPECT_EQ(Text(a + u"x"), u"abx");
    EXPECT_EQ(Text(u"x" + a), u"xab");
    EXPECT_EQ(Text(CZvStringW() + CZvStringW()), u"");

    EXPECT_TRUE(a == CZvStringW(u"ab"));
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a == u"ab");
    EXPECT_FALSE(a == u"abc");
    EXPECT_TRUE(CZvStringW() == static_cast<const WCHAR*>(nullptr));
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    // Ordinal: units compare as unsigned numbers, so U+FF00 sorts after ASCII.
    EXPECT_TRUE(CZvStringW(u"z") < CZvStringW(u"\uFF00"));

    std::map<CZvStringW, int> keyed;
    keyed[CZvStringW(u"b")] = 2;
    keyed[CZvStringW(u"a")] = 1;
    keyed[CZvStringW(u"b")] = 3;
    ASSERT_EQ(keyed.size(), 2u);
    EXPECT_EQ(keyed.begin()->second, 1);
    EXPECT_EQ(keyed[CZvStringW(u"b")], 3);
}

TEST(ZvStringBstr, PendingBstrIsTakenBackWithChangesMadeInPlace)
{
    CZvStringW s(u"hello");
    BSTR b = s.GetBSTR();
    EXPECT_EQ(std::u16string(b), u"hello");
    b[0] = u'J';  // a COM callee changes it in place
    EXPECT_EQ(Text(s), u"Jello");
    EXPECT_EQ(Header(s)->pendingBstr, nullptr);
}

TEST(ZvStringBstr, PendingBstrNeverLandsInASharedHeader)
{
    CZvStringW first(u"text");
    CZvStringW second = first;
    BSTR b = second.GetBSTR();
    // Any member call of second takes the BSTR back, so only first is looked at until the
    // callee has written.
    EXPECT_EQ(Header(first)->pendingBstr, nullptr);
    EXPECT_EQ(Header(first)->refs, 1);
    b[0] = u'n';
    EXPECT_EQ(Text(first), u"text");
    EXPECT_EQ(Text(second), u"next");

    const CZvStringW nil;
    CZvStringW empty;
    empty.GetBSTR();
    EXPECT_NE(empty.GetString(), nil.GetString());
    EXPECT_EQ(Header(nil)->pendingBstr, nullptr);
}

TEST(ZvStringBstr, CopiesAndAssignmentsSettleThePendingBstr)
{
    CZvStringW source(u"abc");
    source.GetBSTR()[2] = u'C';
    CZvStringW copy = source;  // takes back the source's BSTR first, then shares
    EXPECT_EQ(copy.GetString(), source.GetString());
    EXPECT_EQ(Text(copy), u"abC");

    CZvStringW target(u"xyz");
    target.GetBSTR()[0] = u'X';
    target = source;  // the own BSTR is freed without taking its text
    EXPECT_EQ(Text(target), u"abC");

    CZvStringW byText(u"123");
    byText.GetBSTR()[0] = u'9';
    byText = u"456";
    EXPECT_EQ(Text(byText), u"456");

    CZvStringW dropped(u"left pending");
    dropped.GetBSTR();  // the destructor frees it
}

TEST(ZvStringNarrow, BehavesAsTheWideStringOverBytes)
{
    CZvStringA s(
        "  stra\xc3\x9f"
        "e  ");
    CZvStringA copy = s;
    EXPECT_EQ(copy.GetString(), s.GetString());
    s.Trim();
    s.MakeUpper();
    EXPECT_STREQ(s,
                 "STRA\xc3\x9f"
                 "E");
    EXPECT_STREQ(copy.GetString(),
                 "  stra\xc3\x9f"
                 "e  ");
    EXPECT_EQ(s.GetLength(), 7);
    EXPECT_EQ(s.GetAt(7), 0);
    EXPECT_TRUE(RaisesStringException([&] { s.GetAt(8); }));

    CZvStringA built;
    built.Format("%s:%d", CZvStringA("port"), 80);
    built.Append("/");
    built.Append(built);
    EXPECT_STREQ(built, "port:80/port:80/");
    built.SetString(built.GetString() + 5, 2);
    EXPECT_STREQ(built, "80");
    built = "x";
    EXPECT_STREQ(built, "x");
    built = copy;
    EXPECT_EQ(built.GetString(), copy.GetString());
    EXPECT_TRUE(RaisesStringException([&] { built.SetString(nullptr, 1); }));
}

// A path from the settings becomes a plain file path before a file is made from it.
TEST(FileNames, ConvertToPureFileCleansAPath)
{
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"C:\\Snaps\\a.png", u"C:\\Snaps\\a.png"},
        {u"  \"C:\\Snaps\\a.png\"  ", u"C:\\Snaps\\a.png"},
        {u"C:/Snaps//a.png", u"C:\\Snaps\\a.png"},
        {u"C:\\\\Snaps\\\\\\a.png", u"C:\\Snaps\\a.png"},
        {u"\\\\share\\\\a.png", u"\\\\share\\a.png"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::u16string(FS::ConvertToPureFile(c.in).GetString()), std::u16string(c.out));
    EXPECT_EQ(std::u16string(FS::ConvertToPureFile(nullptr).GetString()), u"");
}

}  // namespace
