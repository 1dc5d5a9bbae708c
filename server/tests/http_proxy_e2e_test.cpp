// The proxy against the test service over real sockets, with a recording file system over a
// real directory cache.
#include "server/http_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data/config_center.h"
#include "testing/disk_service.h"
#include "pipewell/ipc_server.h"
#include "recording_fs.h"
#include "server/http_client.h"

namespace Stowa {
namespace {

using testing::Call;
using vemi::testing::DiskService;
using testing::RecordingFs;

constexpr ULONG kUin = 31;

// Members are destroyed in reverse order, so the proxy goes before fs, which it points to. No call
// here hands config to the proxy, yet the tests read the proxy's effects from it.
class HttpProxyE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        MSG msg;
        // Makes Windows create this thread's message queue, without which a message posted to the
        // thread is lost; PM_NOREMOVE leaves whatever is queued in place.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        const std::string url = "http://127.0.0.1:" + std::to_string(service.Port());
        ASSERT_EQ(CHttpChannel::SetHost(CZvStringW(std::u16string(url.begin(), url.end()).c_str()), kUin), 1);
        proxy.Init(kUin);
        // A first request shows that client and service read the headers alike (a service that
        // disagrees about X-Velkrin-Message-Request-Length answers every request with 10).
        ASSERT_EQ(proxy.UpdateTimestamp(), 1);
        ASSERT_NE(Next().code, 10) << "the service refuses the client's request headers";
        // Drops the start-up call, so a test finds only its own calls in fs.calls.
        fs.calls.clear();
    }
    void TearDown() override { CHttpChannel::Cleanup(); }

    const Call& Next() { return NextCall(fs); }

    // Config first, so the root entry carries the root folder's id.
    void LoadRoot()
    {
        // A failed ASSERT leaves only this function, so the calling test would go on with a root
        // that has no id.
        ASSERT_EQ(proxy.GetUserInfo(), 1);
        ASSERT_EQ(Next().code, 200);
        std::memcpy(fs.cache->root->folder.id, config.GetRootKey(), kFolderIdSize);
        fs.cache->root->flags |= 1;
    }

    DiskService service;
    CConfigCenter config;
    RecordingFs fs;
    CHttpProxy proxy{&fs, -1};
};

TEST_F(HttpProxyE2E, ApplyDiskChainsIntoUserInfo)
{
    // One call leads to two commands: the user info that follows fills config, and the one
    // callback comes under the slot of the first.
    ASSERT_EQ(proxy.ApplyDisk(), 1);
    const Call& c = Next();
    EXPECT_EQ(c.slot, "ApplyDisk");
    EXPECT_EQ(c.code, 200);
    EXPECT_EQ(config.GetUpdateThread() >= 3, true);
    for (const Call& call : fs.calls)
        EXPECT_NE(call.slot, "Config") << "only the apply-disk slot";
}

TEST_F(HttpProxyE2E, CreateListRenameDeleteAFolder)
{
    LoadRoot();
    // A folder counts as a file here: creating one raises the count by one, deleting it brings
    // back this value.
    const ULONG filesBefore = config.GetFileCount();
    ASSERT_EQ(proxy.CreateFolder(fs.cache->root, CZvStringW(u"\\docs")), 1);
    // The first answer has not been handled yet, so the proxy is still busy and refuses with 5.
    EXPECT_EQ(proxy.CreateFolder(fs.cache->root, CZvStringW(u"\\other")), 5) << "one at a time";
    const Call& created = Next();
    ASSERT_EQ(created.code, 200);
    ASSERT_NE(created.entry, nullptr);
    EXPECT_EQ(CZvStringW(DEntry::GetName(created.entry)), CZvStringW(u"docs"));
    EXPECT_EQ(config.GetFileCount(), filesBefore + 1);
    _DENTRY* docs = created.entry;
    // Hands the entry to the cache tree. The pop_back that follows drops the newest taken entry,
    // so it must come before another callback delivers one, or docs would be freed twice.
    DEntry::AddChild(fs.cache->root, docs);
    fs.taken.pop_back();  // now under the root, freed with the cache

    ASSERT_EQ(proxy.GetFileList(fs.cache->root), 1);
    const Call& listed = Next();
    ASSERT_EQ(listed.code, 200);
    ASSERT_NE(listed.list, nullptr);
    _DENTRY* child = DEntry::FindChildFirst(listed.list);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(CZvStringW(DEntry::GetName(child)), CZvStringW(u"docs"));
    EXPECT_TRUE(DEntry::IsFolder(child));
    EXPECT_EQ(std::memcmp(child->folder.id, docs->folder.id, kFolderIdSize), 0);

    ASSERT_EQ(proxy.RenameFile(docs, CZvStringW(u"papers")), 1);
    const Call& renamed = Next();
    EXPECT_EQ(renamed.slot, "Rename");
    EXPECT_EQ(renamed.code, 200);
    EXPECT_EQ(renamed.text, CZvStringW(u"papers"));
    EXPECT_TRUE(renamed.hasData);

    ASSERT_EQ(proxy.DeleteFileW(docs), 1);
    const Call& deleted = Next();
    EXPECT_EQ(deleted.slot, "Delete");
    EXPECT_EQ(deleted.code, 200);
    EXPECT_EQ(deleted.entry, docs);
    EXPECT_EQ(config.GetFileCount(), filesBefore);

    // The client's entry outlives the deletion, so a second request can still be built from it,
    // and it is the service that refuses.
    ASSERT_EQ(proxy.DeleteFileW(docs), 1);
    const Call& again = Next();
    EXPECT_EQ(again.code, 8) << "the service's own code is passed on";
    EXPECT_FALSE(again.hasData);
}

