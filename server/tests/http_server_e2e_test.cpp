// The service's server object against the test service over real sockets: the update walk
// over a folder tree, the commands of the primary and the pool proxies, and the service's
// fault forms, each reaching its file-system slot. The file system records over a real
// directory cache.
#include "server/http_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "data/config_center.h"
#include "testing/disk_service.h"
#include "pipewell/ipc_server.h"
#include "recording_fs.h"

namespace Stowa {
namespace {

using testing::Call;
using vemi::testing::DiskService;
using testing::NextCall;
using testing::PumpUntil;
using testing::WalkFs;

constexpr ULONG kUin = 41;

// Narrows each UTF-16 unit to one char, which is enough for the ASCII names used here. The root's
// full name is empty, so MakeTree starts with an empty string.
std::string FullName(const _DENTRY* e)
{
    CZvStringW name;
    DEntry::GetFullName(e, name);
    std::string out;
    for (int i = 0; i < name.GetLength(); ++i)
        out.push_back(static_cast<char>(name.GetString()[i]));
    return out;
}

// Commands go through server and their outcome is read from fs: callbacks from fs.calls, folder
// listings from fs.listings. The tests pump messages through Next, AllIdle or PumpUntil until the
// outcome shows. server is declared last and so destroyed first, before the file system it points
// to and the service it talks to.
class HttpServerE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        config.Initialize(kUin);
        // The host must be set before the first request, the user info, which in turn puts the
        // root key into config for the copy below.
        ASSERT_EQ(CHttpChannel::SetHost(CZvStringW(service.Url().c_str()), kUin), 1);
        ASSERT_EQ(server.Init(), 1);
        ASSERT_EQ(server.GetPoolSize(), 4);
        ASSERT_EQ(server.GetUserInfo(), 1);
        ASSERT_EQ(Next().code, 200) << "the service refuses the client's requests";
        std::memcpy(fs.cache->root->folder.id, config.GetRootKey(), kFolderIdSize);
        fs.calls.clear();
    }

    const Call& Next() { return NextCall(fs); }
    // A callback may arrive before its proxy is back on the idle list, so this pumps until the
    // count is full instead of reading it once.
    bool AllIdle()
    {
        return PumpUntil([&] { return server.GetIdleCount() == server.GetPoolSize(); });
    }
    // Has to run before the request it should hit. The text searched for is the code in the HTTP
    // status line; a failed ASSERT ends only this helper, not the test.
    void Fault(const std::string& json)
    {
        ASSERT_NE(service.Control("POST", "/faults", json).find(" 200 "), std::string::npos) << json;
    }

    // A new folder under parent, linked there.
    _DENTRY* MakeFolder(_DENTRY* parent, const std::string& name)
    {
        const std::string path = FullName(parent) + "\\" + name;
        // EXPECT and not ASSERT, since GoogleTest's fatal assertions return without a value and
        // this function returns a pointer.
        EXPECT_EQ(server.CreateFolder(parent, CZvStringW(std::u16string(path.begin(), path.end()).c_str())), 1);
        const Call& c = Next();
        EXPECT_EQ(c.code, 200) << path;
        if (!c.entry) return nullptr;
        fs.taken.pop_back();  // freed with the cache
        DEntry::AddChild(parent, c.entry);
        return c.entry;
    }

    // The three levels below the root; their full names.
    std::set<std::string> MakeTree()
    {
        // The root plus 3 top folders, 6 middle ones and 3 named deep give 13 names. Each is read
        // after MakeFolder has linked the entry, as a full name depends on the parents.
        std::set<std::string> names{""};
        for (const char* top : {"a", "b", "c"}) {
            _DENTRY* t = MakeFolder(fs.cache->root, top);
            names.insert(FullName(t));
            for (const char* mid : {"x", "y"}) {
                _DENTRY* m = MakeFolder(t, mid);
                names.insert(FullName(m));
                if (std::string(mid) == "x") names.insert(FullName(MakeFolder(m, "deep")));
            }
        }
        // The walk tests wait for fs.calls to fill, so the calls from creating folders must not
        // remain.
        fs.calls.clear();
        return names;
    }

