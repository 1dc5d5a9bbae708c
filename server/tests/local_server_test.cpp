// The local server over a temporary machine root: look-ups, file information, deletion,
// folder creation and one-level listings for uploads.
#include "server/local_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/config_center.h"
#include "pipewell/ipc_server.h"
#include "recording_fs.h"
#include "strata/disk_util.h"
#include "testing/temp_root.h"

namespace Stowa {
namespace {

using testing::PumpUntil;
using testing::RecordingFs;
using vemi::testing::TempRoot;

// A fixed time stamped on a.txt in SetUp, so the look-up tests can compare exactly instead of
// against the clock.
const FILETIME kWritten = DiskUtil::UtcToFileTime(1700000000);

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// Gives each test its own machine root with a small known tree. The order of the members matters:
// the server holds a pointer to `fs` and is declared last, so it is destroyed first, while the
// file system and the root still exist.
class LocalServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        // Peeking makes the system create this thread's message queue without taking a message
        // out. The queue has to exist before a listing can be answered to this thread.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        // The sizes are what later tests count on: 10, 20, 6 and 8 bytes directly in C:\data,
        // which is 44, and 1 byte one level down in inner.txt.
        root.WriteFile(u"C:\\data\\a.txt", "0123456789");
        root.WriteFile(u"C:\\data\\b.txt", "01234567890123456789");
        root.WriteFile(u"C:\\data\\c\\inner.txt", "x");
        root.WriteFile(u"C:\\data\\h.txt", "hidden");
        root.WriteFile(u"C:\\data\\r.txt", "readonly");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\h.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
        ASSERT_TRUE(SetFileAttributesW(u"C:\\data\\r.txt", FILE_ATTRIBUTE_READONLY));
        HANDLE file = CreateFileW(u"C:\\data\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The two null arguments leave the creation and access times as they are; only the write
        // time is set.
        ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &kWritten));
        // The handle was opened with no sharing, so while it stayed open other opens of a.txt
        // would fail.
        CloseHandle(file);
    }

    // The listing the next callback brings.
    const RecordingFs::LocalListing& NextListing()
    {
        // Waits for a listing beyond those already there, so call this right after the request. If
        // messages were pumped in between, the answer would already be counted and the wait would
        // run out.
        const size_t before = fs.localListings.size();
        EXPECT_TRUE(PumpUntil([&] { return fs.localListings.size() > before; })) << "no listing came";
        // After a failed wait a filler record is added, so that back() has something to return and
        // the caller's checks fail instead of reading an empty container.
        if (fs.localListings.size() == before) fs.localListings.push_back({{}, nullptr, -1, 0, -1, 0});
        return fs.localListings.back();
    }

    TempRoot root;
    CConfigCenter config;
    RecordingFs fs;
    CLocalServer server{&fs};
};

struct LookUp {
    const char16_t* path;
    bool found;
    const char16_t* name;
    ULONGLONG size;
    ULONG flags;  // without the local flag
};

// One table serves both look-up tests. Paths match without regard to case, but the name is the one
// on disk: C:\DATA\A.TXT yields "a.txt". A folder has size 0, and a missing parent folder counts
// as not found, just like a missing file.
const LookUp kLookUps[] = {
    {u"C:\\data\\a.txt", true, u"a.txt", 10, 0},
    {u"C:\\DATA\\A.TXT", true, u"a.txt", 10, 0},
    {u"C:\\data\\c", true, u"c", 0, kEntryFolder},
    {u"C:\\data\\h.txt", true, u"h.txt", 6, kEntryHidden | kEntryReadOnly},
    {u"C:\\data\\r.txt", true, u"r.txt", 8, kEntryReadOnly},
    {u"C:\\data\\missing.txt", false, nullptr, 0, 0},
    {u"C:\\nowhere\\a.txt", false, nullptr, 0, 0},
};

TEST_F(LocalServerTest, FindFileLocalMakesAnEntryOfWhatIsThere)
{
    for (const LookUp& c : kLookUps) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        _DENTRY* e = server.FindFileLocal(CZvStringW(c.path));
        ASSERT_EQ(e != nullptr, c.found);
        if (!e) continue;
        EXPECT_EQ(std::u16string(DEntry::GetName(e)), c.name);
        // The entry carries kEntryLocal on top of the attributes; the upload record further down
        // holds the same attributes without it.
        EXPECT_EQ(e->flags, c.flags | kEntryLocal);
        EXPECT_EQ(e->size, c.size);
        // The caller owns the entry it was given and returns it to the file system.
        fs.FreeEntry(e);
    }
    _DENTRY* a = server.FindFileLocal(CZvStringW(u"C:\\data\\a.txt"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CompareFileTime(&a->modificationTime, &kWritten), 0) << "the write time as recorded, in UTC";
    fs.FreeEntry(a);
}