TEST_F(HttpProxyE2E, UploadSlotThenResumeMoveAndAnIncompleteDownload)
{
    LoadRoot();
    IPC::tagFileInfo info{CZvStringW(u"big.bin"), 4096, 0, {}, DiskUtil::UtcToFileTime(1700000000)};
    // The bytes not given are zero. The different starts let the sha comparison below notice
    // digest and sha1 being swapped.
    BYTE sha1[20] = {1, 2, 3};
    BYTE digest[16] = {4, 5, 6};
    const ULONGLONG usedBefore = config.GetUsedSpace();
    ASSERT_EQ(proxy.PreUploadFile(fs.cache->root, &info, digest, sha1), 1);
    const Call& slot = Next();
    EXPECT_EQ(slot.slot, "PreUpload");
    EXPECT_EQ(slot.code, 200);
    EXPECT_TRUE(slot.hasData);
    EXPECT_EQ(slot.text, CZvStringW(u"\\big.bin"));
    // The whole 4096 bytes count as used once the slot is granted, though no content has been
    // sent.
    EXPECT_EQ(config.GetUsedSpace(), usedBefore + 4096);

    ASSERT_EQ(proxy.GetFileList(fs.cache->root), 1);
    const Call& listed = Next();
    ASSERT_EQ(listed.code, 200);
    _DENTRY* listedFile = DEntry::FindChildFirst(listed.list);
    ASSERT_NE(listedFile, nullptr);
    EXPECT_FALSE(DEntry::IsFolder(listedFile));
    EXPECT_EQ(listedFile->size, 4096u);
    EXPECT_EQ(std::memcmp(listedFile->sha, sha1, 20), 0);
    // The listed entry hangs under the listing's own head, so its data goes into a new entry that
    // can be linked under the root.
    _DENTRY* big = fs.AllocEntry();
    DEntry::CopyInfo(big, listedFile);
    DEntry::SetSha(big, listedFile->sha);
    DEntry::SetName(big, u"big.bin");
    DEntry::AddChild(fs.cache->root, big);

    ASSERT_EQ(proxy.ResumeFile(big), 1);
    const Call& resumed = Next();
    EXPECT_EQ(resumed.slot, "Resume");
    EXPECT_EQ(resumed.code, 200);
    EXPECT_TRUE(resumed.hasData);

    ASSERT_EQ(proxy.PreDownloadFile(big), 1);
    // The slot is reserved but 0 of 4096 bytes have arrived, hence 20 and no download.
    EXPECT_EQ(Next().code, 20) << "the file is not complete";

    ASSERT_EQ(proxy.CreateFolder(fs.cache->root, CZvStringW(u"\\box")), 1);
    const Call& box = Next();
    ASSERT_EQ(box.code, 200);
    _DENTRY* folder = box.entry;
    DEntry::AddChild(fs.cache->root, folder);
    fs.taken.pop_back();
    ASSERT_EQ(proxy.MoveFileW(big, folder, CZvStringW(u"moved.bin"), CZvStringW(u"note"), nullptr), 1);
    const Call& moved = Next();
    EXPECT_EQ(moved.slot, "Move");
    EXPECT_EQ(moved.code, 200);
}

TEST_F(HttpProxyE2E, BadArgumentsSendNothing)
{
    // Null entries and an empty name are refused with 10, and CreateFileW answers 27; the idle
    // proxy at the end shows that none of them left a request pending.
    EXPECT_EQ(proxy.RenameFile(nullptr, CZvStringW(u"x")), 10);
    EXPECT_EQ(proxy.RenameFile(fs.cache->root, CZvStringW()), 10);
    EXPECT_EQ(proxy.DeleteFileW(nullptr), 10);
    EXPECT_EQ(proxy.CreateFileW(CZvStringW(u"\\a")), 27);
    EXPECT_EQ(proxy.IsBusy(), 0);
}

}  // namespace
}  // namespace Stowa
