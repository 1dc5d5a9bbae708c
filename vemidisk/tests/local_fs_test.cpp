// The local file system over a temporary machine root: what the core asks of it, and its
// listings for folder uploads reaching the core.
#include "vemidisk/local_file_system.h"

#include <gtest/gtest.h>

#include <string>

#include "pal/file.h"
#include "pal/message.h"
#include "scripted.h"
#include "testing/temp_root.h"

namespace vemidisk_test {
namespace {

using vemi::testing::TempRoot;

std::string Narrow(const CZvStringW& text)
{
    CZvStringA out;
    DiskUtil::WCharToMByte(text, out);
    return std::string(out.GetString());
}

// Each test runs against a fresh tree under the temporary root. The file system's answers come as
// messages on the test's own thread, so nothing reaches the core until a test pumps them.
class LocalFsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        // Peeking makes Windows create this thread's message queue, so a message posted before the
        // first pump has somewhere to go.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        // The contents set the sizes that the tests expect: 10, 20, 6 (hidden) and 8 (readonly)
        // bytes.
        root.WriteFile(u"C:\\up\\a.txt", "0123456789");
        root.WriteFile(u"C:\\up\\b.txt", "01234567890123456789");
        root.WriteFile(u"C:\\up\\c\\inner.txt", "x");
        root.WriteFile(u"C:\\up\\h.txt", "hidden");
        root.WriteFile(u"C:\\up\\r.txt", "readonly");
        ASSERT_TRUE(SetFileAttributesW(u"C:\\up\\h.txt", FILE_ATTRIBUTE_HIDDEN));
        ASSERT_TRUE(SetFileAttributesW(u"C:\\up\\r.txt", FILE_ATTRIBUTE_READONLY));
        fs.SetCallback(&core);
    }

    // Runs the thread's messages until the core has n listings.
    bool Listings(std::size_t n)
    {
        const DWORD start = GetTickCount();
        while (core.listedCounts.size() < n) {
            // Unsigned subtraction stays right when the tick count wraps. After 30 seconds the
            // caller gets false instead of hanging.
            if (GetTickCount() - start > 30000) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == kStowaMessage) dispatcher.DispatchMessageW(msg.wParam, msg.lParam);
            }
        }
        return true;
    }

    // Members are destroyed in reverse order, so fs goes before the core it points to, and the
    // root goes last.
    TempRoot root;
    CConfigCenter config;
    RecordingCore core;
    CLocalFileSystem fs;
    CMsgHelper dispatcher;
};

TEST_F(LocalFsTest, FileInformationOfWhatIsThere)
{
    struct Case {
        const char16_t* path;
        int found;
        ULONGLONG size;
        ULONG attributes;
    };
    const Case cases[] = {
        {u"C:\\up\\a.txt", 1, 10, 0},
        {u"C:\\up\\c", 1, 0, kEntryFolder},
        {u"C:\\up\\h.txt", 1, 6, kEntryHidden},
        {u"C:\\up\\r.txt", 1, 8, kEntryReadOnly},
        {u"C:\\up\\missing", 0, 0, 0},
        {u"C:\\nowhere\\a.txt", 0, 0, 0},
    };
    for (const Case& c : cases) {
        IPC::tagFileInfo info{};
        EXPECT_EQ(fs.GetLocalFileInfo(CZvStringW(c.path), info), c.found) << Narrow(CZvStringW(c.path));
        // For a missing path only the return value is checked, not what info holds.
        if (!c.found) continue;
        EXPECT_EQ(info.size, c.size);
        // The mask leaves out other attribute bits, so a plain file compares equal to 0 whatever
        // else is set.
        EXPECT_EQ(info.attributes & (kEntryFolder | kEntryHidden | kEntryReadOnly), c.attributes);
    }
}

TEST_F(LocalFsTest, FoldersAreCreatedAndFilesDeleted)
{
    struct Case {
        bool create;
        const char16_t* path;
        int result;
    };
    // The cases run in order on one tree. Creating a folder twice gives 0 both times, a file in
    // the way gives 3, and a missing parent or relative path gives 11. For deletion 1 means
    // deleted, even when read-only, and 0 means nothing was there.
    const Case cases[] = {
        {true, u"C:\\up\\new", 0},       {true, u"C:\\up\\new", 0},        {true, u"C:\\up\\a.txt", 3},
        {true, u"C:\\none\\x", 11},      {true, u"up\\x", 11},             {false, u"C:\\up\\r.txt", 1},
        {false, u"C:\\up\\missing", 0},  {false, u"C:\\up\\b.txt", 1},
    };
    for (const Case& c : cases) {
        const CZvStringW path(c.path);
        EXPECT_EQ(c.create ? fs.CreateLocalFolder(path) : fs.DeleteLocalFile(path), c.result) << Narrow(path);
    }
    EXPECT_NE(GetFileAttributesW(u"C:\\up\\new"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\up\\r.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LocalFsTest, ListingsReachTheCoreInTheOrderAsked)
{
    // A relative path is refused at once and takes up no traverser, as the five requests below are
    // still accepted.
    EXPECT_EQ(fs.GetLocalFileList(CZvStringW(u"up")), 11);
    const char16_t* folders[] = {u"C:\\up", u"C:\\up\\c", u"C:\\missing", u"C:\\up", u"C:\\up\\c"};
    for (const char16_t* folder : folders)
        ASSERT_EQ(fs.GetLocalFileList(CZvStringW(folder)), 1);
    // No message has been pumped since the first request, so no traverser has been released and
    // the sixth request finds all busy.
    EXPECT_EQ(fs.GetLocalFileList(CZvStringW(u"C:\\up")), 5) << "five at once";
    ASSERT_TRUE(Listings(5));
    ASSERT_EQ(core.events.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(core.events[i].path, CZvStringW(folders[i]));
    EXPECT_EQ(Narrow(core.events[0].other), "C:\\up\\a.txt;C:\\up\\b.txt;C:\\up\\c;C:\\up\\h.txt;C:\\up\\r.txt");
    EXPECT_EQ(core.listedCounts[0], 5);
    // The total is 44: the folder c adds nothing, and the byte in inner.txt is not counted because
    // a listing covers one level.
    EXPECT_EQ(core.listedSizes[0], 10u + 20u + 6u + 8u);
    // The missing folder was accepted with 1 like the others; its failure arrives only with the
    // answer, as code 3 and no entries.
    EXPECT_EQ(core.events[2].code, 3);
    EXPECT_EQ(core.listedCounts[2], 0);
}

TEST_F(LocalFsTest, AListingWithoutACoreIsFreed)
{
    CLocalFileSystem alone;
    for (int i = 0; i < CLocalServer::kTraversers; ++i)
        ASSERT_EQ(alone.GetLocalFileList(CZvStringW(u"C:\\up")), 1);
    // A traverser is free again once its answer was taken (and its list freed).
    const DWORD start = GetTickCount();
    // Starting with the busy code makes the loop pump and ask at least once; on a timeout rc is
    // still 5 and the check below fails.
    int rc = 5;
    while (rc == 5 && GetTickCount() - start < 30000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) dispatcher.DispatchMessageW(msg.wParam, msg.lParam);
        }
        rc = alone.GetLocalFileList(CZvStringW(u"C:\\up"));
    }
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(core.events.empty());
}

}  // namespace
}  // namespace vemidisk_test
