// Transfers interrupted in flight through the host program: paused and resumed from the user
// interface, or cut off by a SIGTERM or a kill -9 of the host and resumed after a restart. The
// service's throttle keeps each transfer running long enough. A resumed transfer goes on from
// the bytes already moved (those on the service, or the local partial file) and ends with the
// right bytes; after each case the service's tree, the local files and the host's database agree.
// Also: what a running task holds cannot be deleted, renamed, moved or copied.
#include <fstream>

#include "disk_transfer_e2e.h"

namespace vemidisk_e2e {
namespace {

constexpr int kPaused = 2;
constexpr int kRefused = 20;
constexpr int kBytesPerSecond = 256 * 1024;

enum class Direction { kUp, kDown };
enum class Cut { kPause, kSigterm, kKill };

class Interrupts : public Transfers {
protected:
    static constexpr const char* kSource = "C:\\data\\slow.bin";
    static constexpr const char* kTarget = "C:\\down\\slow.bin";
    static constexpr const char* kPartial = "C:\\down\\slow.bin.part";

    const std::string bytes = RandomBytes(1536 * 1024 + 11, 23);
    static constexpr const char* kOlder = "an older file of that name";
    std::string disk = "\\slow.bin";  // where the file goes on the disk

    // An upload of bytes under way: the service holds some of them.
    void StartUpload()
    {
        root.WriteFile(u"C:\\data\\slow.bin", bytes);
        Throttle(kBytesPerSecond);
        ASSERT_EQ(Task(6, disk, kSource)["code"], 0);
        ASSERT_TRUE(Eventually([&] { return ServiceReceived(disk) > 0; })) << Listed(disk).dump();
    }
    // A download of bytes under way: its partial file holds some of them. The older file of
    // the same name that was in its place is gone: the download starts from an empty file.
    void StartDownload()
    {
        root.WriteFile(u"C:\\down\\slow.bin", kOlder);
        ASSERT_TRUE(Upload(disk, bytes, "slow.bin"));
        Throttle(kBytesPerSecond);
        ASSERT_EQ(Task(5, disk, kTarget)["code"], 0);
        ASSERT_TRUE(Eventually([&] { return LocalSize(kPartial) > 0; })) << Listed(disk).dump();
        EXPECT_FALSE(LocalExists(kTarget));
    }
    void Start(Direction direction)
    {
        if (direction == Direction::kUp) {
            StartUpload();
        } else {
            StartDownload();
        }
    }

    // The bytes moved so far: held by the service, or written locally (the partial file, then
    // the file it becomes).
    std::uint64_t Moved(Direction direction)
    {
        if (direction == Direction::kUp) return ServiceReceived(disk);
        // The partial file first: when it is gone, it is in place already.
        const std::uint64_t partial = LocalSize(kPartial);
        return partial != 0 ? partial : LocalSize(kTarget);
    }

    // The value once it stopped changing: two readings a second and a half apart agree (the
    // service still takes what the kernel had queued when an upload stopped).
    static std::uint64_t Settled(const std::function<std::uint64_t()>& read)
    {
        std::uint64_t last = read();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const std::uint64_t now = read();
            if (now == last) return now;
            last = now;
        }
        ADD_FAILURE() << "still moving at " << last;
        return last;
    }

    // Resumes the task and follows it to its end; the fewest bytes moved seen meanwhile (a
    // transfer that started again from 0 shows fewer than it had).
    std::uint64_t ResumeToEnd(Direction direction)
    {
        EXPECT_EQ(Task(4, disk)["code"], 0);
        std::uint64_t fewest = Moved(direction);
        EXPECT_TRUE(WaitTask(disk, [&](const json& task) {
            fewest = std::min(fewest, Moved(direction));
            return task.is_null();
        }));
        return fewest;
    }

