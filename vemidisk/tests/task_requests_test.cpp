// The core's side of the task requests over a mounted remote file system with a scripted
// server: one request at a time, the queue, the answers to the asking task, the automatic
// resume after 1023, progress reports without an answer, and folder download lists.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "pal/message.h"
#include "scripted.h"
#include "task_scripted.h"
#include "tessel/zvtimer.h"
#include "vemidisk/task_request_ops.h"

namespace vemidisk_test {
namespace {

// The scripted server with the transfer requests.
class TaskServer : public ScriptedServer {
public:
    using ScriptedServer::ScriptedServer;
    int PreUploadFile(_DENTRY* folder, const IPC::tagFileInfo* info, const BYTE*, const BYTE*)
    {
        return Script("PreUploadFile " + Narrow(FsDetail::FullName(folder)) + " " + Narrow(info->name));
    }
    int ResumeFile(_DENTRY* entry)
    {
        // Copied when the request goes out, so a test can tell that the sha was already in the
        // entry by then and not filled in later.
        resumedSha = entry->sha[0];
        return Script("ResumeFile " + Narrow(FsDetail::FullName(entry)));
    }
    int ReportProgress(_DENTRY* entry, int flag)
    {
        return Script("ReportProgress " + Narrow(FsDetail::FullName(entry)) + (flag ? " answer" : ""));
    }

    // Holds only the three requests above, whose result is sendResult. PreDownloadFile stays with
    // the base class: it shows up in Calls(), returns result and sets the base's busy flag, which
    // Script leaves alone.
    std::vector<std::string> sent;
    BYTE resumedSha = 0;
    int sendResult = 1;

private:
    int Script(const std::string& call)
    {
        // A request is recorded even when sendResult refuses it, so an entry here means asked, not
        // accepted.
        sent.push_back(call);
        return sendResult;
    }
};

using TaskFs = CRemoteFileSystemOf<TaskServer>;
using Requests = CTaskRequestsOf<TaskFs>;

// The core: its busy slot and queue, as the real core keeps them.
class Host : public ITaskRequestHost {
public:
    int IsCoreBusy() override { return busy; }
    void SetCoreBusy(int value) override { busy = value; }
    void QueueRequest(CRequestTask* msg) override { queue.push_back(msg); }
    void WaitForServer(CRequestTask* msg) override
    {
        // The request goes back to the front, so it keeps its turn ahead of those queued later.
        // Setting busy also ends the loop in TryNextRequest, which would otherwise take the same
        // request again and again while the server refuses it.
        queue.push_front(msg);
        busy = 1;
        ++waits;
    }
    void TryNextRequest() override
    {
        // One call can run several requests: those that finish at once leave busy at 0 and the
        // loop goes on, while one that goes out to the server sets busy and ends it.
        while (!busy && !queue.empty()) {
            CRequestTask* msg = queue.front();
            queue.pop_front();
            requests->RunQueued(msg);
            // The queue owns its messages and this one is deleted after its run. A request that
            // has to wait again must therefore be put back as another object, not as this pointer.
            delete msg;
        }
    }
    int CreateLocalFolder(const CZvStringW&) override { return 0; }
    int GetLocalFileInfo(const CZvStringW& path, IPC::tagFileInfo& info) override
    {
        info.size = 10;
        // Only C:\missing fails, which lets a test make a resume end before it reaches the server.
        return Narrow(path) != "C:\\missing";
    }
    int GetLocalFileList(const CZvStringW&) override { return 3; }
    int GetLocalFileSize(const CZvStringW&, ULONGLONG* size) override
    {
        *size = 10;
        return 1;
    }
    void SendDiskTask(int, const CZvStringW& path, int code, tagTASK_DATA*) override
    {
        told.push_back(Narrow(path) + " " + std::to_string(code));
    }
    void SendUserInfo() override { told.push_back("userinfo"); }
    ~Host()
    {
        for (CRequestTask* msg : queue) delete msg;
    }

