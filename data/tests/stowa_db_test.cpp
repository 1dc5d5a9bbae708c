/*
 * Runs CStowaDb and CTaskDataMgr against database files under a temporary root, and checks both
 * what the calls return and the bytes and modes left on disk. StowaDbTest works on the database
 * and its domains directly, while TaskStoreTest puts a task manager on top of an open database.
 * Tests of persistence write, end the database object, then read the file or open it again, since
 * that end commits pending writes. Two success conventions meet here: Open and the manager's calls
 * return 1, but a domain's Add and Update, like CreateDomain and SetKeyOperator, return 0.
 */
#include "data/stowa_db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "data/task_data_mgr.h"
#include "pal/windows.h"
#include "strata/buffer_helper.h"
#include "task_samples.h"
#include "tessel/zvlog.h"
#include "testing/temp_root.h"

namespace {

// The program's logger starts in the build's machine root, which outlives every test root, so
// that the records it writes at exit find their folder.
const bool g_loggerStarted = (CreateZvLogger(), true);

using namespace Stowa;
using data_test::ExpectSameTask;
using data_test::SampleTask;

std::u16string AppData()
{
    // The TRUE asks the shell call to create the folder if it is missing, so a fresh root needs no
    // setup before its first use.
    WCHAR path[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, TRUE));
    return path;
}

class StowaDbTest : public ::testing::Test {
protected:
    std::u16string Folder() const { return AppData() + u"\\Morvale\\VemiDisk"; }
    std::u16string File(const char16_t* name) const { return Folder() + u"\\" + name; }

    vemi::testing::TempRoot root;
};