    void ExpectMovedBytes(Direction direction)
    {
        ExpectOnService(disk, bytes);
        if (direction == Direction::kUp) {
            ExpectAgreement("after the resumed upload", {{kSource, disk}});
        } else {
            EXPECT_FALSE(LocalExists(kPartial));
            EXPECT_EQ(Sha1Hex(Local(kTarget)), Sha1Hex(bytes));
            ExpectAgreement("after the resumed download", {{kSource, disk}, {kTarget, disk}});
        }
    }
};

struct Case {
    const char* name;
    Direction direction;
    Cut cut;
};

class InterruptedTransfer : public Interrupts, public ::testing::WithParamInterface<Case> {};

// Paused, or cut off with the host and the host started again: the task is listed as paused,
// nothing moves until it is resumed, and the resume goes on from what was moved.
TEST_P(InterruptedTransfer, IsListedPausedAndResumesFromTheBytesMoved)
{
    const Direction direction = GetParam().direction;
    Start(direction);
    if (HasFatalFailure()) return;
    switch (GetParam().cut) {
        case Cut::kPause:
            EXPECT_EQ(Task(3, disk)["code"], 0);
            break;
        case Cut::kSigterm:
            ui.reset();
            EXPECT_EQ(host->Stop(), 0);
            host.reset();
            break;
        case Cut::kKill:
            ui.reset();
            host->Kill();
            host.reset();
            break;
    }
    const std::uint64_t held = Settled([&] { return Moved(direction); });
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, bytes.size());
    EXPECT_FALSE(LocalExists(kTarget)) << "a partial download was put in place";
    if (GetParam().cut != Cut::kPause) RestartHost();
    if (HasFatalFailure()) return;

    const json listed = Listed(disk);
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["state"], kPaused);
    EXPECT_EQ(listed["type"], direction == Direction::kUp ? 6 : 5);
    EXPECT_EQ(listed["size"], bytes.size());
    EXPECT_EQ(Moved(direction), held) << "a paused task went on moving bytes";
    // Kept as it is listed, through one more stop and start.
    ExpectAgreement("while paused");
    RestartHost();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Listed(disk).value("state", -1), kPaused);

    EXPECT_GE(ResumeToEnd(direction), held) << "the resumed transfer started again from the beginning";
    ExpectMovedBytes(direction);
}

