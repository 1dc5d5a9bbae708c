#include "data/record_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "strata/buffer_helper.h"
#include "task_samples.h"
#include "test_bytes.h"

namespace {

using namespace Stowa;
using data_test::Bytes;
using data_test::ExpectSameTask;
using data_test::Hex;
using data_test::Repeat;
using data_test::operator+;

template <class T>
Bytes Encode(const T& value)
{
    const int length = DbDomain::EncodedLength(value);
    Bytes bytes(length);
    EXPECT_EQ(DbDomain::EncodeTo(value, bytes.data()), length);
    return bytes;
}

// Bytes a decoder must refuse: the first length bytes of bytes.
struct BadBytes {
    const char* name;
    Bytes bytes;
    int length;
};

// ---- task records

tagTaskRecord ShortTask()
{
    tagTaskRecord task;
    task.id = 42;
    task.remotePath = u"\\ab";
    task.localPath = u"C:\\x";
    task.type = 6;
    task.isFolder = 0;
    task.state = 2;
    task.size = 0x0102030405060708ull;
    task.transferred = 0x1122;
    return task;
}

// Remote path, local path, SHA-1 text (each with its 16-bit byte length), type, is-folder,
// state, size, transferred bytes.
const Bytes kShortTask =
    Hex("0600 5C00 6100 6200"
        "0800 4300 3A00 5C00 7800"
        "0000"
        "06 00 02"
        "0807060504030201"
        "2211000000000000");

tagTaskRecord FolderTask()
{
    tagTaskRecord task;
    task.remotePath = u"\\\u6587\u6863";
    task.localPath = u"D:\\";
    task.sha = u"da39a3ee5e6b4b0d3255bfef95601890afd80709";
    task.type = 5;
    task.isFolder = 1;
    task.state = 3;
    task.size = 0xFFFFFFFFFFFFFFFFull;
    task.transferred = 0;
    return task;
}

Bytes FolderTaskBytes()
{
    Bytes sha = Hex("5000");
    for (char c : std::string("da39a3ee5e6b4b0d3255bfef95601890afd80709"))
        sha = sha + Bytes{static_cast<unsigned char>(c), 0};
    return Hex("0600 5C00 8765 6368") + Hex("0600 4400 3A00 5C00") + sha + Hex("05 01 03") + Repeat(0xFF, 8) +
           Repeat(0x00, 8);
}

TEST(TaskRecord, EncodesFieldByFieldAndDecodesBack)
{
    struct Case {
        const char* name;
        tagTaskRecord task;
        Bytes bytes;
    } cases[] = {
        {"short paths, no SHA-1", ShortTask(), kShortTask},
        {"wide characters, SHA-1, folder", FolderTask(), FolderTaskBytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Encode(c.task), c.bytes);
        tagTaskRecord decoded;
        decoded.id = 99;
        ASSERT_EQ(DbDomain::Decode(static_cast<int>(c.bytes.size()), c.bytes.data(), decoded), 1);
        ExpectSameTask(c.task, decoded);
        EXPECT_EQ(decoded.id, 99) << "the record id is the row id, not part of the record";
    }
    EXPECT_EQ(kShortTask.size(), 39u) << "6 + 8 + 0 + 25";
}

TEST(TaskRecord, RefusesBytesThatAreNotExactlyOneRecord)
{
    const Bytes good = kShortTask;
    Bytes trailing = good + Hex("00");
    Bytes oddText = good;
    oddText[0] = 0x05;  // a remote path of 5 bytes cannot be UTF-16
    Bytes longText = good;
    longText[0] = 0xFF;  // claims more than there is
    const BadBytes cases[] = {
        {"one trailing byte", trailing, static_cast<int>(trailing.size())},
        {"one byte short", good, static_cast<int>(good.size()) - 1},
        {"odd text length", oddText, static_cast<int>(oddText.size())},
        {"text past the end", longText, static_cast<int>(longText.size())},
        {"empty", good, 0},
    };
    for (const BadBytes& c : cases) {
        SCOPED_TRACE(c.name);
        tagTaskRecord task = FolderTask();
        EXPECT_EQ(DbDomain::Decode(c.length, c.bytes.data(), task), 0);
        ExpectSameTask(FolderTask(), task);
    }
}

TEST(TaskRecord, TextsTooLongForTheirLengthFieldAreNotEncoded)
{
    tagTaskRecord task = ShortTask();
    task.localPath = CZvStringW(u'x', 0x7FFF);
    EXPECT_EQ(DbDomain::EncodedLength(task), 6 + 0xFFFE + 25) << "the longest text that fits";
    task.localPath = CZvStringW(u'x', 0x8000);
    EXPECT_EQ(DbDomain::EncodedLength(task), 0);
    unsigned char untouched = 0xAA;
    EXPECT_EQ(DbDomain::EncodeTo(task, &untouched), 0);
    EXPECT_EQ(untouched, 0xAA);
}

// ---- entry records

// An entry on the stack, freed at the end of the test.
struct StackEntry {
    _DENTRY entry;
    StackEntry() { DEntry::InitDentry(&entry); }
    ~StackEntry() { DEntry::ResetDentry(&entry); }
    StackEntry(const StackEntry&) = delete;
    StackEntry& operator=(const StackEntry&) = delete;
};

void FillFile(_DENTRY& file, _DENTRY* parent)
{
    file.parent = parent;
    DEntry::SetName(&file, u"Ab");
    file.creationTime = {0x11223344, 0x01D00000};
    file.modificationTime = {1, 2};
    file.size = 300;
    file.completedSize = 127;
    file.flags = kEntryFromServer;
    std::memset(file.md5, 0x11, sizeof file.md5);
    std::memset(file.sha, 0x22, sizeof file.sha);
    std::memset(file.fileKey, 0x33, sizeof file.fileKey);
    file.stored = 0xBEEF;
    const unsigned char extra[] = {1, 2, 3};
    DEntry::SetExtraData(&file, 3, extra);
}

// Parent key 7, name, two times, size 300 and completed size 127 as varints, flags, hashes,
// key, the kept field, extra data.
const Bytes kFileRecord = Hex("07") + Hex("0400 4100 6200") + Hex("44332211 0000D001") + Hex("01000000 02000000") +
                          Hex("822C") + Hex("7F") + Hex("20000000") + Repeat(0x11, 16) + Repeat(0x22, 20) +
                          Repeat(0x33, 36) + Hex("EFBE") + Hex("0300 010203");

void FillFolder(_DENTRY& folder)
{
    folder.parent = nullptr;
    DEntry::SetName(&folder, u"\u6587\u6863");
    folder.counts.childCount = 3;
    folder.counts.memoryCount = 2;
    folder.flags = kEntryFolder;
    folder.stamps.diskStamp = {5, 0};
    folder.stamps.listTime = {6, 0};
    folder.depth = 4;
    folder.folder.word = 9;
    std::memset(folder.folder.id, 0xAB, sizeof folder.folder.id);
}

// No parent (0), the name, zero times, the counts 3 and 2 as the one value 2 << 32 | 3,
// completed 0, the folder flag, the stamps, the depth, word and id, no extra data.
const Bytes kFolderRecord = Hex("00") + Hex("0400 8765 6368") + Repeat(0, 16) + Hex("A080808003") + Hex("00") +
                            Hex("01000000") + Hex("0500000000000000 0600000000000000") + Hex("04000000") +
                            Repeat(0, 16) + Hex("09000000") + Repeat(0xAB, 16) + Repeat(0, 16) + Hex("0000") +
                            Hex("0000");

void ExpectSameEntry(const _DENTRY& expected, const _DENTRY& actual)
{
    EXPECT_EQ(std::u16string(DEntry::GetName(&actual)), std::u16string(DEntry::GetName(&expected)));
    EXPECT_EQ(actual.creationTime.dwLowDateTime, expected.creationTime.dwLowDateTime);
    EXPECT_EQ(actual.creationTime.dwHighDateTime, expected.creationTime.dwHighDateTime);
    EXPECT_EQ(actual.modificationTime.dwLowDateTime, expected.modificationTime.dwLowDateTime);
    EXPECT_EQ(actual.modificationTime.dwHighDateTime, expected.modificationTime.dwHighDateTime);
    EXPECT_EQ(actual.completedSize, expected.completedSize);
    EXPECT_EQ(actual.flags, expected.flags);
    EXPECT_EQ(0, std::memcmp(actual.md5, expected.md5, sizeof actual.md5));
    EXPECT_EQ(0, std::memcmp(actual.sha, expected.sha, sizeof actual.sha));
    EXPECT_EQ(0, std::memcmp(actual.fileKey, expected.fileKey, sizeof actual.fileKey));
    EXPECT_EQ(actual.stored, expected.stored);
    ASSERT_EQ(actual.extraLength, expected.extraLength);
    if (expected.extraLength != 0) {
        EXPECT_EQ(0, std::memcmp(actual.extraData, expected.extraData, expected.extraLength));
    }
}

TEST(EntryRecord, FileEncodesFieldByFieldAndDecodesBack)
{
    StackEntry parent;
    parent.entry.dbKey = 7;
    StackEntry file;
    FillFile(file.entry, &parent.entry);
    EXPECT_EQ(Encode(file.entry), kFileRecord);
    EXPECT_EQ(kFileRecord.size(), 109u);

    StackEntry decoded;
    ASSERT_EQ(DbDomain::Decode(static_cast<int>(kFileRecord.size()), kFileRecord.data(), decoded.entry), 1);
    ExpectSameEntry(file.entry, decoded.entry);
    EXPECT_EQ(decoded.entry.size, 300u);
    EXPECT_EQ(decoded.entry.parent, nullptr) << "parent and database key are the caller's";
    EXPECT_EQ(decoded.entry.dbKey, 0);
}

TEST(EntryRecord, FolderStoresBothCountsAndDecodesWithoutTheInMemoryCount)
{
    StackEntry folder;
    FillFolder(folder.entry);
    EXPECT_EQ(Encode(folder.entry), kFolderRecord);

    StackEntry decoded;
    decoded.entry.counts.memoryCount = 77;
    ASSERT_EQ(DbDomain::Decode(static_cast<int>(kFolderRecord.size()), kFolderRecord.data(), decoded.entry), 1);
    ExpectSameEntry(folder.entry, decoded.entry);
    EXPECT_EQ(decoded.entry.counts.childCount, 3u);
    EXPECT_EQ(decoded.entry.counts.memoryCount, 0u);
    EXPECT_EQ(decoded.entry.depth, 4u);
    EXPECT_EQ(decoded.entry.folder.word, 9u);
}

TEST(EntryRecord, LargestRecordTakesEveryFieldAtItsWidest)
{
    StackEntry parent;
    parent.entry.dbKey = static_cast<LONGLONG>(0x8000000000000000ull);
    StackEntry file;
    file.entry.parent = &parent.entry;
    const std::u16string name(0x7FFF, u'\u00E9');
    DEntry::SetName(&file.entry, name.c_str());
    file.entry.size = ~0ull;
    file.entry.completedSize = ~0ull;
    const Bytes extra = Repeat(0x5A, 0xFFFF);
    DEntry::SetExtraData(&file.entry, 0xFFFF, extra.data());

    const Bytes record = Encode(file.entry);
    ASSERT_EQ(record.size(), 125u + 0xFFFE + 0xFFFF) << "at most 125 + n + m bytes";
    Bytes nameBytes;
    for (std::size_t i = 0; i < name.size(); ++i) {
        nameBytes.push_back(0xE9);
        nameBytes.push_back(0x00);
    }
    const Bytes expected = Hex("C0 80 80 80 80 80 80 80 00") + Hex("FEFF") + nameBytes + Repeat(0, 16) +
                           Repeat(0xFF, 9) + Repeat(0xFF, 9) + Repeat(0, 4 + 16 + 20 + 36 + 2) + Hex("FFFF") + extra;
    EXPECT_TRUE(record == expected);

    StackEntry decoded;
    ASSERT_EQ(DbDomain::Decode(static_cast<int>(record.size()), record.data(), decoded.entry), 1);
    ExpectSameEntry(file.entry, decoded.entry);
    EXPECT_EQ(decoded.entry.size, ~0ull);

    DEntry::SetName(&file.entry, std::u16string(0x8000, u'x').c_str());
    EXPECT_EQ(DbDomain::EncodedLength(file.entry), 0) << "a name that its 16-bit length cannot hold";
}

TEST(EntryRecord, SixtyKilobytesOfExtraDataRoundTrip)
{
    StackEntry parent;
    parent.entry.dbKey = 7;
    StackEntry file;
    FillFile(file.entry, &parent.entry);
    Bytes extra(60 * 1024);
    for (std::size_t i = 0; i < extra.size(); ++i)
        extra[i] = static_cast<unsigned char>(i * 7);
    DEntry::SetExtraData(&file.entry, static_cast<WORD>(extra.size()), extra.data());

    const Bytes record = Encode(file.entry);
    const Bytes head(kFileRecord.begin(), kFileRecord.end() - 5);  // up to the kept field
    EXPECT_TRUE(record == head + Hex("00F0") + extra);

    StackEntry decoded;
    ASSERT_EQ(DbDomain::Decode(static_cast<int>(record.size()), record.data(), decoded.entry), 1);
    ExpectSameEntry(file.entry, decoded.entry);
}

TEST(EntryRecord, RefusesBytesThatAreNotExactlyOneRecordAndKeepsTheEntry)
{
    Bytes trailing = kFileRecord + Hex("00");
    Bytes extraPastEnd = kFileRecord;
    extraPastEnd[extraPastEnd.size() - 5] = 0x04;  // extra length 4, three bytes follow
    Bytes zeroUnit = kFileRecord;
    zeroUnit[3] = 0x00;  // "\0b"
    Bytes badVarint = Repeat(0xFF, 8);
    const BadBytes cases[] = {
        {"one trailing byte", trailing, static_cast<int>(trailing.size())},
        {"one byte short", kFileRecord, static_cast<int>(kFileRecord.size()) - 1},
        {"extra data past the end", extraPastEnd, static_cast<int>(extraPastEnd.size())},
        {"a zero unit in the name", zeroUnit, static_cast<int>(zeroUnit.size())},
        {"an unfinished varint", badVarint, static_cast<int>(badVarint.size())},
    };
    for (const BadBytes& c : cases) {
        SCOPED_TRACE(c.name);
        StackEntry entry;
        DEntry::SetName(&entry.entry, u"kept");
        EXPECT_EQ(DbDomain::Decode(c.length, c.bytes.data(), entry.entry), 0);
        EXPECT_EQ(std::u16string(DEntry::GetName(&entry.entry)), u"kept");
        EXPECT_EQ(entry.entry.extraLength, 0);
    }
}

// ---- entry keys

TEST(EntryKey, IsTheRecordsParentNameLengthAndName)
{
    Bytes key(kFileRecord.size(), 0xEE);
    int keyLength = 6;
    DbDomain::KeyGen<_DENTRY>(static_cast<int>(kFileRecord.size()), kFileRecord.data(), keyLength, key.data());
    EXPECT_EQ(keyLength, 7);
    EXPECT_EQ(key[0], 0xEE) << "nothing is written into too little room";
    keyLength = static_cast<int>(key.size());
    DbDomain::KeyGen<_DENTRY>(static_cast<int>(kFileRecord.size()), kFileRecord.data(), keyLength, key.data());
    key.resize(keyLength);
    EXPECT_EQ(key, Hex("07 0400 4100 6200"));
}

// An index entry: parent varint, name, and when given the row id varint and its length byte.
Bytes Key(ULONGLONG parent, const std::u16string* name = nullptr, const ULONGLONG* rowId = nullptr)
{
    unsigned char varint[9];
    int length = 0;
    BufferHelper::SetVarint(parent, varint, length);
    Bytes key(varint, varint + length);
    if (name == nullptr) return key;
    key = key + Bytes{static_cast<unsigned char>(name->size() * 2), static_cast<unsigned char>(name->size() * 2 >> 8)};
    for (char16_t c : *name)
        key = key + Bytes{static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8)};
    if (rowId == nullptr) return key;
    length = 0;
    BufferHelper::SetVarint(*rowId, varint, length);
    return key + Bytes(varint, varint + length) + Bytes{static_cast<unsigned char>(length)};
}

