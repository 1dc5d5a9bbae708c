// The remote file system against the test service: after every operation the tree the
// service holds (its inspection call), the tree the file system serves and the tree its
// store holds are equal, and no entry keeps a reference.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "testing/disk_service.h"
#include "pal/message.h"
#include "scripted.h"
#include "vemidisk/remote_file_system.h"

namespace vemidisk_test {
namespace {

using vemi::testing::DiskService;

constexpr ULONG kUin = 51;

std::string Narrow(const CZvStringW& text)
{
    CZvStringA out;
    DiskUtil::WCharToMByte(text, out);
    return std::string(out.GetString());
}

CZvStringW W(const std::string& text)
{
    CZvStringW out;
    DiskUtil::MByteToWChar(CZvStringA(text.c_str()), out);
    return out;
}

class RemoteE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service->Port(), 0) << "the test service did not start";
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ASSERT_TRUE(SUCCEEDED(ZvTimer::Initialize()));
        config.Initialize(kUin);
        ASSERT_EQ(db->Open(CZvStringW()), 0);
        Remount();
    }
    void TearDown() override
    {
        fs.reset();
        CHttpChannel::Cleanup();
        ZvTimer::Uninitialize();
    }

    // A new file system over the same store, with the service's configuration when it runs.
    void Remount(bool configure = true)
    {
        fs.reset();
        core.events.clear();
        m_seen = 0;
        // The old server stopped the HTTP client with it.
        if (configure) {
            ASSERT_EQ(CHttpChannel::SetHost(CZvStringW(service->Url().c_str()), kUin), 1);
        }
        fs = std::make_unique<CRemoteFileSystem>();
        ASSERT_EQ(fs->Mount(&core), 0);
        if (!configure) return;
        ASSERT_EQ(fs->GetUserInfo(), 1);
        ASSERT_EQ(Wait("config"), 200);
    }

    bool PumpUntil(const std::function<bool()>& done)
    {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start > 30000) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == kStowaMessage) {
                    fs->DispatchMessageW(msg.wParam, msg.lParam);
                } else {
                    ::DispatchMessageW(&msg);
                }
            }
        }
        return true;
    }

    // The code of the next callback of that kind; -1 when none came.
    int Wait(const char* what)
    {
        const std::size_t from = m_seen;
        int code = -1;
        PumpUntil([&] {
            for (std::size_t i = from; i < core.events.size(); ++i) {
                if (core.events[i].what == what) {
                    code = core.events[i].code;
                    m_seen = i + 1;
                    return true;
                }
            }
            return false;
        });
        return code;
    }

    // Runs an operation that answers later; its callback's code, or the immediate result.
    int Run(const std::function<int()>& op, const char* what)
    {
        m_seen = core.events.size();
        const int rc = op();
        if (rc != 1) return rc;
        return Wait(what);
    }

    // Lists a folder on the primary proxy and merges it.
    void ListFolder(const std::string& path)
    {
        _DENTRY* folder = fs->FindEntry(W(path));
        ASSERT_NE(folder, nullptr) << path;
        m_seen = core.events.size();
        fs->GetFileList(folder, 1);
        fs->ReleaseEntryPath(folder);
        ASSERT_EQ(Wait("folder"), 0) << path;
    }

    // Lists the whole tree with the update walk.
    void Walk()
    {
        ASSERT_EQ(Run([&] { return fs->StartFolderUpdate(CZvStringW(u"\\")); }, "update"), 200);
    }

    void ServiceConfig(const std::string& json)
    {
        ASSERT_NE(service->Control("POST", "/users/" + std::to_string(kUin) + "/config", json).find(" 200 "),
                  std::string::npos);
        ASSERT_EQ(Run([&] { return fs->GetUserInfo(); }, "config"), 200);
    }

    // "path/" for folders, "path:size" for files.
    std::set<std::string> ServiceTree()
    {
        const std::string answer = service->Control("GET", "/users/" + std::to_string(kUin) + "/tree");
        const auto body = answer.find("\r\n\r\n");
        std::set<std::string> out;
        if (body == std::string::npos) return out;
        const nlohmann::json tree = nlohmann::json::parse(answer.substr(body + 4));
        std::function<void(const nlohmann::json&, const std::string&)> visit = [&](const nlohmann::json& folder,
                                                                                  const std::string& path) {
            for (const auto& child : folder["children"]) {
                const std::string name = path + "\\" + child["name"].get<std::string>();
                if (child.contains("children")) {
                    out.insert(name + "/");
                    visit(child, name);
                } else {
                    out.insert(name + ":" + std::to_string(child["size"].get<unsigned long long>()));
                }
            }
        };
        visit(tree["root"], "");
        return out;
    }

    // The tree the file system serves, through its look-ups (cache, else store).
    std::set<std::string> ServedTree()
    {
        std::set<std::string> out;
        std::function<void(_DENTRY*)> visit = [&](_DENTRY* folder) {
            fs->LoadChildren(folder, 0, 0);
            for (_DENTRY* c = fs->FirstChild(folder); c != nullptr; c = fs->NextChild(folder, c)) {
                CZvStringW name;
                DEntry::GetFullName(c, name);
                if (DEntry::IsFolder(c)) {
                    out.insert(Narrow(name) + "/");
                    visit(c);
                } else {
                    out.insert(Narrow(name) + ":" + std::to_string(c->size));
                }
            }
            fs->CloseFolder(folder, 0);
        };
        visit(fs->GetRootEntry());
        return out;
    }

    // The tree of the store's records alone.
    std::set<std::string> StoredTree()
    {
        std::set<std::string> out;
        std::function<void(_DENTRY*, const std::string&)> visit = [&](_DENTRY* folder, const std::string& path) {
            std::vector<std::pair<std::string, _DENTRY>> folders;
            _DENTRY tmp;
            DEntry::InitDentry(&tmp);
            std::vector<std::pair<std::string, LONGLONG>> subfolders;
            for (int more = fs->GetDataMgr()->FirstChildRecord(folder, &tmp); more;
                 more = fs->GetDataMgr()->NextChildRecord(folder, &tmp)) {
                const std::string name = path + "\\" + Narrow(DEntry::GetName(&tmp));
                if (DEntry::IsFolder(&tmp)) {
                    out.insert(name + "/");
                    subfolders.emplace_back(name, tmp.dbKey);
                } else {
                    out.insert(name + ":" + std::to_string(tmp.size));
                }
            }
            DEntry::ResetDentry(&tmp);
            for (const auto& [name, key] : subfolders) {
                _DENTRY sub;
                DEntry::InitDentry(&sub);
                sub.dbKey = key;
                visit(&sub, name);
            }
        };
        visit(fs->GetRootEntry(), "");
        return out;
    }

    std::string Referenced()
    {
        std::string out;
        _DCACHE* cache = fs->GetCache();
        for (PLIST_ENTRY link = cache->entries.Flink; link != &cache->entries; link = link->Flink) {
            auto* e = reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, cacheLink));
            if (e->refs != 0) out += Narrow(DEntry::GetName(e)) + ":" + std::to_string(e->refs) + " ";
        }
        return out;
    }

    // The three trees agree and nothing is referenced.
    void ExpectInStep(const char* step)
    {
        SCOPED_TRACE(step);
        const std::set<std::string> remote = ServiceTree();
        EXPECT_EQ(ServedTree(), remote);
        EXPECT_EQ(StoredTree(), remote);
        EXPECT_EQ(Referenced(), "");
    }

    // A complete file of the given bytes, uploaded into the folder.
    void Upload(const std::string& folder, const std::string& name, const std::string& bytes)
    {
        _DENTRY* parent = fs->FindEntry(W(folder));
        ASSERT_NE(parent, nullptr);
        BYTE sha[20] = {};
        BYTE md5[16] = {};
        // SHA-1 of the bytes, as the service checks it at the end.
        CZvStringA hex;
        const std::string command = "printf '%s' '" + bytes + "' | sha1sum";
        FILE* pipe = popen(command.c_str(), "r");
        char line[64] = {};
        ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
        pclose(pipe);
        for (int i = 0; i < 20; ++i)
            sha[i] = static_cast<BYTE>(std::stoi(std::string(line + 2 * i, 2), nullptr, 16));
        IPC::tagFileInfo info{W(name), bytes.size(), 0, {}, DiskUtil::UtcToFileTime(1700000000)};
        m_seen = core.events.size();
        ASSERT_EQ(fs->PreUploadFile(parent, &info, md5, sha), 1);
        fs->ReleaseEntryPath(parent);
        ASSERT_EQ(Wait("preupload"), 200);
        const std::string tree = service->Control("GET", "/users/" + std::to_string(kUin) + "/tree");
        const auto at = tree.rfind("\"server_key\": \"");
        ASSERT_NE(at, std::string::npos);
        const std::string key = tree.substr(at + 15, tree.find('"', at + 15) - at - 15);
        ASSERT_NE(service->Transfer("PUT", "/upload/" + key + "?offset=0", bytes).find("\"complete\": true"),
                  std::string::npos);
        // The upload is done: the entry is free to leave memory.
        const std::string path = (folder == "\\" ? "" : folder) + "\\" + name;
        _DENTRY* file = fs->FindEntry(W(path));
        ASSERT_NE(file, nullptr);
        DEntry::ClearState(file, kStateUploading);
        fs->ReleaseEntryPath(file);
    }

    std::unique_ptr<DiskService> service = std::make_unique<DiskService>();
    std::unique_ptr<CStowaDb> db = std::make_unique<CStowaDb>();
    CConfigCenter config;
    RecordingCore core;
    std::unique_ptr<CRemoteFileSystem> fs;
    std::size_t m_seen = 0;
};