    // A complete five-byte file in the root.
    _DENTRY* UploadFile()
    {
        static const BYTE kSha1OfHello[20] = {0xaa, 0xf4, 0xc6, 0x1d, 0xdc, 0xc5, 0xe8, 0xa2, 0xda, 0xbe,
                                              0xde, 0x0f, 0x3b, 0x48, 0x2c, 0xd9, 0xae, 0xa9, 0x43, 0x4d};
        BYTE digest[16] = {};
        IPC::tagFileInfo info{CZvStringW(u"hello.txt"), 5, 0, {}, DiskUtil::UtcToFileTime(1700000000)};
        EXPECT_EQ(server.PreUploadFile(fs.cache->root, &info, digest, kSha1OfHello), 1);
        EXPECT_EQ(Next().code, 200);
        CZvStringW key;
        // The server key becomes hex text because it names the upload in the URL path. The content
        // goes straight to the service, not through the server object.
        DiskUtil::ByteToString(fs.lastSlot.serverKey, fs.lastSlot.serverKeyLength, key);
        const std::string hex(key.GetString(), key.GetString() + key.GetLength());
        EXPECT_NE(service.Transfer("PUT", "/upload/" + hex + "?offset=0", "hello").find("\"complete\": true"),
                  std::string::npos);
        // The client's entry is built by hand to match the finished upload: the file key from the
        // slot, and completedSize equal to size, both 5.
        _DENTRY* file = fs.AllocEntry();
        std::memcpy(file->fileKey, fs.lastSlot.fileKey, kFileKeySize);
        file->size = 5;
        file->completedSize = 5;
        DEntry::SetSha(file, kSha1OfHello);
        DEntry::SetName(file, u"hello.txt");
        DEntry::AddChild(fs.cache->root, file);
        return file;
    }

    DiskService service;
    CConfigCenter config;
    WalkFs fs;
    CHttpServer server{&fs};
};

TEST_F(HttpServerE2E, WalkListsEveryFolderOnceWithinThePool)
{
    const std::set<std::string> tree = MakeTree();
    // A file system that widens the walk after every answer; the pool still bounds it.
    fs.afterListing = [&] {
        // With 13 folders this makes up to 26 extra calls to Update, more than the 4 pool proxies
        // can serve at once. Testing walking stops them when the walk is over.
        for (int i = 0; i < 2 && fs.walking; ++i)
            server.Update();
    };
    fs.StartWalk(fs.cache->root);
    server.Update();
    ASSERT_TRUE(PumpUntil([&] { return !fs.calls.empty(); })) << "the walk did not end";
    ASSERT_EQ(fs.calls.size(), 1u);
    EXPECT_EQ(fs.calls[0].slot, "Update");
    EXPECT_EQ(fs.calls[0].code, 200);

    // A multiset keeps duplicates: the set comparison finds missing or foreign folders, the size
    // comparison finds a folder listed twice.
    std::multiset<std::string> listed;
    for (const WalkFs::Listing& l : fs.listings) {
        EXPECT_EQ(l.code, 200) << FullName(l.folder);
        EXPECT_EQ(l.background, 1);
        EXPECT_EQ(fs.TimesListed(l.folder), 1);
        listed.insert(FullName(l.folder));
    }
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), tree);
    EXPECT_EQ(listed.size(), tree.size()) << "each folder exactly once";
    // At most 4 at once, the pool size, and at least 2, so a walk that lists strictly one after
    // another fails.
    EXPECT_LE(fs.maxInFlight, server.GetPoolSize());
    EXPECT_GE(fs.maxInFlight, 2) << "the walk ran listings side by side";
    EXPECT_EQ(fs.inFlight, 0);
    EXPECT_EQ(server.GetIdleCount(), server.GetPoolSize());
}

TEST_F(HttpServerE2E, ListingThatFailsMidWalkEndsTheWalkWithItsFailure)
{
    MakeTree();
    // The fault is set from the first answer and only once, so the first listing succeeds and the
    // second meets it. One broken connection would not do, because the resend would cover it.
    bool armed = false;
    fs.afterListing = [&] {
        if (armed) return;
        armed = true;
        // The next listing loses its connection, and again when it is sent once more.
        Fault(R"({"command": 14, "close_before": true, "count": 2})");
    };
    fs.StartWalk(fs.cache->root);
    server.Update();
    ASSERT_TRUE(PumpUntil([&] { return !fs.calls.empty(); })) << "the walk did not end";
    EXPECT_EQ(fs.calls[0].slot, "Update");
    EXPECT_EQ(fs.calls[0].code, 28);
    ASSERT_EQ(fs.listings.size(), 2u) << "the cancelled walk lists nothing more";
    EXPECT_EQ(fs.listings[0].code, 200);
    EXPECT_EQ(fs.listings[1].code, 28);
    EXPECT_EQ(fs.inFlight, 0);
    EXPECT_EQ(server.GetIdleCount(), server.GetPoolSize());
}