    int busy = 0;
    int waits = 0;
    std::deque<CRequestTask*> queue;
    Requests* requests = nullptr;
    std::vector<std::string> told;
};

// The task manager's end: records every answer with its task.
class Sink : public CMsgHandler {
public:
    struct Got {
        unsigned int id;
        tagTASK_DATA* task;
        int code;
        std::string path;
    };
    int OnMessage(CMsgBase* msg) override
    {
        // The id tells the concrete message class, so it has to be checked before each cast. Other
        // messages are accepted but not recorded.
        const unsigned int id = msg->GetId();
        if (id == CTaskPreUploadMsg::ID) {
            auto* m = static_cast<CTaskPreUploadMsg*>(msg);
            got.push_back({id, m->GetTask(), m->m_code, Narrow(m->m_remote)});
        } else if (id == CTaskPreDownloadMsg::ID) {
            auto* m = static_cast<CTaskPreDownloadMsg*>(msg);
            got.push_back({id, m->GetTask(), m->m_code, Narrow(m->m_path)});
        } else if (id == CTaskReportProgressMsg::ID) {
            auto* m = static_cast<CTaskReportProgressMsg*>(msg);
            got.push_back({id, m->GetTask(), m->m_code, Narrow(m->m_path)});
        }
        return 1;
    }
    std::vector<Got> got;
};

class TaskRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(db.Open(CZvStringW()), 0);
        config.Initialize(1);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        ASSERT_TRUE(SUCCEEDED(ZvTimer::Initialize()));
        ASSERT_EQ(fs.Mount(&core), 0);
        // The two refer to each other: requests got the host in its constructor, and the host
        // needs this pointer before the first TryNextRequest with something queued.
        host.requests = &requests;
        requests.SetTaskManager(&sink);
        // \Docs\{a.txt 5, b.txt 7, Sub\{c.txt 11}, z.txt 13}, and \top.txt 3.
        List("\\", {{"Docs/", 0}, {"top.txt", 3}});
        // Parents are listed before their children, because List looks the folder up in the cache:
        // \Docs\Sub is found only once this listing has been merged.
        List("\\Docs", {{"a.txt", 5}, {"Sub/", 0}, {"b.txt", 7}, {"z.txt", 13}});
        List("\\Docs\\Sub", {{"c.txt", 11}});
    }
    void TearDown() override
    {
        // Delivers what is still posted while the tasks it may name are alive; they are freed on
        // the next line.
        Pump();
        // Every task from NewTask is freed here, so a test that frees one itself must also take it
        // out of tasks.
        for (tagTASK_DATA* task : tasks) TaskData::Free(task);
        ZvTimer::Uninitialize();
    }

    struct Child {
        std::string name;  // a name ending in "/" is a folder
        ULONGLONG size;
    };
    // Builds a listing as the server would answer it: a head entry for the folder, with the
    // children linked below it.
    _DENTRY* MakeList(const std::vector<Child>& children)
    {
        _DENTRY* head = fs.AllocEntry();
        head->flags = kEntryFolder;
        head->modificationTime = DiskUtil::UtcToFileTime(500);
        for (const Child& c : children) {
            _DENTRY* e = fs.AllocEntry();
            std::string name = c.name;
            if (name.back() == '/') {
                name.pop_back();
                e->flags = kEntryFolder | kEntryFromServer;
            } else {
                e->flags = kEntryFromServer;
                e->size = c.size;
                // Equal to the size, so the file counts as fully uploaded; EntryQuestions relies
                // on this for \top.txt.
                e->completedSize = c.size;
            }
            DEntry::SetName(e, W(name).GetString());
            e->modificationTime = DiskUtil::UtcToFileTime(100);
            DEntry::AddChild(head, e);
        }
        return head;
    }
    void List(const char* path, const std::vector<Child>& children)
    {
        _DENTRY* folder = fs.FindEntry(W(path));
        ASSERT_NE(folder, nullptr) << path;
        fs.GetFileList(folder, 1);
        fs.ReleaseEntryPath(folder);
        // Answers for the entry the server was last asked about, so the GetFileList above must
        // have reached the server first.
        fs.OnGetFileListComplete(fs.GetServer().Last().entry, MakeList(children), 0, 0, 200);
    }
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) {
                // Answers to the tasks travel as posted messages and reach the sink only here. A
                // test must pump before it checks sink.got, even to show that nothing came.
                helper.DispatchMessageW(msg.wParam, msg.lParam);
            } else {
                ::DispatchMessageW(&msg);
            }
        }
    }
    tagTASK_DATA* NewTask(const char* remote, const char* local)
    {
        tagTASK_DATA* task = TaskData::Alloc();
        *task->remotePath = W(remote);
        *task->localPath = W(local);
        // The type is the same for all tasks, also for those the tests use for downloads, since
        // the request called decides what is sent.
        task->type = kTaskUpload;
        tasks.push_back(task);
        return task;
    }

    CStowaDb db;
    CConfigCenter config;
    RecordingCore core;
    TaskFs fs;
    Host host;
    Sink sink;
    CMsgHelper helper;
    // Declared after fs and host because members are built in this order and it takes both by
    // reference.
    Requests requests{fs, host};
    std::vector<tagTASK_DATA*> tasks;
    // Only the first byte is set, and it is the byte the tests look for after a resume or a sha
    // update.
    const unsigned char sha[20] = {0x5A};
    const unsigned char md5[16] = {0x11};
};

