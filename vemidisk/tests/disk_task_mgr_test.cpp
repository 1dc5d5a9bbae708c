// The task manager over scripted back-ends and a real user database: adding and its limits,
// the running limit, the state table (pause and resume in every state), the transfer steps of
// file tasks, and reloading the stored tasks after a restart.
#include <gtest/gtest.h>

#include <memory>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/message.h"
#include "task_scripted.h"
#include "testing/temp_root.h"
#include "vemidisk/disk_limits.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/task_requests.h"

namespace vemidisk_test {
namespace {

constexpr ULONG kUin = 4711;
const char* const kSha = "00112233445566778899aabbccddeeff00112233";
const char* const kMd5 = "00112233445566778899aabbccddeeff";

IPC::tagFileInfo File(ULONGLONG size)
{
    IPC::tagFileInfo info{};
    info.size = size;
    return info;
}

IPC::tagFileInfo Folder()
{
    IPC::tagFileInfo info{};
    info.attributes = 1;
    return info;
}

class TaskMgrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // this thread's queue, for the posts
        config.Initialize(kUin);
        OpenManager();
    }
    void TearDown() override
    {
        Pump();
        CloseManager();
    }

    void OpenManager()
    {
        db = std::make_unique<CStowaDb>();
        ASSERT_EQ(db->Open(kUin), 1);
        mgr = std::make_unique<CDiskTaskMgr>(core, [this](CDiskTaskMgr&) {
            auto made = std::make_unique<ScriptedTransfers>(core.calls);
            transfers = made.get();
            return made;
        });
        ASSERT_EQ(mgr->Load(), 1);
    }
    void CloseManager()
    {
        mgr.reset();
        db.reset();
    }
    // As after a restart of the host: the manager writes its tasks back and a new one loads.
    void Restart()
    {
        CloseManager();
        core.calls.clear();
        core.told.clear();
        OpenManager();
    }

    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) mgr->DispatchMessageW(msg.wParam, msg.lParam);
        }
    }
    // Posts the core's answer to the manager and runs it.
    void Answer(CMsgBase* msg)
    {
        ASSERT_NE(mgr->SendMsg(mgr.get(), msg), 0);
        Pump();
    }
    tagTASK_DATA* Task(const char* path) { return mgr->GetTask(W(path)); }
    int State(const char* path)
    {
        tagTASK_DATA* task = Task(path);
        return task == nullptr ? -1 : task->state;
    }
    int Add(int type, const char* remote, const char* local, const IPC::tagFileInfo& info)
    {
        return mgr->AddTask(type, W(remote), W(local), info, nullptr);
    }
    int Pause(const char* path) { return mgr->Pause(W(path), nullptr); }
    int Resume(const char* path) { return mgr->Resume(W(path), nullptr); }
    std::vector<std::string> StoredPaths()
    {
        CTaskDataMgr store;
        EXPECT_EQ(store.Initialize(), 1);
        std::vector<std::string> paths;
        tagTaskRecord record;
        for (int more = store.GetTaskFirst(&record); more; more = store.GetTaskNext(&record))
            paths.push_back(Narrow(record.remotePath));
        return paths;
    }
    int LastCode(const char* path)
    {
        for (auto it = core.told.rbegin(); it != core.told.rend(); ++it)
            if (it->path == path) return it->code;
        return -1;
    }

    // An upload carried to the given stage: 3 scan, 4 slot, 5 uploading, 9 final report.
    void UploadTo(const char* path, DWORD stage)
    {
        core.local[std::string("C:\\up\\") + (path + 1)] = 10;
        ASSERT_EQ(Add(kTaskUpload, path, (std::string("C:\\up\\") + (path + 1)).c_str(), File(10)), 0);
        if (stage == kStageScan) return;
        Answer(new CTaskScanCompleteMsg(W(path), W(std::string("C:\\up\\") + (path + 1)), W(kMd5), W(kSha), 1));
        if (stage == kStagePreUpload) return;
        tagPreUploadData slot;
        slot.fileKey[0] = 7;
        slot.host = u"up.example";
        Answer(new CTaskPreUploadMsg(Task(path), W(path), &slot, 200));
        if (stage == kStageUpload) return;
        Answer(new CTaskUploadCompleteMsg(W(path), u"key", 0));
    }
    // A download carried to the given stage: 6 ticket, 7 downloading.
    void DownloadTo(const char* path, DWORD stage)
    {
        ASSERT_EQ(Add(kTaskDownload, path, (std::string("C:\\down\\") + (path + 1)).c_str(), File(100)), 0);
        if (stage == kStagePreDownload) return;
        tagPreDownloadData ticket;
        ticket.host = u"down.example";
        Answer(new CTaskPreDownloadMsg(Task(path), W(path), 200, &ticket));
    }

    vemi::testing::TempRoot root;
    CConfigCenter config;
    ScriptedCore core;
    ScriptedTransfers* transfers = nullptr;
    std::unique_ptr<CStowaDb> db;
    std::unique_ptr<CDiskTaskMgr> mgr;
};