TEST_F(LocalServerTest, GetLocalFileInfoFillsTheUploadRecord)
{
    for (const LookUp& c : kLookUps) {
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        IPC::tagFileInfo info{};
        ASSERT_EQ(server.GetLocalFileInfo(CZvStringW(c.path), info), c.found ? 1 : 0);
        // The record is examined only when the call returned 1.
        if (!c.found) continue;
        EXPECT_EQ(Text(info.name), c.name);
        EXPECT_EQ(info.attributes, c.flags);
        EXPECT_EQ(info.size, c.size);
    }
    IPC::tagFileInfo info{};
    ASSERT_EQ(server.GetLocalFileInfo(CZvStringW(u"C:\\data\\a.txt"), info), 1);
    EXPECT_EQ(CompareFileTime(&info.lastWriteTime, &kWritten), 0);
}

TEST_F(LocalServerTest, DeleteLocalFileReportsWhatHappened)
{
    // A file open without shared deleting cannot go; its read-only mark stays.
    HANDLE held = CreateFileW(u"C:\\data\\r.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // 3 means the file is there but could not be deleted, as opposed to 0 for nothing there.
    EXPECT_EQ(server.DeleteLocalFile(CZvStringW(u"C:\\data\\r.txt")), 3);
    EXPECT_EQ(GetFileAttributesW(u"C:\\data\\r.txt") & FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY);
    // Must come before the table below, which deletes the same file and expects success.
    CloseHandle(held);

    struct Case {
        const char16_t* path;
        int result;
        bool remains;
    };
    // A read-only mark does not stop the deletion: r.txt and h.txt both go. Only the folder is
    // left standing, with the same 3 as the held file.
    const Case cases[] = {
        {u"C:\\data\\a.txt", 1, false},
        {u"C:\\data\\r.txt", 1, false},  // read-only
        {u"C:\\data\\h.txt", 1, false},  // hidden and read-only
        {u"C:\\data\\missing.txt", 0, false},
        {u"C:\\data\\c", 3, true},  // a folder is no file to delete
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.DeleteLocalFile(CZvStringW(c.path)), c.result) << Text(CZvStringW(c.path)).size();
        EXPECT_EQ(GetFileAttributesW(c.path) != INVALID_FILE_ATTRIBUTES, c.remains);
    }
}

TEST_F(LocalServerTest, CreateLocalFolder)
{
    struct Case {
        const char16_t* path;
        int result;
    };
    // The cases run in order on the same tree, so the second C:\data\new meets the folder the
    // first one made and still gives 0. A file in the way gives 3; a missing parent, a relative
    // path and a forbidden character all give 11.
    const Case cases[] = {
        {u"C:\\data\\new", 0},      {u"C:\\data\\new", 0},  // exists already
        {u"C:\\data\\c", 0},        {u"C:\\data\\a.txt", 3},  // a file stands there
        {u"C:\\nowhere\\new", 11},  {u"data\\relative", 11}, {u"C:\\data\\bad?name", 11},
        {u"C:\\top", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.CreateLocalFolder(CZvStringW(c.path)), c.result)
            << std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path));
        if (c.result == 0) {
            EXPECT_EQ(GetFileAttributesW(c.path) & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
        }
    }
    // The refused call must leave a.txt a file. A vanished file would fail here too, since
    // INVALID_FILE_ATTRIBUTES has every bit set.
    EXPECT_EQ(GetFileAttributesW(u"C:\\data\\a.txt") & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(LocalServerTest, ProxyCreatesFoldersUnderTheWorkFolder)
{
    CLocalProxy proxy(&server, 0);
    EXPECT_EQ(proxy.CreateFolder(nullptr, CZvStringW(u"C:\\data\\p")), 0);
    // Unlike the server's CreateLocalFolder, which gives 0 for a folder that exists, the proxy
    // reports 9.
    EXPECT_EQ(proxy.CreateFolder(nullptr, CZvStringW(u"C:\\data\\p")), 9);
    EXPECT_EQ(proxy.CreateFolder(nullptr, CZvStringW(u"C:\\nowhere\\p")), 11);
    EXPECT_EQ(proxy.CreateFileW(CZvStringW(u"C:\\data\\f")), 1);
    EXPECT_EQ(proxy.DeleteFileW(nullptr), 0);
    EXPECT_EQ(proxy.CopyFileW(nullptr, nullptr, CZvStringW(), CZvStringW(), nullptr), 27);
}

TEST_F(LocalServerTest, ListingOfOneLevel)
{
    // 1 means the request was accepted; the listing itself comes later, through the callback
    // NextListing waits for.
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\data")), 1);
    const RecordingFs::LocalListing& l = NextListing();
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(Text(l.path), u"C:\\data");
    EXPECT_EQ(l.count, 5);
    // The folder c is among the 5 entries but adds nothing to the size, and the byte of inner.txt
    // below it is not counted.
    EXPECT_EQ(l.size, 10u + 20u + 6u + 8u);
    std::vector<std::u16string> paths;
    for (DiskUtil::tagFileTask* t : RecordingFs::Records(l.list)) {
        paths.push_back(Text(*t->localPath));
        EXPECT_EQ(t->isFolder, paths.back() == u"C:\\data\\c" ? 1 : 0);
    }
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\data\\a.txt", u"C:\\data\\b.txt", u"C:\\data\\c",
                                                   u"C:\\data\\h.txt", u"C:\\data\\r.txt"}))
        << "find order, subfolders listed and not entered";
}

