// The front end's pool, priority listing and update walk over proxies whose answers the test
// gives by hand.
#include "server/server_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "data/config_center.h"
#include "recording_fs.h"
#include "server_base.inl"

namespace Stowa {
namespace {

using testing::WalkFs;

// A proxy that keeps the folder it was asked to list until the test answers it.
class FakeProxy {
public:
    FakeProxy(IServerBase* owner, int index) : m_owner(owner), m_index(index) { All().push_back(this); }
    ~FakeProxy() { All().erase(std::find(All().begin(), All().end(), this)); }
    int Init(ULONG uin)
    {
        m_uin = uin;
        return 1;
    }
    int GetFileList(_DENTRY* folder)
    {
        if (refuse != 0) return refuse;
        if (m_folder) return 5;
        m_folder = folder;
        return 1;
    }
    int CreateFolder(_DENTRY*, const CZvStringW&) { return 1; }
    int CreateFileW(const CZvStringW&) { return 1; }
    int CopyFileW(_DENTRY*, _DENTRY*, const CZvStringW&, const CZvStringW&, const FILETIME*) { return 1; }
    int DeleteFileW(_DENTRY*) { return 1; }
    int RenameFile(_DENTRY*, const CZvStringW&) { return 1; }

    // The proxy that lists folder, or null.
    static FakeProxy* Listing(const _DENTRY* folder)
    {
        for (FakeProxy* p : All())
            if (p->m_folder == folder) return p;
        return nullptr;
    }
    // Answers the listing of folder with code and list.
    static void Answer(const _DENTRY* folder, int code, _DENTRY* list = nullptr)
    {
        FakeProxy* p = Listing(folder);
        ASSERT_NE(p, nullptr) << "the folder is not being listed";
        _DENTRY* f = p->m_folder;
        p->m_folder = nullptr;
        p->m_owner->OnGetFileListComplete(p->m_index, f, list, code);
    }
    static std::vector<FakeProxy*>& All()
    {
        static std::vector<FakeProxy*> all;
        return all;
    }

    // The result every proxy gives instead of sending; 0 to send.
    static inline int refuse = 0;
    ULONG m_uin = 0;

private:
    IServerBase* m_owner;
    int m_index;
    _DENTRY* m_folder = nullptr;
};

using Server = CServerBase<FakeProxy>;

// A configuration answer that asks for n update threads.
void SetUpdateThreads(CConfigCenter& config, BYTE n)
{
    tagConfigAnswer answer;
    answer.updateThread = n;
    config.ApplyConfig(answer);
}

class ServerBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeProxy::refuse = 0;
        config.Initialize(9);
        for (int i = 0; i < 8; ++i) {
            _DENTRY* f = fs.AllocEntry();
            f->flags |= kEntryFolder;
            DEntry::AddChild(fs.cache->root, f);
            folders.push_back(f);
        }
    }
    void TearDown() override { FakeProxy::refuse = 0; }

    CConfigCenter config;
    WalkFs fs;
    std::vector<_DENTRY*> folders;
};

TEST_F(ServerBaseTest, PoolHoldsOneProxyLessThanTheUpdateThreads)
{
    struct Case {
        int answered;  // 0: no configuration answer yet
        int proxies;
    };
    for (const Case c : {Case{0, 4}, Case{3, 2}, Case{7, 6}}) {
        if (c.answered) SetUpdateThreads(config, static_cast<BYTE>(c.answered));
        Server server(&fs);
        EXPECT_EQ(server.Init(), 1);
        EXPECT_EQ(server.GetPoolSize(), c.proxies) << c.answered;
        EXPECT_EQ(server.GetIdleCount(), c.proxies);
        EXPECT_EQ(server.Init(), 1);
        EXPECT_EQ(server.GetPoolSize(), c.proxies) << "a second Init builds nothing";
        for (FakeProxy* p : FakeProxy::All())
            EXPECT_EQ(p->m_uin, 9u);
    }
}

TEST_F(ServerBaseTest, WithoutAPoolPriorityNodesWaitAndUpdateDoesNothing)
{
    Server server(&fs);  // Init never called
    server.GetFileList(folders[0]);
    EXPECT_EQ(FakeProxy::Listing(folders[0]), nullptr);
    fs.StartWalk(folders[1]);
    server.Update();
    EXPECT_EQ(fs.queue.size(), 1u);
    EXPECT_TRUE(fs.calls.empty());
}

TEST_F(ServerBaseTest, PriorityListingsWhileThePoolIsBusy)
{
    SetUpdateThreads(config, 3);  // two pool proxies
    Server server(&fs);
    server.Init();
    server.GetFileList(folders[0]);
    server.GetFileList(folders[1]);
    ASSERT_NE(FakeProxy::Listing(folders[0]), nullptr);
    ASSERT_NE(FakeProxy::Listing(folders[1]), nullptr);
    EXPECT_EQ(server.GetIdleCount(), 0);

    server.GetFileList(folders[2]);
    server.GetFileList(folders[3]);
    EXPECT_EQ(fs.released, std::vector<_DENTRY*>{folders[2]}) << "the first waiting folder is dropped";
    server.GetFileList(folders[3]);
    server.GetFileList(folders[1]);
    EXPECT_EQ(fs.released, (std::vector<_DENTRY*>{folders[2], folders[3], folders[1]}))
        << "a folder waiting or being listed is released, not listed twice";

    FakeProxy::Answer(folders[0], 200);
    ASSERT_EQ(fs.listings.size(), 1u);
    EXPECT_EQ(fs.listings[0].background, 0);
    EXPECT_EQ(fs.listings[0].primary, 0);
    EXPECT_NE(FakeProxy::Listing(folders[3]), nullptr) << "the waiting folder takes the freed proxy";
    EXPECT_EQ(server.GetIdleCount(), 0);
}