TEST(TaskHash, CaseVariantsShareABucketAndStayTwoTasks)
{
    EXPECT_EQ(CDiskTaskMgr::Bucket(u"\\Docs\\a.txt"), CDiskTaskMgr::Bucket(u"\\DOCS\\A.TXT"));
    EXPECT_EQ(CDiskTaskMgr::Bucket(u""), 0u);
    // Only 'a'..'z' fold: a non-ASCII letter and its capital are different bytes.
    EXPECT_NE(CDiskTaskMgr::Bucket(u"\\\u00e9"), CDiskTaskMgr::Bucket(u"\\\u00c9"));
}

TEST_F(TaskMgrTest, PathsDifferingInCaseAreTwoTasksAndTheEmptyPathFindsNone)
{
    ASSERT_EQ(Add(kTaskDownload, "\\Docs\\a.txt", "C:\\a.txt", File(5)), 0);
    ASSERT_EQ(Add(kTaskDownload, "\\DOCS\\A.TXT", "C:\\b.txt", File(5)), 0);
    EXPECT_EQ(mgr->GetTaskCount(), 2);
    EXPECT_NE(Task("\\Docs\\a.txt"), Task("\\DOCS\\A.TXT"));
    EXPECT_EQ(Narrow(*Task("\\DOCS\\A.TXT")->localPath), "C:\\b.txt");
    EXPECT_EQ(Task(""), nullptr);
    EXPECT_EQ(Task("\\docs\\a.txt"), nullptr);
}

TEST_F(TaskMgrTest, AddRefusesWithItsCodesAndStoresNothing)
{
    const std::string deep10 = "\\1\\2\\3\\4\\5\\6\\7\\8\\9\\10";
    struct Case {
        const char* name;
        int type;
        std::string remote;
        const char* local;
        IPC::tagFileInfo info;
        int code;
    } cases[] = {
        {"remote path invalid", kTaskUpload, "no-slash", "C:\\f", File(1), 11},
        {"local path invalid", kTaskUpload, "\\f", "f", File(1), 11},
        {"folder too deep", kTaskUpload, deep10, "C:\\d", Folder(), 17},
        {"empty file", kTaskUpload, "\\empty", "C:\\empty", File(0), 26},
        {"file at the maximum size", kTaskUpload, "\\big", "C:\\big", File(config.GetMaxFileSize()), 19},
        {"space exceeded", kTaskUpload, "\\space", "C:\\space", File(10), 18},
    };
    config.SetUsedSpace(config.GetTotalSpace() - 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mgr->AddTask(c.type, W(c.remote), W(c.local), c.info, nullptr), c.code);
    }
    EXPECT_EQ(mgr->GetTaskCount(), 0);
    EXPECT_TRUE(StoredPaths().empty());

    // Just inside each limit is accepted; a download is not checked for size.
    EXPECT_EQ(Add(kTaskUpload, "\\1\\2\\3\\4\\5\\6\\7\\8\\9", "C:\\d", Folder()), 0);
    config.SetUsedSpace(config.GetTotalSpace() - 10);
    EXPECT_EQ(Add(kTaskUpload, "\\fits", "C:\\fits", File(10)), 0);
    EXPECT_EQ(Add(kTaskDownload, "\\zero", "C:\\zero", File(0)), 0);
    EXPECT_EQ(Add(kTaskDownload, "\\zero", "C:\\other", File(1)), 9);
    EXPECT_EQ(StoredPaths(), (std::vector<std::string>{"\\1\\2\\3\\4\\5\\6\\7\\8\\9", "\\fits", "\\zero"}));
}

