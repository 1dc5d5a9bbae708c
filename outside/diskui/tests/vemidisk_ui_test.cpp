#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diskui/client.h"
#include "pipewell/wire.h"
#include "support/scripted_core.h"
#include "testing/temp_root.h"

namespace {

using nlohmann::json;
using pipewell_test::ScriptedCore;
using pipewell_test::UniqueName;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

std::string Quote(const std::string& arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct UiRun {
    int exitCode;
    std::vector<std::string> lines;
};

UiRun Ui(const std::vector<std::string>& args)
{
    std::string command = Quote(vemi::testing::BuiltProgram("vemidisk-ui"));
    for (const std::string& a : args)
        command += " " + Quote(a);
    command += " 2>/dev/null";
    FILE* out = popen(command.c_str(), "r");
    UiRun run{-1, {}};
    if (out == nullptr) return run;
    char line[1 << 16];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        run.lines.push_back(text);
    }
    const int status = pclose(out);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class VemidiskUi : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(core.Started()); }
    std::vector<std::string> Base() { return {"--name", Narrow(name), "--json"}; }

    vemi::testing::TempRoot root;
    std::u16string name = UniqueName("diskui-test");
    ScriptedCore core{name};
};

TEST(VemidiskUiHelp, DocumentsEveryCommandAndOption)
{
    const UiRun run = Ui({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    std::string text;
    for (const std::string& l : run.lines)
        text += l + "\n";
    for (const char* word : {"user-info",
                             "apply-disk",
                             "data-import FLAG",
                             "signature TEXT",
                             "open PATH [--update] [--refresh]",
                             "copy SRC DST [--overwrite] [--undo]",
                             "move SRC DST",
                             "delete PATH",
                             "mkdir PATH",
                             "create PATH",
                             "27, not supported",
                             "rename PATH NEWNAME",
                             "tasks",
                             "remove-task PATH",
                             "pause PATH",
                             "resume PATH",
                             "download PATH LOCAL",
                             "upload LOCAL PATH",
                             "task ACTION PATH [LOCAL]",
                             "follow",
                             "--name",
                             "--json",
                             "--follow",
                             "--timeout",
                             "exit codes"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
}

// Every command against the scripted core: the request the core received, and the answer
// (with the final notification where the answer was code 1) printed.
TEST_F(VemidiskUi, EachCommandSendsItsRequestAndPrintsTheAnswer)
{
    const std::string local = root.Host(u"C:\\down\\a.txt");
    struct Case {
        std::vector<std::string> args;
        std::string fields;
        const char* type;
        bool final;  // a notification of the same type follows the answer
    };
    const Case cases[] = {
        {{"user-info"}, "", "userInfo", true},
        {{"apply-disk"}, "", "applyDisk", true},
        {{"data-import", "5"}, "result=5", "dataImport", true},
        {{"signature", "abc"}, "signature=abc", "signature", false},
        {{"open", ""}, "path= update=0 refresh=0", "openFolder", false},
        {{"open", "\\docs", "--update", "--refresh"}, "path=\\docs update=1 refresh=1", "openFolder", false},
        {{"copy", "\\docs\\a.txt", "\\b.txt", "--overwrite"},
         "src=\\docs\\a.txt dst=\\b.txt undo=0 overwrite=1",
         "copyFile",
         true},
        {{"move", "--undo", "\\b.txt", "\\c.txt"}, "src=\\b.txt dst=\\c.txt undo=1 overwrite=0", "moveFile", true},
        {{"delete", "\\c.txt"}, "path=\\c.txt", "deleteFile", true},
        {{"mkdir", "\\docs\\new"}, "path=\\docs\\new folder=1", "createFile", true},
        {{"create", "\\docs\\empty.txt"}, "path=\\docs\\empty.txt folder=0", "createFile", true},
        {{"rename", "\\docs\\a.txt", "\u6587.txt"}, "path=\\docs\\a.txt newName=\u6587.txt", "renameFile", true},
        {{"tasks"}, "action=1 path= localPath=", "diskTask", false},
        {{"remove-task", "\\up.bin"}, "action=2 path=\\up.bin localPath=", "diskTask", false},
        {{"pause", "\\docs\\a.txt"}, "action=3 path=\\docs\\a.txt localPath=", "diskTask", false},
        {{"resume", "\\docs\\a.txt"}, "action=4 path=\\docs\\a.txt localPath=", "diskTask", false},
        {{"download", "\\docs\\a.txt", local},
         "action=5 path=\\docs\\a.txt localPath=C:\\down\\a.txt",
         "diskTask",
         false},
        {{"upload", local, "\\up.bin"}, "action=6 path=\\up.bin localPath=C:\\down\\a.txt", "diskTask", false},
        {{"task", "7", "\\x"}, "action=7 path=\\x localPath=", "diskTask", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.fields);
        std::vector<std::string> args = Base();
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::size_t before = core.Requests().size();
        const UiRun run = Ui(args);
        ASSERT_EQ(run.exitCode, 0);
        const auto received = core.Requests();
        ASSERT_EQ(received.size(), before + 1);
        EXPECT_EQ(received.back().fields, c.fields);

        ASSERT_FALSE(run.lines.empty());
        std::vector<json> frames;
        for (const std::string& l : run.lines)
            frames.push_back(json::parse(l));
        std::size_t answer = 0;
        while (answer < frames.size() && !frames[answer].contains("id"))
            ++answer;
        ASSERT_LT(answer, frames.size());
        EXPECT_EQ(frames[answer]["type"], c.type);
        if (c.final) {
            ASSERT_GT(frames.size(), answer + 1);
            EXPECT_EQ(frames.back()["type"], c.type);
            EXPECT_EQ(frames.back()["code"], c.args[0] == "data-import" ? 5 : 200);
        } else {
            EXPECT_EQ(frames.size(), answer + 1);
        }
    }
}

TEST_F(VemidiskUi, TextOutputListsChildrenAndTasksOnLinesOfTheirOwn)
{
    const UiRun folder = Ui({"--name", Narrow(name), "open", "\\docs"});
    ASSERT_EQ(folder.exitCode, 0);
    ASSERT_EQ(folder.lines.size(), 4u);
    EXPECT_EQ(folder.lines[0].rfind("answer openFolder ", 0), 0u) << folder.lines[0];
    EXPECT_NE(folder.lines[0].find(" code=200"), std::string::npos);
    EXPECT_NE(folder.lines[0].find(" entry.path=\\docs"), std::string::npos);
    EXPECT_NE(folder.lines[1].find("  child "), std::string::npos);
    EXPECT_NE(folder.lines[1].find(" name=a.txt"), std::string::npos);
    EXPECT_NE(folder.lines[1].find(" size=1234"), std::string::npos);

    const UiRun tasks = Ui({"--name", Narrow(name), "tasks"});
    ASSERT_EQ(tasks.exitCode, 0);
    ASSERT_EQ(tasks.lines.size(), 3u);
    EXPECT_NE(tasks.lines[2].find("  task "), std::string::npos);
    EXPECT_NE(tasks.lines[2].find(" path=\\up.bin"), std::string::npos);
}

TEST(VemidiskUiFollow, PrintsNotificationsUntilTheCoreGoesAway)
{
    const std::u16string name = UniqueName("diskui-test");
    auto core = std::make_unique<ScriptedCore>(name);
    ASSERT_TRUE(core->Started());
    const std::string command = vemi::testing::BuiltProgram("vemidisk-ui") + " --name " + Narrow(name) + " follow";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[4096];
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(std::string(line).rfind("notify connected", 0), 0u) << line;
    core->OnCoreThread([](Stowa::CIPCServer& s) {
        s.OnSignatureComplete(-1);
        const FILETIME when{1, 0};
        s.CommentFileComplete(-1, u"\\docs\\a.txt", u"note", &when, 200);
        s.OpenFolderComplete(-1, u"\\docs", nullptr, 21);
    });
    std::vector<std::string> lines;
    for (int i = 0; i < 3 && std::fgets(line, sizeof line, out) != nullptr; ++i)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "notify signature\n");
    EXPECT_NE(lines[1].find("notify commentFile"), std::string::npos);
    EXPECT_NE(lines[1].find(" text=note"), std::string::npos);
    EXPECT_NE(lines[2].find(" code=21"), std::string::npos);
    core.reset();  // the core goes away: the follower ends
    EXPECT_EQ(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(WEXITSTATUS(pclose(out)), 0);
}

// A second machine root of the same user never reaches the first root's core.
TEST_F(VemidiskUi, ReachesOnlyTheCoreOfItsOwnMachineRoot)
{
    {
        vemi::testing::TempRoot other;
        EXPECT_EQ(Ui({"--name", Narrow(name), "user-info"}).exitCode, 2);
    }
    EXPECT_TRUE(core.Requests().empty());
    EXPECT_EQ(Ui({"--name", Narrow(name), "user-info"}).exitCode, 0);
    EXPECT_EQ(core.Requests().size(), 1u);
}

// A hostile core answers with a frame nested 20,000 deep, then with a plain answer: the
// deep one is dropped, and the user interface goes on with the next.
TEST(VemidiskUiHostileCore, DropsAFrameNestedTooDeep)
{
    vemi::testing::TempRoot root;
    const std::u16string name = UniqueName("diskui-deep");
    std::string path, error;
    ASSERT_TRUE(Stowa::IPC::Wire::SocketPath(name, path, error)) << error;
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    std::thread core([listener] {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        const auto send = [fd](const std::string& body) {
            const std::string frame = Stowa::IPC::Wire::EncodeFrame(body);
            return ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
        };
        char request[4096];
        if (send(R"({"type":"hello","version":1})") && recv(fd, request, sizeof request, 0) > 0) {
            send(R"({"type":"userInfo","id":1,"deep":)" + std::string(20000, '[') + std::string(20000, ']') + "}");
            send(R"({"type":"userInfo","id":1,"code":200})");
        }
        close(fd);
    });
    const UiRun run = Ui({"--name", Narrow(name), "--json", "user-info"});
    core.join();
    close(listener);
    unlink(path.c_str());
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), R"({"code":200,"id":1,"type":"userInfo"})");
    EXPECT_TRUE(diskui::NestedDeeperThan("[[[]]]", 2));
    EXPECT_FALSE(diskui::NestedDeeperThan(R"({"a":"[[[[","b":["\"[["]})", 2));
}

TEST_F(VemidiskUi, RefusesBadCommandLinesAndAMissingCore)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{"--name", Narrow(name)}, 1},
        {{"--name", Narrow(name), "format"}, 1},
        {{"--name", Narrow(name), "rename", "\\a"}, 1},
        {{"--name", Narrow(name), "data-import", "x"}, 1},
        {{"--name", Narrow(name), "download", "\\a", "/proc/not-in-the-root"}, 1},
        {{"copy", "\\a", "\\b"}, 1},
        {{"--name", "diskui-test-nobody", "user-info"}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Ui(c.args).exitCode, c.exitCode) << c.args.back();
    }
    EXPECT_TRUE(core.Requests().empty());
}

}  // namespace
