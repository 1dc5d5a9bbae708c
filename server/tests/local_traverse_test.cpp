// The local server's traversers and proxies with their threads: large listings delivered in
// order on the creating thread, five listings at once, and a proxy's listing answered to
// its owner's thread.
#include "server/local_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/config_center.h"
#include "recording_fs.h"
#include "testing/temp_root.h"

namespace Stowa {
namespace {

using testing::PumpUntil;
using testing::RecordingFs;
using vemi::testing::TempRoot;

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }
// Widens byte by byte, which is right for the ASCII names used here but not for UTF-8 beyond that.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The threads of this process with that name (as the host keeps it, at most 15 bytes).
int ThreadsNamed(const std::string& name)
{
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        // A thread may end between the directory step and this open. The read then fails, `line`
        // stays empty and the thread is not counted.
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        n += line == name;
    }
    return n;
}

// The server comes last among the members because it points at `fs`, and so it is destroyed before
// it.
class LocalTraverseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        // Creates the message queue of this thread, on which the listings are delivered.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    }

    TempRoot root;
    CConfigCenter config;
    RecordingFs fs;
    CLocalServer server{&fs};
};

TEST_F(LocalTraverseTest, TenThousandEntriesInFindOrderOnTheCreatingThread)
{
    constexpr int kEntries = 10000;
    root.WriteFile(u"C:\\many\\seed", "");
    // The seed file was written just to bring the folder into being; the listing must not find it.
    std::filesystem::remove(root.Host(u"C:\\many\\seed"));
    const std::string host = root.Host(u"C:\\many");
    std::vector<std::u16string> expected;
    for (int i = 0; i < kEntries; ++i) {
        char name[16];
        // Five padded digits make the order of the names the order of the numbers, so `expected`
        // is already sorted. A name takes 10 characters and its terminator, within the 16.
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        // Sizes run from 0 to 6 bytes. The stream is a temporary, so each file is written out and
        // closed before the next one starts.
        std::ofstream(host + "/" + name) << std::string(static_cast<size_t>(i % 7), 'x');
        expected.push_back(u"C:\\many\\" + Wide(name));
    }
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(u"C:\\many")), 1);
    ASSERT_TRUE(PumpUntil([&] { return !fs.localListings.empty(); }));
    const RecordingFs::LocalListing& l = fs.localListings[0];
    EXPECT_EQ(l.thread, GetCurrentThreadId());
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.count, kEntries);
    ULONGLONG size = 0;
    for (int i = 0; i < kEntries; ++i)
        size += static_cast<ULONGLONG>(i % 7);
    // 10000 files are 1428 rounds of 0 to 6 bytes, 21 each, and four more of 0, 1, 2 and 3: 29988
    // + 6 = 29994.
    EXPECT_EQ(l.size, size);
    std::vector<std::u16string> paths;
    for (DiskUtil::tagFileTask* t : RecordingFs::Records(l.list))
        paths.push_back(Text(*t->localPath));
    EXPECT_EQ(paths, expected);
}

TEST_F(LocalTraverseTest, FiveListingsAtOnceAndASixthIsBusy)
{
    std::vector<std::u16string> folders;
    for (int i = 0; i < 6; ++i) {
        const std::u16string folder = u"C:\\f" + Wide(std::to_string(i));
        // Folder i holds one file of i + 1 bytes, so the size of a listing also tells which folder
        // it came from.
        root.WriteFile(folder + u"\\only.txt", std::string(static_cast<size_t>(i + 1), 'y'));
        folders.push_back(folder);
    }
    for (int i = 0; i < CLocalServer::kTraversers; ++i)
        ASSERT_EQ(server.GetLocalFileList(CZvStringW(folders[i].c_str())), 1) << i;
    // No messages are pumped between these calls, so no listing has been handed over yet and each
    // traverser is still taken. The refused request is not kept for later: it is made again below.
    EXPECT_EQ(server.GetLocalFileList(CZvStringW(folders[5].c_str())), 5);
    // The name is exactly 15 characters, the most the host keeps, so it can be compared whole.
    EXPECT_EQ(ThreadsNamed("LocalFileTraver"), CLocalServer::kTraversers);

    ASSERT_TRUE(PumpUntil([&] { return fs.localListings.size() == 5; }));
    for (int i = 0; i < CLocalServer::kTraversers; ++i) {
        const RecordingFs::LocalListing& l = fs.localListings[i];
        EXPECT_EQ(Text(l.path), folders[i]) << "answers come in the order asked";
        EXPECT_EQ(l.thread, GetCurrentThreadId());
        EXPECT_EQ(l.count, 1);
        EXPECT_EQ(l.size, static_cast<ULONGLONG>(i + 1));
    }
    ASSERT_EQ(server.GetLocalFileList(CZvStringW(folders[5].c_str())), 1) << "the traversers are idle again";
    ASSERT_TRUE(PumpUntil([&] { return fs.localListings.size() == 6; }));
    EXPECT_EQ(ThreadsNamed("LocalFileTraver"), CLocalServer::kTraversers) << "no new traversers";
}

// An owner that counts the messages its proxies answer with, and the thread they reach.
class CountingOwner : public IServerBase {
public:
    IFileSystem* GetFileSystem() override { return fs; }
    int OnMessage(CMsgBase*) override
    {
        ++answers;
        // Once false it stays false, so a single answer on a wrong thread is enough to fail the
        // test.
        onOwnThread = onOwnThread && GetCurrentThreadId() == GetThread();
        return 1;
    }
    IFileSystem* fs = nullptr;
    int answers = 0;
    bool onOwnThread = true;
};

TEST_F(LocalTraverseTest, ProxyListsOnItsThreadAndAnswersItsOwner)
{
    root.WriteFile(u"C:\\data\\a.txt", "abc");
    // Declared before the proxy, which holds a pointer to it, so it outlives the proxy.
    CountingOwner owner;
    owner.fs = &fs;
    CLocalProxy proxy(&owner, 0);
    ASSERT_EQ(proxy.Init(5), 1);
    EXPECT_NE(proxy.GetThread(), GetCurrentThreadId());

    _DENTRY* data = fs.AllocEntry();
    data->flags |= kEntryFolder;
    // The variable `data` is the drive entry, named "C:"; the folder named "data" is `sub`, below
    // it.
    DEntry::SetName(data, u"C:");
    DEntry::AddChild(fs.cache->root, data);
    _DENTRY* sub = fs.AllocEntry();
    sub->flags |= kEntryFolder;
    DEntry::SetName(sub, u"data");
    DEntry::AddChild(data, sub);
    ASSERT_EQ(proxy.GetFileList(sub), 1);  // "\C:\data" after the empty work folder
    ASSERT_EQ(proxy.GetFileList(data), 1);
    // Waiting for both answers comes first, because onOwnThread starts as true and would prove
    // nothing if no message had arrived.
    ASSERT_TRUE(PumpUntil([&] { return owner.answers == 2; }));
    EXPECT_TRUE(owner.onOwnThread);
}

}  // namespace
}  // namespace Stowa