// The one check of what a file, a folder or a whole tree adds: the first limit it breaks, in
// the order depth, space, count; each limit reached exactly still fits.
TEST(DiskLimits, TheFirstBrokenLimitIsDepthThenSpaceThenCount)
{
    vemi::testing::TempRoot root;
    CConfigCenter config;
    config.SetUsedSpace(config.GetTotalSpace() - 10);
    config.SetFileCount(config.GetMaxFileCount() - 2);
    const long long deep = config.GetFolderDeep();
    struct Case {
        const char* name;
        ULONGLONG bytes;
        ULONGLONG entries;
        long long depth;
        int code;
    } cases[] = {
        {"every limit reached exactly", 10, 2, deep, 0},
        {"one level too deep", 10, 2, deep + 1, 17},
        {"one byte too many", 11, 2, deep, 18},
        {"one entry too many", 10, 3, deep, 16},
        {"depth before space and count", 11, 3, deep + 1, 17},
        {"space before count", 11, 3, deep, 18},
        {"a single file without depth", 10, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DiskLimits::AddLimit(c.bytes, c.entries, c.depth), c.code);
    }
}

TEST_F(TaskMgrTest, TheRunningLimitHoldsTasksWaitingAndAFreedSlotStartsTheNext)
{
    const int limit = config.GetMaxRunningTask();
    for (int i = 0; i <= limit; ++i) DownloadTo(("\\d" + std::to_string(i)).c_str(), kStagePreDownload);
    EXPECT_EQ(mgr->GetRunningCount(), limit);
    const std::string last = "\\d" + std::to_string(limit);
    EXPECT_EQ(State(last.c_str()), kTaskWaiting);
    EXPECT_FALSE(core.Called("PreDownload " + last));
    // A waiting task that is paused is not running: 0, and it stays waiting.
    EXPECT_EQ(Pause(last.c_str()), 0);
    EXPECT_EQ(State(last.c_str()), kTaskWaiting);

    EXPECT_EQ(mgr->RemoveTask(u"\\d0"), 0);
    EXPECT_EQ(State(last.c_str()), kTaskRunning);
    EXPECT_EQ(core.Last(), "PreDownload " + last);
    EXPECT_EQ(mgr->GetRunningCount(), limit);
}

TEST_F(TaskMgrTest, AnUploadThatStartsOverALimitFailsWithItsCodeAndIsDeleted)
{
    const int limit = config.GetMaxRunningTask();
    for (int i = 0; i < limit; ++i) DownloadTo(("\\d" + std::to_string(i)).c_str(), kStagePreDownload);
    struct Case {
        const char* path;
        int code;
        void (*limitIt)(CConfigCenter&);
    } cases[] = {
        {"\\space", 18, [](CConfigCenter& c) { c.SetUsedSpace(c.GetTotalSpace() - 5); }},
        {"\\count", 16, [](CConfigCenter& c) { c.SetFileCount(c.GetMaxFileCount()); }},
    };
    int slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        config.SetUsedSpace(0);
        config.SetFileCount(0);
        if (mgr->GetRunningCount() < limit) DownloadTo("\\d-fill", kStagePreDownload);
        ASSERT_EQ(Add(kTaskUpload, c.path, "C:\\f", File(10)), 0);
        EXPECT_EQ(State(c.path), kTaskWaiting);
        c.limitIt(config);
        ASSERT_EQ(mgr->RemoveTask(W("\\d" + std::to_string(slot++))), 0);  // frees a slot
        EXPECT_EQ(Task(c.path), nullptr);
        EXPECT_EQ(LastCode(c.path), c.code);
        EXPECT_FALSE(core.Called("Scan " + std::string(c.path)));
    }
    for (const std::string& stored : StoredPaths()) EXPECT_EQ(stored.substr(0, 2), "\\d");
    EXPECT_EQ(mgr->GetRunningCount(), limit - 1);
}

TEST_F(TaskMgrTest, TheStartWalkGoesOnPastTasksItDeletes)
{
    const int limit = config.GetMaxRunningTask();
    for (int i = 0; i < limit; ++i) DownloadTo(("\\d" + std::to_string(i)).c_str(), kStagePreDownload);
    for (const char* path : {"\\c1", "\\c2"}) ASSERT_EQ(Add(kTaskUpload, path, "C:\\f", File(10)), 0);
    DownloadTo("\\after", kStagePreDownload);
    config.SetFileCount(config.GetMaxFileCount());
    ASSERT_EQ(mgr->RemoveTask(u"\\d0"), 0);
    EXPECT_EQ(Task("\\c1"), nullptr);
    EXPECT_EQ(Task("\\c2"), nullptr);
    EXPECT_EQ(State("\\after"), kTaskRunning);
    EXPECT_EQ(mgr->GetRunningCount(), limit);
}

TEST_F(TaskMgrTest, AFileAlreadyOnTheServiceIsNotCountedAgainstTheLimits)
{
    core.remote["\\there"] = RemoteFile{};
    config.SetFileCount(config.GetMaxFileCount());
    core.local["C:\\there"] = 10;
    ASSERT_EQ(Add(kTaskUpload, "\\there", "C:\\there", File(10)), 0);
    EXPECT_EQ(core.Last(), "Scan \\there");
}