TEST_F(StowaDbTest, OpensTheUsersFileInAPrivateFolderOfTheApplicationData)
{
    {
        // The inner scope ends the database before the file is read, and lets the test see that
        // the singleton pointer is cleared again.
        CStowaDb db;
        EXPECT_EQ(CStowaDb::GetSingleton(), &db);
        ASSERT_EQ(db.Open(12345), 1);
        EXPECT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(CStowaDb::GetSingleton(), nullptr);
    const std::string file = root.ReadFile(File(u"12345.db"));
    EXPECT_EQ(file.size(), 1024u) << "a new user gets a one-page database";
    // The explicit 16 counts the 15 visible characters and the zero after them; without it the
    // string would stop at that zero.
    EXPECT_EQ(file.substr(0, 16), std::string("VemiDiskData1.0\0", 16));

    struct stat st {};
    ASSERT_EQ(stat(root.Host(Folder()).c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode, leaving the permissions to compare: owner
    // only, for both folder levels and the file.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(root.Host(AppData() + u"\\Morvale").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(root.Host(File(u"12345.db")).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StowaDbTest, ReusesAnExistingFolderAndFile)
{
    // Writing a neighbour first means Open meets a folder that already exists; its text is checked
    // at the end to show that it was left alone.
    root.WriteFile(File(u"other.txt"), "kept");
    {
        CStowaDb db;
        ASSERT_EQ(db.Open(7), 1);
        // The domain serves as a mark: finding it after the second Open proves that the file was
        // reused and not made anew.
        ASSERT_EQ(db.CreateDomain(Db::Task, nullptr, nullptr), 0);
    }
    CStowaDb db;
    ASSERT_EQ(db.Open(7), 1);
    EXPECT_NE(db.GetDomain(Db::Task), nullptr) << "the same file again";
    EXPECT_EQ(root.ReadFile(File(u"other.txt")), "kept");
}

TEST_F(StowaDbTest, FailsWhenAFolderCannotBeMadeOrTheFileIsNoDatabase)
{
    // A plain file takes the name of the upper folder, so the folder path cannot be created. It is
    // deleted below so that the second half fails for its own reason, the file's contents.
    root.WriteFile(AppData() + u"\\Morvale", "a file where the folder belongs");
    {
        CStowaDb db;
        EXPECT_EQ(db.Open(1), 0);
        EXPECT_FALSE(db.IsOpen());
    }
    DeleteFileW((AppData() + u"\\Morvale").c_str());
    root.WriteFile(File(u"2.db"), std::string(2048, 'x'));
    CStowaDb db;
    EXPECT_EQ(db.Open(2), 0);
}

class TaskStoreTest : public StowaDbTest {
protected:
    void OpenStore()
    {
        // The manager's Initialize is handed no database, so an open one has to exist before it is
        // called.
        db = std::make_unique<CStowaDb>();
        ASSERT_EQ(db->Open(12345), 1);
        tasks = std::make_unique<CTaskDataMgr>();
        ASSERT_EQ(tasks->Initialize(), 1);
    }
    void CloseStore()
    {
        // The manager goes first because it works on a domain that belongs to the database.
        tasks.reset();
        db.reset();
    }
    // Walks the store in the manager's own order, copying the one reused record after each
    // successful call. An empty store makes GetTaskFirst return 0, which gives an empty vector.
    std::vector<tagTaskRecord> ReadAll()
    {
        std::vector<tagTaskRecord> all;
        tagTaskRecord task;
        for (int more = tasks->GetTaskFirst(&task); more; more = tasks->GetTaskNext(&task))
            all.push_back(task);
        return all;
    }

    // Members are destroyed in reverse order, so a test that ends without CloseStore still drops
    // the manager before the database, and both before the base class's root.
    std::unique_ptr<CStowaDb> db;
    std::unique_ptr<CTaskDataMgr> tasks;
};

TEST_F(TaskStoreTest, TasksWrittenComeBackEqualAfterTheDatabaseIsReopened)
{
    OpenStore();
    std::vector<LONGLONG> ids;
    // Sixty samples take the name length i % 40 through its whole range, 0 to 39, and include
    // tasks with and without SHA text.
    for (int i = 0; i < 60; ++i) {
        tagTaskRecord task = SampleTask(i);
        ASSERT_EQ(tasks->Add(&task), 1);
        // Add has stored the new row's id in the record; ids count up from 1, so sample i becomes
        // row i + 1.
        ids.push_back(task.id);
    }
    EXPECT_EQ(ids.front(), 1);
    EXPECT_EQ(ids.back(), 60);
    CloseStore();  // the database's end commits what was not flushed

    OpenStore();
    const std::vector<tagTaskRecord> all = ReadAll();
    ASSERT_EQ(all.size(), 60u);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].id, ids[i]);
        ExpectSameTask(SampleTask(i), all[i]);
    }
}

TEST_F(TaskStoreTest, ARowThatDoesNotDecodeHidesNoOther)
{
    OpenStore();
    for (int i = 0; i < 5; ++i) {
        tagTaskRecord task = SampleTask(i);
        ASSERT_EQ(tasks->Add(&task), 1);
    }
    CBtreeDomain* domain = db->GetDomain(Db::Task);
    // Written straight to the domain, past the manager's encoding, so the rows exist and can be
    // loaded but are no task records. Rows 1 and 3 held samples 0 and 2, which leaves samples 1, 3
    // and 4 with ids 2, 4 and 5.
    const unsigned char garbage[] = {0xFF, 0xFF, 0x01};
    ASSERT_EQ(domain->Update(sizeof garbage, garbage, 1), 0);
    ASSERT_EQ(domain->Update(sizeof garbage, garbage, 3), 0);
    const std::vector<tagTaskRecord> all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    const int expected[] = {1, 3, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(all[i].id, expected[i] + 1);
        ExpectSameTask(SampleTask(expected[i]), all[i]);
    }
    EXPECT_EQ(tasks->Clear(), 1);
    tagTaskRecord task;
    EXPECT_EQ(tasks->GetTaskFirst(&task), 0);
    unsigned int length = 0;
    LONGLONG rowId = 0;
    // The domain is walked directly here, since the manager skips these rows and would report an
    // empty store either way.
    ASSERT_NE(domain->First(length, &rowId), nullptr);
    EXPECT_EQ(rowId, 1) << "rows that were never handed out stay for a later look";
    ASSERT_NE(domain->Next(length, &rowId), nullptr);
    EXPECT_EQ(rowId, 3);
    EXPECT_EQ(domain->Next(length, &rowId), nullptr);
}

TEST_F(TaskStoreTest, ARowThatCannotBeReadIsSkippedAloneAndKeptByClear)
{
    OpenStore();
    for (int i = 0; i < 5; ++i) {
        tagTaskRecord task = SampleTask(i);
        // Sample 1 becomes row 2. Its short remote path is a marker to search the file for, and
        // its 600-character local path makes the record larger than a 1024-byte page.
        if (i == 1) {
            task.remotePath = u"\\broken";
            task.localPath = CZvStringW(u'L', 600);  // the record spills onto overflow pages
        }
        ASSERT_EQ(tasks->Add(&task), 1);
    }
    CloseStore();
    // The first overflow page of row 2 now lies far beyond the file.
    const std::u16string path = File(u"12345.db");
    std::string file = root.ReadFile(path);
    // Seven UTF-16 little-endian characters, 14 bytes; the length is given because the text
    // contains zeros.
    const std::string marker("\\\0b\0r\0o\0k\0e\0n\0", 14);
    // The record starts two bytes before the marker text. In front of it lie the cell's size, a
    // two-byte varint, and the row id 2 in one byte.
    const size_t payload = file.find(marker) - 2;
    ASSERT_NE(file.find(marker), std::string::npos);
    // Joins the varint's two groups of seven bits, high group first: 8A 14 gives 10 * 128 + 20 =
    // 1300.
    const DWORD size = (DWORD(BYTE(file[payload - 3]) & 0x7F) << 7) | BYTE(file[payload - 2]);
    const DWORD usable = 1024, least = (usable - 12) * 32 / 255 - 23;
    // SQLite's rule for how much of a spilled record stays in its leaf cell. Here least is 32384 /
    // 255 - 23 = 103; a size of 1300 gives 103 + 1197 % 1020 = 280 bytes, and a result above 989
    // falls back to 103.
    DWORD local = least + (size - least) % (usable - 4);
    if (local > usable - 35) local = least;
    // The four bytes after the local part hold the first overflow page's number, big-endian, now
    // 16777215. Replacing four bytes by four keeps every other offset in the file valid.
    file.replace(payload + local, 4, "\x00\xFF\xFF\xFF", 4);
    root.WriteFile(path, file);

    OpenStore();
    const std::vector<tagTaskRecord> all = ReadAll();
    ASSERT_EQ(all.size(), 4u) << "the rows after the broken one are all there";
    const int expected[] = {0, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].id, expected[i] + 1);
        ExpectSameTask(SampleTask(expected[i]), all[i]);
    }
    EXPECT_EQ(tasks->Clear(), 1);
    EXPECT_TRUE(ReadAll().empty());
    CBtreeDomain* domain = db->GetDomain(Db::Task);
    unsigned int length = 0;
    LONGLONG rowId = 0;
    // First returns null for an unreadable row as well as for an empty domain; RowReadError and
    // the row id, which is still filled in, tell the two apart.
    EXPECT_EQ(domain->First(length, &rowId), nullptr);
    EXPECT_EQ(domain->RowReadError(), kDbCorrupt);
    EXPECT_EQ(rowId, 2) << "the row nobody could load is not dropped";
}