TEST_F(RemoteE2E, ListingsMergeIntoCacheAndStoreAndAreNotRepeatedWhileCurrent)
{
    for (const char* path : {"\\a", "\\a\\x", "\\a\\x\\deep", "\\b"})
        ASSERT_EQ(Run([&] { return fs->CreateFolder(W(path)); }, "created"), 200) << path;
    Upload("\\a", "one.txt", "hello");
    // A store and cache that know nothing: the walk lists everything.
    fs.reset();
    db = std::make_unique<CStowaDb>();
    ASSERT_EQ(db->Open(CZvStringW()), 0);
    Remount();
    EXPECT_TRUE(StoredTree().empty());
    Walk();
    ExpectInStep("walked");
    // Every folder is current now: opening one sends nothing.
    _DENTRY* a = fs->FindEntry(CZvStringW(u"\\a"));
    EXPECT_EQ(fs->GetFileListEx(a), 200);
    EXPECT_EQ(fs->GetFileListEx(fs->GetRootEntry()), 200);
    fs->ReleaseEntryPath(a);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteE2E, CachedTreeIsServedWithTheServiceDown)
{
    ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\kept")); }, "created"), 200);
    ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\kept\\inner")); }, "created"), 200);
    const std::set<std::string> before = ServiceTree();
    service.reset();
    EXPECT_EQ(ServedTree(), before);
    // A new mount without the service serves the store's tree.
    Remount(false);
    EXPECT_EQ(ServedTree(), before);
    _DENTRY* kept = fs->FindEntry(CZvStringW(u"\\kept"));
    ASSERT_NE(kept, nullptr);
    fs->ReleaseEntryPath(kept);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteE2E, CreateRenameDeleteWithClashesAndLimits)
{
    ListFolder("\\");
    ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\docs")); }, "created"), 200);
    EXPECT_EQ(fs->CreateFolder(CZvStringW(u"\\DOCS")), 9);
    ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\docs\\old")); }, "created"), 200);
    ExpectInStep("created");
    ASSERT_EQ(Run([&] { return fs->RenameFile(CZvStringW(u"\\docs\\old"), CZvStringW(u"new")); }, "renamed"), 200);
    ExpectInStep("renamed");
    ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\docs\\old")); }, "created"), 200);
    EXPECT_EQ(fs->RenameFile(CZvStringW(u"\\docs\\old"), CZvStringW(u"new")), 13);
    // Limits the cache knows, and limits only the service knows.
    ServiceConfig(R"({"folder_deep": 2})");
    EXPECT_EQ(fs->CreateFolder(CZvStringW(u"\\docs\\new\\deeper")), 17);
    ServiceConfig(R"({"folder_deep": 10, "max_file_count": 3})");
    config.SetFileCount(0);  // the service alone refuses now
    EXPECT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(u"\\docs\\fourth")); }, "created"), 16);
    ExpectInStep("refused");
    ServiceConfig(R"({"max_file_count": 10000})");
    ASSERT_EQ(Run([&] { return fs->DeleteFile(CZvStringW(u"\\docs")); }, "delete"), 200);
    ExpectInStep("deleted");
    // The clean-up takes the deleted folder's records, one level per run.
    unsigned int probe = 0;
    while (db->GetDomain(CZvStringW(u":remote:recycle"))->First(probe, nullptr) != nullptr)
        ASSERT_EQ(fs->CleanRecycle(), 1);
    unsigned int len = 0;
    LONGLONG id = 0;
    int rows = 0;
    CBtreeDomain* entries = db->GetDomain(CZvStringW(Db::Remote));
    for (auto* r = entries->First(len, &id); r != nullptr; r = entries->Next(len, &id))
        ++rows;
    EXPECT_EQ(rows, 1);  // the root
}