TEST_F(LocalServerTest, ListingsThatCannotBeMade)
{
    // A path that is not absolute, or that ends in a backslash, is refused at once with 11. A
    // well-formed path to a missing folder is accepted, and its failure arrives in the listing as
    // code 3 with a null list.
    EXPECT_EQ(server.GetLocalFileList(CZvStringW(u"data")), 11);
    EXPECT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\data\\")), 11);
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\missing")), 1);
    const RecordingFs::LocalListing& l = NextListing();
    EXPECT_EQ(l.code, 3);
    EXPECT_EQ(l.list, nullptr);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(l.size, 0u);
}

TEST_F(LocalServerTest, ListingOfADrivesTopJoinsPathsOnce)
{
    // A drive's top is accepted although it ends in a backslash. Joining must not add another, or
    // the entry would read C:\\data with two.
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\")), 1);
    const RecordingFs::LocalListing& l = NextListing();
    ASSERT_EQ(l.code, 0);
    // Searches for the one known folder rather than comparing the whole list, so other entries at
    // the top of the drive do not matter.
    bool data = false;
    for (DiskUtil::tagFileTask* t : RecordingFs::Records(l.list)) {
        data |= Text(*t->localPath) == u"C:\\data";
        EXPECT_EQ(Text(*t->localPath).find(u"\\\\"), std::u16string::npos);
    }
    EXPECT_TRUE(data);
}

TEST_F(LocalServerTest, ListingLeavesSymbolicLinksOut)
{
    // A link to the folder itself would make a folder upload loop; one to a file would upload
    // what lies elsewhere.
    ASSERT_EQ(symlink(root.Host(u"C:\\data").c_str(), root.Host(u"C:\\data\\c\\loop").c_str()), 0);
    ASSERT_EQ(symlink(root.Host(u"C:\\data\\a.txt").c_str(), root.Host(u"C:\\data\\c\\alias.txt").c_str()), 0);
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\data\\c")), 1);
    const RecordingFs::LocalListing& l = NextListing();
    ASSERT_EQ(l.code, 0);
    // Neither link is counted. Following alias.txt would have added the 10 bytes of a.txt to the
    // size, and loop would have been a second folder entry.
    ASSERT_EQ(l.count, 1);
    EXPECT_EQ(Text(*l.list->localPath), u"C:\\data\\c\\inner.txt");
    EXPECT_EQ(l.size, 1u);
}

TEST_F(LocalServerTest, WithoutInitPriorityListingsOnlyWait)
{
    // The folder is placed in the cache by hand, because GetFileList takes an entry and not a
    // path.
    _DENTRY* folder = fs.AllocEntry();
    folder->flags |= kEntryFolder;
    DEntry::SetName(folder, u"data");
    DEntry::AddChild(fs.cache->root, folder);
    server.GetFileList(folder);
    // The fixture does not call Init, so there is no pool to serve the request and the server does
    // not count as busy. Checking whether a local file exists works all the same.
    EXPECT_EQ(server.GetPoolSize(), 0);
    EXPECT_EQ(server.IsBusy(), 0);
    EXPECT_EQ(server.IsLocalFileExist(CZvStringW(u"C:\\data\\a.txt")), 1);
    EXPECT_EQ(server.IsLocalFileExist(CZvStringW(u"C:\\data\\zzz")), 0);
}

}  // namespace
}  // namespace Stowa