TEST_F(ServerBaseTest, PrimaryListingStartsNothingElse)
{
    Server server(&fs);
    server.Init();
    server.GetFileList(folders[0]);
    const int idle = server.GetIdleCount();
    ASSERT_EQ(server.GetFileListEx(folders[1]), 1);
    FakeProxy::Answer(folders[1], 200);
    ASSERT_EQ(fs.listings.size(), 1u);
    EXPECT_EQ(fs.listings[0].primary, 1);
    EXPECT_EQ(fs.listings[0].background, 0);
    EXPECT_EQ(server.GetIdleCount(), idle);
}

TEST_F(ServerBaseTest, UpdateWithNothingToListEndsTheWalkAtOnce)
{
    Server server(&fs);
    server.Init();
    fs.walking = 1;
    server.Update();
    ASSERT_EQ(fs.calls.size(), 1u);
    EXPECT_EQ(fs.calls[0].slot, "Update");
    EXPECT_EQ(fs.calls[0].code, 200);
}

// A walk over a queue of folders, each answered in turn with the code the table gives.
TEST_F(ServerBaseTest, WalkEndsWithTheFirstFailedListing)
{
    struct Case {
        std::vector<int> codes;
        int result;
    };
    const Case cases[] = {
        {{200, 200, 200}, 200},
        {{200, 1018, 1019, 8}, 200},  // unchanged or gone folders are answers, not failures
        {{200, 28}, 28},
        {{1000}, 1000},
    };
    for (const Case& c : cases) {
        WalkFs walk;
        Server server(&walk);
        server.Init();
        walk.walking = 1;
        for (size_t i = 0; i < c.codes.size(); ++i)
            walk.queue.push_back(folders[i]);
        server.Update();
        for (size_t i = 0; i < c.codes.size() && FakeProxy::Listing(folders[i]); ++i)
            FakeProxy::Answer(folders[i], c.codes[i]);
        ASSERT_EQ(walk.calls.size(), 1u);
        EXPECT_EQ(walk.calls[0].slot, "Update");
        EXPECT_EQ(walk.calls[0].code, c.result);
        EXPECT_EQ(server.GetOutstanding(), 0);
        EXPECT_EQ(walk.inFlight, 0) << "every folder handed out was answered";
    }
}

TEST_F(ServerBaseTest, ListingThatCannotBeSentIsAnsweredAndEndsTheWalk)
{
    Server server(&fs);
    server.Init();
    fs.StartWalk(folders[0]);
    fs.queue.push_back(folders[1]);
    FakeProxy::refuse = 3;
    server.Update();
    ASSERT_EQ(fs.listings.size(), 1u) << "the failed folder is answered, the cancelled queue not";
    EXPECT_EQ(fs.listings[0].folder, folders[0]);
    EXPECT_EQ(fs.listings[0].background, 1);
    EXPECT_EQ(fs.listings[0].code, 3);
    EXPECT_EQ(fs.inFlight, 0);
    ASSERT_EQ(fs.calls.size(), 1u);
    EXPECT_EQ(fs.calls[0].code, 3) << "the walk does not hang and does not claim success";
    EXPECT_EQ(server.GetIdleCount(), server.GetPoolSize()) << "the proxy is idle again";

    server.GetFileList(folders[2]);
    ASSERT_EQ(fs.listings.size(), 2u);
    EXPECT_EQ(fs.listings[1].folder, folders[2]);
    EXPECT_EQ(fs.listings[1].background, 0);
    EXPECT_EQ(fs.listings[1].code, 3);
    FakeProxy::refuse = 0;
    server.GetFileList(folders[2]);
    EXPECT_NE(FakeProxy::Listing(folders[2]), nullptr) << "no current node was left behind";
}

TEST_F(ServerBaseTest, WalkEndsAfterAPriorityListingTookItsLastProxy)
{
    SetUpdateThreads(config, 3);
    Server server(&fs);
    server.Init();
    fs.StartWalk(folders[0]);
    server.Update();
    server.GetFileList(folders[1]);  // the second proxy
    server.GetFileList(folders[2]);  // waits
    FakeProxy::Answer(folders[0], 200);
    EXPECT_NE(FakeProxy::Listing(folders[2]), nullptr) << "the waiting node goes first";
    EXPECT_TRUE(fs.calls.empty());
    FakeProxy::Answer(folders[1], 200);
    FakeProxy::Answer(folders[2], 200);
    ASSERT_EQ(fs.calls.size(), 1u) << "the walk's end is not lost to the priority listings";
    EXPECT_EQ(fs.calls[0].code, 200);
}

}  // namespace
}  // namespace Stowa