TEST_F(RemoteE2E, CopyAndMoveFilesAndFoldersWithClashesLimitsAndUndo)
{
    ListFolder("\\");
    for (const char* path : {"\\src", "\\src\\sub", "\\dst"})
        ASSERT_EQ(Run([&] { return fs->CreateFolder(CZvStringW(W(path))); }, "created"), 200);
    Upload("\\src", "a.txt", "alpha");
    Upload("\\src\\sub", "b.txt", "bravo!");
    ListFolder("\\src");
    ListFolder("\\src\\sub");
    ExpectInStep("uploaded");

    auto copy = [&](const char* s, const char* d) {
        return Run([&] { return fs->CopyFile(W(s), W(d), 0, 0); }, "copy");
    };
    auto move = [&](const char* s, const char* d) {
        return Run([&] { return fs->MoveFile(W(s), W(d), 0, 0); }, "move");
    };
    EXPECT_EQ(copy("\\src\\a.txt", "\\dst"), 200);
    EXPECT_EQ(copy("\\src\\a.txt", "\\dst"), 200);  // a copy's name
    ExpectInStep("file copies");
    EXPECT_EQ(copy("\\src", "\\dst"), 200);
    ExpectInStep("folder copy");
    EXPECT_EQ(copy("\\src", "\\dst"), 9);
    EXPECT_EQ(copy("\\src", "\\src\\sub"), 10);
    EXPECT_EQ(move("\\dst\\src\\sub\\b.txt", "\\"), 200);
    EXPECT_EQ(move("\\dst\\src", "\\"), 9);
    EXPECT_EQ(move("\\dst\\src\\sub", "\\"), 200);
    ExpectInStep("moves");
    ServiceConfig(R"({"total_space": 8})");
    EXPECT_EQ(copy("\\src\\a.txt", "\\"), 18);
    ServiceConfig(R"({"total_space": 3221225472})");

    // Undo while the copy's request is held by the service: the copy it made is kept.
    ASSERT_NE(service->Control("POST", "/faults", R"({"command": 19, "hold": true})").find(" 200 "),
              std::string::npos);
    m_seen = core.events.size();
    ASSERT_EQ(fs->CopyFile(CZvStringW(u"\\src"), CZvStringW(u"\\sub"), 0, 0), 1);
    // The copy runs on while the test pumps: poll the service for the held answer.
    ASSERT_TRUE(PumpUntil([&] { return service->Control("GET", "/faults").find("\"held\": 1") != std::string::npos; }));
    EXPECT_EQ(fs->CopyFile(CZvStringW(), CZvStringW(), 0, 1), 200);
    m_seen = core.events.size();
    service->Control("POST", "/release");
    // The copy's answer finds the engine idle: its folder is listed again.
    EXPECT_EQ(Wait("folder"), 0);
    ExpectInStep("undone");
    EXPECT_EQ(copy("\\src\\a.txt", "\\dst"), 200);  // the engine takes the next one
    ExpectInStep("after undo");
}