TEST_F(TaskMgrTest, AnUploadRunsScanSlotTransferAndReportThenCompletesAndIsDeleted)
{
    UploadTo("\\a.bin", kStageUpload);
    EXPECT_EQ(Task("\\a.bin")->stage, kStageUpload);
    EXPECT_EQ(core.Last(), "Transfer \\a.bin");
    EXPECT_TRUE(core.Called("PreUpload \\a.bin C:\\up\\a.bin"));
    EXPECT_EQ(Narrow(*Task("\\a.bin")->shaText), kSha);
    Answer(new CTaskUploadCompleteMsg(W("\\a.bin"), u"key", 0));
    EXPECT_EQ(Task("\\a.bin")->stage, kStageReport);
    EXPECT_EQ(core.Last(), "ReportProgress \\a.bin 10/10 answer");
    Answer(new CTaskReportProgressMsg(Task("\\a.bin"), 200, W("\\a.bin"), 0, 0));
    EXPECT_EQ(Task("\\a.bin"), nullptr);
    EXPECT_EQ(core.told.back().code, 200);
    EXPECT_EQ(core.told.back().state, kTaskComplete);
    EXPECT_TRUE(StoredPaths().empty());
    EXPECT_EQ(mgr->GetRunningCount(), 0);
}

TEST_F(TaskMgrTest, TheFourthFailedUploadEndsTheTaskWith22AndASlotAnswerResetsTheRetries)
{
    UploadTo("\\r.bin", kStageUpload);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        Answer(new CTaskUploadCompleteMsg(W("\\r.bin"), u"", 5));
        EXPECT_EQ(State("\\r.bin"), kTaskRunning) << attempt;
        EXPECT_EQ(core.Last(), "Transfer \\r.bin") << attempt;
    }
    Answer(new CTaskUploadCompleteMsg(W("\\r.bin"), u"", 5));
    EXPECT_EQ(State("\\r.bin"), kTaskFailed);
    EXPECT_EQ(LastCode("\\r.bin"), 22);
    EXPECT_EQ(StoredPaths(), std::vector<std::string>{"\\r.bin"});  // kept for a resume

    // Resumed, it is scanned and offered a slot again, which gives it its retries back.
    ASSERT_EQ(Resume("\\r.bin"), 0);
    EXPECT_EQ(core.Last(), "Scan \\r.bin");
    Answer(new CTaskScanCompleteMsg(W("\\r.bin"), W("C:\\up\\r.bin"), W(kMd5), W(kSha), 1));
    tagPreUploadData slot;
    Answer(new CTaskPreUploadMsg(Task("\\r.bin"), W("\\r.bin"), &slot, 200));
    for (int attempt = 1; attempt <= 3; ++attempt) Answer(new CTaskUploadCompleteMsg(W("\\r.bin"), u"", 5));
    EXPECT_EQ(State("\\r.bin"), kTaskRunning);
}

TEST_F(TaskMgrTest, FailuresWith26)
{
    // A failed scan, and hashes that are no hex.
    UploadTo("\\s1", kStageScan);
    Answer(new CTaskScanCompleteMsg(W("\\s1"), W("C:\\up\\s1"), W(kMd5), W(kSha), 0));
    EXPECT_EQ(LastCode("\\s1"), 26);
    UploadTo("\\s2", kStageScan);
    Answer(new CTaskScanCompleteMsg(W("\\s2"), W("C:\\up\\s2"), W(kMd5), u"zz", 1));
    EXPECT_EQ(LastCode("\\s2"), 26);
    // The local file changed size before the slot came back.
    UploadTo("\\s3", kStagePreUpload);
    core.local["C:\\up\\s3"] = 11;
    tagPreUploadData slot;
    Answer(new CTaskPreUploadMsg(Task("\\s3"), W("\\s3"), &slot, 200));
    EXPECT_EQ(LastCode("\\s3"), 26);
    for (const char* path : {"\\s1", "\\s2", "\\s3"}) EXPECT_EQ(State(path), kTaskFailed) << path;
    EXPECT_EQ(mgr->GetRunningCount(), 0);
}

