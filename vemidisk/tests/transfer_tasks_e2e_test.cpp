// The task manager over the real transfer back-ends (the upload component and the download
// engine installed in a machine root) against the test service; the plugin core's requests are
// scripted, and their answers carry what the service itself gives out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/message.h"
#include "task_scripted.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/task_requests.h"
#include "vemidisk/transfer_mgr.h"

namespace vemidisk_test {
namespace {

using vemi::testing::JsonNumber;
using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

constexpr ULONG kUin = 4711;
constexpr const char16_t* kFolder = vemidisk_transfer::kComponentFolder;
// Bounds each single wait of PumpUntil, not a whole test.
constexpr auto kDeadline = std::chrono::seconds(90);

// The test plays the plugin core: it waits for a request that the manager makes of the scripted
// core, then hands the manager the answer message. The manager's posted messages are dispatched in
// PumpUntil alone, so a test that waits in another way stops the task's progress.
class TransferTasksE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(service.Port(), 0) << "the test service did not start";
        // The components have to be in the root before the manager is created and loaded from
        // kFolder.
        vemidisk_transfer::InstallComponents(root);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the posts
        config.Initialize(kUin);
        db = std::make_unique<CStowaDb>();
        ASSERT_EQ(db->Open(kUin), 1);
        // The factory receives the manager itself, which passes as both the upload and the
        // download callback of its transfer manager.
        mgr = std::make_unique<CDiskTaskMgr>(core, [](CDiskTaskMgr& m) { return MakeTransferMgr(m, m, kFolder); });
        ASSERT_EQ(mgr->Load(), 1);
    }
    void TearDown() override
    {
        // Reverse of SetUp: the manager ends while the database is still open.
        mgr.reset();
        db.reset();
    }