TEST_F(HttpServerE2E, PriorityListingOfAFolder)
{
    _DENTRY* a = MakeFolder(fs.cache->root, "a");
    MakeFolder(a, "inner");
    // The result is found in fs.listings, not through Next. background and primary are both 0: the
    // listing belongs to no walk and runs on a pool proxy.
    server.GetFileList(a);
    ASSERT_TRUE(PumpUntil([&] { return !fs.listings.empty(); }));
    EXPECT_EQ(fs.listings[0].folder, a);
    EXPECT_EQ(fs.listings[0].background, 0);
    EXPECT_EQ(fs.listings[0].primary, 0);
    EXPECT_EQ(fs.listings[0].code, 200);
    ASSERT_NE(DEntry::FindChildFirst(a), nullptr);
    EXPECT_TRUE(AllIdle());
}

TEST_F(HttpServerE2E, CommandsReachTheirSlots)
{
    ASSERT_EQ(server.DataImport(1), 1);
    // This Next has already waited for the callback, so its code is read from the back of
    // fs.calls; a second Next would wait for another one.
    EXPECT_EQ(Next().slot, "DataImport");
    EXPECT_EQ(fs.calls.back().code, 200);

    server.UpdateTimestamp();
    const Call& stamp = Next();
    EXPECT_EQ(stamp.slot, "Timestamp");
    EXPECT_EQ(stamp.code, 200);
    EXPECT_TRUE(stamp.hasData);
    EXPECT_TRUE(AllIdle()) << "the time-stamp proxy went back to the idle list";

    _DENTRY* file = UploadFile();
    ASSERT_EQ(server.ReportProgress(file, 1), 1);
    EXPECT_EQ(Next().slot, "Progress");
    EXPECT_EQ(fs.calls.back().code, 200);

    const size_t before = fs.calls.size();
    ASSERT_EQ(server.ReportProgress(file, 0), 1);
    // With no callback to wait for, the full idle list is the sign that the report is done; only
    // then does the unchanged count prove anything.
    EXPECT_TRUE(AllIdle());
    EXPECT_EQ(fs.calls.size(), before) << "a pool proxy's progress report has no callback";

    ASSERT_EQ(server.PreDownloadFile(file), 1);
    const Call& ticket = Next();
    EXPECT_EQ(ticket.slot, "PreDownload");
    EXPECT_EQ(ticket.code, 200);
    EXPECT_TRUE(ticket.hasData);
    EXPECT_EQ(ticket.entry, file);

    // Destination folder first, then the source, the reverse of the order in CHttpProxy's
    // MoveFileW. The callback's entry is the new copy.
    ASSERT_EQ(server.CopyFileW(fs.cache->root, file, CZvStringW(u"copy.txt"), CZvStringW(), nullptr), 1);
    const Call& copy = Next();
    EXPECT_EQ(copy.slot, "Copy");
    EXPECT_EQ(copy.code, 200);
    ASSERT_NE(copy.entry, nullptr);
    EXPECT_EQ(CZvStringW(DEntry::GetName(copy.entry)), CZvStringW(u"copy.txt"));

    _DENTRY* dir = MakeFolder(fs.cache->root, "dir");
    ASSERT_EQ(server.DeleteFileW(dir), 1);
    const Call& deleted = Next();
    EXPECT_EQ(deleted.slot, "Delete");
    EXPECT_EQ(deleted.code, 200);
    EXPECT_EQ(deleted.entry, dir);
}

TEST_F(HttpServerE2E, HeldAnswerKeepsThePrimaryBusyUntilReleased)
{
    _DENTRY* file = UploadFile();
    // Held at the service, command 6 keeps the primary waiting, so the next primary command
    // returns 5 at once.
    Fault(R"({"command": 6, "hold": true})");
    ASSERT_EQ(server.ReportProgress(file, 1), 1);
    EXPECT_EQ(server.IsBusy(), 1);
    EXPECT_EQ(server.DataImport(0), 5);
    // Waits until the request has reached the service, so that the time stamp below truly runs
    // beside a held one.
    EXPECT_NE(service.Control("POST", "/wait-held", R"({"count": 1, "seconds": 20})").find("true"),
              std::string::npos);
    server.UpdateTimestamp();  // a pool proxy is not held up by the primary
    EXPECT_EQ(Next().slot, "Timestamp");
    // Released only after the time stamp came through; the other order would not show that the two
    // are independent.
    service.Control("POST", "/release");
    const Call& progress = Next();
    EXPECT_EQ(progress.slot, "Progress");
    EXPECT_EQ(progress.code, 200);
    EXPECT_EQ(server.IsBusy(), 0);
}

TEST_F(HttpServerE2E, SignatureGoesWithEveryLaterRequest)
{
    // The signature is set on the service after SetUp, whose user info request went out without
    // one.
    ASSERT_NE(service.Control("POST", "/users/" + std::to_string(kUin) + "/config", R"({"signature": "s1gn"})")
                  .find(" 200 "),
              std::string::npos);
    ASSERT_EQ(server.DataImport(0), 1);
    EXPECT_NE(Next().code, 200) << "refused without the signature";
    server.SetSignature(CZvStringW(u"s1gn"));
    ASSERT_EQ(server.DataImport(0), 1);
    EXPECT_EQ(Next().code, 200);
    server.UpdateTimestamp();
    EXPECT_EQ(Next().code, 200) << "pool proxies send it too";
}