struct HeldStage {
    bool move;
    int command;  // the request the service holds while the operation is undone
};

class UndoE2E : public RemoteE2E, public ::testing::WithParamInterface<HeldStage> {
protected:
    bool InStep()
    {
        const std::set<std::string> remote = ServiceTree();
        return ServedTree() == remote && StoredTree() == remote && Referenced().empty();
    }
};

TEST_P(UndoE2E, UndoWhileTheServiceHoldsARequestLeavesAllInStep)
{
    const HeldStage stage = GetParam();
    ListFolder("\\");
    for (const char* path : {"\\src", "\\src\\sub", "\\dst"})
        ASSERT_EQ(Run([&] { return fs->CreateFolder(W(path)); }, "created"), 200);
    Upload("\\src", "a.txt", "alpha");
    Upload("\\src\\sub", "b.txt", "bravo!");
    ASSERT_EQ(Run([&] { return fs->GetUserInfo(); }, "config"), 200);  // every folder is stale now
    const std::string fault = R"({"command": )" + std::to_string(stage.command) + R"(, "hold": true})";
    ASSERT_NE(service->Control("POST", "/faults", fault).find(" 200 "), std::string::npos);
    const CZvStringW source(u"\\src"), destination(u"\\dst");
    ASSERT_EQ(stage.move ? fs->MoveFile(source, destination, 0, 0) : fs->CopyFile(source, destination, 0, 0), 1);
    ASSERT_TRUE(PumpUntil([&] { return service->Control("GET", "/faults").find("\"held\": 1") != std::string::npos; }));
    EXPECT_EQ(stage.move ? fs->MoveFile({}, {}, 0, 1) : fs->CopyFile({}, {}, 0, 1), 200);
    EXPECT_EQ(fs->GetMode(), 0);
    service->Control("POST", "/release");
    EXPECT_TRUE(PumpUntil([&] { return InStep(); }));
    ExpectInStep("undone");
    // The engine takes the next operation; a move the service made before it heard of the
    // undo stands.
    const CZvStringW file(stage.move && stage.command == 16 ? u"\\dst\\src\\a.txt" : u"\\src\\a.txt");
    EXPECT_EQ(Run([&] { return fs->CopyFile(file, CZvStringW(u"\\"), 0, 0); }, "copy"), 200);
    ExpectInStep("next");
}

INSTANTIATE_TEST_SUITE_P(Held, UndoE2E,
                         ::testing::Values(HeldStage{false, 14}, HeldStage{false, 12}, HeldStage{false, 19},
                                           HeldStage{true, 14}, HeldStage{true, 16}));

}  // namespace
}  // namespace vemidisk_test