TEST_F(TaskStoreTest, DeleteClearAndTheCallsThatAreRefused)
{
    // Never initialized, and no database is open yet, so each call must refuse and return 0.
    CTaskDataMgr unopened;
    tagTaskRecord task = SampleTask(1);
    EXPECT_EQ(unopened.Add(&task), 0) << "no domain";
    EXPECT_EQ(unopened.GetTaskFirst(&task), 0);
    EXPECT_EQ(unopened.Clear(), 0);

    OpenStore();
    EXPECT_EQ(tasks->Add(nullptr), 0);
    EXPECT_EQ(tasks->GetTaskFirst(nullptr), 0);
    EXPECT_EQ(tasks->Clear(), 1) << "an empty store";
    for (int i = 0; i < 4; ++i) {
        task = SampleTask(i);
        ASSERT_EQ(tasks->Add(&task), 1);
    }
    EXPECT_EQ(tasks->Delete(-1), 0);
    EXPECT_EQ(tasks->Delete(99), 1) << "a row that is not there is gone";
    EXPECT_EQ(tasks->Delete(2), 1);
    std::vector<tagTaskRecord> all = ReadAll();
    ASSERT_EQ(all.size(), 3u);
    // The remaining ids are 1, 3 and 4: deleting a row does not renumber those after it.
    EXPECT_EQ(all[1].id, 3);

    tagTaskRecord tooLong = SampleTask(0);
    tooLong.localPath = CZvStringW(u'x', 0x8000);
    EXPECT_EQ(tasks->Add(&tooLong), 0);

    EXPECT_EQ(tasks->Clear(), 1);
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_EQ(tasks->Flush(), 1);
}

// ---- the entry domain

// The key of a parent alone: its database key as a varint.
std::vector<unsigned char> ParentKey(ULONGLONG parent)
{
    // The buffer has room for the longest varint, but just the bytes written go into the key.
    // Padding would become part of the key and spoil the match.
    unsigned char varint[BufferHelper::kMaxVarintBytes];
    int length = 0;
    BufferHelper::SetVarint(parent, varint, length);
    return std::vector<unsigned char>(varint, varint + length);
}

