#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strata/disk_util.h"
#include "strata/list_entry.h"

namespace {

using namespace Stowa;
using namespace Stowa::DiskUtil;

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

ULONGLONG ValueOf(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

FILETIME FromValue(ULONGLONG v) { return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFF), static_cast<DWORD>(v >> 32)}; }

constexpr ULONGLONG kEpoch = 116444736000000000;

TEST(DiskUtilPath, SplitsNameAndFolderAtTheLastBackslash)
{
    struct Case {
        const char16_t* path;
        const char16_t* name;
        const char16_t* folder;
    };
    const Case cases[] = {
        {u"a\\b.txt", u"b.txt", u"a"}, {u"b.txt", u"b.txt", u""}, {u"x\\y\\z", u"z", u"x\\y"},
        {u"a\\b\\", u"", u"a\\b"},     {u"\\root", u"root", u""}, {u"", u"", u""},
    };
    for (const Case& c : cases) {
        CZvStringW name(u"old");
        CZvStringW folder(u"old");
        GetFileName(c.path, name);
        GetFilePath(c.path, folder);
        EXPECT_EQ(Text(name), c.name) << std::string(c.path, c.path + Text(c.path).size());
        EXPECT_EQ(Text(folder), c.folder);
    }
}

TEST(DiskUtilPath, CountsTheLevelsOfAPath)
{
    struct Case {
        const char16_t* path;
        const char16_t* separator;
        int level;
    };
    const Case cases[] = {
        {u"a\\b\\c", u"\\", 2},    {u"a\\b\\", u"\\", 1}, {u"abc", u"\\", 0},  {u"\\", u"\\", 0},
        {u"\\a\\\\b\\", u"\\", 3}, {u"", u"\\", 0},       {u"a/b/c", u"/", 2}, {u"a::b::", u"::", 1},
        {u"a\\b", nullptr, 0},     {u"a\\b", u"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPathLevel(c.path, c.separator), c.level) << Text(c.path).size();
}

TEST(DiskUtilPath, SplitsAPathIntoItsPiecesAppendingThem)
{
    struct Case {
        const char16_t* path;
        const char16_t* separator;
        std::vector<std::u16string> pieces;
    };
    const Case cases[] = {
        {u"\\a\\\\b\\", u"\\", {u"", u"a", u"", u"b"}},
        {u"a\\b\\c", u"\\", {u"a", u"b", u"c"}},
        {u"abc", u"\\", {u"abc"}},
        {u"a::b", u"::", {u"a", u"b"}},
        {u"", u"\\", {}},
        {u"a\\b", nullptr, {}},
        {u"a\\b", u"", {}},
    };
    for (const Case& c : cases) {
        std::vector<CZvStringW> parts{CZvStringW(u"kept")};
        SplitPath(c.path, parts, c.separator);
        std::vector<std::u16string> got;
        for (const CZvStringW& p : parts)
            got.push_back(Text(p));
        std::vector<std::u16string> want{u"kept"};
        want.insert(want.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(got, want) << Text(c.path).size();
    }
}

TEST(DiskUtilText, WritesBytesAsLowerCaseHex)
{
    const unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x9C};
    CZvStringW out(u"old");
    EXPECT_EQ(ByteToString(bytes, 2, out), 1);
    EXPECT_EQ(Text(out), u"0aff");
    EXPECT_EQ(ByteToString(bytes, 4, out), 1);
    EXPECT_EQ(Text(out), u"0aff009c");
    EXPECT_EQ(ByteToString(nullptr, 2, out), 0);
    EXPECT_EQ(ByteToString(bytes, 0, out), 0);
    EXPECT_EQ(Text(out), u"0aff009c");
}

TEST(DiskUtilText, ConvertsLongTextsBetweenUtf16AndUtf8BothWays)
{
    // One unit of ASCII, two of Latin, three of CJK and a surrogate pair: 5 units, 10 bytes.
    const std::u16string pattern = u"a\u00e9\u4e2d\U0001F600";
    const std::string patternUtf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
    std::u16string wide;
    std::string narrow;
    for (int i = 0; i < 3000; ++i) {
        wide += pattern;
        narrow += patternUtf8;
    }
    CZvStringA utf8;
    WCharToMByte(CZvStringW(wide.c_str(), static_cast<int>(wide.size())), utf8);
    EXPECT_EQ(std::string(utf8.GetString(), utf8.GetLength()), narrow);
    CZvStringW back(u"old");
    MByteToWChar(utf8, back);
    EXPECT_EQ(Text(back), wide);

    WCharToMByte(CZvStringW(), utf8);
    EXPECT_EQ(utf8.GetLength(), 0);
    MByteToWChar(CZvStringA(""), back);
    EXPECT_EQ(back.GetLength(), 0);
}

TEST(DiskUtilText, ReplacesIllFormedInput)
{
    CZvStringA utf8;
    WCharToMByte(CZvStringW(u"x\xD800y"), utf8);
    EXPECT_STREQ(utf8.GetString(), "x\xEF\xBF\xBDy");
    CZvStringW wide;
    MByteToWChar(CZvStringA("x\xFFy"), wide);
    EXPECT_EQ(Text(wide), u"x\uFFFDy");
}

TEST(DiskUtilTime, ClampsSecondsToTheRangeOfTheCLibrary)
{
    SYSTEMTIME last{3001, 1, 0, 1, 7, 59, 59, 0};
    FILETIME lastFileTime{};
    ASSERT_TRUE(SystemTimeToFileTime(&last, &lastFileTime));
    struct Case {
        LONGLONG seconds;
        ULONGLONG fileTime;
    };
    const Case cases[] = {
        {-5, kEpoch},
        {0, kEpoch},
        {0x800000000, ValueOf(lastFileTime)},
        {0x793407000, ValueOf(lastFileTime)},
        {0x793406FFF, ValueOf(lastFileTime)},
        {1, kEpoch + 10000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValueOf(UtcToFileTime(c.seconds)), c.fileTime) << c.seconds;
}

TEST(DiskUtilTime, SecondsRoundTripThroughFileTime)
{
    for (const LONGLONG seconds : {0LL, 1LL, 86399LL, 951782400LL, 1700000000LL, 4102444800LL, 0x793406FFFLL}) {
        const FILETIME time = UtcToFileTime(seconds);
        EXPECT_EQ(FileTimeToUtc(time), seconds);
    }
}

TEST(DiskUtilTime, FileTimeToSecondsTruncatesTowardZero)
{
    struct Case {
        ULONGLONG fileTime;
        LONGLONG seconds;
    };
    const Case cases[] = {
        {kEpoch, 0}, {kEpoch + 15000000, 1}, {kEpoch - 5000000, 0}, {kEpoch - 50000000, -5}, {0, -11644473600},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileTimeToUtc(FromValue(c.fileTime)), c.seconds) << c.fileTime;
}

TEST(DiskUtilTime, SystemTimeToSeconds)
{
    EXPECT_EQ(SystemTimeToUtc(SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0}), 946684800);
    EXPECT_EQ(SystemTimeToUtc(SYSTEMTIME{1969, 12, 3, 31, 23, 59, 59, 0}), -1);
    // No valid time: 1970 rather than whatever the stack held.
    EXPECT_EQ(SystemTimeToUtc(SYSTEMTIME{2000, 13, 0, 1, 0, 0, 0, 0}), 0);
}

TEST(DiskUtilFileTask, ComesZeroedWithEmptyPathsAndLeavesItsListWhenFreed)
{
    LIST_ENTRY head;
    ListEntry::InitializeListHead(&head);
    tagFileTask* tasks[3];
    for (tagFileTask*& task : tasks) {
        task = AllocFileTask();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->link.Flink, &task->link);
        EXPECT_EQ(task->link.Blink, &task->link);
        ASSERT_NE(task->remotePath, nullptr);
        ASSERT_NE(task->localPath, nullptr);
        EXPECT_TRUE(task->remotePath->IsEmpty());
        EXPECT_TRUE(task->localPath->IsEmpty());
        EXPECT_EQ(task->size, 0u);
        EXPECT_EQ(task->completedSize, 0u);
        EXPECT_EQ(task->transferredBytes, 0u);
        EXPECT_EQ(task->isFolder, 0);
        EXPECT_EQ(task->stage, 0);
        *task->remotePath = u"\\remote\\file";
        ListEntry::InsertTailList(&head, &task->link);
    }
    FreeFileTask(tasks[1]);
    EXPECT_EQ(head.Flink, &tasks[0]->link);
    EXPECT_EQ(tasks[0]->link.Flink, &tasks[2]->link);
    EXPECT_EQ(head.Blink, &tasks[2]->link);
    FreeFileTask(tasks[0]);
    FreeFileTask(tasks[2]);
    EXPECT_EQ(ListEntry::IsListEmpty(&head), 1);
    FreeFileTask(nullptr);
}

}  // namespace