TEST_F(TaskMgrTest, AResumedUploadAgainstAPartialFileRescansAndResumesOnlyTheSameContent)
{
    UploadTo("\\p.bin", kStageUpload);
    ASSERT_EQ(Pause("\\p.bin"), 0);
    EXPECT_EQ(core.Last(), "Pause \\p.bin");
    EXPECT_EQ(State("\\p.bin"), kTaskPaused);
    core.remote["\\p.bin"].complete = false;

    ASSERT_EQ(Resume("\\p.bin"), 0);
    EXPECT_EQ(Task("\\p.bin")->type, kTaskResumedUpload);
    EXPECT_EQ(core.Last(), "Scan \\p.bin");
    Answer(new CTaskScanCompleteMsg(W("\\p.bin"), W("C:\\up\\p.bin"), W(kMd5), W(kSha), 1));
    EXPECT_EQ(core.Last(), "PreResume \\p.bin");
    EXPECT_EQ(Task("\\p.bin")->stage, kStagePreResume);

    // Changed while paused: the scan differs from the kept SHA-1 and the task fails.
    ASSERT_EQ(Pause("\\p.bin"), 0);
    Answer(new CTaskPreUploadMsg(Task("\\p.bin"), W("\\p.bin"), nullptr, 28));
    ASSERT_EQ(State("\\p.bin"), kTaskFailed);
    ASSERT_EQ(Resume("\\p.bin"), 0);
    Answer(new CTaskScanCompleteMsg(W("\\p.bin"), W("C:\\up\\p.bin"), W(kMd5),
                                    u"ffffffffffffffffffffffffffffffffffffffff", 1));
    EXPECT_EQ(LastCode("\\p.bin"), 26);
    EXPECT_EQ(Task("\\p.bin")->type, kTaskUpload);
}

TEST_F(TaskMgrTest, ResumeCompletesWhatNeedsNoTransfer)
{
    // An upload whose file the service holds whole.
    UploadTo("\\whole", kStageUpload);
    ASSERT_EQ(Pause("\\whole"), 0);
    core.remote["\\whole"] = RemoteFile{};
    ASSERT_EQ(Resume("\\whole"), 0);
    EXPECT_EQ(Task("\\whole"), nullptr);
    EXPECT_EQ(core.told.back().state, kTaskComplete);
    // A download whose done equals its size.
    DownloadTo("\\dl", kStageDownload);
    Answer(new CTaskDownloadProgressMsg(W("\\dl"), 1000, 9));
    ASSERT_EQ(Pause("\\dl"), 0);
    const size_t calls = core.calls.size();
    ASSERT_EQ(Resume("\\dl"), 0);
    EXPECT_EQ(Task("\\dl"), nullptr);
    EXPECT_EQ(core.calls.size(), calls);
    EXPECT_TRUE(StoredPaths().empty());
    EXPECT_EQ(mgr->GetRunningCount(), 0);
}

TEST_F(TaskMgrTest, ADownloadRunsTicketTransferAndCompletes)
{
    core.remote["\\m.mp4"].sha[0] = 0xAB;
    DownloadTo("\\m.mp4", kStageDownload);
    EXPECT_EQ(core.Last(), "Transfer \\m.mp4");
    EXPECT_EQ(Narrow(*Task("\\m.mp4")->shaText).substr(0, 4), "ab00");
    Answer(new CTaskDownloadSizeMsg(W("\\m.mp4"), 2000));
    Answer(new CTaskDownloadProgressMsg(W("\\m.mp4"), 500, 77));
    EXPECT_EQ(Task("\\m.mp4")->done, 1000u);
    EXPECT_EQ(Task("\\m.mp4")->speed, 77u);
    Answer(new CTaskDownloadProgressMsg(W("\\m.mp4"), 100, 77));  // backwards: done stays
    EXPECT_EQ(Task("\\m.mp4")->done, 1000u);
    Answer(new CTaskDownloadCompleteMsg(W("\\m.mp4"), 200));
    EXPECT_EQ(Task("\\m.mp4"), nullptr);
    EXPECT_EQ(core.told.back().code, 200);
    EXPECT_EQ(mgr->GetRunningCount(), 0);
}

TEST_F(TaskMgrTest, ASuccessWithoutItsParametersFailsTheTaskWithAFailureCode)
{
    DownloadTo("\\t", kStagePreDownload);
    Answer(new CTaskPreDownloadMsg(Task("\\t"), W("\\t"), 200, nullptr));
    EXPECT_EQ(State("\\t"), kTaskFailed);
    EXPECT_EQ(LastCode("\\t"), 1000);
}

