#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "pipewell/ipc_msg.h"
#include "pipewell/wire.h"
#include "support/raw_client.h"
#include "support/scripted_core.h"

namespace {

using namespace Stowa;
using nlohmann::json;
using pipewell_test::RawClient;
using pipewell_test::ScriptedCore;
using pipewell_test::UniqueName;

std::string PathOf(const std::u16string& name)
{
    std::string path, error;
    EXPECT_TRUE(IPC::Wire::SocketPath(name, path, error)) << error;
    return path;
}

// One request of every kind, with the fields the handler should see.
struct Request {
    json frame;
    unsigned int id;
    std::string fields;
};

std::vector<Request> EveryRequest()
{
    return {
        {{{"type", "userInfo"}}, CUserInfoMsg::ID, ""},
        {{{"type", "applyDisk"}}, CApplyDiskMsg::ID, ""},
        {{{"type", "dataImport"}, {"result", 3}}, CDataImportMsg::ID, "result=3"},
        {{{"type", "signature"}, {"signature", "sig\u00e9"}}, CSignatureMsg::ID, "signature=sig\u00e9"},
        {{{"type", "openFolder"}, {"path", "\\docs"}, {"update", true}, {"refresh", 0}},
         COpenFolderMsg::ID,
         "path=\\docs update=1 refresh=0"},
        {{{"type", "copyFile"}, {"src", "\\a"}, {"dst", "\\b"}, {"undo", 0}, {"overwrite", 1}},
         CCopyFileMsg::ID,
         "src=\\a dst=\\b undo=0 overwrite=1"},
        {{{"type", "moveFile"}, {"src", "\\c"}, {"dst", "\\d"}, {"undo", 1}, {"overwrite", 0}},
         CMoveFileMsg::ID,
         "src=\\c dst=\\d undo=1 overwrite=0"},
        {{{"type", "deleteFile"}, {"path", "\\old"}}, CDeleteFileMsg::ID, "path=\\old"},
        {{{"type", "createFile"}, {"path", "\\docs\\new"}, {"folder", 1}},
         CCreateFileMsg::ID,
         "path=\\docs\\new folder=1"},
        {{{"type", "renameFile"}, {"path", "\\docs\\a.txt"}, {"newName", "b.txt"}},
         CRenameFileMsg::ID,
         "path=\\docs\\a.txt newName=b.txt"},
        {{{"type", "diskTask"}, {"action", 5}, {"path", "\\docs\\a.txt"}, {"localPath", "C:\\down\\a.txt"}},
         CDiskTaskMsg::ID,
         "action=5 path=\\docs\\a.txt localPath=C:\\down\\a.txt"},
    };
}

// Reads frames until the answer with the id has come; the frames without an id on the way
// are appended to broadcasts.
std::optional<json> AnswerTo(RawClient& client, std::int64_t id, std::vector<json>* broadcasts = nullptr)
{
    while (auto frame = client.Next()) {
        if (frame->contains("id")) {
            if ((*frame)["id"] == id) return frame;
            ADD_FAILURE() << "an answer for another request: " << frame->dump();
        } else if (broadcasts != nullptr) {
            broadcasts->push_back(*frame);
        }
    }
    return std::nullopt;
}

TEST(IPCServer, EachRequestReachesTheHandlerOnItsOwnThreadWithAutoDeleteOff)
{
    const std::u16string name = UniqueName("pipewell-test");
    ScriptedCore core(name);
    ASSERT_TRUE(core.Started());
    RawClient client;
    ASSERT_TRUE(client.Connect(name));
    const std::vector<Request> requests = EveryRequest();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        json frame = requests[i].frame;
        frame["id"] = 100 + static_cast<int>(i);
        ASSERT_TRUE(client.Send(frame));
        const auto answer = AnswerTo(client, 100 + static_cast<int>(i));
        ASSERT_TRUE(answer) << frame.dump();
        EXPECT_EQ((*answer)["type"], frame["type"]);
    }
    const auto received = core.Requests();
    ASSERT_EQ(received.size(), requests.size());
    std::set<int> cookies;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(requests[i].frame.dump());
        EXPECT_EQ(received[i].id, requests[i].id);
        EXPECT_EQ(received[i].fields, requests[i].fields);
        EXPECT_FALSE(received[i].autoDelete);
        EXPECT_TRUE(received[i].onCoreThread);
        EXPECT_NE(received[i].cookie, -1);
        cookies.insert(received[i].cookie);
    }
    EXPECT_EQ(cookies.size(), requests.size());  // each request its own cookie
}