TEST_F(HttpServerE2E, PoolHeldByTimeStampsThenServesTheWaitingListing)
{
    _DENTRY* file = UploadFile();
    _DENTRY* a = MakeFolder(fs.cache->root, "a");
    const int pool = server.GetPoolSize();
    // One held time stamp per proxy: with a pool of 4 the count is 4, and the loop below empties
    // the idle list.
    Fault(R"({"command": 13, "hold": true, "count": )" + std::to_string(pool) + "}");
    for (int i = 0; i < pool; ++i)
        server.UpdateTimestamp();
    EXPECT_EQ(server.GetIdleCount(), 0);
    server.UpdateTimestamp();  // none idle: nothing happens
    EXPECT_EQ(server.ReportProgress(file, 0), 3);
    // Unlike the time stamp and the report, which are given up when no proxy is idle, this listing
    // is kept until one returns.
    server.GetFileList(a);  // waits for a proxy
    EXPECT_NE(service.Control("POST", "/wait-held", R"({"count": )" + std::to_string(pool) + R"(, "seconds": 20})")
                  .find("true"),
              std::string::npos);
    EXPECT_TRUE(fs.listings.empty());

    service.Control("POST", "/release");
    ASSERT_TRUE(PumpUntil([&] { return !fs.listings.empty(); })) << "a proxy back from a time stamp lists it";
    EXPECT_EQ(fs.listings[0].folder, a);
    EXPECT_EQ(fs.listings[0].code, 200);
    // Waits for exactly as many stamps as proxies; the extra UpdateTimestamp must not have been
    // kept for later.
    ASSERT_TRUE(PumpUntil([&] {
        int stamps = 0;
        for (const Call& c : fs.calls)
            stamps += c.slot == "Timestamp";
        return stamps == pool;
    }));
    EXPECT_TRUE(AllIdle());
}

TEST_F(HttpServerE2E, FaultFormsReachTheRightSlot)
{
    _DENTRY* file = UploadFile();
    // One row: the fault to set, the request, and the slot and code it must end in. request
    // returns 1 for a started command, which is why UpdateTimestamp is wrapped to return it.
    struct Case {
        const char* fault;
        std::function<int()> request;
        const char* slot;
        int code;  // -1: any failure
    };
    // The order matters: the second data import follows the one whose connection was closed, and
    // the delete stands last because rows before it use file. A count of 2 breaks the resend too,
    // which gives 28.
    const Case cases[] = {
        {R"({"command": 13, "close_before": true, "count": 2})", [&] { server.UpdateTimestamp(); return 1; },
         "Timestamp", 28},
        {R"({"command": 3, "close_after": true})", [&] { return server.DataImport(0); }, "DataImport", 200},
        {R"({"command": 3})", [&] { return server.DataImport(0); }, "DataImport", 200},  // over a new connection
        {R"({"command": 8, "status": 20})", [&] { return server.PreDownloadFile(file); }, "PreDownload", 20},
        {R"({"command": 8, "close_before": true, "count": 2})", [&] { return server.PreDownloadFile(file); },
         "PreDownload", 28},
        {R"({"command": 19, "http_status": 503})",
         [&] { return server.CopyFileW(fs.cache->root, file, CZvStringW(u"c.txt"), CZvStringW(), nullptr); }, "Copy",
         -1},
        {R"({"command": 9, "length": 4})", [&] { return server.DeleteFileW(file); }, "Delete", 1000},
    };
    for (const Case& c : cases) {
        Fault(c.fault);
        ASSERT_EQ(c.request(), 1) << c.fault;
        const Call& call = Next();
        EXPECT_EQ(call.slot, c.slot) << c.fault;
        if (c.code < 0) {
            EXPECT_NE(call.code, 200) << c.fault;
        } else {
            EXPECT_EQ(call.code, c.code) << c.fault;
        }
        if (c.code != 200) {
            EXPECT_FALSE(call.hasData) << c.fault;
            if (std::string(c.slot) == "Copy") {
                EXPECT_EQ(call.entry, nullptr) << c.fault;
            }
        }
        // All proxies must be back before the faults are cleared, so that neither a late request
        // nor a leftover fault reaches the next row.
        EXPECT_TRUE(AllIdle()) << c.fault;
        service.Control("DELETE", "/faults");
    }
}

}  // namespace
}  // namespace Stowa
