// The disk core in its host program, driven over IPC against the test service.
#include <pwd.h>

#include <cstdio>
#include <cstdlib>

#include "disk_e2e.h"

namespace vemidisk_e2e {
namespace {

// For tests that need a core which already has the user information, and with it the service's
// limits. Tests on DiskE2E itself see the first userInfo request.
class Disk : public DiskE2E {
protected:
    void SetUp() override
    {
        DiskE2E::SetUp();
        // A failed ASSERT in the base returns from the base's SetUp only, so without this check
        // the next line would run on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui->Final("userInfo"), 200);
    }
    int Mkdir(const std::string& path) { return ui->Final("createFile", {{"path", path}, {"folder", 1}}); }
    json Open(const std::string& path, int update = 0)
    {
        return ui->Call("openFolder", {{"path", path}, {"update", update}, {"refresh", 0}});
    }
    static std::vector<std::string> Children(const json& open)
    {
        std::vector<std::string> names;
        for (const json& c : open["children"])
            names.push_back(c["name"]);
        // Sorted, so that comparisons do not depend on the order in which the core lists the
        // entries.
        std::sort(names.begin(), names.end());
        return names;
    }
    int Transfer(const char* type, const std::string& src, const std::string& dst, int overwrite = 0, int undo = 0)
    {
        return ui->Final(type, {{"src", src}, {"dst", dst}, {"overwrite", overwrite}, {"undo", undo}});
    }
};

using Names = std::vector<std::string>;

TEST_F(DiskE2E, UserInformationIsAnsweredFirstWithOneThenWithTheInformation)
{
    // A request that goes to the service is answered twice: at once with code 1 and no data, then
    // by a note with the outcome. Call returns the first of the two, Note waits for the second.
    const json first = ui->Call("userInfo");
    EXPECT_EQ(first["code"], 1);
    EXPECT_TRUE(first["info"].is_null());
    const json last = ui->Note("userInfo");
    ASSERT_FALSE(last.is_null());
    EXPECT_EQ(last["code"], 200);
    // 0 marks information that a client asked for; the refreshes that the core makes by itself
    // carry 1.
    EXPECT_EQ(last["unsolicited"], 0);
    EXPECT_EQ(last["info"]["fileCount"], 0);
    EXPECT_GT(last["info"]["totalBytes"].get<std::uint64_t>(), 0u);

    // Set signatures are sent on every later request; the service refuses others.
    EXPECT_FALSE(ui->Call("signature", {{"signature", "s3cret"}}).is_null());
    ServiceConfig({{"signature", "s3cret"}});
    EXPECT_EQ(ui->Final("userInfo"), 200);
    ExpectAgreement("after the mount");
}

TEST_F(Disk, TheAccountRequestsReachTheService)
{
    // The same two steps as for the user information: accepted with 1, then the note with the
    // result and the new sizes.
    const json apply = ui->Call("applyDisk");
    EXPECT_EQ(apply["code"], 1);
    const json applied = ui->Note("applyDisk");
    ASSERT_FALSE(applied.is_null());
    EXPECT_EQ(applied["code"], 200);
    EXPECT_GT(applied["info"]["totalBytes"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(ui->Final("dataImport", {{"result", 1}}), 200);
    const json tree = Tree();
    EXPECT_EQ(tree["applied"], true);
    EXPECT_NE(tree["imported"], false);
    ExpectAgreement("after the account requests");
}

TEST_F(Disk, FoldersAreCreatedRenamedCopiedMovedAndDeleted)
{
    EXPECT_EQ(Mkdir("\\Docs"), 200);
    EXPECT_EQ(Mkdir("\\Docs\\Old"), 200);
    EXPECT_EQ(Mkdir("\\Archive"), 200);
    EXPECT_EQ(ui->Final("renameFile", {{"path", "\\Docs\\Old"}, {"newName", "Older"}}), 200);
    // The destination is the folder that receives the entry, so this creates \Archive\Older.
    EXPECT_EQ(Transfer("copyFile", "\\Docs\\Older", "\\Archive"), 200);
    // The filter passes over user information that was asked for and waits for the refresh that
    // the core makes after a copy.
    const json copied = ui->Note("userInfo", [](const json& f) { return f["unsolicited"] == 1; });
    ASSERT_FALSE(copied.is_null());
    EXPECT_EQ(copied["info"]["fileCount"], Tree()["file_count"]);
    // The whole folder moves with its content: \Archive\Older becomes \Docs\Archive\Older, which
    // the next two checks look up on the service.
    EXPECT_EQ(Transfer("moveFile", "\\Archive", "\\Docs"), 200);
    EXPECT_EQ(ServiceChildren({"Docs"}), (Names{"Archive", "Older"}));
    EXPECT_EQ(ServiceChildren({"Docs", "Archive"}), (Names{"Older"}));

    // The same listing as above, this time as the core gives it to its client.
    const json open = Open("\\Docs");
    EXPECT_EQ(open["code"], 200);
    EXPECT_EQ(Children(open), (Names{"Archive", "Older"}));

    // A delete that succeeds also refreshes the user information, on the core's own account.
    EXPECT_EQ(ui->Final("deleteFile", {{"path", "\\Docs\\Older"}}), 200);
    const json info = ui->Note("userInfo", [](const json& f) { return f["unsolicited"] == 1; });
    ASSERT_FALSE(info.is_null());
    EXPECT_EQ(info["info"]["fileCount"], Tree()["file_count"]);
    EXPECT_EQ(ServiceChildren({"Docs"}), (Names{"Archive"}));
    EXPECT_EQ(Open("\\Nowhere")["code"], 8);
    ExpectAgreement("after create, rename, copy, move and delete");
}

// These requests are settled by their first answer, so Call is enough and no note is awaited. The
// task list of a disk without tasks is in the table for the same reason, though its 0 is no
// refusal.
TEST_F(Disk, EveryRequestIsRefusedWithItsCode)
{
    ASSERT_EQ(Mkdir("\\a"), 200);
    ASSERT_EQ(Mkdir("\\b"), 200);
    struct Case {
        const char* what;
        const char* type;
        json fields;
        int code;
    };
    const json noFlags = {{"overwrite", 0}, {"undo", 0}};
    // The codes depend on the request: a missing entry gives 8 for a rename or copy but 11 for a
    // delete, and 10 stands both for a bad new name and for a copy into itself. Renaming \a to "B"
    // collides with \b, so names are compared without regard to case. "\a\" is a bad path, 11, and
    // not the existing folder, 9.
    const Case cases[] = {
        {"create onto an existing folder", "createFile", {{"path", "\\a"}, {"folder", 1}}, 9},
        {"create with a bad name", "createFile", {{"path", "\\a:b"}, {"folder", 1}}, 11},
        {"create with a trailing separator", "createFile", {{"path", "\\a\\"}, {"folder", 1}}, 11},
        {"create under a missing folder", "createFile", {{"path", "\\x\\y"}, {"folder", 1}}, 8},
        {"rename to the same name", "renameFile", {{"path", "\\a"}, {"newName", "a"}}, 14},
        {"rename onto a sibling", "renameFile", {{"path", "\\a"}, {"newName", "B"}}, 13},
        {"rename to a bad name", "renameFile", {{"path", "\\a"}, {"newName", "x/y"}}, 10},
        {"rename a missing entry", "renameFile", {{"path", "\\zz"}, {"newName", "q"}}, 8},
        {"delete a missing entry", "deleteFile", {{"path", "\\zz"}}, 11},
        {"copy into itself", "copyFile", {{"src", "\\a"}, {"dst", "\\a"}, {"overwrite", 0}, {"undo", 0}}, 10},
        {"copy a missing entry", "copyFile", {{"src", "\\zz"}, {"dst", "\\b"}, {"overwrite", 0}, {"undo", 0}}, 8},
        {"copy with a bad path", "copyFile", {{"src", "a"}, {"dst", "\\b"}, {"overwrite", 0}, {"undo", 0}}, 11},
        {"move with overwrite", "moveFile", {{"src", "\\a"}, {"dst", "\\b"}, {"overwrite", 1}, {"undo", 0}}, 27},
        {"undo with no copy running", "copyFile", {{"src", "\\a"}, {"dst", "\\b"}, {"overwrite", 0}, {"undo", 1}}, 3},
        {"task list (no tasks)", "diskTask", {{"action", 1}, {"path", ""}, {"localPath", ""}}, 0},
        {"task download of a missing entry", "diskTask", {{"action", 5}, {"path", "\\zz"}, {"localPath", "C:\\zz"}}, 8},
        {"pause of no task", "diskTask", {{"action", 3}, {"path", "\\zz"}, {"localPath", ""}}, 8},
        {"unknown task action", "diskTask", {{"action", 7}, {"path", "\\a"}, {"localPath", ""}}, 27},
    };
    for (const Case& c : cases) {
        const json answer = ui->Call(c.type, c.fields);
        EXPECT_EQ(answer["code"], c.code) << c.what;
    }
    // Only the two folders made at the start are there, so no refused request changed anything on
    // the service.
    EXPECT_EQ(ServiceChildren(), (Names{"a", "b"}));

    // The service's limits, as the user information brings them.
    ServiceConfig({{"folder_deep", 1}});
    ASSERT_EQ(ui->Final("userInfo"), 200);
    EXPECT_EQ(ui->Call("createFile", {{"path", "\\a\\deep"}, {"folder", 1}})["code"], 17);
    // The depth is raised again so that it cannot be the reason for the refusal; \a and \b already
    // use up the count of 2.
    ServiceConfig({{"folder_deep", 10}, {"max_file_count", 2}});
    ASSERT_EQ(ui->Final("userInfo"), 200);
    EXPECT_EQ(ui->Call("createFile", {{"path", "\\c"}, {"folder", 1}})["code"], 16);
    ServiceConfig({{"user_type", 2}});
    ASSERT_EQ(ui->Final("userInfo"), 200);
    EXPECT_EQ(ui->Call("applyDisk")["code"], 3);
    EXPECT_EQ(ServiceChildren(), (Names{"a", "b"}));
    ExpectAgreement("after the refusals");
}

// While the service holds the answer of one request, later ones wait and are answered in
// their order once it completes; opens, copies and moves are answered at once.
TEST_F(Disk, RequestsWaitForTheOutstandingOneInArrivalOrder)
{
    // Needed by the rename, copy and move requests below.
    ASSERT_EQ(Mkdir("\\a"), 200);
    Fault({{"command", 12}, {"hold", true}});
    const auto held = ui->Send("createFile", {{"path", "\\held"}, {"folder", 1}});
    EXPECT_EQ(ui->Answer(held)["code"], 1);
    // The create has to be outstanding at the service before the others are sent, or they would
    // not be queued behind it.
    WaitHeld(1);
    // An immediate refusal in the queue is answered and the next one is taken at once.
    const auto same = ui->Send("renameFile", {{"path", "\\a"}, {"newName", "a"}});
    // Send returns without waiting. The answer comes only after Release, so a Call here would wait
    // for something that cannot arrive yet.
    const auto next = ui->Send("createFile", {{"path", "\\next"}, {"folder", 1}});
    const auto info = ui->Send("userInfo");
    EXPECT_EQ(Open("")["code"], 200);
    // A copy is not queued behind the outstanding request but refused as busy, 5.
    EXPECT_EQ(ui->Call("copyFile", {{"src", "\\a"}, {"dst", "\\next"}, {"overwrite", 0}, {"undo", 0}})["code"], 5);
    // An undo while another kind of request is outstanding leaves that request alone.
    EXPECT_EQ(ui->Call("moveFile", {{"src", "\\a"}, {"dst", "\\next"}, {"overwrite", 0}, {"undo", 1}})["code"], 3);
    Release();

    // From here on the frames are taken in the order expected: the held create ends, the rename is
    // refused without a note, then the second create and the user information each get their 1 and
    // their note.
    EXPECT_EQ(ui->Note("createFile")["code"], 200);
    EXPECT_EQ(ui->Answer(same)["code"], 14);
    EXPECT_EQ(ui->Answer(next)["code"], 1);
    EXPECT_EQ(ui->Note("createFile")["code"], 200);
    EXPECT_EQ(ui->Answer(info)["code"], 1);
    EXPECT_EQ(ui->Note("userInfo")["code"], 200);

    std::vector<std::string> order;
    // The waits above look for one frame each; this checks the order across all of them. Answers
    // to requests that bypass the queue are left out, and so are signature notes, which can come
    // at any time. An answer with an id is written with "#", a note with "-": a create gives
    // "createFile#1", then "createFile-200".
    for (const json& f : ui->Seen()) {
        if (f["type"] == "openFolder" || f["type"] == "copyFile" || f["type"] == "moveFile" || f["type"] == "signature")
            continue;
        order.push_back(f["type"].get<std::string>() + (f.contains("id") ? "#" : "-") +
                        std::to_string(f["code"].get<int>()));
    }
    // The frames before the last six belong to SetUp, to the creation of \a and to the first
    // answer of the held create. The six waits above have taken that many frames, so the
    // subtraction stays within the vector.
    const std::vector<std::string> after(order.end() - 6, order.end());
    EXPECT_EQ(after, (std::vector<std::string>{"createFile-200", "renameFile#14", "createFile#1", "createFile-200",
                                               "userInfo#1", "userInfo-200"}));
    EXPECT_EQ(ServiceChildren(), (Names{"a", "held", "next"}));
    ExpectAgreement("after the queued requests");
}

// An undone copy is answered once, at the undo; what the service answers afterwards changes no
// other request's turn.
TEST_F(Disk, AnUndoneCopyIsAnsweredOnceAndFreesTheQueue)
{
    ASSERT_EQ(Mkdir("\\src"), 200);
    ASSERT_EQ(Mkdir("\\src\\inner"), 200);
    ASSERT_EQ(Mkdir("\\dst"), 200);
    // The copy of a folder starts by creating \dst\src; holding that answer keeps the copy running
    // until the undo is sent.
    Fault({{"command", 12}, {"hold", true}});
    const auto copy = ui->Send("copyFile", {{"src", "\\src"}, {"dst", "\\dst"}, {"overwrite", 0}, {"undo", 0}});
    EXPECT_EQ(ui->Answer(copy)["code"], 1);
    WaitHeld(1);
    const json undo = ui->Call("copyFile", {{"src", "\\src"}, {"dst", "\\dst"}, {"overwrite", 0}, {"undo", 1}});
    // The undo succeeds while the service still holds its answer, so it does not wait for the
    // service.
    EXPECT_EQ(undo["code"], 200);
    EXPECT_EQ(undo["undo"], 1);
    Release();
    // The service's answer to the cancelled request still occupies the server's connection
    // until it arrives; requests meanwhile are answered 5 (busy).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Starting at 5 makes the loop run at least once. Any other code ends it and has to be 200; if
    // the connection stays busy to the deadline, the 5 remains and the check fails.
    int code = 5;
    while (code == 5 && std::chrono::steady_clock::now() < deadline) {
        code = ui->Final("userInfo");
        if (code == 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(code, 200);
    // A create that goes through shows that the queue moves on after the undo.
    EXPECT_EQ(Mkdir("\\after"), 200);
    // Neither the copy nor the folder it was creating when undone is reported.
    for (const json& f : ui->Seen())
        EXPECT_FALSE((f["type"] == "copyFile" || (f["type"] == "createFile" && f["path"] == "\\dst\\src")) &&
                     !f.contains("id"))
            << f.dump();
    ExpectAgreement("after the undone copy");
}

// An apply-disk whose user information then fails reports twice; the request behind it
// is sent once, on its own turn.
TEST_F(Disk, AFailedApplyDiskFreesTheQueueOnce)
{
    // The first fault holds the apply-disk so that both creates queue up behind it; the second
    // spoils the user information that follows it.
    Fault({{"command", 2}, {"hold", true}});
    Fault({{"command", 1}, {"body", "00"}});
    const auto apply = ui->Send("applyDisk");
    EXPECT_EQ(ui->Answer(apply)["code"], 1);
    WaitHeld(1);
    const auto first = ui->Send("createFile", {{"path", "\\one"}, {"folder", 1}});
    const auto second = ui->Send("createFile", {{"path", "\\two"}, {"folder", 1}});
    Release();
    // Any code but 200 will do here: what matters is that the failure is reported and the queue
    // goes on.
    EXPECT_NE(ui->Note("applyDisk")["code"], 200);
    EXPECT_EQ(ui->Answer(first)["code"], 1);
    EXPECT_EQ(ui->Note("createFile")["code"], 200);
    // The second create gets its 1 after the first has completed; a queue freed twice by the
    // failure could have sent both at once.
    EXPECT_EQ(ui->Answer(second)["code"], 1);
    EXPECT_EQ(ui->Note("createFile")["code"], 200);
    EXPECT_EQ(ServiceChildren(), (Names{"one", "two"}));
    ExpectAgreement("after the failed apply-disk");
}

TEST_F(Disk, SigtermLeavesADatabaseThatTheNextMountReads)
{
    ASSERT_EQ(Mkdir("\\kept"), 200);
    ASSERT_EQ(Mkdir("\\kept\\inner"), 200);
    // The client goes before its host, so the stop finds no connection of this test open.
    ui.reset();
    // Stop returns the exit code of the host; 0 means that it shut down in order after the signal.
    EXPECT_EQ(host->Stop(), 0);
    StartHost();
    // No user information yet: the folder can only come from the database.
    const json open = Open("\\kept");
    EXPECT_EQ(open["code"], 200);
    EXPECT_EQ(Children(open), (Names{"inner"}));
    ExpectAgreement("after the restart");
}

// The host ends at SIGTERM with a request outstanding and another queued: neither is
// answered, and the database is closed all the same.
TEST_F(Disk, SigtermWithRequestsWaitingAnswersNone)
{
    Fault({{"command", 12}, {"hold", true}});
    EXPECT_EQ(ui->Call("createFile", {{"path", "\\held"}, {"folder", 1}})["code"], 1);
    WaitHeld(1);
    const auto queued = ui->Send("createFile", {{"path", "\\queued"}, {"folder", 1}});
    // The held create already had its 1 before this point, and that frame must not count as an
    // answer given during the stop.
    const std::size_t before = ui->Seen().size();
    EXPECT_EQ(host->Stop(), 0);
    // Null means that the connection ended without an answer to the queued request.
    EXPECT_TRUE(ui->Answer(queued).is_null());
    for (std::size_t i = before; i < ui->Seen().size(); ++i)
        EXPECT_NE(ui->Seen()[i]["type"], "createFile") << ui->Seen()[i].dump();
    // The service still holds the answer for the host that is gone; it is released before the new
    // one starts.
    Release();
    StartHost();
    EXPECT_EQ(Open("")["code"], 200);
    ExpectAgreement("after the restart");
}

// A host that cannot mount ends with 2 and leaves the one that serves alone; a bad command
// line ends with 1.
TEST_F(Disk, AHostThatCannotMountEndsAtOnce)
{
    const std::string program = vemi::testing::BuiltProgram("VemiDiskHost.exe");
    const struct {
        // The first case asks for the name that the fixture's host already serves, so its mount
        // fails with 2. The others fail on the arguments, with 1: a zero uin, no name, and "12ab",
        // which must not be read as 12.
        std::string args;
        int exitCode;
    } cases[] = {
        {"--ipc " + name + " --uin " + std::to_string(kUin), 2},
        {"--ipc " + name + " --uin 0", 1},
        {"--uin 5", 1},
        {"--ipc x --uin 12ab", 1},
    };
    for (const auto& c : cases) {
        // system returns a wait status rather than the exit code, hence the two macros. The output
        // is dropped because only the code matters.
        const int status = std::system((program + " " + c.args + " >/dev/null 2>&1").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.args;
    }
    // The fixture's host still answers, so the failed one has not taken over its name.
    EXPECT_EQ(Mkdir("\\still"), 200);
    ExpectAgreement("after the hosts that ended");
}

TEST_F(Disk, AnotherUserIsRefused)
{
    // Only root can switch to another user, so the test is skipped for everyone else.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user id is given up, the process may no longer change its
        // group.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(2);
        diskui::Client other;
        std::string error;
        // Exit code 0 means refused, 1 served, and 2 above that the switch of user failed. _exit
        // ends the child without running the exit handlers it inherited from the test program.
        _exit(other.Connect(std::u16string(name.begin(), name.end()), error) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user was served";
    EXPECT_EQ(Mkdir("\\still"), 200);
    ExpectAgreement("after the other user");
}

// The command-line user interface against the host.
TEST_F(Disk, TheCommandLineInterfaceRunsEachRequest)
{
    // Returns the exit code and the standard output of one run, with -1 as the code when the
    // program did not start or did not end by itself.
    const auto run = [&](const std::string& args) {
        const std::string command = vemi::testing::BuiltProgram("vemidisk-ui") + " --name " + name + " " + args;
        // The command passes through a shell, so the callers put paths in single quotes: these
        // keep the backslash, and '' arrives as an empty argument.
        FILE* out = popen(command.c_str(), "r");
        std::string text;
        char buffer[4096];
        // Read to the end before pclose, so that the program is not cut off or blocked while it
        // still writes.
        while (out != nullptr && std::fgets(buffer, sizeof buffer, out) != nullptr)
            text += buffer;
        const int status = out != nullptr ? pclose(out) : -1;
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
    };
    auto [code, text] = run("mkdir '\\Photos'");
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("code=200"), std::string::npos) << text;
    // code and text already exist as structured bindings, so tie assigns the new pair to them. The
    // empty path opens the root, where the folder created above must be listed.
    std::tie(code, text) = run("open ''");
    EXPECT_EQ(code, 0) << text;
    EXPECT_NE(text.find("Photos"), std::string::npos) << text;
    ExpectAgreement("after the command-line requests");
}

}  // namespace
}  // namespace vemidisk_e2e