TEST(EntryKey, OrdersByParentThenUpperCasedNameThenRowId)
{
    struct Side {
        ULONGLONG parent;
        const char16_t* name;  // null: the key ends after the parent
        long long rowId;       // -1: the key ends after the name
    };
    struct Case {
        const char* name;
        Side stored;
        Side searched;
        int expected;
    } cases[] = {
        {"same name in other case, search ends after the name", {7, u"Readme.TXT", 3}, {7, u"README.txt", -1}, 0},
        {"same name under a larger parent", {7, u"a", 3}, {8, u"a", -1}, -1},
        {"same name under a smaller parent", {8, u"a", 3}, {7, u"a", -1}, 1},
        {"parents compare unsigned", {0x8000000000000000ull, u"a", 1}, {1, u"a", -1}, 1},
        {"a parent-only key matches a child", {7, u"zzz", 9}, {7, nullptr, -1}, 0},
        {"a parent-only key matches another child", {7, u"a", 1}, {7, nullptr, -1}, 0},
        {"a parent-only key of another parent", {8, u"a", 1}, {7, nullptr, -1}, 1},
        {"names by their first differing unit", {7, u"abc", 1}, {7, u"ABD", -1}, -1},
        {"names upper-cased before comparing", {7, u"a", 1}, {7, u"_", -1}, -1},
        {"a prefix orders first", {7, u"ab", 1}, {7, u"abc", -1}, -1},
        {"a longer name orders after its prefix", {7, u"abc", 1}, {7, u"AB", -1}, 1},
        {"letters beyond ASCII fold too", {7, u"\u00e4\u0431", 1}, {7, u"\u00c4\u0411", -1}, 0},
        {"row id tie", {7, u"x", 5}, {7, u"X", 5}, 0},
        {"smaller row id", {7, u"x", 4}, {7, u"x", 5}, -1},
        {"larger row id", {7, u"x", 300}, {7, u"x", 5}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [](const Side& side) {
            if (side.name == nullptr) return Key(side.parent);
            const std::u16string name = side.name;
            const ULONGLONG rowId = static_cast<ULONGLONG>(side.rowId);
            return Key(side.parent, &name, side.rowId < 0 ? nullptr : &rowId);
        };
        const Bytes stored = make(c.stored);
        const Bytes searched = make(c.searched);
        const int result = DbDomain::KeyCmp<_DENTRY>(static_cast<int>(stored.size()), stored.data(),
                                                     static_cast<int>(searched.size()), searched.data());
        EXPECT_EQ((result > 0) - (result < 0), c.expected);
    }
}

TEST(EntryKey, TruncatedKeysCompareWithoutReadingPastThem)
{
    const std::u16string name = u"abc";
    const ULONGLONG rowId = 5;
    const Bytes full = Key(7, &name, &rowId);
    for (std::size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly cut bytes, so that ASan sees any read beyond it.
        const Bytes part(full.begin(), full.begin() + cut);
        const unsigned char* bytes = part.empty() ? nullptr : part.data();
        DbDomain::KeyCmp<_DENTRY>(static_cast<int>(cut), bytes, static_cast<int>(full.size()), full.data());
        DbDomain::KeyCmp<_DENTRY>(static_cast<int>(full.size()), full.data(), static_cast<int>(cut), bytes);
        Bytes key(full.size());
        int keyLength = static_cast<int>(key.size());
        DbDomain::KeyGen<_DENTRY>(static_cast<int>(cut), bytes, keyLength, key.data());
        EXPECT_LE(keyLength, static_cast<int>(cut));
    }
}

}  // namespace