// Pause of a running task, stage by stage: pausing while an answer is outstanding, which then
// completes the pause; paused at once (the transfer paused) while data moves.
TEST_F(TaskMgrTest, PauseInEveryRunningStageAndTheAnswerThatEndsAPausing)
{
    struct Case {
        const char* path;
        bool upload;
        DWORD stage;
        BYTE afterPause;
    } cases[] = {
        {"\\u3", true, kStageScan, kTaskPausing},      {"\\u4", true, kStagePreUpload, kTaskPausing},
        {"\\u5", true, kStageUpload, kTaskPaused},     {"\\u9", true, kStageReport, kTaskPausing},
        {"\\d6", false, kStagePreDownload, kTaskPausing}, {"\\d7", false, kStageDownload, kTaskPaused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.upload) {
            UploadTo(c.path, c.stage);
        } else {
            DownloadTo(c.path, c.stage);
        }
        ASSERT_EQ(Task(c.path)->stage, c.stage);
        const int running = mgr->GetRunningCount();
        EXPECT_EQ(Pause(c.path), 0);
        EXPECT_EQ(State(c.path), c.afterPause);
        EXPECT_EQ(mgr->GetRunningCount(), running - 1);
        EXPECT_EQ(core.Last() == "Pause " + std::string(c.path), c.afterPause == kTaskPaused);
        // A second pause changes nothing; a pausing task cannot be resumed yet.
        EXPECT_EQ(Pause(c.path), 0);
        EXPECT_EQ(State(c.path), c.afterPause);
        if (c.afterPause == kTaskPausing) {
            EXPECT_EQ(Resume(c.path), 3);
        }
    }
    // The outstanding answers arrive: each pausing task becomes paused and starts nothing.
    const size_t calls = core.calls.size();
    Answer(new CTaskScanCompleteMsg(W("\\u3"), W("C:\\up\\u3"), W(kMd5), W(kSha), 1));
    tagPreUploadData slot;
    Answer(new CTaskPreUploadMsg(Task("\\u4"), W("\\u4"), &slot, 200));
    tagPreDownloadData ticket;
    Answer(new CTaskPreDownloadMsg(Task("\\d6"), W("\\d6"), 200, &ticket));
    for (size_t i = calls; i < core.calls.size(); ++i) EXPECT_EQ(core.calls[i].rfind("UpdateRemoteFileSha", 0), 0u);
    for (const char* path : {"\\u3", "\\u4", "\\d6"}) {
        EXPECT_EQ(State(path), kTaskPaused) << path;
        EXPECT_EQ(LastCode(path), 200) << path;
    }
    // The final report of a pausing upload still completes it.
    Answer(new CTaskReportProgressMsg(Task("\\u9"), 200, W("\\u9"), 0, 0));
    EXPECT_EQ(Task("\\u9"), nullptr);
    EXPECT_EQ(mgr->GetRunningCount(), 0);

    // Resumed: the kept ticket downloads at once, the uploads start from their scan.
    for (const char* path : {"\\d6", "\\d7"}) {
        ASSERT_EQ(Resume(path), 0) << path;
        EXPECT_EQ(core.Last(), "Transfer " + std::string(path));
    }
    for (const char* path : {"\\u3", "\\u4", "\\u5"}) {
        ASSERT_EQ(Resume(path), 0) << path;
        EXPECT_EQ(core.Last(), "Scan " + std::string(path));
        EXPECT_EQ(State(path), kTaskRunning);
    }
}

// The caller may name the task by its own path text, which the removal frees.
TEST_F(TaskMgrTest, ATaskRemovedByItsOwnPathTextIsGone)
{
    DownloadTo("\\own", kStagePreDownload);
    ASSERT_NE(Task("\\own"), nullptr);
    EXPECT_EQ(mgr->RemoveTask(*Task("\\own")->remotePath), 0);
    EXPECT_EQ(Task("\\own"), nullptr);
}

TEST_F(TaskMgrTest, ResumeAndPauseOfTasksThatAreNotRunning)
{
    EXPECT_EQ(Pause("\\none"), 8);
    EXPECT_EQ(Resume("\\none"), 8);
    EXPECT_EQ(Pause("bad"), 11);
    EXPECT_EQ(Resume("bad"), 11);
    EXPECT_EQ(mgr->RemoveTask(u"bad"), 11);
    EXPECT_EQ(mgr->RemoveTask(u"\\none"), 8);

    DownloadTo("\\f", kStagePreDownload);
    core.results["PreDownload"] = 23;
    ASSERT_EQ(Resume("\\f"), 0);  // running: nothing to do
    Answer(new CTaskPreDownloadMsg(Task("\\f"), W("\\f"), 28, nullptr));
    EXPECT_EQ(State("\\f"), kTaskFailed);
    EXPECT_EQ(Pause("\\f"), 0);
    EXPECT_EQ(State("\\f"), kTaskFailed);
    ASSERT_EQ(Resume("\\f"), 0);  // failed: started again, and fails at once with the request's code
    EXPECT_EQ(LastCode("\\f"), 23);
    core.results.clear();
    ASSERT_EQ(Resume("\\f"), 0);
    EXPECT_EQ(State("\\f"), kTaskRunning);
    EXPECT_EQ(core.Last(), "PreDownload \\f");
}

