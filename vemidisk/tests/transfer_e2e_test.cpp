// The transfer back-ends with the real upload component and download engine installed in a
// machine root, against the test service over real sockets.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "log_messages.h"
#include "pal/file.h"
#include "server/service_protocol.h"
#include "strata/disk_util.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"
#include "vemidisk/downloader.h"
#include "vemidisk/transfer_mgr.h"
#include "vemidisk/uploader.h"

namespace Stowa {
namespace {

using vemi::testing::DiskService;
using vemi::testing::JsonNumber;
using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;
using vemidisk_log::LogMessages;

constexpr const char16_t* kFolder = vemidisk_transfer::kComponentFolder;
constexpr auto kDeadline = std::chrono::seconds(90);

// Widens each char on its own, which is right for ASCII only. Names with other characters are
// therefore written as u"" literals in the tests.
CZvStringW Wide(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    return CZvStringW(wide.c_str(), static_cast<int>(wide.size()));
}
// Cuts each UTF-16 unit to one char, so only ASCII text survives. The length is used rather than a
// terminator, so embedded null characters are kept.
std::string Narrow(const CZvStringW& text) { return std::string(text.GetString(), text.GetString() + text.GetLength()); }

// The numbers depend on kind: a is the result code for "upload", "download" and "scan", and the
// byte count for "size". For "upload progress" a and b are done and total; for "download progress"
// they are per mille and speed.
struct Call {
    std::string kind, path, text;
    long long a = 0, b = 0;
};

// Every back-end callback, as the task manager would receive it.
class Recorder final : public IUploadCallBack, public IDownloadCallBack {
public:
    void OnUploadComplete(const CZvStringW& path, const CZvStringW& text, int code) override
    {
        Add({"upload", Narrow(path), Narrow(text), code});
    }
    void OnUploadProgress(const CZvStringW& path, ULONGLONG done, ULONGLONG total) override
    {
        Add({"upload progress", Narrow(path), {}, static_cast<long long>(done), static_cast<long long>(total)});
    }
    // Only the path, the hash and the success flag are kept; the hash goes into text, where the
    // upload test compares it.
    void OnScanComplete(const CZvStringW& path, const CZvStringW&, const CZvStringW&, const CZvStringW& sha1,
                        int success) override
    {
        Add({"scan", Narrow(path), Narrow(sha1), success});
    }
    void OnDownloadComplete(const CZvStringW& path, int code) override { Add({"download", Narrow(path), {}, code}); }
    void OnDownloadSize(const CZvStringW& path, ULONGLONG size) override
    {
        Add({"size", Narrow(path), {}, static_cast<long long>(size)});
    }
    void OnDownloadProgress(const CZvStringW& path, ULONG perMille, ULONG speed) override
    {
        Add({"download progress", Narrow(path), {}, perMille, speed});
    }
    void OnDownloadFileName(const CZvStringW& path, const CZvStringW& name) override
    {
        Add({"name", Narrow(path), Narrow(name)});
    }

    // The first call of that kind for the path; false when none came in time.
    bool WaitFor(const std::string& kind, const std::string& path, Call& out)
    {
        std::unique_lock lock(lock_);
        // The predicate searches the whole history, so a call that came before the wait is not
        // missed. For the same reason a second wait for the same kind and path returns the first
        // call again; tests give each task its own remote path to tell the results apart.
        return changed_.wait_for(lock, kDeadline, [&] {
            for (const Call& c : calls_)
                if (c.kind == kind && c.path == path) {
                    out = c;
                    return true;
                }
            return false;
        });
    }
    // Returns a copy taken under the lock, so the caller can index it while further callbacks
    // arrive.
    std::vector<Call> Of(const std::string& kind, const std::string& path)
    {
        std::lock_guard lock(lock_);
        std::vector<Call> out;
        for (const Call& c : calls_)
            if (c.kind == kind && c.path == path) out.push_back(c);
        return out;
    }

private:
    // Callbacks may come from other threads than the waiting test, so the list changes only under
    // the lock. All waiters are woken because each may look for a different kind or path.
    void Add(Call c)
    {
        std::lock_guard lock(lock_);
        calls_.push_back(std::move(c));
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
};

// Holds the service, the machine root and the recorder that the back-ends work with. The back-ends
// are created by the tests themselves, since some need only one of them or must prepare the
// component folder first.
class TransferE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // service without a port.
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        vemidisk_transfer::InstallComponents(root);
        vemidisk_log::MakeLogFolder();
    }
    void TearDown() override
    {
        // The back-ends go first. A downloader that still ran could take the kill below for a lost
        // server and start it again, as the killed-server tests show. They also report to the
        // recorder, which must still exist.
        uploader.reset();
        downloader.reset();
        for (pid_t pid : vemi::testing::ProcessesOf(root.Host(Server())))
            kill(pid, SIGKILL);
    }