    // Runs the manager's messages until done() holds; false at the deadline.
    bool PumpUntil(const std::function<bool()>& done)
    {
        // A steady clock, so that a change of the system time neither shortens nor stretches the
        // wait.
        const auto until = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < until) {
            MSG msg;
            // The queue is emptied before done() is asked, so the condition sees the effect of
            // what was already posted. Messages of other kinds are removed and dropped.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                if (msg.message == kStowaMessage) mgr->DispatchMessageW(msg.wParam, msg.lParam);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The condition holds at once, so this empties the queue one time and returns without
    // sleeping.
    void Pump() { PumpUntil([] { return true; }); }
    bool Calls(const std::string& prefix)
    {
        // rfind from position 0 tests for a prefix. Only the latest request counts: one that
        // another request has already followed is missed, and a test that expects that has to
        // search with core.Called.
        return PumpUntil([&] { return core.Last().rfind(prefix, 0) == 0; });
    }
    // The message is not freed here once it is handed over. A failed ASSERT leaves this helper
    // only, and the test itself goes on.
    void Answer(CMsgBase* msg) { ASSERT_NE(mgr->SendMsg(mgr.get(), msg), 0); }
    // Until the task has ended: completed (and deleted) or failed.
    bool Ended(const char16_t* path)
    {
        return PumpUntil([&] {
            // Looked up anew on each round, because a pointer kept from an earlier round would
            // dangle once the completed task is deleted.
            tagTASK_DATA* task = mgr->GetTask(path);
            return task == nullptr || task->state == kTaskFailed;
        });
    }
    int LastCode(const std::string& path)
    {
        // Searched from the back, since a path can be reported more than once and the latest code
        // is wanted; -1 means that the core was told nothing about it.
        for (auto it = core.told.rbegin(); it != core.told.rend(); ++it)
            if (it->path == path) return it->code;
        return -1;
    }

    // A local file of bytes for an upload of "\<name>", and its slot on the service.
    tagPreUploadData PrepareUpload(const std::string& bytes, const std::string& name)
    {
        const std::string local = "C:\\up\\" + name;
        root.WriteFile(std::u16string(local.begin(), local.end()), bytes);
        // The scripted core learns the size under the same path that AddUpload passes to the
        // manager.
        core.local[local] = bytes.size();
        const auto slot = service.Slot(root.Host(std::u16string(local.begin(), local.end())), name);
        // Kept for the checks that follow: the stored file is looked up by its file key, the bytes
        // received so far by the server key. A second call replaces both.
        fileKey = slot.fileKey;
        serverKey = slot.serverKey;
        return vemidisk_transfer::SlotData(slot, service.Port());
    }
    int AddUpload(const std::string& name, ULONGLONG size)
    {
        IPC::tagFileInfo info{};
        info.size = size;
        return mgr->AddTask(kTaskUpload, W("\\" + name), W("C:\\up\\" + name), info, nullptr);
    }

    // Declared first and so destroyed last, after the members that work with the files and
    // components in it.
    vemi::testing::TempRoot root;
    vemi::testing::DiskService service;
    CConfigCenter config;
    ScriptedCore core;
    std::unique_ptr<CStowaDb> db;
    std::unique_ptr<CDiskTaskMgr> mgr;
    std::string fileKey, serverKey;
};

TEST_F(TransferTasksE2E, AnUploadTaskScansUploadsAndCompletes)
{
    // 409603 bytes, an odd size, so the last piece is a partial one whatever even block size the
    // transfer uses.
    const std::string bytes = RandomBytes(400 * 1024 + 3, 1);
    const tagPreUploadData slot = PrepareUpload(bytes, "task.bin");
    ASSERT_EQ(AddUpload("task.bin", bytes.size()), 0);
    // The request for a slot follows the scan, so the task already carries its hash at this point.
    ASSERT_TRUE(Calls("PreUpload \\task.bin")) << core.Last();
    EXPECT_EQ(Narrow(*mgr->GetTask(u"\\task.bin")->shaText), Sha1Hex(bytes)) << "the component's scan";
    Answer(new CTaskPreUploadMsg(mgr->GetTask(u"\\task.bin"), u"\\task.bin", &slot, 200));
    ASSERT_TRUE(Calls("ReportProgress \\task.bin")) << core.Last();
    EXPECT_TRUE(service.Stored(fileKey) == bytes);
    // With the bytes stored the task is still not done; it completes on the answer to its report.
    Answer(new CTaskReportProgressMsg(mgr->GetTask(u"\\task.bin"), 200, u"\\task.bin", 0, 0));
    ASSERT_TRUE(Ended(u"\\task.bin"));
    // Ended also holds for a failed task; that the task is gone is what shows completion.
    EXPECT_EQ(mgr->GetTask(u"\\task.bin"), nullptr);
    EXPECT_EQ(LastCode("\\task.bin"), 200);
}

TEST_F(TransferTasksE2E, APausedUploadTaskStopsItsTrafficAndItsResumeFinishesTheFile)
{
    const std::string bytes = RandomBytes(2 * 1024 * 1024, 5);
    const tagPreUploadData slot = PrepareUpload(bytes, "pause.bin");
    // At 65536 bytes a second the 2 MiB need about 32 seconds, which leaves time to pause in the
    // middle.
    service.Control("POST", "/throttle", R"({"bytes_per_second": 65536})");
    ASSERT_EQ(AddUpload("pause.bin", bytes.size()), 0);
    ASSERT_TRUE(Calls("PreUpload \\pause.bin"));
    Answer(new CTaskPreUploadMsg(mgr->GetTask(u"\\pause.bin"), u"\\pause.bin", &slot, 200));
    // Pausing waits for the first received bytes, so that there is traffic to stop.
    ASSERT_TRUE(PumpUntil([&] { return JsonNumber(service.Held(serverKey), "received") > 0; }));
    ASSERT_EQ(mgr->Pause(u"\\pause.bin", nullptr), 0);
    long long before = -1, held = JsonNumber(service.Held(serverKey), "received");
    // Bytes already under way may still arrive, so the count is sampled until two samples 1.5
    // seconds apart agree. The start value -1 forces a first round. Forty rounds last 60 seconds,
    // longer than the throttled upload needs, so an upload that ignored the pause would reach the
    // full size and fail the check below.
    for (int i = 0; i < 40 && before != held; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        before = held;
        held = JsonNumber(service.Held(serverKey), "received");
    }
    EXPECT_GT(held, 0);
    EXPECT_LT(held, static_cast<long long>(bytes.size())) << "no traffic after the pause";
    EXPECT_EQ(mgr->GetTask(u"\\pause.bin")->state, kTaskPaused);

    service.Control("POST", "/throttle", R"({"bytes_per_second": 0})");
    // The PreUpload of the first start is still recorded and would satisfy the wait below at once.
    core.calls.clear();
    ASSERT_EQ(mgr->Resume(u"\\pause.bin", nullptr), 0);
    ASSERT_TRUE(PumpUntil([&] { return core.Called("PreUpload \\pause.bin C:\\up\\pause.bin"); })) << core.Last();
    // The same slot again, under whose server key the service already holds the first part; the
    // stored file is then compared as a whole.
    Answer(new CTaskPreUploadMsg(mgr->GetTask(u"\\pause.bin"), u"\\pause.bin", &slot, 200));
    ASSERT_TRUE(Calls("ReportProgress \\pause.bin")) << core.Last();
    EXPECT_TRUE(service.Stored(fileKey) == bytes);
    Answer(new CTaskReportProgressMsg(mgr->GetTask(u"\\pause.bin"), 200, u"\\pause.bin", 0, 0));
    ASSERT_TRUE(Ended(u"\\pause.bin"));
    EXPECT_EQ(LastCode("\\pause.bin"), 200);
}

TEST_F(TransferTasksE2E, AFileTheServiceHoldsSendsNoUpload)
{
    const std::string bytes = RandomBytes(100 * 1024, 2);
    const tagPreUploadData slot = PrepareUpload(bytes, "held.bin");
    ASSERT_EQ(AddUpload("held.bin", bytes.size()), 0);
    ASSERT_TRUE(Calls("PreUpload \\held.bin"));
    // Code 1022 in place of 200 tells the task that no upload is needed; the task completes and is
    // reported with 200.
    Answer(new CTaskPreUploadMsg(mgr->GetTask(u"\\held.bin"), u"\\held.bin", &slot, 1022));
    ASSERT_TRUE(Ended(u"\\held.bin"));
    EXPECT_EQ(LastCode("\\held.bin"), 200);
    EXPECT_EQ(mgr->GetTask(u"\\held.bin"), nullptr);
    EXPECT_LE(JsonNumber(service.Held(serverKey), "received"), 0) << "no byte was sent";
}

TEST_F(TransferTasksE2E, AnUploadThatTheServiceRefusesEveryTimeEndsWith22)
{
    const std::string bytes = RandomBytes(50 * 1024, 3);
    const tagPreUploadData slot = PrepareUpload(bytes, "refused.bin");
    // The count has to exceed the number of attempts the upload makes, or a later attempt would
    // succeed.
    service.Control("POST", "/uploads/fail", R"({"count": 100})");
    ASSERT_EQ(AddUpload("refused.bin", bytes.size()), 0);
    ASSERT_TRUE(Calls("PreUpload \\refused.bin"));
    Answer(new CTaskPreUploadMsg(mgr->GetTask(u"\\refused.bin"), u"\\refused.bin", &slot, 200));
    ASSERT_TRUE(Ended(u"\\refused.bin"));
    // Unlike a completed task, a failed one stays in the manager, so its state can still be read.
    ASSERT_NE(mgr->GetTask(u"\\refused.bin"), nullptr);
    EXPECT_EQ(mgr->GetTask(u"\\refused.bin")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\refused.bin"), 22);
}

TEST_F(TransferTasksE2E, ADownloadTaskDownloadsTheFileWithItsSha1)
{
    const std::string bytes = RandomBytes(300 * 1024 + 1, 4);
    // The source lies in another folder than the target, so the file read at the end can only come
    // from the download.
    const tagPreDownloadData data = vemidisk_transfer::TicketData(
        vemidisk_transfer::PutOnService(service, root, u"C:\\source\\d.bin", bytes, "d.bin"), service.Port());

    IPC::tagFileInfo info{};
    info.size = bytes.size();
    ASSERT_EQ(mgr->AddTask(kTaskDownload, u"\\d.bin", u"C:\\down\\d.bin", info, nullptr), 0);
    // The hash is written into the task while it waits for its ticket, because the answer below
    // starts the download.
    ASSERT_TRUE(Calls("PreDownload \\d.bin"));
    *mgr->GetTask(u"\\d.bin")->shaText = W(Sha1Hex(bytes));
    Answer(new CTaskPreDownloadMsg(mgr->GetTask(u"\\d.bin"), u"\\d.bin", 200, &data));
    ASSERT_TRUE(Ended(u"\\d.bin"));
    EXPECT_EQ(mgr->GetTask(u"\\d.bin"), nullptr);
    EXPECT_EQ(LastCode("\\d.bin"), 200);
    EXPECT_TRUE(root.ReadFile(u"C:\\down\\d.bin") == bytes);
}

}  // namespace
}  // namespace vemidisk_test