TEST_F(TaskMgrTest, AnAnswerForARemovedTaskIsDropped)
{
    DownloadTo("\\gone", kStagePreDownload);
    // The answer was queued behind another request while the task was removed.
    auto* late = new CTaskPreDownloadMsg(Task("\\gone"), W("\\gone"), 200, nullptr);
    ASSERT_EQ(mgr->RemoveTask(u"\\gone"), 0);
    EXPECT_EQ(late->GetTask(), nullptr);
    const size_t told = core.told.size();
    Answer(late);
    Answer(new CTaskDownloadCompleteMsg(W("\\gone"), 200));
    EXPECT_EQ(core.told.size(), told);
    EXPECT_EQ(mgr->GetTaskCount(), 0);
}

TEST_F(TaskMgrTest, RemovingAFolderTaskCancelsOnlyItsOwnUpdate)
{
    ASSERT_EQ(Add(kTaskDownload, "\\A", "C:\\A", Folder()), 0);
    core.results["UpdateFolder"] = 5;  // queued behind A's update
    ASSERT_EQ(Add(kTaskDownload, "\\B", "C:\\B", Folder()), 0);
    auto* queued = new CTaskUpdateFolderMsg(Task("\\B"), W("\\B"), 0);  // the core's queue holds it
    ASSERT_EQ(Task("\\B")->stage, kStageListing);
    ASSERT_EQ(mgr->RemoveTask(u"\\B"), 0);
    EXPECT_EQ(core.Last(), "CancelUpdate \\B");
    EXPECT_EQ(queued->GetTask(), nullptr);
    delete queued;
    ASSERT_EQ(mgr->RemoveTask(u"\\A"), 0);
    EXPECT_EQ(core.Last(), "CancelUpdate \\A");
    // A folder upload waiting for its turn to be listed has no update to cancel.
    ASSERT_EQ(Add(kTaskUpload, "\\C", "C:\\C", Folder()), 0);
    ASSERT_EQ(Task("\\C")->stage, kStageListing);
    core.calls.clear();
    ASSERT_EQ(mgr->RemoveTask(u"\\C"), 0);
    EXPECT_FALSE(core.Called("CancelUpdate \\C"));
}

TEST_F(TaskMgrTest, AFolderTaskStoppedWhileListingListsAgainOnResume)
{
    // Failed at its listing.
    core.results["UpdateFolder"] = 28;
    ASSERT_EQ(Add(kTaskDownload, "\\H", "C:\\H", Folder()), 0);
    EXPECT_EQ(State("\\H"), kTaskFailed);
    EXPECT_EQ(LastCode("\\H"), 28);
    core.results.clear();
    ASSERT_EQ(Resume("\\H"), 0);
    EXPECT_EQ(core.Last(), "UpdateFolder \\H");
    EXPECT_EQ(Task("\\H")->stage, kStageListing);

    // Paused while its listing was outstanding: the answer ends the pause.
    ASSERT_EQ(Pause("\\H"), 0);
    EXPECT_EQ(State("\\H"), kTaskPausing);
    Answer(new CTaskUpdateFolderMsg(Task("\\H"), W("\\H"), 200));
    EXPECT_EQ(State("\\H"), kTaskPaused);
    core.calls.clear();
    ASSERT_EQ(Resume("\\H"), 0);
    EXPECT_EQ(core.Last(), "UpdateFolder \\H");

    // A folder upload waiting for its turn to be listed (another one is listed) has nothing
    // outstanding: paused at once.
    ASSERT_EQ(Add(kTaskUpload, "\\L", "C:\\L", Folder()), 0);
    ASSERT_EQ(Add(kTaskUpload, "\\U", "C:\\U", Folder()), 0);
    EXPECT_FALSE(core.Called("UpdateFolder \\U"));
    ASSERT_EQ(Task("\\U")->stage, kStageListing);
    ASSERT_EQ(Pause("\\U"), 0);
    EXPECT_EQ(State("\\U"), kTaskPaused);
    ASSERT_EQ(Resume("\\U"), 0);
    EXPECT_EQ(State("\\U"), kTaskRunning);
}