    static std::u16string Server() { return std::u16string(kFolder) + u"\\Morvaledl.exe"; }
    // Kept out of SetUp so that a test chooses its engine: with the program installed the separate
    // server process does the work, without it the in-process engine does.
    void InstallEngineServer() { root.InstallProgram(vemi::testing::BuiltProgram("Morvaledl.exe"), Server()); }
    void StartUploader()
    {
        uploader = std::make_unique<CYarvUploader>(recorder, kFolder);
        ASSERT_EQ(uploader->Init(), 1);
    }
    void StartDownloader()
    {
        downloader = std::make_unique<CVemiDownloader>(recorder, kFolder);
        ASSERT_EQ(downloader->Init(), 1);
    }

    // An upload task for a local file and its slot on the service.
    TransferTask UploadTask(const std::string& bytes, const std::string& name)
    {
        // The file must exist before the slot is requested for its host path.
        const std::u16string local = u"C:\\data\\" + std::u16string(name.begin(), name.end());
        root.WriteFile(local, bytes);
        const auto slot = service.Slot(root.Host(local), name);
        // The keys and the slot live in the fixture, so a second UploadTask replaces those of the
        // first. Received() and service.Stored(fileKey) then refer to the newer upload.
        fileKey = slot.fileKey;
        serverKey = slot.serverKey;
        uploadSlot = vemidisk_transfer::SlotData(slot, service.Port());
        TransferTask task;
        task.type = 6;
        task.remotePath = Wide("\\" + name);
        task.fileRemotePath = task.remotePath;
        task.localPath = CZvStringW(local.c_str(), static_cast<int>(local.size()));
        task.shaText = Wide(Sha1Hex(bytes));
        task.size = bytes.size();
        // The task holds only a pointer to the fixture's slot; copies of the task share it until a
        // test points them elsewhere.
        task.upload = &uploadSlot;
        return task;
    }
    // A download task for a file that the service holds complete.
    TransferTask DownloadTask(const std::string& bytes, const std::string& name, tagPreDownloadData& ticketData)
    {
        // The source lies in a different folder from the target under C:\down, so a matching
        // target file can only come from a download.
        const std::u16string source = u"C:\\source\\" + std::u16string(name.begin(), name.end());
        ticketData = vemidisk_transfer::TicketData(
            vemidisk_transfer::PutOnService(service, root, source, bytes, name), service.Port());
        TransferTask task;
        task.type = 5;
        task.remotePath = Wide("\\" + name);
        task.fileRemotePath = task.remotePath;
        task.localPath = Wide("C:\\down\\" + name);
        task.shaText = Wide(Sha1Hex(bytes));
        task.size = bytes.size();
        // The task keeps the address of the caller's ticket, so the ticket must live as long as
        // the task and its copies are used.
        task.download = &ticketData;
        return task;
    }
    // Gives the code of the first completion reported for the task's remote path, or -1 when none
    // came before the deadline. Success is 200 here, whereas an upload reports 0.
    int Downloaded(const TransferTask& task)
    {
        Call c;
        return recorder.WaitFor("download", Narrow(task.remotePath), c) ? static_cast<int>(c.a) : -1;
    }
    uintmax_t FileSize(const std::u16string& path)
    {
        // The error_code overload does not throw, so a file that is not there yet simply counts as
        // 0 bytes.
        std::error_code error;
        const auto size = std::filesystem::file_size(root.Host(path), error);
        return error ? 0 : size;
    }
    // Waits until a file stops growing; its size.
    uintmax_t Settled(const std::u16string& path)
    {
        // Starting from the largest value forces at least one pause before two sizes can agree.
        // Sizes of 65536, 131072 and 131072 end the loop after two pauses with 131072. At most 40
        // rounds of 1.5 seconds are made, about a minute; a missing file settles at 0.
        uintmax_t before = ~uintmax_t{0}, now = FileSize(path);
        for (int i = 0; i < 40 && before != now; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            before = now;
            now = FileSize(path);
        }
        return now;
    }
    long long Received()
    {
        // Asks the service, not the uploader, so the tests see what really arrived for the latest
        // slot.
        return JsonNumber(service.Held(serverKey), "received");
    }