// The first request takes the busy slot and returns 1; the second finds it taken, returns 5 and
// waits in the queue without reaching the server.
TEST_F(TaskRequestsTest, TwoPreUploadsBackToBackAreAnsweredEachToItsOwnTask)
{
    tagTASK_DATA* a = NewTask("\\Docs\\new1", "C:\\local name");  // uploaded under its disk name
    tagTASK_DATA* b = NewTask("\\Docs\\new2", "C:\\new2");
    EXPECT_EQ(requests.PreUpload(a, *a->remotePath, *a->localPath, md5, sha), 1);
    EXPECT_EQ(host.busy, 1);
    EXPECT_EQ(requests.PreUpload(b, *b->remotePath, *b->localPath, md5, sha), 5);
    EXPECT_EQ(host.queue.size(), 1u);
    EXPECT_EQ(fs.GetServer().sent.size(), 1u);

    tagPreUploadData slot;
    // This answer does two things: it posts the result for a, then frees the slot and sends b from
    // the queue, all before it returns.
    requests.OnPreUploadComplete(u"\\Docs\\new1", &slot, 200);
    EXPECT_EQ(fs.GetServer().sent,
              (std::vector<std::string>{"PreUploadFile \\Docs new1", "PreUploadFile \\Docs new2"}));
    EXPECT_TRUE(host.queue.empty());
    EXPECT_EQ(host.busy, 1);  // the second is out now
    requests.OnPreUploadComplete(u"\\Docs\\new2", &slot, 200);
    Pump();
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].task, a);
    EXPECT_EQ(sink.got[0].path, "\\Docs\\new1");
    EXPECT_EQ(sink.got[1].task, b);
    EXPECT_EQ(sink.got[1].code, 200);
    EXPECT_EQ(host.busy, 0);
}

// The server still held by an undone copy's late answer: the request is not lost but waits
// first in the queue, and the manager, told 5, gets its answer once the server took it.
TEST_F(TaskRequestsTest, ARequestThatMeetsAHeldServerWaitsFirstInTheQueue)
{
    tagTASK_DATA* a = NewTask("\\Docs\\new1", "C:\\new1");
    tagTASK_DATA* b = NewTask("\\Docs\\new2", "C:\\new2");
    // The server refuses with 5 from here on, although the core itself is not busy.
    fs.GetServer().sendResult = 5;
    EXPECT_EQ(requests.PreUpload(a, *a->remotePath, *a->localPath, md5, sha), 5);
    EXPECT_EQ(host.waits, 1);
    EXPECT_EQ(host.busy, 1);
    // The wait of a has set busy, so b is queued behind it without asking the server.
    EXPECT_EQ(requests.PreUpload(b, *b->remotePath, *b->localPath, md5, sha), 5);
    ASSERT_EQ(host.queue.size(), 2u);
    EXPECT_EQ(host.queue.front()->GetTask(), a);

    // Still held when its turn comes: it waits again, unanswered.
    host.busy = 0;
    // Only a is tried: it is taken out, refused and put back in front, which sets busy again and
    // ends the loop. The queue therefore still holds two.
    host.TryNextRequest();
    EXPECT_EQ(host.waits, 2);
    EXPECT_EQ(host.queue.size(), 2u);
    Pump();
    EXPECT_TRUE(sink.got.empty());

    fs.GetServer().sendResult = 1;
    host.busy = 0;
    // Now a is accepted and b stays queued until the answer for a arrives below.
    host.TryNextRequest();
    tagPreUploadData slot;
    requests.OnPreUploadComplete(u"\\Docs\\new1", &slot, 200);
    requests.OnPreUploadComplete(u"\\Docs\\new2", &slot, 200);
    Pump();
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[0].task, a);
    EXPECT_EQ(sink.got[1].task, b);
    EXPECT_EQ(host.busy, 0);
}

