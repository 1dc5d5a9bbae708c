// Transfers through the host program while the service and the download engine fail under
// them: connections closed around protocol answers, answers held back, the service stopped and
// started again, the engine's server killed, upload endpoints refusing. After each case the
// service's tree, the local files and the host's database agree.
#include <signal.h>

#include <filesystem>

#include "disk_transfer_e2e.h"
#include "vemidisk/disk_task.h"

namespace vemidisk_e2e {
namespace {

constexpr int kRemove = 2, kPause = 3, kResume = 4, kDownload = 5, kUpload = 6;
constexpr int kPreUpload = 5, kProgress = 6, kResumeSlot = 7, kTicket = 8, kListing = 14;

class Faults : public Transfers {
protected:
    void Throttle(int bytesPerSecond)
    {
        ASSERT_NE(service.Control("POST", "/throttle", json{{"bytes_per_second", bytesPerSecond}}.dump()).find(" 200 "),
                  std::string::npos);
    }
    void FailUploads(int count)
    {
        ASSERT_NE(service.Control("POST", "/uploads/fail", json{{"count", count}}.dump()).find(" 200 "),
                  std::string::npos);
    }
    // The code of the first notification of path's task that is no success.
    int FailureCode(const std::string& path)
    {
        const json failed = ui->Note("diskTask", [&](const json& f) { return f["path"] == path && f["code"] != 200; });
        return failed.is_null() ? -1 : failed["code"].get<int>();
    }
    // Polls until the task has moved bytes (or is gone).
    bool WaitMoving(const std::string& path)
    {
        return WaitTask(path, [](const json& t) { return t.is_null() || t["done"].get<std::uint64_t>() > 0; });
    }
    // Uploads the files as the local folder C:\data\tree to the disk folder.
    void UploadFolder(const std::string& disk, const std::vector<std::pair<std::string, std::string>>& files)
    {
        for (const auto& [name, bytes] : files)
            root.WriteFile(u"C:\\data\\tree\\" + std::u16string(name.begin(), name.end()), bytes);
        ASSERT_EQ(Task(kUpload, disk, "C:\\data\\tree")["code"], 0);
        ASSERT_TRUE(WaitDone(disk));
    }
    // The processes that run the root's engine server.
    std::set<pid_t> EngineServers()
    {
        const std::vector<pid_t> running = EngineServersOf(root);
        return {running.begin(), running.end()};
    }
    // Polls until an engine server runs that is not among those given; its pid, or 0.
    pid_t WaitNewEngineServer(const std::set<pid_t>& old)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (pid_t pid : EngineServers())
                if (!old.count(pid)) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
};

// A connection closed around the answer of one protocol command that a transfer uses. One
// close is mended by the HTTP client's reconnect and resend; a resent request closed again
// fails its task with 28, and a resume completes it.
struct Reconnect {
    const char* name;
    json faults;
    enum Job {
        kUploadFile,
        kResumeUpload,  // of a failed upload: the service holds part of the file
        kDownloadFile,
        kDownloadFolder,
    } job;
    int firstCode;  // 200: the task completes at once
};

void PrintTo(const Reconnect& c, std::ostream* out) { *out << c.name; }

class Reconnects : public Faults, public ::testing::WithParamInterface<Reconnect> {};

TEST_P(Reconnects, TheTaskCompletesOrFailsWithItsCodeAndResumesToCompletion)
{
    const Reconnect& c = GetParam();
    const std::string bytes = RandomBytes(96 * 1024 + 13, 11);
    std::string path = "\\file.bin", local = "C:\\down\\file.bin";
    const bool upload = c.job == Reconnect::kUploadFile || c.job == Reconnect::kResumeUpload;
    if (upload) {
        local = "C:\\data\\file.bin";
        root.WriteFile(u"C:\\data\\file.bin", bytes);
    }
    if (c.job == Reconnect::kResumeUpload) {
        FailUploads(4);
        ASSERT_EQ(Task(kUpload, path, local)["code"], 0);
        ASSERT_EQ(FailureCode(path), 22);
        ASSERT_TRUE(WaitState(path, kTaskFailed));
    } else if (c.job == Reconnect::kDownloadFile) {
        ASSERT_TRUE(Upload(path, bytes, "file.bin"));
    } else if (c.job == Reconnect::kDownloadFolder) {
        path = "\\tree";
        local = "C:\\down\\tree";
        UploadFolder(path, {{"a.bin", bytes}, {"b.bin", RandomBytes(5000, 12)}});
        if (HasFatalFailure()) return;
        // A folder download makes its folder in an existing one.
        std::filesystem::create_directories(root.Host(u"C:\\down"));
        // Without time stamps no folder counts as current: the download lists its folder.
        ServiceConfig({{"use_timestamp", 0}});
        ASSERT_EQ(ui->Final("userInfo"), 200);
    }
    Fault(c.faults);
    const int action = c.job == Reconnect::kResumeUpload ? kResume : upload ? kUpload : kDownload;
    ASSERT_EQ(Task(action, path, action == kResume ? "" : local)["code"], 0);
    if (c.firstCode != 200) {
        EXPECT_EQ(FailureCode(path), c.firstCode);
        ASSERT_TRUE(WaitState(path, kTaskFailed));
        ASSERT_EQ(Task(kResume, path)["code"], 0);
    }
    ASSERT_TRUE(WaitDone(path));
    // Each fault met its request.
    const std::string faults = service.Control("GET", "/faults");
    EXPECT_NE(faults.find("\"pending\": []"), std::string::npos) << faults;
    if (upload) ExpectOnService(path, bytes);
    if (c.job == Reconnect::kDownloadFolder) {
        ExpectAgreement(c.name, {{"C:\\down\\tree\\a.bin", "\\tree\\a.bin"}, {"C:\\down\\tree\\b.bin", "\\tree\\b.bin"}});
    } else {
        ExpectAgreement(c.name, {{local, path}});
    }
}

json Close(int command, const char* how, int count = 1)
{
    return {{"command", command}, {how, true}, {"count", count}};
}

INSTANTIATE_TEST_SUITE_P(
    ClosedConnections, Reconnects,
    ::testing::Values(
        Reconnect{"PreUploadClosedBeforeItsAnswer", Close(kPreUpload, "close_before"), Reconnect::kUploadFile, 200},
        Reconnect{"PreUploadClosedAfterItsAnswer", Close(kPreUpload, "close_after"), Reconnect::kUploadFile, 200},
        Reconnect{"PreUploadClosedTwice", Close(kPreUpload, "close_before", 2), Reconnect::kUploadFile, 28},
        Reconnect{"ResumeClosedBeforeItsAnswer", Close(kResumeSlot, "close_before"), Reconnect::kResumeUpload, 200},
        Reconnect{"ResumeClosedAfterItsAnswer", Close(kResumeSlot, "close_after"), Reconnect::kResumeUpload, 200},
        Reconnect{"ResumeClosedTwice", Close(kResumeSlot, "close_before", 2), Reconnect::kResumeUpload, 28},
        // The service made the file but its answer was lost: the resumed task's new pre-upload
        // finds part of the file on the service and goes on as a resume.
        Reconnect{"ResumeAfterALostPreUploadAnswer",
                  json::array({{{"command", kPreUpload}, {"http_status", 502}}, Close(kResumeSlot, "close_before")}),
                  Reconnect::kUploadFile, 502},
        Reconnect{"FinalReportClosedBeforeItsAnswer", Close(kProgress, "close_before"), Reconnect::kUploadFile, 200},
        Reconnect{"FinalReportClosedAfterItsAnswer", Close(kProgress, "close_after"), Reconnect::kUploadFile, 200},
        // The bytes are on the service already: the resume completes without a transfer.
        Reconnect{"FinalReportClosedTwice", Close(kProgress, "close_before", 2), Reconnect::kUploadFile, 28},
        Reconnect{"TicketClosedBeforeItsAnswer", Close(kTicket, "close_before"), Reconnect::kDownloadFile, 200},
        Reconnect{"TicketClosedAfterItsAnswer", Close(kTicket, "close_after"), Reconnect::kDownloadFile, 200},
        Reconnect{"TicketClosedTwice", Close(kTicket, "close_before", 2), Reconnect::kDownloadFile, 28},
        Reconnect{"ListingClosedBeforeItsAnswer", Close(kListing, "close_before"), Reconnect::kDownloadFolder, 200},
        Reconnect{"ListingClosedAfterItsAnswer", Close(kListing, "close_after"), Reconnect::kDownloadFolder, 200},
        // The tree cannot be listed whole: the folder download fails with the walk's code.
        Reconnect{"ListingClosedTwice", Close(kListing, "close_before", 2), Reconnect::kDownloadFolder, 28}),
    [](const ::testing::TestParamInfo<Reconnect>& info) { return std::string(info.param.name); });

// The service stopped under a throttled transfer: the task fails (an upload after its
// retries, a download as the engine reports it), and once the service is back on its port
// with its data a resume completes it.
class ServiceStops : public Faults, public ::testing::WithParamInterface<bool> {};

TEST_P(ServiceStops, TheTaskFailsAndResumesOnceTheServiceIsBack)
{
    const bool upload = GetParam();
    const std::string bytes = RandomBytes(512 * 1024 + 3, 21);
    const std::string local = upload ? "C:\\data\\long.bin" : "C:\\down\\long.bin";
    if (upload) {
        root.WriteFile(u"C:\\data\\long.bin", bytes);
    } else {
        ASSERT_TRUE(Upload("\\long.bin", bytes, "long.bin"));
    }
    Throttle(64 * 1024);
    ASSERT_EQ(Task(upload ? kUpload : kDownload, "\\long.bin", local)["code"], 0);
    ASSERT_TRUE(WaitMoving("\\long.bin"));
    service.Stop();
    EXPECT_EQ(FailureCode("\\long.bin"), upload ? 22 : 23);
    ASSERT_TRUE(WaitState("\\long.bin", kTaskFailed));

    ASSERT_TRUE(service.Start());
    ASSERT_EQ(Task(kResume, "\\long.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\long.bin"));
    ExpectOnService("\\long.bin", bytes);
    EXPECT_EQ(Sha1Hex(Local(local)), Sha1Hex(bytes));
    ExpectAgreement("after the service came back", {{local, "\\long.bin"}});
}

INSTANTIATE_TEST_SUITE_P(UnderATransfer, ServiceStops, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Upload") : std::string("Download");
                         });

TEST_F(Faults, ATicketRequestWhoseServiceStopsFailsAndResumesOnceTheServiceIsBack)
{
    const std::string bytes = RandomBytes(40 * 1024, 22);
    ASSERT_TRUE(Upload("\\t.bin", bytes, "t.bin"));
    Fault({{"command", kTicket}, {"hold", true}});
    ASSERT_EQ(Task(kDownload, "\\t.bin", "C:\\down\\t.bin")["code"], 0);
    WaitHeld(1);
    service.Stop();
    const int code = FailureCode("\\t.bin");
    EXPECT_TRUE(code == 28 || code == 3) << code;
    ASSERT_TRUE(WaitState("\\t.bin", kTaskFailed));

    ASSERT_TRUE(service.Start());
    ASSERT_EQ(Task(kResume, "\\t.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\t.bin"));
    ExpectAgreement("after the service came back", {{"C:\\down\\t.bin", "\\t.bin"}});
}

// An answer held back while its task is paused or removed: when it comes, no transfer starts,
// and the task stays paused (a resume completes it) or gone.
struct Held {
    const char* name;
    int command;
    int action;
};

void PrintTo(const Held& c, std::ostream* out) { *out << c.name; }

class HeldAnswers : public Faults, public ::testing::WithParamInterface<Held> {};

TEST_P(HeldAnswers, ALateAnswerStartsNoTransfer)
{
    const Held& c = GetParam();
    const bool upload = c.command == kPreUpload;
    const std::string bytes = RandomBytes(200 * 1024 + 1, 31);
    const std::string local = upload ? "C:\\data\\held.bin" : "C:\\down\\held.bin";
    if (upload) {
        root.WriteFile(u"C:\\data\\held.bin", bytes);
    } else {
        ASSERT_TRUE(Upload("\\held.bin", bytes, "held.bin"));
    }
    Fault({{"command", c.command}, {"hold", true}});
    ASSERT_EQ(Task(upload ? kUpload : kDownload, "\\held.bin", local)["code"], 0);
    WaitHeld(1);
    // The core takes the request once the held answer is in: it finds the task still waiting
    // for it, and the answer then finds the task pausing, or no task.
    const std::int64_t asked = ui->Send("diskTask", {{"action", c.action}, {"path", "\\held.bin"}, {"localPath", ""}});
    Release();
    ASSERT_EQ(ui->Answer(asked)["code"], 0);
    if (c.action == kPause) {
        ASSERT_TRUE(WaitState("\\held.bin", kTaskPaused));
    } else {
        EXPECT_TRUE(Listed("\\held.bin").is_null());
    }
    const json before = ServiceEntry("\\held.bin");

    // Another upload goes through the core after the late answer: by its end that answer has
    // been handled, and a transfer it started would have moved bytes.
    ASSERT_TRUE(Upload("\\other.bin", RandomBytes(200 * 1024 + 2, 32), "other.bin"));
    if (upload) {
        const json entry = ServiceEntry("\\held.bin");
        ASSERT_TRUE(entry.is_object());
        EXPECT_EQ(entry["completed"], before["completed"]);
        EXPECT_LT(entry["completed"].get<std::uint64_t>(), bytes.size());
        ASSERT_TRUE(entry["server_key"].is_string());
        EXPECT_EQ(service.Held(entry["server_key"]).find("\"busy\": true"), std::string::npos);
    } else {
        EXPECT_FALSE(std::filesystem::exists(root.Host(u"C:\\down\\held.bin")));
    }
    std::vector<std::pair<std::string, std::string>> same{{"C:\\data\\other.bin", "\\other.bin"}};
    if (c.action == kPause) {
        ASSERT_EQ(Task(kResume, "\\held.bin")["code"], 0);
        ASSERT_TRUE(WaitDone("\\held.bin"));
        same.emplace_back(local, "\\held.bin");
        if (upload) ExpectOnService("\\held.bin", bytes);
    }
    ExpectAgreement(c.name, same);
}

INSTANTIATE_TEST_SUITE_P(WhileAnAnswerIsHeld, HeldAnswers,
                         ::testing::Values(Held{"PreUploadPaused", kPreUpload, kPause},
                                           Held{"PreUploadRemoved", kPreUpload, kRemove},
                                           Held{"TicketPaused", kTicket, kPause},
                                           Held{"TicketRemoved", kTicket, kRemove}),
                         [](const ::testing::TestParamInfo<Held>& info) { return std::string(info.param.name); });

// The download engine's server killed during a download, once or again and again: the
// client reconnects and adds the download once more, the first two times to a server it starts
// anew, then to the engine in process.
class EngineCrashes : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(EngineCrashes, TheDownloadCompletesWithItsBytes)
{
    const int deaths = GetParam();
    const std::string bytes = RandomBytes(1536 * 1024 + 9, 41);
    ASSERT_TRUE(Upload("\\big.bin", bytes, "big.bin"));
    Throttle(128 * 1024);
    ASSERT_EQ(Task(kDownload, "\\big.bin", "C:\\down\\big.bin")["code"], 0);
    ASSERT_TRUE(WaitMoving("\\big.bin"));
    std::set<pid_t> killed = EngineServers();
    ASSERT_EQ(killed.size(), 1u);
    for (int death = 1; death <= deaths; ++death) {
        const std::uint64_t done = Listed("\\big.bin")["done"];
        for (pid_t pid : EngineServers())
            kill(pid, SIGKILL);
        if (death == 3) break;
        const pid_t next = WaitNewEngineServer(killed);
        ASSERT_NE(next, 0) << "after death " << death;
        killed.insert(next);
        // The new server carries the download on before it dies in turn.
        ASSERT_TRUE(WaitTask("\\big.bin", [done](const json& t) { return !t.is_null() && t["done"] > done; }))
            << "after death " << death;
    }
    ASSERT_TRUE(WaitDone("\\big.bin"));
    EXPECT_EQ(Sha1Hex(Local("C:\\down\\big.bin")), Sha1Hex(bytes));
    EXPECT_EQ(EngineServers().empty(), deaths >= 3);
    ExpectAgreement("after the engine's deaths", {{"C:\\down\\big.bin", "\\big.bin"}});
}

INSTANTIATE_TEST_SUITE_P(KilledServers, EngineCrashes, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OnceThroughANewServer")
                                                    : std::string("ThriceFallingBackToTheEngineInProcess");
                         });