TEST(IPCServer, MessageIdsAreDrawnInOrderAndTheCookieIsTheSecondBasesFirstOperation)
{
    const unsigned int ids[] = {CUserInfoMsg::ID,   CApplyDiskMsg::ID,  CDataImportMsg::ID, CSignatureMsg::ID,
                                COpenFolderMsg::ID, CCopyFileMsg::ID,   CMoveFileMsg::ID,   CDeleteFileMsg::ID,
                                CCreateFileMsg::ID, CRenameFileMsg::ID, CDiskTaskMsg::ID};
    for (std::size_t i = 1; i < std::size(ids); ++i)
        EXPECT_EQ(ids[i], ids[i - 1] + 1);
    CMoveFileMsg move(17, u"\\a", u"\\b", 1, 0);
    CIPCRequest& request = move;
    EXPECT_EQ(request.GetCookie(), 17);
    EXPECT_EQ(move.GetId(), CMoveFileMsg::ID);
}

TEST(IPCServer, AnswersGoToTheClientThatAskedAndBroadcastsToEveryClient)
{
    const std::u16string name = UniqueName("pipewell-test");
    ScriptedCore core(name);
    ASSERT_TRUE(core.Started());
    RawClient a, b;
    ASSERT_TRUE(a.Connect(name));
    ASSERT_TRUE(b.Connect(name));

    ASSERT_TRUE(a.Send({{"type", "userInfo"}, {"id", 7}}));
    const auto first = a.Next();
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["id"], 7);
    EXPECT_EQ((*first)["code"], 1);
    EXPECT_TRUE((*first)["info"].is_null());
    for (RawClient* c : {&a, &b}) {
        const auto info = c->Next();
        ASSERT_TRUE(info);
        EXPECT_FALSE(info->contains("id"));
        EXPECT_EQ((*info)["code"], 200);
        EXPECT_EQ((*info)["info"]["fileCount"], 42);
        EXPECT_EQ((*info)["info"]["maxFileSize"], 1ull << 32);
    }
    // The same id from another client is that client's own.
    ASSERT_TRUE(b.Send({{"type", "openFolder"}, {"id", 7}, {"path", "\\docs"}, {"update", 0}, {"refresh", 0}}));
    const auto folder = b.Next();
    ASSERT_TRUE(folder);
    EXPECT_EQ((*folder)["id"], 7);
    EXPECT_EQ((*folder)["code"], 200);
    EXPECT_EQ((*folder)["entry"]["path"], "\\docs");
    ASSERT_EQ((*folder)["children"].size(), 3u);  // the deleted child is left out
    EXPECT_EQ((*folder)["children"][0]["name"], "a.txt");
    EXPECT_EQ((*folder)["children"][0]["size"], 1234);
    EXPECT_EQ((*folder)["children"][0]["sha1"], "deadbeef00000000000000000000000000000000");
    EXPECT_EQ((*folder)["children"][1]["folder"], true);
    EXPECT_EQ((*folder)["children"][1]["childCount"], 0);

    // Notifications from the core: only the broadcast reaches a, and an unknown cookie nobody.
    core.OnCoreThread([](CIPCServer& s) {
        s.OnDataImportComplete(12345, 3);
        s.OnSignatureComplete(-1);
    });
    const auto signature = a.Next();
    ASSERT_TRUE(signature);
    EXPECT_EQ((*signature)["type"], "signature");
    EXPECT_FALSE(signature->contains("id"));
    EXPECT_EQ((*b.Next())["type"], "signature");
}