TEST_F(TaskRequestsTest, APreUploadAnswered1023ResumesWithTheKeptShaAndAnswersOnce)
{
    tagTASK_DATA* a = NewTask("\\Docs\\a.txt", "C:\\a.txt");
    ASSERT_EQ(requests.PreUpload(a, *a->remotePath, *a->localPath, md5, sha), 1);
    // The 1023 is not passed on to the task. The sha given to PreUpload is put into the entry and
    // a resume goes out in the same busy slot.
    requests.OnPreUploadComplete(u"\\Docs\\a.txt", nullptr, 1023);
    EXPECT_EQ(fs.GetServer().sent.back(), "ResumeFile \\Docs\\a.txt");
    EXPECT_EQ(fs.GetServer().resumedSha, 0x5A);
    EXPECT_EQ(host.busy, 1);
    Pump();
    EXPECT_TRUE(sink.got.empty());
    tagPreUploadData slot;
    requests.OnPreUploadComplete(u"\\Docs\\a.txt", &slot, 200);
    Pump();
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].task, a);
    EXPECT_EQ(sink.got[0].code, 200);
}

TEST_F(TaskRequestsTest, AProgressReportWithoutAnswerGoesOutWhileBusyAndLeavesTheQueue)
{
    tagTASK_DATA* a = NewTask("\\Docs\\a.txt", "C:\\a.txt");
    host.busy = 1;
    // The last argument asks for an answer. With 0 there is none to wait for, so the report skips
    // both the busy check and the queue; with 1 it has to queue like other requests.
    EXPECT_EQ(requests.ReportProgress(a, u"\\Docs\\a.txt", 3, 5, 0), 1);
    EXPECT_EQ(fs.GetServer().sent.back(), "ReportProgress \\Docs\\a.txt");
    EXPECT_TRUE(host.queue.empty());
    EXPECT_EQ(requests.ReportProgress(a, u"\\Docs\\a.txt", 5, 5, 1), 5);
    EXPECT_EQ(host.queue.size(), 1u);
    // An unknown path is refused at once with 3, even while the core is busy.
    EXPECT_EQ(requests.ReportProgress(a, u"\\Docs\\none", 5, 5, 0), 3);
}

TEST_F(TaskRequestsTest, AQueuedRequestOfARemovedTaskIsDroppedAndAFinalResultIsAnswered)
{
    tagTASK_DATA* a = NewTask("\\Docs\\a.txt", "C:\\a.txt");
    tagTASK_DATA* b = NewTask("\\Docs\\b.txt", "C:\\missing");
    host.busy = 1;
    ASSERT_EQ(requests.PreDownload(a, *a->remotePath), 5);
    ASSERT_EQ(requests.PreResume(b, *b->remotePath, *b->localPath, sha), 5);
    // The queued message still refers to this task, so its run must notice that the task is gone.
    // Erasing it from the list keeps TearDown from freeing it twice.
    TaskData::Free(a);
    tasks.erase(tasks.begin());
    host.busy = 0;
    // One call empties the queue: the dropped request and the failed one both leave busy at 0, so
    // the loop goes on to the end.
    host.TryNextRequest();
    Pump();
    // a's ticket was never asked for; b's resume failed at once (its local file is missing).
    EXPECT_TRUE(fs.GetServer().sent.empty());
    EXPECT_NE(fs.GetServer().Last().op, "PreDownload");
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].task, b);
    EXPECT_EQ(sink.got[0].code, 26);
}

TEST_F(TaskRequestsTest, AnAnswerWithoutPendingTaskMovesTheQueueOn)
{
    tagTASK_DATA* a = NewTask("\\Docs\\a.txt", "C:\\a.txt");
    ASSERT_EQ(requests.PreDownload(a, *a->remotePath), 1);
    TaskData::Free(a);  // removed while its ticket was outstanding
    tasks.clear();
    tagTASK_DATA* b = NewTask("\\Docs\\b.txt", "C:\\b.txt");
    // Returns 5 because the slot is still held by the download request of the freed task.
    ASSERT_EQ(requests.ReportProgress(b, *b->remotePath, 7, 7, 1), 5);
    // Nobody is left to receive this answer, but it must still free the slot, or the report of b
    // would wait forever.
    requests.OnPreDownloadComplete(u"\\Docs\\a.txt", nullptr, 200);
    EXPECT_EQ(fs.GetServer().sent.back(), "ReportProgress \\Docs\\b.txt answer");
    requests.OnReportProgressComplete(200);
    Pump();
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].task, b);
    EXPECT_EQ(sink.got[0].id, CTaskReportProgressMsg::ID);
}

