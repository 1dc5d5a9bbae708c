// Folder tasks over the scripted back-ends: the upload listing and walk of a small tree, the
// limits of the whole tree, the download walk with its skips, pause and resume inside a
// folder, the listing slot after failures, and names from the service that would leave the
// target folder.
#include <gtest/gtest.h>

#include <memory>

#include "data/config_center.h"
#include "data/stowa_db.h"
#include "pal/message.h"
#include "task_scripted.h"
#include "testing/temp_root.h"
#include "vemidisk/disk_task_mgr.h"
#include "vemidisk/task_requests.h"

namespace vemidisk_test {
namespace {

constexpr ULONG kUin = 4712;
const char* const kSha = "00112233445566778899aabbccddeeff00112233";
const char* const kMd5 = "00112233445566778899aabbccddeeff";

struct LocalEntry {
    std::string path;
    ULONGLONG size;
    bool folder;
};

class FolderTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        config.Initialize(kUin);
        db = std::make_unique<CStowaDb>();
        ASSERT_EQ(db->Open(kUin), 1);
        mgr = std::make_unique<CDiskTaskMgr>(core, [this](CDiskTaskMgr&) {
            auto made = std::make_unique<ScriptedTransfers>(core.calls);
            transfers = made.get();
            return made;
        });
        ASSERT_EQ(mgr->Load(), 1);
    }
    void TearDown() override
    {
        Pump();
        mgr.reset();
        db.reset();
    }
    void Pump()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == kStowaMessage) mgr->DispatchMessageW(msg.wParam, msg.lParam);
        }
    }
    void Answer(CMsgBase* msg)
    {
        ASSERT_NE(mgr->SendMsg(mgr.get(), msg), 0);
        Pump();
    }
    tagTASK_DATA* Task(const char* path) { return mgr->GetTask(W(path)); }
    int AddFolder(int type, const char* remote, const char* local)
    {
        IPC::tagFileInfo info{};
        info.attributes = 1;
        return mgr->AddTask(type, W(remote), W(local), info, nullptr);
    }
    // A listing as the local server hands it over: a ring of records, the first one first.
    void List(const char* folder, const std::vector<LocalEntry>& entries, int code = 1)
    {
        DiskUtil::tagFileTask* list = nullptr;
        ULONGLONG size = 0;
        for (const LocalEntry& entry : entries) {
            DiskUtil::tagFileTask* record = DiskUtil::AllocFileTask();
            *record->localPath = W(entry.path);
            record->size = entry.size;
            record->isFolder = entry.folder ? 1 : 0;
            size += entry.size;
            core.local[entry.path] = entry.size;
            if (list == nullptr) {
                list = record;
            } else {
                ListEntry::InsertTailList(&list->link, &record->link);
            }
        }
        mgr->OnLocalFileListComplete(W(folder), list, static_cast<int>(entries.size()), size, code);
        Pump();
    }
    int LastCode(const char* path)
    {
        for (auto it = core.told.rbegin(); it != core.told.rend(); ++it)
            if (it->path == path) return it->code;
        return -1;
    }
    // One file child through scan, slot, transfer and final report.
    void UploadChild(const char* folder, const std::string& remote, const std::string& local)
    {
        EXPECT_EQ(core.Last(), std::string("Scan ") + folder);
        Answer(new CTaskScanCompleteMsg(W(remote), W(local), W(kMd5), W(kSha), 1));
        EXPECT_EQ(core.Last(), "PreUpload " + remote + " " + local);
        tagPreUploadData slot;
        slot.fileKey[0] = 7;
        Answer(new CTaskPreUploadMsg(Task(folder), W(remote), &slot, 200));
        Answer(new CTaskUploadCompleteMsg(W(remote), u"key", 0));
        EXPECT_TRUE(core.Called("ReportProgress " + remote + " " + std::to_string(core.local[local]) + "/" +
                                std::to_string(core.local[local]) + " answer"));
        Answer(new CTaskReportProgressMsg(Task(folder), 200, W(remote), 0, 0));
    }

    vemi::testing::TempRoot root;
    CConfigCenter config;
    std::unique_ptr<CStowaDb> db;
    ScriptedCore core;
    ScriptedTransfers* transfers = nullptr;
    std::unique_ptr<CDiskTaskMgr> mgr;
};

