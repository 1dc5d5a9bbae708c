// Transfers through the host program as a person runs them: the host beside the installed
// upload component and download engine, the user interface adding tasks, and the test service
// holding the bytes. After each case the service's tree, the local files and the host's database agree.
#include <filesystem>
#include <set>

#include "disk_transfer_e2e.h"
#include "pal/codepage.h"

namespace vemidisk_e2e {
namespace {

TEST_F(Transfers, AFileGoesUpAndComesBackDownWithTheSameBytes)
{
    const std::string bytes = RandomBytes(300 * 1024 + 7, 1);
    ASSERT_TRUE(Upload("\\up.bin", bytes, "up.bin"));
    ExpectOnService("\\up.bin", bytes);

    ASSERT_EQ(Task(5, "\\up.bin", "C:\\down\\up.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\up.bin"));
    EXPECT_EQ(Sha1Hex(Local("C:\\down\\up.bin")), Sha1Hex(bytes));
    ExpectOnService("\\up.bin", bytes);
    ExpectAgreement("after the round trip", {{"C:\\data\\up.bin", "\\up.bin"}, {"C:\\down\\up.bin", "\\up.bin"}});
}

// Names the machine's ANSI code page cannot carry go up and come back down.
TEST_F(Transfers, NamesBeyondTheAnsiCodePageComeBackDown)
{
    int seed = 40;
    for (const std::string name : {"na\xc3\xafve.txt", "\xc3\x84rger.bin", "\xf0\x9f\x98\x80 smile.txt"}) {
        SCOPED_TRACE(name);
        const std::string bytes = RandomBytes(3000, ++seed);
        root.WriteFile(pal::Utf8ToUtf16("C:\\data\\" + name), bytes);
        ASSERT_EQ(Task(6, "\\" + name, "C:\\data\\" + name)["code"], 0);
        ASSERT_TRUE(WaitDone("\\" + name));
        ExpectOnService("\\" + name, bytes);
        ASSERT_EQ(Task(5, "\\" + name, "C:\\down\\" + name)["code"], 0);
        ASSERT_TRUE(WaitDone("\\" + name));
        EXPECT_EQ(Sha1Hex(root.ReadFile(pal::Utf8ToUtf16("C:\\down\\" + name))), Sha1Hex(bytes));
    }
}

TEST_F(Transfers, AnUploadThatKeepsFailingEndsWith22AndStaysListedAsFailed)
{
    const std::string bytes = RandomBytes(32 * 1024, 3);
    root.WriteFile(u"C:\\data\\bad.bin", bytes);
    // One upload and every retry refused.
    ASSERT_NE(service.Control("POST", "/uploads/fail", json{{"count", 100}}.dump()).find(" 200 "), std::string::npos);
    ASSERT_EQ(Task(6, "\\bad.bin", "C:\\data\\bad.bin")["code"], 0);
    const json failed = ui->Note("diskTask", [](const json& f) { return f["code"] != 200; });
    ASSERT_FALSE(failed.is_null());
    EXPECT_EQ(failed["code"], 22);
    EXPECT_TRUE(WaitState("\\bad.bin", kFailed));
    const json entry = ServiceEntry("\\bad.bin");
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(entry["completed"], 0);

    // Once the service takes uploads again, a resume completes it.
    service.Control("DELETE", "/faults");
    ASSERT_EQ(Task(4, "\\bad.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\bad.bin"));
    ExpectOnService("\\bad.bin", bytes);
    ExpectAgreement("after the resumed upload", {{"C:\\data\\bad.bin", "\\bad.bin"}});
}

TEST_F(Transfers, PathsThatLeaveTheDiskOrTheDriveAreRefused)
{
    const std::string bytes = RandomBytes(1024, 5);
    ASSERT_TRUE(Upload("\\safe.bin", bytes, "safe.bin"));
    for (const char* local : {"C:\\..\\..\\escaped.bin", "C:\\down\\..\\..\\..\\escaped.bin"})
        EXPECT_NE(Task(5, "\\safe.bin", local)["code"], 0) << local;
    root.WriteFile(u"C:\\data\\dots.bin", bytes);
    for (const char* disk : {"\\..\\dots.bin", "\\a\\..\\..\\dots.bin", "\\.."})
        EXPECT_NE(Task(6, disk, "C:\\data\\dots.bin")["code"], 0) << disk;

    EXPECT_TRUE(Task(1, "")["tasks"].empty());
    EXPECT_EQ(ServiceChildren(), std::vector<std::string>{"safe.bin"});
    for (const std::string& escaped : {root.Folder() + "/escaped.bin", root.Folder() + "/../escaped.bin"})
        EXPECT_FALSE(std::filesystem::exists(escaped)) << escaped;
    ExpectAgreement("after the refusals");
}

// An undone copy's request still holds the service's connection until its late answer; a
// task that starts meanwhile waits for it and then runs to its end.
TEST_F(Transfers, ATaskThatMeetsAnUndoneCopysLateAnswerRunsOnceItCame)
{
    const std::string bytes = RandomBytes(20 * 1024 + 3, 7);
    ASSERT_TRUE(Upload("\\f.bin", bytes, "f.bin"));
    for (const char* folder : {"\\src", "\\src\\inner", "\\dst"})
        ASSERT_EQ(ui->Final("createFile", {{"path", folder}, {"folder", 1}}), 200) << folder;
    // The copy's first create (command 12) is held at the service.
    Fault({{"command", 12}, {"hold", true}});
    const auto copy = ui->Send("copyFile", {{"src", "\\src"}, {"dst", "\\dst"}, {"overwrite", 0}, {"undo", 0}});
    EXPECT_EQ(ui->Answer(copy)["code"], 1);
    WaitHeld(1);
    EXPECT_EQ(ui->Call("copyFile", {{"src", "\\src"}, {"dst", "\\dst"}, {"overwrite", 0}, {"undo", 1}})["code"], 200);
    // The download asks for its ticket at once, while the create is still held.
    ASSERT_EQ(Task(5, "\\f.bin", "C:\\down\\f.bin")["code"], 0);
    Release();
    ASSERT_TRUE(WaitDone("\\f.bin", 60));
    EXPECT_EQ(Sha1Hex(Local("C:\\down\\f.bin")), Sha1Hex(bytes));
    ExpectAgreement("after the waiting download", {{"C:\\down\\f.bin", "\\f.bin"}});
}

// One command whose answer the test service alters (a fault), the code the user interface
// hears, and the service's tree afterwards.
struct AlteredAnswer {
    const char* name;
    int command;
    const char* request;
    json fields;
    std::set<std::string> tree;
};

json TransferFields(const char* source, const char* destination)
{
    return {{"src", source}, {"dst", destination}, {"overwrite", 0}, {"undo", 0}};
}

// The service carries a command out and the connection closes before its answer: the HTTP
// client resends the same request, which meets what the first one did. Each command is still
// carried out once and answered with its own result.
TEST_F(Transfers, AResentCommandIsCarriedOutOnceAndAnsweredWithItsResult)
{
    const std::string bytes = RandomBytes(9000, 11);
    ASSERT_TRUE(Upload("\\f.bin", bytes, "f.bin"));
    for (const char* folder : {"\\a", "\\dst"})
        ASSERT_EQ(ui->Final("createFile", {{"path", folder}, {"folder", 1}}), 200) << folder;
    const auto resend = [&](const std::vector<AlteredAnswer>& cases) {
        for (const AlteredAnswer& c : cases) {
            SCOPED_TRACE(c.name);
            Fault({{"command", c.command}, {"close_after_run", true}});
            EXPECT_EQ(ui->Final(c.request, c.fields), 200);
            EXPECT_EQ(ServiceTree(), c.tree);
        }
    };
    const std::string f = "\\f.bin:9000";
    resend({
        {"create folder", 12, "createFile", {{"path", "\\new"}, {"folder", 1}}, {"\\a/", "\\dst/", "\\new/", f}},
        {"rename folder", 15, "renameFile", {{"path", "\\new"}, {"newName", "named"}}, {"\\a/", "\\dst/", "\\named/", f}},
        {"rename file", 10, "renameFile", {{"path", "\\f.bin"}, {"newName", "g.bin"}},
         {"\\a/", "\\dst/", "\\named/", "\\g.bin:9000"}},
        {"delete file", 9, "deleteFile", {{"path", "\\g.bin"}}, {"\\a/", "\\dst/", "\\named/"}},
        {"delete folder", 17, "deleteFile", {{"path", "\\named"}}, {"\\a/", "\\dst/"}},
    });
    // A pre-upload whose answer is lost: one file, uploaded to its end.
    const std::string more = RandomBytes(7000, 12);
    Fault({{"command", 5}, {"close_after_run", true}});
    ASSERT_TRUE(Upload("\\a\\up.bin", more, "up.bin"));
    ExpectOnService("\\a\\up.bin", more);
    EXPECT_EQ(ServiceTree(), (std::set<std::string>{"\\a/", "\\a\\up.bin:7000", "\\dst/"}));
    // Copies and moves; a folder copy's first step is the create of its top folder.
    const std::string up = "\\a\\up.bin:7000";
    resend({
        {"copy file", 19, "copyFile", TransferFields("\\a\\up.bin", "\\dst"), {"\\a/", up, "\\dst/", "\\dst\\up.bin:7000"}},
        {"copy folder", 12, "copyFile", TransferFields("\\a", "\\dst"),
         {"\\a/", up, "\\dst/", "\\dst\\up.bin:7000", "\\dst\\a/", "\\dst\\a\\up.bin:7000"}},
        {"move file", 11, "moveFile", TransferFields("\\dst\\up.bin", "\\"),
         {"\\a/", up, "\\dst/", "\\dst\\a/", "\\dst\\a\\up.bin:7000", "\\up.bin:7000"}},
        {"move folder", 16, "moveFile", TransferFields("\\dst", "\\a"),
         {"\\a/", up, "\\a\\dst/", "\\a\\dst\\a/", "\\a\\dst\\a\\up.bin:7000", "\\up.bin:7000"}},
    });
    ExpectAgreement("after the resent commands");
}

// The service carries a command out and answers a clash as it may when the request came once
// (its status replaced): the answer stands as it came, though the tree shows the outcome.
TEST_F(Transfers, AClashAnsweredToARequestSentOnceIsReportedAsItCame)
{
    ASSERT_TRUE(Upload("\\f.bin", RandomBytes(5000, 13), "f.bin"));
    ASSERT_TRUE(Upload("\\g.bin", RandomBytes(4000, 14), "g.bin"));
    for (const char* folder : {"\\dst", "\\m"})
        ASSERT_EQ(ui->Final("createFile", {{"path", folder}, {"folder", 1}}), 200) << folder;
    const std::string f = "\\f.bin:5000";
    const struct {
        AlteredAnswer c;
        int status;
    } cases[] = {
        {{"create folder", 12, "createFile", {{"path", "\\new"}, {"folder", 1}},
          {"\\dst/", f, "\\g.bin:4000", "\\m/", "\\new/"}},
         9},
        {{"delete file", 9, "deleteFile", {{"path", "\\g.bin"}}, {"\\dst/", f, "\\m/", "\\new/"}}, 8},
        {{"copy file", 19, "copyFile", TransferFields("\\f.bin", "\\dst"),
          {"\\dst/", "\\dst\\f.bin:5000", f, "\\m/", "\\new/"}},
         9},
        {{"move file", 11, "moveFile", TransferFields("\\f.bin", "\\m"),
          {"\\dst/", "\\dst\\f.bin:5000", "\\m/", "\\m\\f.bin:5000", "\\new/"}},
         8},
    };
    for (const auto& [c, status] : cases) {
        SCOPED_TRACE(c.name);
        Fault({{"command", c.command}, {"status", status}});
        EXPECT_EQ(ui->Final(c.request, c.fields), status);
        EXPECT_EQ(ServiceTree(), c.tree);
    }
}

}  // namespace
}  // namespace vemidisk_e2e