    DiskService service;
    vemi::testing::TempRoot root;
    Recorder recorder;
    std::unique_ptr<CYarvUploader> uploader;
    std::unique_ptr<CVemiDownloader> downloader;
    tagPreUploadData uploadSlot;
    std::string fileKey, serverKey;
};

TEST_F(TransferE2E, AScannedFileUploadsByteForByte)
{
    StartUploader();
    // The extra 5 bytes make 614405, not a whole number of kilobytes, so a lost or padded tail
    // would show.
    const std::string bytes = RandomBytes(600 * 1024 + 5, 1);
    TransferTask task = UploadTask(bytes, "up.bin");
    ULONG id = 0;
    ASSERT_EQ(uploader->Scan(task, id), 1);
    Call scan;
    ASSERT_TRUE(recorder.WaitFor("scan", "\\up.bin", scan));
    EXPECT_EQ(scan.a, 1);
    EXPECT_EQ(scan.text, Sha1Hex(bytes));

    ASSERT_EQ(uploader->Transfer(task, id), 1);
    Call done;
    ASSERT_TRUE(recorder.WaitFor("upload", "\\up.bin", done));
    EXPECT_EQ(done.a, 0);
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both binary strings on
    // a failure.
    EXPECT_TRUE(service.Stored(fileKey) == bytes);
    EXPECT_NE(service.Entry(fileKey).find(Sha1Hex(bytes)), std::string::npos);
    // The scans below overwrite id, so the upload's id is saved for the Stop calls at the end.
    const ULONG uploadId = id;

    // Scans that end at once still find their id recorded; a missing file reports failure.
    for (const char* name : {"tiny.bin", "missing.bin"}) {
        // The copy keeps the size, hash and slot of the uploaded file; only the paths change. The
        // new remote path is needed because WaitFor would otherwise return the first scan again.
        TransferTask small = task;
        small.remotePath = Wide(std::string("\\") + name);
        small.localPath = Wide(std::string("C:\\data\\") + name);
        if (std::string(name) == "tiny.bin") root.WriteFile(u"C:\\data\\tiny.bin", "x");
        // Starting a scan succeeds even for the missing file. The failure arrives only through the
        // callback, as success 0.
        ASSERT_EQ(uploader->Scan(small, id), 1);
        ASSERT_TRUE(recorder.WaitFor("scan", Narrow(small.remotePath), scan)) << name;
        EXPECT_EQ(scan.a, std::string(name) == "tiny.bin" ? 1 : 0) << name;
    }

    // Transfer wrote its id to a separate variable, so the task must be given it before Stop can
    // refer to that upload.
    task.transferId = uploadId;
    EXPECT_EQ(uploader->Stop(task), 0) << "the ended transfer's id";
    EXPECT_EQ(uploader->Stop(task), 0) << "an id no longer kept: nothing to stop";
}

TEST_F(TransferE2E, APausedUploadSendsNothingMoreAndContinuesFromTheServersOffset)
{
    StartUploader();
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 2);
    TransferTask task = UploadTask(bytes, "pause.bin");
    // At 65536 bytes per second the 2 MiB would take 32 seconds, which leaves time to pause in the
    // middle.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    // The id is written straight into the task, because Pause and the second Transfer take it from
    // there.
    ASSERT_EQ(uploader->Transfer(task, task.transferId), 1);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    // Pausing before the service has received anything would make the check for a positive offset
    // fail, so the test waits for the first bytes.
    while (Received() <= 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(uploader->Pause(task), 0);
    long long before = -1, held = Received();
    // Two equal counts 1.5 seconds apart mean that the sending has stopped; a running upload would
    // add about 96 KB in that time. The -1 forces at least one interval. Both loops share one
    // deadline.
    while (before != held && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        before = held;
        held = Received();
    }
    // Together the two bounds prove a real partial upload: something was sent, but not everything.
    EXPECT_GT(held, 0);
    EXPECT_LT(held, static_cast<long long>(bytes.size()));
    EXPECT_TRUE(recorder.Of("upload", "\\pause.bin").empty()) << "a paused upload reports no completion";

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    // The count is taken before the restart so that it serves as the index of the first new
    // report. With three reports before the pause, progress[3] is the first one after it.
    const size_t progressBefore = recorder.Of("upload progress", "\\pause.bin").size();
    // An upload is continued by calling Transfer again with the same task, while the download test
    // calls Resume.
    ASSERT_EQ(uploader->Transfer(task, task.transferId), 1);
    Call done;
    ASSERT_TRUE(recorder.WaitFor("upload", "\\pause.bin", done));
    EXPECT_EQ(done.a, 0);
    EXPECT_TRUE(service.Stored(fileKey) == bytes);
    const auto progress = recorder.Of("upload progress", "\\pause.bin");
    // Progress within the transfer's first second is not passed on, so there may be none.
    if (progress.size() > progressBefore) {
        EXPECT_GE(progress[progressBefore].a, held) << "continued from what the service held";
    }
}

// Refused requests give 3 directly from the call, so nothing here waits for a callback.
TEST_F(TransferE2E, UploadRefusals)
{
    StartUploader();
    TransferTask task = UploadTask("abc", "refused.bin");
    ULONG id = 0;
    TransferTask noSlot = task;
    noSlot.upload = nullptr;
    EXPECT_EQ(uploader->Transfer(noSlot, id), 3);
    TransferTask badHost = task;
    tagPreUploadData slot = uploadSlot;
    slot.host = u"127.0.0.1/evil";
    badHost.upload = &slot;
    EXPECT_EQ(uploader->Transfer(badHost, id), 3) << "the component refuses a host with a path";
    // badHost still points at this slot, so restoring it repairs the host as well. The missing key
    // length is then the only reason left for a refusal.
    slot = uploadSlot;
    slot.serverKeyLength = 0;
    EXPECT_EQ(uploader->Transfer(badHost, id), 3) << "no server key";

    // The folder does not exist, so Init gives 0. The later calls check that an uploader without
    // its component answers 3 and does not fail in some other way.
    CYarvUploader missing(recorder, u"C:\\nowhere");
    EXPECT_EQ(missing.Init(), 0);
    EXPECT_EQ(missing.Scan(task, id), 3);
    EXPECT_EQ(missing.Stop(task), 3);
}

TEST_F(TransferE2E, ADownloadThroughTheEngineServerArrivesWithItsSha1)
{
    // The program must be in the component folder before the downloader starts, or the in-process
    // engine would serve the download.
    InstallEngineServer();
    StartDownloader();
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(700 * 1024 + 9, 3);
    const TransferTask task = DownloadTask(bytes, "down.bin", ticket);
    ULONG id = 0;
    ASSERT_EQ(downloader->Transfer(task, id), 1);
    EXPECT_EQ(Downloaded(task), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\down.bin") == bytes);
    EXPECT_EQ(Sha1Hex(root.ReadFile(u"C:\\down\\down.bin")), Sha1Hex(bytes));
    Call size;
    // The size is reported before or after the completion without harm, because WaitFor looks
    // through everything recorded so far.
    ASSERT_TRUE(recorder.WaitFor("size", "\\down.bin", size));
    EXPECT_EQ(size.a, static_cast<long long>(bytes.size()));
    // Without this check the test would also pass on the in-process engine, which delivers the
    // same file.
    EXPECT_FALSE(vemi::testing::ProcessesOf(root.Host(Server())).empty()) << "the local server did the work";
}

TEST_F(TransferE2E, TheInProcessEngineServesWhenTheServerCannotStart)
{
    StartDownloader();  // no "Morvaledl.exe" in the folder
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(300 * 1024, 4);
    const TransferTask task = DownloadTask(bytes, "inproc.bin", ticket);
    ULONG id = 0;
    ASSERT_EQ(downloader->Transfer(task, id), 1);
    EXPECT_EQ(Downloaded(task), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\inproc.bin") == bytes);
    // No server process may exist, so the finished file must be the work of the in-process engine.
    EXPECT_TRUE(vemi::testing::ProcessesOf(root.Host(Server())).empty());
}

TEST_F(TransferE2E, AKilledEngineServerIsReconnectedAndTheTaskCompletes)
{
    InstallEngineServer();
    StartDownloader();
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 5);
    const TransferTask task = DownloadTask(bytes, "kill.bin", ticket);
    // At 131072 bytes per second the 2 MiB need 16 seconds, so the server is still busy when it is
    // killed.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 131072})");
    ULONG id = 0;
    ASSERT_EQ(downloader->Transfer(task, id), 1);
    Call progress;
    // The first progress report shows that data is flowing; a kill before it might test only the
    // start of a download.
    ASSERT_TRUE(recorder.WaitFor("download progress", "\\kill.bin", progress));
    const auto servers = vemi::testing::ProcessesOf(root.Host(Server()));
    // Fatal on purpose: the next line uses servers[0], and a second server could carry on the work
    // unnoticed.
    ASSERT_EQ(servers.size(), 1u);
    kill(servers[0], SIGKILL);
    // The limit is lifted only after the kill. Lifted earlier, the download might finish before
    // its server dies and nothing would need to be reconnected.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    EXPECT_EQ(Downloaded(task), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\kill.bin") == bytes);
}

TEST_F(TransferE2E, AKilledEngineServerWhoseProgramIsGoneContinuesInProcess)
{
    InstallEngineServer();
    StartDownloader();
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 8);
    const TransferTask task = DownloadTask(bytes, "gone.bin", ticket);
    service.Control("POST", "/throttle", R"({"bytes_per_second": 131072})");
    ULONG id = 0;
    ASSERT_EQ(downloader->Transfer(task, id), 1);
    Call progress;
    ASSERT_TRUE(recorder.WaitFor("download progress", "\\gone.bin", progress));
    const auto servers = vemi::testing::ProcessesOf(root.Host(Server()));
    ASSERT_EQ(servers.size(), 1u);
    // The program is removed while its process still runs, which POSIX allows. Doing it before the
    // kill leaves no moment in which the downloader could start the server again from the file.
    // The process list was taken beforehand, while the path still existed.
    std::filesystem::remove(root.Host(Server()));
    kill(servers[0], SIGKILL);
    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    EXPECT_EQ(Downloaded(task), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\gone.bin") == bytes);
    // The server's program is gone, so a completed file together with an empty process list shows
    // that the task changed engines midway.
    EXPECT_TRUE(vemi::testing::ProcessesOf(root.Host(Server())).empty()) << "finished by the in-process engine";
}

TEST_F(TransferE2E, APausedDownloadStopsAndContinuesFromItsPartialFile)
{
    InstallEngineServer();
    StartDownloader();
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 6);
    TransferTask task = DownloadTask(bytes, "pause.bin", ticket);
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    ASSERT_EQ(downloader->Transfer(task, task.transferId), 1);
    Call progress;
    ASSERT_TRUE(recorder.WaitFor("download progress", "\\pause.bin", progress));
    ASSERT_EQ(downloader->Pause(task), 0);
    // Pause may return while the last data is still being written, so the size of the ".part" file
    // is read only once it stays the same.
    const uintmax_t partial = Settled(u"C:\\down\\pause.bin.part");
    // A size strictly between zero and the full length shows that the pause took effect in the
    // middle and left data to continue from.
    EXPECT_GT(partial, 0u);
    EXPECT_LT(partial, bytes.size());
    EXPECT_TRUE(recorder.Of("download", "\\pause.bin").empty()) << "a paused download reports no completion";

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    // Resume takes the id stored by Transfer and may write a new one to the same field.
    ASSERT_EQ(downloader->Resume(task, task.transferId), 1);
    EXPECT_EQ(Downloaded(task), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\pause.bin") == bytes);
}

TEST_F(TransferE2E, DownloadFailuresGiveTheirCodes)
{
    StartDownloader();
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(1024 * 1024, 7);
    TransferTask first = DownloadTask(bytes, "fail.bin", ticket);
    // At this rate the 1 MiB takes 16 seconds, so the first task is still running when the
    // duplicate is added.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    ASSERT_EQ(downloader->Transfer(first, first.transferId), 1);
    Call progress;
    ASSERT_TRUE(recorder.WaitFor("download progress", "\\fail.bin", progress));

    // fileRemotePath, the hash and the ticket stay the same, and with them the download address.
    // Only remotePath and localPath differ, so the refusal has its own key in the recorder and
    // cannot be blamed on a shared target.
    TransferTask duplicate = first;
    duplicate.remotePath = u"\\other.bin";
    duplicate.localPath = u"C:\\down\\other.bin";
    ULONG id = 0;
    // The engine accepts the request and reports the clash later: Transfer gives 1, and code 23
    // comes with the completion.
    ASSERT_EQ(downloader->Transfer(duplicate, id), 1);
    EXPECT_EQ(Downloaded(duplicate), 23) << "the same address as a running task";
    EXPECT_EQ(downloader->Stop(first), 0);
    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");

    TransferTask mismatch = first;
    mismatch.remotePath = u"\\mismatch.bin";
    // A new fileRemotePath gives this task its own address, so it cannot fail as a duplicate of
    // the first.
    mismatch.fileRemotePath = mismatch.remotePath;
    mismatch.localPath = u"C:\\down\\mismatch.bin";
    // The hash belongs to other content, so the data arrives whole but fails the final comparison,
    // giving 25. The check after it makes sure that no target file is left under the final name.
    mismatch.shaText = Wide(Sha1Hex("other bytes"));
    ASSERT_EQ(downloader->Transfer(mismatch, id), 1);
    EXPECT_EQ(Downloaded(mismatch), 25);
    EXPECT_FALSE(std::filesystem::exists(root.Host(u"C:\\down\\mismatch.bin")));

    // A target that does not fit the engine's record is refused, not cut to another file.
    TransferTask longPath = first;
    longPath.remotePath = u"\\long.bin";
    longPath.fileRemotePath = longPath.remotePath;
    std::u16string deep = u"C:\\down\\";
    // With the 8 characters of "C:\down\" the path has 138 characters but 268 bytes in that code
    // page, so it is too long only when counted in bytes.
    for (int i = 0; i < 130; ++i)
        deep += u"\x4E2D";  // two bytes each in the ANSI code page
    longPath.localPath = CZvStringW(deep.c_str(), static_cast<int>(deep.size()));
    ASSERT_EQ(downloader->Transfer(longPath, id), 1);
    EXPECT_EQ(Downloaded(longPath), 23);

    // Changing a copy leaves the good ticket intact, so the line break in the cookie is the only
    // difference that matters. The 7 bytes are the text without its terminating null.
    tagPreDownloadData badCookie = ticket;
    std::memcpy(badCookie.cookieValue, "a\r\nX: 1", 7);
    badCookie.cookieValueLength = 7;
    TransferTask injected = first;
    injected.remotePath = u"\\cookie.bin";
    injected.fileRemotePath = injected.remotePath;
    injected.localPath = u"C:\\down\\cookie.bin";
    injected.download = &badCookie;
    ASSERT_EQ(downloader->Transfer(injected, id), 1);
    EXPECT_EQ(Downloaded(injected), 23) << "a cookie with a line break never reaches a header";
}

TEST_F(TransferE2E, DownloadRefusals)
{
    StartDownloader();
    tagPreDownloadData ticket;
    const TransferTask task = DownloadTask("abc", "refused.bin", ticket);
    ULONG id = 0;
    struct Case {
        const char* what;
        TransferTask task;
    };
    // Each case holds its own copy of the task, but the ticket pointers still refer to ticket and
    // badHost, which must therefore live until the loop below has run.
    std::vector<Case> cases;
    cases.push_back({"no ticket", task});
    cases.back().task.download = nullptr;
    cases.push_back({"not a download", task});
    cases.back().task.type = 6;
    // The three paths cover climbing with backslashes, climbing with forward slashes in the
    // middle, and a path without a drive.
    for (const char16_t* path : {u"C:\\down\\..\\..\\escape.bin", u"C:\\down\\a/../b.bin", u"down\\rel.bin"}) {
        cases.push_back({"a target that leaves its folder", task});
        cases.back().task.localPath = path;
    }
    tagPreDownloadData badHost = ticket;
    // Pasted into an address, this host would turn the rest of it into a query, so a host that is
    // not a bare name or number is refused.
    badHost.host = u"127.0.0.1/x?";
    cases.push_back({"a host with a path", task});
    cases.back().task.download = &badHost;
    for (const Case& c : cases)
        EXPECT_EQ(downloader->Transfer(c.task, id), 3) << c.what;
    // Relies on the case without a ticket being the first in the list.
    EXPECT_EQ(downloader->Stop(cases[0].task), 3) << "no ticket to stop";
    EXPECT_EQ(downloader->Stop(task), 0) << "stopping what already ended asks the client anyway";
}

TEST_F(TransferE2E, KeysAndCookiesNeverReachTheLogAndTheFileNameIsPercentEncoded)
{
    StartUploader();
    StartDownloader();
    const std::string bytes = RandomBytes(64 * 1024, 10);
    TransferTask up = UploadTask(bytes, "secret-up.bin");
    tagPreDownloadData ticket;
    TransferTask down = DownloadTask(bytes, "secret-down.bin", ticket);
    // Only the name used in the address changes. Callbacks still carry "\secret-down.bin", which
    // is what Downloaded waits for, and the target path stays as it was.
    down.fileRemotePath = u"\\a b#\u00FC?.bin";  // the address names it percent-encoded
    ULONG id = 0;
    ASSERT_EQ(uploader->Transfer(up, id), 1);
    ASSERT_EQ(downloader->Transfer(down, id), 1);
    Call done;
    ASSERT_TRUE(recorder.WaitFor("upload", "\\secret-up.bin", done));
    EXPECT_EQ(Downloaded(down), 200);

    CZvStringW downloadKey;
    // The ticket holds the key as bytes, but the address contains it as text, so the log is
    // searched for the text form.
    DiskUtil::ByteToString(ticket.downloadKey, sizeof ticket.downloadKey, downloadKey);
    const std::string secrets[] = {serverKey, Narrow(downloadKey),
                                   std::string(reinterpret_cast<const char*>(ticket.cookieValue),
                                               ticket.cookieValueLength)};
    // Read only after both transfers have ended, so that the lines written during them are
    // included.
    const auto messages = LogMessages();
    bool uploadLine = false, downloadLine = false;
    for (const std::string& m : messages) {
        uploadLine |= m.find("Upload file url=127.0.0.1") != std::string::npos;
        downloadLine |= m.find("Start download url=http://127.0.0.1") != std::string::npos &&
                        m.find("/a%20b%23%C3%BC%3F.bin?sha=" + Sha1Hex(bytes)) != std::string::npos;
        for (const std::string& secret : secrets)
            EXPECT_EQ(m.find(secret), std::string::npos) << m;
    }
    // Requiring both start lines keeps the search for secrets from passing merely because nothing
    // was logged.
    EXPECT_TRUE(uploadLine && downloadLine) << messages.size() << " lines";
}

// The client's notifications, as the downloader receives them.
class Notes final : public Download::CDownloadNotify {
public:
    void OnSize(ULONG id, ULONGLONG size) override { Add(id, "size", static_cast<long long>(size)); }
    void OnComplete(ULONG id, int result) override { Add(id, "complete", result); }
    // Returns the first note for this id and kind, even one that came before the wait. On a
    // timeout value keeps its old content, so the result has to be asserted before value is used.
    bool WaitFor(ULONG id, const std::string& kind, long long& value)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, kDeadline, [&] {
            for (const auto& [noteId, noteKind, noteValue] : notes_)
                if (noteId == id && noteKind == kind) {
                    value = noteValue;
                    return true;
                }
            return false;
        });
    }

private:
    void Add(ULONG id, std::string kind, long long value)
    {
        std::lock_guard lock(lock_);
        notes_.emplace_back(id, std::move(kind), value);
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::tuple<ULONG, std::string, long long>> notes_;
};

// Drives the engine client directly, without CVemiDownloader. The results are therefore the
// client's own: 0 for success and 1 for an address already in use, where the downloader reports
// 200 and 23.
TEST_F(TransferE2E, TheEngineClientKeepsOneEntryPerAddressAndReusesARemovedOne)
{
    tagPreDownloadData ticket;
    const std::string bytes = RandomBytes(256 * 1024, 9);
    const TransferTask task = DownloadTask(bytes, "client.bin", ticket);
    CZvStringW key;
    DiskUtil::ByteToString(ticket.downloadKey, sizeof ticket.downloadKey, key);
    Download::DownloadTaskInfo info;
    // The address carries the key as text, and the cookie must be joined as name=value, since no
    // downloader builds them here.
    info.url.Format(u"http://127.0.0.1:%d/download/%s/client.bin", service.Port(), key);
    info.cookie = Wide(std::string(reinterpret_cast<const char*>(ticket.cookieName), ticket.cookieNameLength) + "=" +
                       std::string(reinterpret_cast<const char*>(ticket.cookieValue), ticket.cookieValueLength));
    info.localPath = u"C:\\down\\client.bin";

    Notes notes;
    Download::CIDownload* client = CreateDownloadInstance(&notes, CVemiDownloader::kClientId, kFolder);
    ASSERT_NE(client, nullptr);
    // The variable works both ways: 41 goes in as user data, and the call replaces it with the
    // client's id. The entry read below must still hold the 41.
    ULONG first = 41;
    ASSERT_EQ(client->AddTask(info, first), 1);
    long long value = -1;
    ASSERT_TRUE(notes.WaitFor(first, "complete", value));
    EXPECT_EQ(value, 0);
    Download::DownloadTaskEntry entry;
    ASSERT_EQ(client->FindTaskById(first, entry), 1);
    EXPECT_EQ(entry.userData, 41u);
    EXPECT_TRUE(entry.finished);
    EXPECT_EQ(entry.size, bytes.size());
    EXPECT_EQ(client->IsConnected(), 1);

    ULONG second = 0;
    // The finished first task still occupies the address. AddTask gives 1 all the same, and the
    // refusal follows as a completion for the new id.
    ASSERT_EQ(client->AddTask(info, second), 1);
    ASSERT_TRUE(notes.WaitFor(second, "complete", value));
    EXPECT_EQ(value, 1) << "the address is still a task";

    // Removing the entry frees its address. The same info is then accepted, and its completion
    // brings 0 instead of 1.
    client->RemoveTask(first);
    ULONG third = 0;
    ASSERT_EQ(client->AddTask(info, third), 1);
    ASSERT_TRUE(notes.WaitFor(third, "complete", value));
    EXPECT_EQ(value, 0) << "a removed task's address can be added again";
    ASSERT_EQ(client->FindTaskByUrl(info.url, entry), 1);
    EXPECT_EQ(entry.clientId, third) << "the removed entry was reused";
    // Reusing the entry must not leave the old id valid, or a late call for the removed task would
    // reach the new one.
    EXPECT_EQ(client->FindTaskById(first, entry), 0);
    // The client holds a pointer to notes, so it is destroyed while notes still exists.
    DestroyDownloadInstance(client);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\client.bin") == bytes);
}

}  // namespace
}  // namespace Stowa