TEST_F(FolderTaskTest, AFolderUploadListsTheTreeCreatesEveryFolderAndSendsEveryFileInOrder)
{
    core.results["UpdateFolder"] = 8;  // not on the disk yet
    ASSERT_EQ(AddFolder(kTaskUpload, "\\F", "C:\\F"), 0);
    EXPECT_EQ(core.Last(), "GetLocalFileList C:\\F");
    List("C:\\F", {{"C:\\F\\a.txt", 10, false}, {"C:\\F\\sub", 0, true}, {"C:\\F\\empty", 0, false}});
    EXPECT_EQ(core.Last(), "GetLocalFileList C:\\F\\sub");
    List("C:\\F\\sub", {{"C:\\F\\sub\\b.txt", 20, false}});
    ASSERT_NE(Task("\\F"), nullptr);
    EXPECT_EQ(Task("\\F")->size, 30u);

    EXPECT_EQ(core.Last(), "CreateFolder \\F");
    Answer(new CTaskCreateFolderMsg(Task("\\F"), W("\\F"), 200));
    UploadChild("\\F", "\\F\\a.txt", "C:\\F\\a.txt");
    EXPECT_EQ(core.Last(), "CreateFolder \\F\\sub");
    Answer(new CTaskCreateFolderMsg(Task("\\F"), W("\\F\\sub"), 200));
    // The empty file is skipped; the subfolder's file follows.
    UploadChild("\\F", "\\F\\sub\\b.txt", "C:\\F\\sub\\b.txt");
    EXPECT_EQ(Task("\\F"), nullptr);  // complete and deleted
    EXPECT_FALSE(core.Called("Scan \\F\\empty"));
}

// The disk holds the folder though the cache did not know it (made elsewhere since the last
// walk): the disk names it taken, its parent is listed again, and the walk goes on into it;
// a name the disk still refuses after that fails the task.
TEST_F(FolderTaskTest, AFolderTheDiskHoldsUnknownToTheCacheIsListedAndUploadedInto)
{
    core.results["UpdateFolder"] = 8;
    ASSERT_EQ(AddFolder(kTaskUpload, "\\P\\F", "C:\\F"), 0);
    List("C:\\F", {{"C:\\F\\a.txt", 10, false}, {"C:\\F\\sub", 0, true}});
    List("C:\\F\\sub", {});
    EXPECT_EQ(core.Last(), "CreateFolder \\P\\F");
    core.results["UpdateFolder"] = 1;
    Answer(new CTaskCreateFolderMsg(Task("\\P\\F"), W("\\P\\F"), 9));
    EXPECT_EQ(core.Last(), "UpdateFolder \\P");
    core.remote["\\P\\F"].folder = true;
    Answer(new CTaskUpdateFolderMsg(Task("\\P\\F"), W("\\P"), 200));
    UploadChild("\\P\\F", "\\P\\F\\a.txt", "C:\\F\\a.txt");
    // A file of the subfolder's name: the disk refuses the folder again after the refresh.
    EXPECT_EQ(core.Last(), "CreateFolder \\P\\F\\sub");
    Answer(new CTaskCreateFolderMsg(Task("\\P\\F"), W("\\P\\F\\sub"), 9));
    EXPECT_EQ(core.Last(), "UpdateFolder \\P\\F");
    Answer(new CTaskUpdateFolderMsg(Task("\\P\\F"), W("\\P\\F"), 200));
    EXPECT_EQ(core.Last(), "CreateFolder \\P\\F\\sub");
    Answer(new CTaskCreateFolderMsg(Task("\\P\\F"), W("\\P\\F\\sub"), 9));
    ASSERT_NE(Task("\\P\\F"), nullptr);
    EXPECT_EQ(Task("\\P\\F")->state, kTaskFailed);
}