TEST(IPCServer, AMalformedOrOversizedFrameClosesOnlyThatClient)
{
    const std::u16string name = UniqueName("pipewell-test");
    ScriptedCore core(name);
    ASSERT_TRUE(core.Started());
    RawClient good;
    ASSERT_TRUE(good.Connect(name));
    const std::string nul("{\"type\":\"deleteFile\",\"id\":1,\"path\":\"\\\\a\\u0000b\"}");
    const std::string bad[] = {
        IPC::Wire::EncodeFrame("not json"),
        IPC::Wire::EncodeFrame("[1,2]"),
        IPC::Wire::EncodeFrame("{\"type\":\"format\",\"id\":1}"),
        IPC::Wire::EncodeFrame("{\"type\":\"deleteFile\",\"id\":1}"),
        IPC::Wire::EncodeFrame("{\"type\":\"deleteFile\",\"id\":1,\"path\":7}"),
        IPC::Wire::EncodeFrame("{\"type\":\"dataImport\",\"id\":1,\"result\":4294967296}"),
        IPC::Wire::EncodeFrame("{\"type\":\"userInfo\"}"),
        IPC::Wire::EncodeFrame("{\"type\":\"userInfo\",\"id\":\"1\"}"),
        IPC::Wire::EncodeFrame("{\"type\":\"signature\",\"id\":1,\"signature\":\"\xff\"}"),
        IPC::Wire::EncodeFrame(nul),
        IPC::Wire::EncodeFrame(std::string(IPC::Wire::kMaxRequestBody + 1, ' ')).substr(0, 4),
    };
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes.substr(4));
        RawClient client;
        ASSERT_TRUE(client.Connect(name));
        ASSERT_TRUE(client.SendBytes(bytes));
        EXPECT_TRUE(client.WaitClosed());
        ASSERT_TRUE(good.Send({{"type", "signature"}, {"id", 9}, {"signature", "s"}}));
        EXPECT_TRUE(AnswerTo(good, 9));
    }
    EXPECT_EQ(core.Requests().size(), std::size(bad));  // the good client's alone
}

TEST(IPCServer, StartupRefusesARunningNameReplacesALeftSocketAndShutdownRemovesIt)
{
    const std::u16string name = UniqueName("pipewell-test");
    const std::string path = PathOf(name);
    {
        ScriptedCore core(name);
        ASSERT_TRUE(core.Started());
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        CIPCServer second(nullptr);
        EXPECT_EQ(second.Startup(CZvStringW(name.c_str())), 0);
        // The refused server took nothing away from the running one.
        RawClient client;
        EXPECT_TRUE(client.Connect(name));
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);

    // A socket left by a server that ended without removing it.
    {
        CIPCServer crashed(nullptr);
        ASSERT_EQ(crashed.Startup(CZvStringW(name.c_str())), 1);
        ASSERT_EQ(link(path.c_str(), (path + ".kept").c_str()), 0);
    }
    ASSERT_EQ(rename((path + ".kept").c_str(), path.c_str()), 0);
    ScriptedCore again(name);
    EXPECT_TRUE(again.Started());
    RawClient client;
    EXPECT_TRUE(client.Connect(name));

    CIPCServer empty(nullptr);
    EXPECT_EQ(empty.Startup(CZvStringW()), 0);
    EXPECT_EQ(empty.Startup(CZvStringW(std::u16string(200, u'x').c_str())), 0);
}

TEST(IPCServer, IsTheSingletonAndAnswersWithoutClientsGoNowhere)
{
    CIPCServer server(nullptr);
    EXPECT_EQ(CIPCServer::GetSingletonPtr(), &server);
    server.OnSignatureComplete(-1);
    server.OnFileNotifyBegin();
    server.OnFileNotify(nullptr, nullptr);
    server.OnFileNotifyEnd();
    server.DeleteFileComplete(5, u"\\x", 200);
    server.Shutdown();
}

}  // namespace
