// Transfers interrupted in flight through the host program: paused and resumed from the user
// interface, or cut off by a SIGTERM or a kill -9 of the host and resumed after a restart. The
// service's throttle keeps each transfer running long enough. A resumed transfer goes on from
// the bytes already moved (those on the service, or the local partial file) and ends with the
// right bytes; after each case the service's tree, the local files and the host's database agree.
// Also: what a running task holds cannot be deleted, renamed, moved or copied.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "dlengine/records.h"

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
    const std::vector<pid_t> servers = EngineServersOf(root);
    return servers.empty() ? 0 : servers.front();
}

// The bytes waiting unread on each connected Unix stream socket of the machine, by inode.
std::map<std::uint32_t, std::uint32_t> UnreadOnConnectedSockets()
{
    std::map<std::uint32_t, std::uint32_t> unread;
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        ADD_FAILURE() << "no socket diagnostics: " << std::strerror(errno);
        return unread;
    }
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = 1u << TCP_ESTABLISHED;
    ask.request.udiag_show = UDIAG_SHOW_RQLEN;
    if (send(fd, &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) {
        ADD_FAILURE() << "socket diagnostics refused: " << std::strerror(errno);
        close(fd);
        return unread;
    }
    alignas(nlmsghdr) char buffer[32768];
    for (bool done = false; !done;) {
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            ADD_FAILURE() << "socket diagnostics ended early";
            break;
        }
        std::size_t left = static_cast<std::size_t>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            const auto* message = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            std::size_t attributesLeft = h->nlmsg_len - NLMSG_LENGTH(sizeof *message);
            for (auto* a = reinterpret_cast<const rtattr*>(message + 1); RTA_OK(a, attributesLeft);
                 a = RTA_NEXT(a, attributesLeft))
                if (a->rta_type == UNIX_DIAG_RQLEN)
                    unread[message->udiag_ino] = static_cast<const unix_diag_rqlen*>(RTA_DATA(a))->udiag_rqueue;
        }
    }
    close(fd);
    return unread;
}

// The bytes waiting unread on each client connection of a process.
std::vector<std::uint32_t> UnreadRequests(pid_t process)
{
    const std::map<std::uint32_t, std::uint32_t> unread = UnreadOnConnectedSockets();
    std::vector<std::uint32_t> out;
    std::error_code error;
    for (const auto& link : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(link.path(), error).string();
        if (error || target.rfind("socket:[", 0) != 0) continue;
        const auto found = unread.find(static_cast<std::uint32_t>(std::stoul(target.substr(8))));
        if (found != unread.end()) out.push_back(found->second);
    }
    return out;
}

// Whether the host's client has completed its handshake with the server. Only once the server
// has answered the registration does the host send it anything else (its settings, then a check
// about every second and a half); while the server is stopped for a moment, such a request stays
// unread on the connection. A registration frame still unread (or its payload, when only its
// head was read) says not yet.
bool HostConnectedTo(pid_t engine)
{
    constexpr std::uint32_t kRegistration = 8 + dlengine::registration::kSize;
    if (UnreadRequests(engine).empty()) return false;
    kill(engine, SIGSTOP);
    bool connected = false, registering = false;
    for (int i = 0; i < 30 && !connected && !registering; ++i) {
        for (const std::uint32_t unread : UnreadRequests(engine)) {
            registering = registering || unread == kRegistration || unread == kRegistration - 8;
            connected = connected || (unread != 0 && unread != kRegistration && unread != kRegistration - 8);
        }
        if (!connected && !registering) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(engine, SIGCONT);
    return connected;
}

// The host starts the download engine's server again while an upload runs (the first one
// was killed): the new server must not keep the upload's connection open, or the service
// would wait for the rest of the stopped upload and refuse the resumed one.
TEST_F(Interrupts, AnUploadPausedAfterTheEngineWasStartedAgainResumes)
{
    // The host starts the engine's server when it starts; under load it may come later. A
    // server that goes while the host still connects to it is given up for the in-process
    // engine, which is not what this case is about: the host is connected before the upload,
    // which is not to end before the pause.
    ASSERT_TRUE(Eventually([&] { return EngineOf(root) != 0; }));
    const pid_t engine = EngineOf(root);
    ASSERT_TRUE(Eventually([&] { return HostConnectedTo(engine); }));
    StartUpload();
    if (HasFatalFailure()) return;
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