TEST_F(FolderTaskTest, TheLimitsOfTheWholeTreeAreCheckedBeforeAnythingIsSent)
{
    struct Case {
        const char* name;
        ULONGLONG used;
        ULONG files;
        int code;
    };
    const Case cases[] = {
        {"space", config.GetTotalSpace() - 15, 0, 18},
        // The first listing (a, s and \L itself) fits, the whole tree does not.
        {"count", 0, config.GetMaxFileCount() - 3, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.calls.clear();
        config.SetUsedSpace(c.used);
        config.SetFileCount(c.files);
        core.results["UpdateFolder"] = 8;
        ASSERT_EQ(AddFolder(kTaskUpload, "\\L", "C:\\L"), 0);
        List("C:\\L", {{"C:\\L\\a", 10, false}, {"C:\\L\\s", 0, true}});
        EXPECT_NE(Task("\\L"), nullptr);  // waits for the subfolder's listing
        List("C:\\L\\s", {{"C:\\L\\s\\b", 10, false}});
        EXPECT_EQ(Task("\\L"), nullptr);
        EXPECT_EQ(LastCode("\\L"), c.code);
        EXPECT_FALSE(core.Called("CreateFolder \\L"));
    }
}

TEST_F(FolderTaskTest, ATreeDeeperThanAllowedFromTheTaskRemotePathFailsWith17OnceListed)
{
    core.results["UpdateFolder"] = 8;
    ASSERT_EQ(AddFolder(kTaskUpload, "\\1\\2\\3\\4\\5\\6\\7\\8\\9", "C:\\P"), 0);
    List("C:\\P", {{"C:\\P\\s", 0, true}});
    List("C:\\P\\s", {{"C:\\P\\s\\t", 0, true}});
    EXPECT_NE(Task("\\1\\2\\3\\4\\5\\6\\7\\8\\9"), nullptr);  // one level deeper is still allowed
    List("C:\\P\\s\\t", {});
    EXPECT_EQ(Task("\\1\\2\\3\\4\\5\\6\\7\\8\\9"), nullptr);
    EXPECT_EQ(LastCode("\\1\\2\\3\\4\\5\\6\\7\\8\\9"), 17);
    EXPECT_FALSE(core.Called("CreateFolder \\1\\2\\3\\4\\5\\6\\7\\8\\9"));
}

TEST_F(FolderTaskTest, PauseAndResumeInTheMiddleOfAFolderUploadGoOnWithTheSameFile)
{
    core.results["UpdateFolder"] = 8;
    ASSERT_EQ(AddFolder(kTaskUpload, "\\F", "C:\\F"), 0);
    List("C:\\F", {{"C:\\F\\a", 10, false}, {"C:\\F\\b", 20, false}});
    Answer(new CTaskCreateFolderMsg(Task("\\F"), W("\\F"), 200));
    UploadChild("\\F", "\\F\\a", "C:\\F\\a");
    EXPECT_EQ(Task("\\F")->done, 10u);

    // Paused while b's scan runs: the scan result ends the pause, the resume scans b again.
    ASSERT_EQ(core.Last(), "Scan \\F");
    ASSERT_EQ(mgr->Pause(u"\\F", nullptr), 0);
    EXPECT_EQ(Task("\\F")->state, kTaskPausing);
    Answer(new CTaskScanCompleteMsg(W("\\F\\b"), W("C:\\F\\b"), W(kMd5), W(kSha), 1));
    EXPECT_EQ(Task("\\F")->state, kTaskPaused);
    core.calls.clear();
    ASSERT_EQ(mgr->Resume(u"\\F", nullptr), 0);
    EXPECT_EQ(core.calls, std::vector<std::string>{"Scan \\F"});
    Answer(new CTaskScanCompleteMsg(W("\\F\\b"), W("C:\\F\\b"), W(kMd5), W(kSha), 1));
    tagPreUploadData slot;
    slot.fileKey[0] = 7;
    Answer(new CTaskPreUploadMsg(Task("\\F"), W("\\F\\b"), &slot, 200));
    Answer(new CTaskUploadProgressMsg(W("\\F\\b"), 8, 20));
    EXPECT_EQ(Task("\\F")->done, 18u);

    // Paused while b is sent: the resume asks to resume b's partial file with its SHA-1.
    ASSERT_EQ(mgr->Pause(u"\\F", nullptr), 0);
    EXPECT_EQ(Task("\\F")->state, kTaskPaused);
    core.remote["\\F\\b"].complete = false;
    core.calls.clear();
    ASSERT_EQ(mgr->Resume(u"\\F", nullptr), 0);
    EXPECT_EQ(core.Last(), "PreResume \\F\\b");
    Answer(new CTaskPreUploadMsg(Task("\\F"), W("\\F\\b"), &slot, 200));
    Answer(new CTaskUploadCompleteMsg(W("\\F\\b"), u"key", 0));
    EXPECT_EQ(Task("\\F")->done, 30u);
    Answer(new CTaskReportProgressMsg(Task("\\F"), 200, W("\\F\\b"), 0, 0));
    EXPECT_EQ(Task("\\F"), nullptr);
}

TEST_F(FolderTaskTest, AFailedListingFreesTheListingSlotAndAStrayListingIsDropped)
{
    ASSERT_EQ(AddFolder(kTaskUpload, "\\A", "C:\\A"), 0);
    ASSERT_EQ(AddFolder(kTaskUpload, "\\B", "C:\\B"), 0);
    EXPECT_EQ(core.Last(), "UpdateFolder \\A");  // B waits for its turn
    Answer(new CTaskUpdateFolderMsg(Task("\\A"), W("\\A"), 200));
    EXPECT_EQ(core.Last(), "GetLocalFileList C:\\A");
    // A listing of a folder that is not the listed task's is not merged into it.
    List("C:\\B", {{"C:\\B\\x", 5, false}});
    EXPECT_EQ(Task("\\A")->pendingListings, 1u);
    List("C:\\A", {}, 3);
    EXPECT_EQ(Task("\\A")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\A"), 3);
    EXPECT_EQ(core.Last(), "UpdateFolder \\B");

    // A listing that cannot start fails its task at once and frees the slot as well.
    core.results["GetLocalFileList"] = 11;
    Answer(new CTaskUpdateFolderMsg(Task("\\B"), W("\\B"), 200));
    EXPECT_EQ(Task("\\B")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\B"), 11);
    core.results.clear();
    ASSERT_EQ(mgr->Resume(u"\\A", nullptr), 0);
    EXPECT_EQ(core.Last(), "UpdateFolder \\A");

    // A subfolder whose listing finds the local server busy, with nothing else outstanding,
    // would never be listed: the task fails with the busy code instead of waiting for ever.
    Answer(new CTaskUpdateFolderMsg(Task("\\A"), W("\\A"), 200));
    core.results["GetLocalFileList"] = 5;
    ASSERT_EQ(AddFolder(kTaskUpload, "\\C", "C:\\C"), 0);  // waits for A's listing
    List("C:\\A", {{"C:\\A\\s", 0, true}});
    EXPECT_EQ(Task("\\A")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\A"), 5);
    EXPECT_EQ(core.Last(), "UpdateFolder \\C");
}

TEST_F(FolderTaskTest, AFolderDownloadBuildsTheLocalTreeSkipsCompleteFilesAndFetchesPartialOnes)
{
    core.tree = {{"\\D", true},
                 {"\\D\\x", false, 5, 5},
                 {"\\D\\s", true},
                 {"\\D\\s\\y", false, 7, 7},
                 {"\\D\\z", false, 9, 9},
                 {"\\D\\p", false, 4, 2}};
    core.results["CreateLocalFolder"] = 0;
    core.local["C:\\T\\s\\y"] = 3;  // cut short earlier: fetched again
    core.local["C:\\T\\z"] = 9;     // complete: skipped
    ASSERT_EQ(AddFolder(kTaskDownload, "\\D", "C:\\T"), 0);
    Answer(new CTaskUpdateFolderMsg(Task("\\D"), W("\\D"), 200));
    EXPECT_EQ(Task("\\D")->size, 25u);
    EXPECT_TRUE(core.Called("CreateLocalFolder C:\\T"));
    EXPECT_EQ(core.Last(), "PreDownload \\D\\x");
    tagPreDownloadData ticket;
    ticket.host = u"down.example";
    Answer(new CTaskPreDownloadMsg(Task("\\D"), W("\\D\\x"), 200, &ticket));
    EXPECT_EQ(core.Last(), "Transfer \\D");

    // Paused in the middle of the folder: the resume goes on with the same child and ticket.
    ASSERT_EQ(mgr->Pause(u"\\D", nullptr), 0);
    EXPECT_EQ(Task("\\D")->state, kTaskPaused);
    core.calls.clear();
    ASSERT_EQ(mgr->Resume(u"\\D", nullptr), 0);
    EXPECT_EQ(core.calls, std::vector<std::string>{"Transfer \\D"});

    Answer(new CTaskDownloadCompleteMsg(W("\\D\\x"), 200));
    EXPECT_TRUE(core.Called("CreateLocalFolder C:\\T\\s"));
    EXPECT_EQ(core.Last(), "PreDownload \\D\\s\\y");
    EXPECT_EQ(Narrow(*Task("\\D")->currentChild->localPath), "C:\\T\\s\\y");
    Answer(new CTaskPreDownloadMsg(Task("\\D"), W("\\D\\s\\y"), 200, &ticket));
    Answer(new CTaskDownloadCompleteMsg(W("\\D\\s\\y"), 200));
    EXPECT_FALSE(core.Called("PreDownload \\D\\z"));
    EXPECT_FALSE(core.Called("PreDownload \\D\\p"));  // not complete on the service
    EXPECT_EQ(Task("\\D"), nullptr);
}

TEST_F(FolderTaskTest, AFolderDownloadWhoseTreeCouldNotBeListedWholeFailsWithTheWalksCodeAndResumesByListing)
{
    core.tree = {{"\\D", true}, {"\\D\\x", false, 5, 5}, {"\\D\\s", true}};
    core.results["CreateLocalFolder"] = 0;
    ASSERT_EQ(AddFolder(kTaskDownload, "\\D", "C:\\T"), 0);
    // The listing of \D\s failed: its files are unknown.
    Answer(new CTaskUpdateFolderMsg(Task("\\D"), W("\\D"), 28));
    ASSERT_NE(Task("\\D"), nullptr);
    EXPECT_EQ(Task("\\D")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\D"), 28);
    EXPECT_FALSE(core.Called("PreDownload \\D\\x"));

    core.calls.clear();
    ASSERT_EQ(mgr->Resume(u"\\D", nullptr), 0);
    EXPECT_EQ(core.Last(), "UpdateFolder \\D");
    core.tree.push_back({"\\D\\s\\y", false, 7, 7});
    Answer(new CTaskUpdateFolderMsg(Task("\\D"), W("\\D"), 200));
    EXPECT_EQ(Task("\\D")->size, 12u);
    EXPECT_EQ(core.Last(), "PreDownload \\D\\x");
}

TEST_F(FolderTaskTest, NamesFromTheServiceThatWouldLeaveTheTargetFolderAreRefused)
{
    tagTASK_DATA* task = TaskData::Alloc();
    *task->remotePath = u"\\D";
    *task->localPath = u"C:\\T";
    DiskUtil::tagFileTask* child = DiskUtil::AllocFileTask();
    const struct {
        const char* remote;
        const char* local;  // "" when refused
    } cases[] = {
        {"\\D", "C:\\T"},        {"\\D\\a\\b", "C:\\T\\a\\b"}, {"\\D\\..", ""},   {"\\D\\a\\..\\..\\x", ""},
        {"\\D\\a/../../x", ""},  {"\\D\\c:x", ""},             {"\\D\\\\x", ""},  {"\\D\\a\\", ""},
        {"\\Dx\\y", ""},         {"\\E\\y", ""},               {"\\D\\.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        *child->remotePath = W(c.remote);
        CZvStringW out;
        const int ok = CDiskTaskMgr::GetDownloadPath(*task, *child, out);
        EXPECT_EQ(ok, *c.local != 0);
        if (ok) {
            EXPECT_EQ(Narrow(out), c.local);
        }
    }
    DiskUtil::FreeFileTask(child);
    TaskData::Free(task);

    // In a walk: the task fails before anything is written for the name.
    core.results["CreateLocalFolder"] = 0;
    core.tree = {{"\\D", true}, {"\\D\\..\\evil", false, 5, 5}};
    ASSERT_EQ(AddFolder(kTaskDownload, "\\D", "C:\\T"), 0);
    Answer(new CTaskUpdateFolderMsg(Task("\\D"), W("\\D"), 200));
    EXPECT_EQ(Task("\\D")->state, kTaskFailed);
    EXPECT_EQ(LastCode("\\D"), 11);
    EXPECT_FALSE(core.Called("PreDownload \\D\\..\\evil"));
}

}  // namespace
}  // namespace vemidisk_test