TEST_F(TaskRequestsTest, AFolderDownloadListHoldsTheFolderFirstThenItsTreeDepthFirst)
{
    tagTASK_DATA* task = NewTask("\\Docs", "C:\\Docs");
    requests.BuildDownloadList(task);
    std::vector<std::string> listed;
    // The list is circular with task->children as its head, so the walk ends on coming back to it.
    // The cast holds only while link is the first member of tagFileTask.
    for (PLIST_ENTRY link = task->children.Flink; link != &task->children; link = link->Flink) {
        auto* child = reinterpret_cast<DiskUtil::tagFileTask*>(link);
        listed.push_back(Narrow(*child->remotePath) + (child->isFolder ? "/" : ""));
    }
    // In the cache's order of each folder, a folder's tree right after the folder.
    EXPECT_EQ(listed, (std::vector<std::string>{"\\Docs/", "\\Docs\\a.txt", "\\Docs\\b.txt", "\\Docs\\Sub/",
                                                "\\Docs\\Sub\\c.txt", "\\Docs\\z.txt"}));
    // Folders count as children, here \Docs and Sub besides four files, but add nothing to the
    // size: 5 + 7 + 11 + 13 = 36.
    EXPECT_EQ(task->childCount, 6u);
    EXPECT_EQ(task->folderSize, 5u + 7u + 11u + 13u);
}

TEST_F(TaskRequestsTest, ACancelStopsOnlyTheUpdateOfTheTaskThatSentIt)
{
    // A new disk stamp: every folder listed before is stale.
    config.SetUserMTime(DiskUtil::UtcToFileTime(2000));
    fs.GetRootEntry()->stamps.diskStamp = DiskUtil::UtcToFileTime(2000);
    tagTASK_DATA* a = NewTask("\\Docs", "C:\\Docs");
    tagTASK_DATA* b = NewTask("\\Other", "C:\\Other");
    ASSERT_EQ(requests.UpdateFolder(a, u"\\Docs", 0), 1);
    ScriptedServer& server = fs.GetServer();
    ASSERT_EQ(server.Last().op, "WalkList");
    // The answer for \Docs brings three new folders. AnswerWalk asks for the next one straight
    // away, so S1 is out while S2 and S3 wait.
    server.AnswerWalk(server.Last().entry, MakeList({{"S1/", 0}, {"S2/", 0}, {"S3/", 0}}), 200);
    ASSERT_EQ(server.Last().op, "WalkList");  // one folder listed, two wait
    EXPECT_EQ(requests.UpdateFolder(b, u"\\Other", 1), 200);  // b has no update out
    server.AnswerWalk(server.Last().entry, MakeList({}), 200);
    ASSERT_EQ(server.Last().op, "WalkList");  // the walk goes on
    EXPECT_EQ(requests.UpdateFolder(a, u"\\Docs", 1), 200);
    const size_t calls = server.Calls().size();
    // The listing that was out when a cancelled is still answered, but the file system is no
    // longer updating, so AnswerWalk asks for nothing more and the call count stays.
    server.AnswerWalk(server.Last().entry, MakeList({}), 200);
    EXPECT_EQ(server.Calls().size(), calls);  // the third folder is not listed
}

TEST_F(TaskRequestsTest, EntryQuestions)
{
    int complete = 0;
    unsigned char got[20] = {};
    EXPECT_EQ(requests.GetRemoteFileId(u"\\top.txt", nullptr, &complete, got), 1);
    EXPECT_EQ(complete, 1);
    EXPECT_EQ(requests.GetRemoteFileId(u"\\Docs", nullptr, &complete, got), 0);  // a folder
    EXPECT_EQ(requests.GetRemoteFileId(u"\\none", nullptr, &complete, got), 0);
    int folder = 0;
    EXPECT_EQ(requests.IsRemoteFileExist(u"\\Docs", &folder), 1);
    EXPECT_EQ(folder, 1);
    requests.UpdateRemoteFileSha(u"\\top.txt", sha, nullptr);
    // The complete pointer may be null when only the sha is wanted. The sha read back is the one
    // just stored in the cached entry.
    EXPECT_EQ(requests.GetRemoteFileId(u"\\top.txt", nullptr, nullptr, got), 1);
    EXPECT_EQ(got[0], 0x5A);
}

}  // namespace
}  // namespace vemidisk_test