// The component folder without the engine's server: downloads go through the engine in process.
class WithoutEngineServer : public Faults {
protected:
    WithoutEngineServer()
    {
        std::filesystem::remove(root.Host(std::u16string(vemidisk_transfer::kComponentFolder) + u"\\Morvaledl.exe"));
    }
};

TEST_F(WithoutEngineServer, DownloadsGoThroughTheInProcessEngine)
{
    const std::string bytes = RandomBytes(300 * 1024 + 1, 51);
    ASSERT_TRUE(Upload("\\in.bin", bytes, "in.bin"));
    Throttle(200 * 1024);
    ASSERT_EQ(Task(kDownload, "\\in.bin", "C:\\down\\in.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\in.bin"));
    EXPECT_EQ(Sha1Hex(Local("C:\\down\\in.bin")), Sha1Hex(bytes));
    EXPECT_TRUE(EngineServers().empty());
    ExpectAgreement("after the download", {{"C:\\down\\in.bin", "\\in.bin"}});
}

// Upload endpoints that refuse fewer times than the retries allow: the upload completes.
class RefusedUploads : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedUploads, AThrottledUploadRetriesAndCompletes)
{
    const std::string bytes = RandomBytes(256 * 1024 + 7, 61);
    root.WriteFile(u"C:\\data\\r.bin", bytes);
    Throttle(128 * 1024);
    FailUploads(GetParam());
    ASSERT_EQ(Task(kUpload, "\\r.bin", "C:\\data\\r.bin")["code"], 0);
    ASSERT_TRUE(WaitDone("\\r.bin"));
    ExpectOnService("\\r.bin", bytes);
    ExpectAgreement("after the retried upload", {{"C:\\data\\r.bin", "\\r.bin"}});
}

INSTANTIATE_TEST_SUITE_P(BelowTheRetries, RefusedUploads, ::testing::Values(1, 3));

}  // namespace
}  // namespace vemidisk_e2e
