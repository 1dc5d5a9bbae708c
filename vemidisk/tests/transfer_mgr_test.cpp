// The transfer manager's routing by task type, over scripted back-ends, and the downloader's
// result codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/service_protocol.h"
#include "testing/temp_root.h"
#include "vemidisk/disk_task.h"
#include "vemidisk/dl_engine_client.h"
#include "vemidisk/downloader.h"
#include "vemidisk/transfer_mgr.h"

namespace Stowa {
namespace {

// Records "<back-end> <operation>" and answers 1.
class ScriptedUploader final : public IUploader {
public:
    // Keeps a reference, not a copy, so the vector must outlive the back-end; the routing test
    // declares its calls before the manager that owns both back-ends.
    explicit ScriptedUploader(std::vector<std::string>& calls) : calls_(calls) {}
    int Scan(const TransferTask&, ULONG& id) override { return Note("upload Scan", id); }
    int Transfer(const TransferTask&, ULONG& id) override { return Note("upload Transfer", id); }
    int Resume(const TransferTask&, ULONG& id) override { return Note("upload Resume", id); }
    int Pause(const TransferTask&) override { return Note("upload Pause"); }
    int Stop(const TransferTask&) override { return Note("upload Stop"); }

private:
    // The answer 1 is what lets the test tell a routed call from the manager's own refusal, 3.
    int Note(const char* call)
    {
        calls_.push_back(call);
        return 1;
    }
    // Scan, Transfer and Resume end here because they also hand out an id; it is filled first,
    // then the other overload records the call.
    int Note(const char* call, ULONG& id)
    {
        id = 7;
        return Note(call);
    }
    std::vector<std::string>& calls_;
};

// Writes into the same vector as the uploader under another prefix, so one list shows both which
// back-end was reached and in what order.
class ScriptedDownloader final : public IDownloader {
public:
    explicit ScriptedDownloader(std::vector<std::string>& calls) : calls_(calls) {}
    // Leaves no entry, so the expected lists need not account for it.
    int Init() override { return 1; }
    int Transfer(const TransferTask&, ULONG& id) override { return Note("download Transfer", id); }
    int Pause(const TransferTask&) override { return Note("download Pause"); }
    int Resume(const TransferTask&, ULONG& id) override { return Note("download Resume", id); }
    int Stop(const TransferTask&) override { return Note("download Stop"); }

private:
    int Note(const char* call)
    {
        calls_.push_back(call);
        return 1;
    }
    int Note(const char* call, ULONG& id)
    {
        id = 7;
        return Note(call);
    }
    std::vector<std::string>& calls_;
};

// Types 4 and 6 go to the uploader and type 5 to the downloader, but Scan goes to the uploader for
// all three. Type 4 can be neither stopped, paused nor resumed, and types 0 and 7 are refused
// everything.
TEST(TransferMgr, RoutesEachOperationByTaskType)
{
    std::vector<std::string> calls;
    CTransferMgr manager;
    manager.SetBackEnds(std::make_unique<ScriptedUploader>(calls), std::make_unique<ScriptedDownloader>(calls));
    // A null name means that the manager must refuse the operation with 3 and reach no back-end.
    struct Case {
        BYTE type;
        const char* transfer;
        const char* scan;
        const char* stop;
        const char* pause;
        const char* resume;
    } cases[] = {
        {4, "upload Transfer", "upload Scan", nullptr, nullptr, nullptr},
        {5, "download Transfer", "upload Scan", "download Stop", "download Pause", "download Resume"},
        {6, "upload Transfer", "upload Scan", "upload Stop", "upload Pause", "upload Resume"},
        {0, nullptr, nullptr, nullptr, nullptr, nullptr},
        {7, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        TransferTask task;
        task.type = c.type;
        ULONG id = 0;
        // The elements of a braced list are evaluated from left to right, so the operations run in
        // the order in which expected is built below. Type 5 records "download Transfer", "upload
        // Scan", "download Stop", "download Pause", "download Resume".
        const std::pair<const char*, int> results[] = {{c.transfer, manager.Transfer(task, id)},
                                                       {c.scan, manager.Scan(task, id)},
                                                       {c.stop, manager.Stop(task)},
                                                       {c.pause, manager.Pause(task)},
                                                       {c.resume, manager.Resume(task, id)}};
        std::vector<std::string> expected;
        for (const auto& [call, result] : results) {
            EXPECT_EQ(result, call != nullptr ? 1 : 3) << "type " << int(c.type) << " " << (call ? call : "refused");
            if (call != nullptr) expected.push_back(call);
        }
        // Comparing the whole list also catches a call that went to the wrong back-end or to both,
        // which the result 1 alone would not show.
        EXPECT_EQ(calls, expected) << "type " << int(c.type);
        // The back-ends still refer to this vector, so it is emptied for the next type rather than
        // replaced.
        calls.clear();
    }
}

// A manager that was given no back-ends answers 3, the same code as for a type it does not route.
TEST(TransferMgr, WithoutBackEndsEveryOperationFails)
{
    CTransferMgr manager;
    for (BYTE type : {4, 5, 6}) {
        TransferTask task;
        task.type = type;
        ULONG id = 0;
        EXPECT_EQ(manager.Transfer(task, id), 3);
        EXPECT_EQ(manager.Scan(task, id), 3);
        EXPECT_EQ(manager.Stop(task), 3);
    }
}

// One object serves as both sinks that Initialize takes; the test expects no callback, so the
// bodies are empty.
class NoCallbacks final : public IUploadCallBack, public IDownloadCallBack {
public:
    void OnUploadComplete(const CZvStringW&, const CZvStringW&, int) override {}
    void OnUploadProgress(const CZvStringW&, ULONGLONG, ULONGLONG) override {}
    void OnScanComplete(const CZvStringW&, const CZvStringW&, const CZvStringW&, const CZvStringW&, int) override {}
    void OnDownloadComplete(const CZvStringW&, int) override {}
    void OnDownloadSize(const CZvStringW&, ULONGLONG) override {}
    void OnDownloadProgress(const CZvStringW&, ULONG, ULONG) override {}
};

// The root gets no InstallComponents here, so the folder passed to Initialize has no component to
// load.
TEST(TransferMgr, InitializeFailsWithoutTheUploadComponent)
{
    vemi::testing::TempRoot root;
    NoCallbacks callbacks;
    CTransferMgr manager;
    EXPECT_EQ(manager.Initialize(callbacks, callbacks, u"C:\\empty"), 0);
    TransferTask task;
    // Type 6 is one whose Scan is routed to the uploader, so the 3 below comes from the absent
    // uploader and not from the type.
    task.type = 6;
    ULONG id = 0;
    EXPECT_EQ(manager.Scan(task, id), 3) << "no uploader after the failure";
}

// A missing separator is added and surplus ones are cut, so a file name can be appended directly
// to the result.
TEST(TransferMgr, ComponentFolderEndsWithOneSeparator)
{
    EXPECT_EQ(ComponentFolder(u"C:\\a\\b"), u"C:\\a\\b\\");
    EXPECT_EQ(ComponentFolder(u"C:\\a\\b\\\\"), u"C:\\a\\b\\");
    // An empty argument selects a default folder that depends on where the test runs, so only its
    // form is checked. The ASSERT keeps the index below from becoming -1.
    const CZvStringW own = ComponentFolder({});
    ASSERT_FALSE(own.IsEmpty());
    EXPECT_EQ(own.GetAt(own.GetLength() - 1), u'\\');
}

// A view takes its paths and size from the task itself, or from the current child when the task is
// a folder; remotePath stays the task's in both cases.
TEST(TransferMgr, TheViewOfAFolderTaskNamesItsCurrentChild)
{
    tagTASK_DATA* task = TaskData::Alloc();
    ASSERT_NE(task, nullptr);
    *task->remotePath = u"\\photos";
    *task->localPath = u"C:\\photos";
    *task->shaText = u"ab";
    task->type = kTaskDownload;
    task->size = 900;
    task->done = 300;
    task->transferId = 9;
    tagPreDownloadData* ticket = TaskData::DownloadData(*task);
    ASSERT_NE(ticket, nullptr);

    TransferTask view = ViewOf(*task);
    EXPECT_EQ(view.remotePath, u"\\photos");
    EXPECT_EQ(view.fileRemotePath, u"\\photos");
    EXPECT_EQ(view.localPath, u"C:\\photos");
    EXPECT_EQ(view.size, 900u);
    EXPECT_EQ(view.done, 300u);
    EXPECT_EQ(view.transferId, 9u);
    // The view carries the task's own ticket pointer, not a copy of the ticket.
    EXPECT_EQ(view.download, ticket);
    EXPECT_EQ(view.upload, nullptr);

    DiskUtil::tagFileTask* child = DiskUtil::AllocFileTask();
    ASSERT_NE(child, nullptr);
    *child->remotePath = u"\\photos\\a.jpg";
    *child->localPath = u"C:\\photos\\a.jpg";
    child->size = 100;
    task->isFolder = 1;
    task->currentChild = child;
    // A view is a snapshot, so it has to be taken again after the task changed; its size goes from
    // the task's 900 to the child's 100.
    view = ViewOf(*task);
    EXPECT_EQ(view.remotePath, u"\\photos") << "callbacks name the task";
    EXPECT_EQ(view.fileRemotePath, u"\\photos\\a.jpg");
    EXPECT_EQ(view.localPath, u"C:\\photos\\a.jpg");
    EXPECT_EQ(view.size, 100u);
    // Detached before it is freed, so that the task holds no pointer to freed memory when it is
    // freed itself.
    task->currentChild = nullptr;
    DiskUtil::FreeFileTask(child);
    TaskData::Free(task);
}

TEST(Downloader, ClientResultsBecomeTaskCodes)
{
    // Results 1 and 2 share code 23. The values 5 and -1 lie just outside the mapped range 0 to 4
    // and fall back to 3.
    const std::pair<int, int> table[] = {{0, 200}, {1, 23}, {2, 23}, {3, 24}, {4, 25}, {5, 3}, {-1, 3}};
    for (const auto& [result, code] : table)
        EXPECT_EQ(CVemiDownloader::CodeOf(result), code) << result;
}

// The refusal shows as a null instance, so a caller has to test the pointer before using it.
TEST(DownloadClient, ANullSinkIsRefused)
{
    EXPECT_EQ(CreateDownloadInstance(nullptr, CVemiDownloader::kClientId, u"C:\\"), nullptr);
}

}  // namespace
}  // namespace Stowa
