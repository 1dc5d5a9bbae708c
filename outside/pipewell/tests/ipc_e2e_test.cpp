#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "pipewell/wire.h"
#include "support/raw_client.h"
#include "support/scripted_core.h"
#include "testing/temp_root.h"

namespace {

using nlohmann::json;
using pipewell_test::RawClient;
using pipewell_test::ScriptedCore;
using pipewell_test::UniqueName;

// Another process, two clients: every request kind answered to the client that asked, with
// its id, and the same notifications, in the same order, on both.
TEST(IPCServerProcesses, AnotherProcessGetsEveryAnswerAndEveryBroadcast)
{
    const std::u16string name = UniqueName("pipewell-e2e-peer");
    ScriptedCore core(name);
    ASSERT_TRUE(core.Started());
    const std::string command =
        vemi::testing::BuiltProgram("pipewell_peer") + " " + std::string(name.begin(), name.end());
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::map<int, json> answers;
    std::vector<json> broadcastsA, broadcastsB;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const json frame = json::parse(line + 2, nullptr, false);
        ASSERT_TRUE(frame.is_object()) << line;
        if (line[0] == 'A' && frame.contains("id")) {
            EXPECT_TRUE(answers.emplace(frame["id"].get<int>(), frame).second) << "answered twice: " << line;
        } else {
            EXPECT_FALSE(frame.contains("id")) << "an answer for another client: " << line;
            (line[0] == 'A' ? broadcastsA : broadcastsB).push_back(frame);
        }
    }
    ASSERT_EQ(pclose(out), 0);

    const char* kinds[] = {"userInfo",   "applyDisk",  "dataImport", "signature", "openFolder", "copyFile",  "moveFile",
                           "createFile", "renameFile", "diskTask",   "diskTask",  "diskTask",   "deleteFile"};
    ASSERT_EQ(answers.size(), std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(answers[i + 1]["type"], kinds[i]) << i + 1;
    EXPECT_EQ(answers[1]["code"], 1);
    EXPECT_EQ(answers[5]["entry"]["folder"], true);  // the disk's top
    EXPECT_EQ(answers[5]["children"][0]["name"], "docs");
    ASSERT_EQ(answers[10]["tasks"].size(), 2u);
    EXPECT_EQ(answers[10]["tasks"][0]["path"], "\\docs\\a.txt");
    EXPECT_EQ(answers[10]["tasks"][1]["type"], 6);
    EXPECT_EQ(answers[11]["tasks"][0]["state"], 1);
    EXPECT_EQ(answers[12]["code"], 27);
    EXPECT_TRUE(answers[12]["tasks"].empty());

    EXPECT_EQ(broadcastsA, broadcastsB);
    std::vector<std::string> types;
    for (const json& b : broadcastsB)
        types.push_back(b["type"]);
    const std::vector<std::string> expected = {
        "userInfo",    "applyDisk", "dataImport", "fileNotifyBegin", "fileNotify", "fileNotify", "fileNotifyEnd",
        "commentFile", "copyFile",  "moveFile",   "createFile",      "renameFile", "deleteFile"};
    EXPECT_EQ(types, expected);
    EXPECT_EQ(broadcastsB[5]["oldName"], "old.txt");
    EXPECT_EQ(broadcastsB[10]["entry"]["name"], "new");
    EXPECT_EQ(broadcastsB[11]["time"], 130000000000000003ull);

    const auto received = core.Requests();
    ASSERT_EQ(received.size(), std::size(kinds));
    for (const auto& r : received) {
        EXPECT_FALSE(r.autoDelete);
        EXPECT_TRUE(r.onCoreThread);
    }
}

// The folder and the socket are opened to every user here, as a careless set-up would, so
// that only the server's own check of the peer's user id stands between them.
TEST(IPCServerProcesses, AProcessOfAnotherUserIsRefused)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a child can drop to another user id only when the test runs as root (as CI does)";
    }
    vemi::testing::TempRoot root;
    const std::string folder = root.Folder() + "/run/ipc";
    {
        const std::u16string name = UniqueName("pipewell-e2e-uid");
        ScriptedCore core(name);
        ASSERT_TRUE(core.Started());
        std::string path, error;
        ASSERT_TRUE(Stowa::IPC::Wire::SocketPath(name, path, error)) << error;
        for (const std::string& each : {root.Folder(), root.Folder() + "/run", folder})
            chmod(each.c_str(), 0711);
        chmod(path.c_str(), 0666);

        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const std::string request = Stowa::IPC::Wire::EncodeFrame(R"({"type":"userInfo","id":1})");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
            if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0 && errno != EPIPE) _exit(12);
            char byte;
            const ssize_t n = recv(fd, &byte, 1, 0);
            // Closed without a greeting: refused.
            _exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no other uid, 11 no connection, 13 served";
        EXPECT_TRUE(core.Requests().empty());

        chmod(folder.c_str(), 0700);
        RawClient same;
        EXPECT_TRUE(same.Connect(name));  // this user's processes are still served
    }
}

}  // namespace