TEST_F(StowaDbTest, AParentKeyWalkReturnsExactlyAFoldersChildren)
{
    const auto compare = DbDomain::KeyCmp<_DENTRY>;
    const auto keygen = DbDomain::KeyGen<_DENTRY>;
    _DENTRY folders[3];
    for (int f = 0; f < 3; ++f) {
        DEntry::InitDentry(&folders[f]);
        folders[f].dbKey = f + 1;
    }
    {
        CStowaDb db;
        ASSERT_EQ(db.Open(1), 1);
        ASSERT_EQ(db.CreateDomain(Db::Remote, compare, keygen), 0);
        CBtreeDomain* remote = db.GetDomain(Db::Remote);
        // Children of the three folders interleaved, with long names so the index spans pages.
        for (int i = 0; i < 300; ++i) {
            _DENTRY entry;
            DEntry::InitDentry(&entry);
            // Numbers fall from 299 while rows are added, and the first letter's case alternates,
            // so neither insertion order nor a case-sensitive order can pass for the index order.
            // Row i + 1 belongs to folder i % 3: row 5 has i = 4 and the parent with dbKey 2.
            entry.parent = &folders[i % 3];
            CZvStringW name;
            name.Format(u"%s%03d-%s", i % 2 ? u"Child" : u"child", 299 - i, CZvStringW(u'n', 60).GetString());
            DEntry::SetName(&entry, name);
            // Codec leaves the encoded record in the domain's buffer, from which Add takes it, so
            // the two calls belong together.
            const int length = DbDomain::Codec(*remote, entry);
            ASSERT_GT(length, 0);
            ULONGLONG id = 0;
            ASSERT_EQ(remote->Add(length, remote->GetBuffer(0), &id), 0);
            DEntry::ResetDentry(&entry);
        }
    }
    CStowaDb db;
    ASSERT_EQ(db.Open(1), 1);
    CBtreeDomain* remote = db.GetDomain(Db::Remote);
    ASSERT_NE(remote, nullptr);
    // The file cannot store function pointers, so a reopened domain is given its comparison and
    // key generator again before the first search.
    ASSERT_EQ(remote->SetKeyOperator(compare, keygen), 0);
    for (ULONGLONG parent = 1; parent <= 3; ++parent) {
        SCOPED_TRACE(parent);
        const std::vector<unsigned char> key = ParentKey(parent);
        std::vector<std::u16string> names;
        unsigned int length = 0;
        LONGLONG rowId = 0;
        // A key holding the parent alone matches that parent's entries whatever their names; the
        // same key goes to FindNext, and null ends the walk.
        for (const unsigned char* row = remote->FindFirst(key.size(), key.data(), length, &rowId, nullptr);
             row != nullptr; row = remote->FindNext(key.size(), key.data(), length, &rowId, nullptr)) {
            EXPECT_EQ(static_cast<ULONGLONG>(rowId - 1) % 3, parent - 1) << "a child of another folder";
            _DENTRY entry;
            DEntry::InitDentry(&entry);
            ASSERT_EQ(DbDomain::Decode(static_cast<int>(length), row, entry), 1);
            names.emplace_back(DEntry::GetName(&entry));
            DEntry::ResetDentry(&entry);
        }
        ASSERT_EQ(names.size(), 100u);
        // Skipping the five letters of "child" or "Child" compares the numbers. Each folder has
        // names in both cases, so an order that told them apart would put the capitals first and
        // break the rise.
        for (std::size_t i = 1; i < names.size(); ++i)
            EXPECT_LT(names[i - 1].substr(5), names[i].substr(5)) << "in the order of their upper-cased names";
    }
}

TEST_F(StowaDbTest, AnEntryIsFoundByItsNameInAnyLetterCase)
{
    CStowaDb db;
    ASSERT_EQ(db.Open(1), 1);
    ASSERT_EQ(db.CreateDomain(Db::Remote, DbDomain::KeyCmp<_DENTRY>, DbDomain::KeyGen<_DENTRY>), 0);
    CBtreeDomain* remote = db.GetDomain(Db::Remote);
    _DENTRY folder;
    DEntry::InitDentry(&folder);
    folder.dbKey = 5;
    _DENTRY entry;
    DEntry::InitDentry(&entry);
    entry.parent = &folder;
    DEntry::SetName(&entry, u"Readme.txt");
    ULONGLONG id = 0;
    const int recordLength = DbDomain::Codec(*remote, entry);
    ASSERT_EQ(remote->Add(recordLength, remote->GetBuffer(0), &id), 0);

    // The stored row keeps "Readme.txt"; the renamed entry serves just to build the search key.
    DEntry::SetName(&entry, u"README.TXT");
    std::vector<unsigned char> key(DbDomain::EncodedLength(entry));
    DbDomain::EncodeTo(entry, key.data());
    int keyLength = static_cast<int>(key.size());
    // The key is made in place, over the encoded record in the same buffer, which therefore no
    // longer holds a record afterwards. Get uses keyLength, not the vector's size.
    DbDomain::KeyGen<_DENTRY>(static_cast<int>(key.size()), key.data(), keyLength, key.data());
    unsigned int length = 0;
    LONGLONG rowId = 0;
    ASSERT_NE(remote->Get(keyLength, key.data(), length, &rowId), nullptr);
    EXPECT_EQ(rowId, static_cast<LONGLONG>(id));
    DEntry::ResetDentry(&entry);
}

}  // namespace