INSTANTIATE_TEST_SUITE_P(, InterruptedTransfer,
                         ::testing::Values(Case{"UploadPaused", Direction::kUp, Cut::kPause},
                                           Case{"DownloadPaused", Direction::kDown, Cut::kPause},
                                           Case{"UploadCutBySigterm", Direction::kUp, Cut::kSigterm},
                                           Case{"DownloadCutBySigterm", Direction::kDown, Cut::kSigterm},
                                           Case{"UploadCutByKill", Direction::kUp, Cut::kKill},
                                           Case{"DownloadCutByKill", Direction::kDown, Cut::kKill}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A folder upload cut by a kill -9 while one of its files is partly on the service: after the
// restart its resume sends that file's SHA-1 as the host stored it when the upload began.
TEST_F(Interrupts, AFolderUploadCutByAKillResumesItsPartlyUploadedFile)
{
    disk = "\\fold\\slow.bin";
    root.WriteFile(u"C:\\data\\fold\\slow.bin", bytes);
    Throttle(kBytesPerSecond);
    ASSERT_EQ(Task(6, "\\fold", "C:\\data\\fold")["code"], 0);
    ASSERT_TRUE(Eventually([&] { return ServiceReceived(disk) > 0; })) << Listed("\\fold").dump();
    ui.reset();
    host->Kill();
    host.reset();
    const std::uint64_t held = Settled([&] { return ServiceReceived(disk); });
    ASSERT_LT(held, bytes.size());
    RestartHost();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(Listed("\\fold").is_object());
    ASSERT_EQ(Task(4, "\\fold")["code"], 0);
    ASSERT_TRUE(WaitDone("\\fold"));
    ExpectOnService(disk, bytes);
    ExpectAgreement("after the resumed folder upload", {{"C:\\data\\fold\\slow.bin", disk}});
}

// The service may still be taking the stopped upload's last bytes when the resume comes: the
// resumed upload waits for them instead of failing.
TEST_F(Interrupts, AnUploadResumedRightAfterItsPauseCompletes)
{
    StartUpload();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Task(3, disk)["code"], 0);
    const std::uint64_t before = ServiceReceived(disk);
    EXPECT_GE(ResumeToEnd(Direction::kUp), before);
    ExpectMovedBytes(Direction::kUp);
}

class CutBeforeTheFinalReport : public Interrupts, public ::testing::WithParamInterface<Cut> {};

// The service holds all the bytes, its answer to the final progress report is outstanding and
// the host goes: after a restart the task is paused, and a resume completes it without sending
// the bytes again.
TEST_P(CutBeforeTheFinalReport, ResumesToTheFileTheServiceHolds)
{
    const std::string small = bytes.substr(0, 200 * 1024);
    root.WriteFile(u"C:\\data\\slow.bin", small);
    Fault({{"command", 6}, {"hold", true}});
    ASSERT_EQ(Task(6, disk, kSource)["code"], 0);
    WaitHeld(1);
    if (HasFatalFailure()) return;
    ExpectOnService(disk, small);
    ui.reset();
    if (GetParam() == Cut::kSigterm) {
        EXPECT_EQ(host->Stop(), 0);
    } else {
        host->Kill();
    }
    host.reset();
    Release();
    RestartHost();
    if (HasFatalFailure()) return;
    EXPECT_EQ(Listed(disk).value("state", -1), kPaused);

    Throttle(1);  // bytes sent again would take for ever
    ASSERT_EQ(Task(4, disk)["code"], 0);
    ASSERT_TRUE(WaitDone(disk));
    Throttle(0);
    ExpectOnService(disk, small);
    ExpectAgreement("after the resumed upload", {{kSource, disk}});
}

INSTANTIATE_TEST_SUITE_P(, CutBeforeTheFinalReport, ::testing::Values(Cut::kSigterm, Cut::kKill),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                             return info.param == Cut::kSigterm ? "Sigterm" : "Kill";
                         });

// The download engine's server of this machine root (0 when none runs).
pid_t EngineOf(const vemi::testing::TempRoot& root)
{
    const std::string program = root.Host(u"C:\\Program Files\\Morvale\\Bin\\Morvaledl.exe");
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string first;
        std::getline(in, first, '\0');
        if (first == program) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    return 0;
}

// How often the threads of a process other than its first one went to sleep so far: its
// sessions, which wake for every request of a client (its first thread also wakes once a
// second to look for new clients).
std::uint64_t SessionWakeups(pid_t process)
{
    const std::string folder = "/proc/" + std::to_string(process) + "/task";
    std::uint64_t total = 0;
    std::error_code error;
    for (const auto& thread : std::filesystem::directory_iterator(folder, error)) {
        if (thread.path().filename() == std::to_string(process)) continue;
        std::ifstream in(thread.path() / "status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stoull(line.substr(24));
    }
    return total;
}

// The host starts the download engine's server again while an upload runs (the first one
// was killed): the new server must not keep the upload's connection open, or the service
// would wait for the rest of the stopped upload and refuse the resumed one.
TEST_F(Interrupts, AnUploadPausedAfterTheEngineWasStartedAgainResumes)
{
    StartUpload();
    if (HasFatalFailure()) return;
    // The host starts the engine's server beside the upload; under load it may come later.
    ASSERT_TRUE(Eventually([&] { return EngineOf(root) != 0; }));
    const pid_t engine = EngineOf(root);
    // A server that goes while the host still connects to it is given up for the in-process
    // engine, which is not what this case is about: wait until the host is connected. It
    // checks a connected server about every second and a half, so a session that wakes more
    // than a second after it last woke serves such a check.
    std::uint64_t wakeups = SessionWakeups(engine);
    auto lastWakeup = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] {
        const std::uint64_t now = SessionWakeups(engine);
        if (now == wakeups) return false;
        const bool check = wakeups != 0 && std::chrono::steady_clock::now() - lastWakeup > std::chrono::seconds(1);
        wakeups = now;
        lastWakeup = std::chrono::steady_clock::now();
        return check;
    }));
    kill(engine, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return EngineOf(root) != 0 && EngineOf(root) != engine; }));
    ASSERT_EQ(Task(3, disk)["code"], 0);
    const std::uint64_t held = Settled([&] { return Moved(Direction::kUp); });
    EXPECT_GE(ResumeToEnd(Direction::kUp), held);
    ExpectMovedBytes(Direction::kUp);
}