TEST_F(TaskMgrTest, IsOperationAllowedRefusesPathsATaskHolds)
{
    ASSERT_EQ(Add(kTaskDownload, "\\Docs\\a.txt", "C:\\a.txt", File(5)), 0);
    ASSERT_EQ(Add(kTaskUpload, "\\Up", "C:\\Up", Folder()), 0);
    struct Case {
        const char* path;
        const char* second;
        int allowed;
    } cases[] = {
        {"\\docs\\A.TXT", "", 0},   // the same path, any case
        {"\\Docs", "", 0},          // a folder above a task
        {"\\Docsx", "", 1},         // a longer name is no parent
        {"\\Up\\x\\y", "", 0},      // below a folder task
        {"\\Docs\\a.txt2", "", 1},  // below a file task is nothing
        {"\\Other", "\\Up\\x", 0},  // the second path under a folder upload
        {"\\Other", "\\Docs\\a.txt", 1},  // the second path is checked against folder uploads only
        {"\\Other", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mgr->IsOperationAllowed(W(c.path), W(c.second)), c.allowed) << c.path << " " << c.second;
    }
}

TEST(TaskHexText, StringToByteTakesExactlyTwoDigitsPerByte)
{
    unsigned char bytes[2] = {};
    EXPECT_EQ(CDiskTaskMgr::StringToByte(u" aB0f ", bytes, 2), 1);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[1], 0x0F);
    EXPECT_EQ(CDiskTaskMgr::StringToByte(u"ab0", bytes, 2), 0);
    EXPECT_EQ(CDiskTaskMgr::StringToByte(u"ab0g", bytes, 2), 0);
    EXPECT_EQ(CDiskTaskMgr::StringToByte(u"ab0f00", bytes, 2), 0);
}

TEST_F(TaskMgrTest, UploadSpeedDoesNotWrapOnAFastLink)
{
    UploadTo("\\fast", kStageUpload);
    // 600 GB in one sample: more than 32 bits per second however slow this machine is.
    Answer(new CTaskUploadProgressMsg(W("\\fast"), 600000000000ull, 600000000000ull));
    EXPECT_EQ(Task("\\fast")->speed, 0xFFFFFFFFu);
    EXPECT_EQ(Task("\\fast")->done, 600000000000ull);
    EXPECT_EQ(core.Last(), "ReportProgress \\fast 600000000000/600000000000");
}

// After a restart every stored task comes back; those that were waiting, running or pausing
// are paused, and each can be resumed.
TEST_F(TaskMgrTest, ARestartReloadsEveryTaskPausedAndResumable)
{
    const int limit = config.GetMaxRunningTask();
    for (int i = 0; i < limit; ++i) DownloadTo(("\\run" + std::to_string(i)).c_str(), kStagePreDownload);
    DownloadTo("\\waiting", kStagePreDownload);
    ASSERT_EQ(Pause("\\run0"), 0);  // pausing: its ticket is outstanding
    ASSERT_EQ(Pause("\\run1"), 0);
    Answer(new CTaskPreDownloadMsg(Task("\\run1"), W("\\run1"), 28, nullptr));  // failed
    ASSERT_EQ(State("\\run0"), kTaskPausing);
    ASSERT_EQ(State("\\run1"), kTaskFailed);
    ASSERT_EQ(Add(kTaskUpload, "\\Folder", "C:\\Folder", Folder()), 0);
    const int count = mgr->GetTaskCount();

    Restart();
    EXPECT_EQ(mgr->GetTaskCount(), count);
    EXPECT_EQ(mgr->GetRunningCount(), 0);
    EXPECT_TRUE(core.calls.empty());  // nothing starts by itself
    for (tagTASK_DATA* task = mgr->GetTaskFirst(); task != nullptr; task = mgr->GetTaskNext(task)) {
        const std::string path = Narrow(*task->remotePath);
        EXPECT_EQ(task->state, path == "\\run1" ? kTaskFailed : kTaskPaused) << path;
        EXPECT_EQ(task->stage, kStageNone) << path;
    }
    EXPECT_EQ(Narrow(*mgr->GetTaskLast()->remotePath), "\\Folder");
    ASSERT_EQ(Resume("\\run0"), 0);
    EXPECT_EQ(core.Last(), "PreDownload \\run0");
    ASSERT_EQ(Resume("\\run1"), 0);
    EXPECT_EQ(core.Last(), "PreDownload \\run1");
    ASSERT_EQ(Resume("\\Folder"), 0);
    EXPECT_EQ(Task("\\Folder")->stage, kStageListing);
    EXPECT_EQ(Task("\\Folder")->done, 0u);
}

}  // namespace
}  // namespace vemidisk_test