// A partial file left from another download of that name (other bytes) is no base for this
// one: the download ends with the disk's bytes, and nothing else is put in place.
TEST_F(Interrupts, APartialFileOfOtherBytesIsNotResumed)
{
    ASSERT_TRUE(Upload(disk, bytes, "slow.bin"));
    root.WriteFile(u"C:\\down\\slow.bin.part", RandomBytes(bytes.size() / 2, 24));
    ASSERT_EQ(Task(5, disk, kTarget)["code"], 0);
    ASSERT_TRUE(WaitDone(disk));
    ExpectMovedBytes(Direction::kDown);
}

// While a task holds a path, nothing may delete, rename, move or copy the file or a folder
// above it; the service's tree stays as it was, and the task completes.
TEST_F(Interrupts, OperationsOnWhatARunningUploadHoldsAreRefused)
{
    ASSERT_EQ(ui->Final("createFile", {{"path", "\\box"}, {"folder", 1}}), 200);
    ASSERT_EQ(ui->Final("createFile", {{"path", "\\other"}, {"folder", 1}}), 200);
    disk = "\\box\\slow.bin";
    StartUpload();
    if (HasFatalFailure()) return;
    auto transfer = [](const char* src, const char* dst) {
        return json{{"src", src}, {"dst", dst}, {"overwrite", 0}, {"undo", 0}};
    };
    const std::vector<std::pair<std::string, json>> refused = {
        {"deleteFile", {{"path", "\\box\\slow.bin"}}},
        {"deleteFile", {{"path", "\\box"}}},
        {"renameFile", {{"path", "\\box\\slow.bin"}, {"newName", "fast.bin"}}},
        {"renameFile", {{"path", "\\box"}, {"newName", "crate"}}},
        {"moveFile", transfer("\\box\\slow.bin", "\\other")},
        {"moveFile", transfer("\\box", "\\other")},
        {"copyFile", transfer("\\box\\slow.bin", "\\other")},
        {"copyFile", transfer("\\box", "\\other")},
    };
    for (const auto& [type, fields] : refused)
        EXPECT_EQ(ui->Final(type, fields), kRefused) << type << " " << fields.dump();
    // Paused, the task still holds its path.
    ASSERT_EQ(Task(3, disk)["code"], 0);
    EXPECT_EQ(ui->Final("deleteFile", {{"path", "\\box"}}), kRefused);
    // What lies beside it is free.
    EXPECT_EQ(ui->Final("renameFile", {{"path", "\\other"}, {"newName", "elsewhere"}}), 200);

    EXPECT_EQ(ServiceChildren(), (std::vector<std::string>{"box", "elsewhere"}));
    EXPECT_EQ(ServiceChildren({"box"}), std::vector<std::string>{"slow.bin"});
    EXPECT_TRUE(Listed(disk).is_object());
    ResumeToEnd(Direction::kUp);
    ExpectMovedBytes(Direction::kUp);
}

}  // namespace
}  // namespace vemidisk_e2e
