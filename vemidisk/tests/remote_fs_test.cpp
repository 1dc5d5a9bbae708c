// The remote file system over the scripted server: operations, limits, the copy and move
// engine with name clashes and undo, and the time-stamp timer.
#include "fs_fixture.h"
#include "testing/temp_root.h"

namespace vemidisk_test {
namespace {

// Each test issues an operation, plays the service with Answer or Run, then checks events, store
// and leftover references. The scripted server only records requests, so nothing completes until
// the matching completion handler is called here.
class RemoteTest : public FsTest {
protected:
    // The service's answer to the last request, as the server would deliver it.
    void Answer(int code = 200)
    {
        // A failed ASSERT in a helper returns from the helper only; the calling test runs on.
        ASSERT_TRUE(Pending()) << "nothing to answer";
        // Set before the completion runs, so that a request sent from inside it counts as pending.
        // It is the total, not a step of one: only the last recorded request gets an answer, and
        // earlier ones count as answered.
        m_answered = server().Calls().size();
        // Kept as a copy, because the completion can make the engine send its next request and
        // Last() would then be that one.
        const Call call = server().Last();
        // Every answer carries a later time than the one before; the first is 5001.
        const FILETIME t = Seconds(++m_clock);
        if (call.op != "WalkList" && call.op != "GetFileList") server().busy = 0;
        if (call.op == "GetFileListEx" || call.op == "GetFileList") {
            // The flag after the code-independent zero is 1 for GetFileListEx and 0 for
            // GetFileList; the listing is handed over even with a failure code.
            fs.OnGetFileListComplete(call.entry, Listing(call.entry), 0, call.op == "GetFileListEx", code);
        } else if (call.op == "CreateFolder") {
            _DENTRY* e = nullptr;
            // Stays null when the service refuses, so the completion has to cope without an entry.
            if (code == 200) {
                e = fs.AllocEntry();
                CZvStringW name;
                DiskUtil::GetFileName(call.path, name);
                DEntry::SetName(e, name.GetString());
                e->flags = kEntryFolder;
                e->modificationTime = t;
            }
            fs.OnCreateFileComplete(call.entry, call.path, e, &t, code, 1);
        } else if (call.op == "CopyFile") {
            _DENTRY* e = nullptr;
            if (code == 200) {
                e = fs.AllocEntry();
                CZvStringW name;
                DiskUtil::GetFileName(call.path, name);
                // Only the name is filled in; the size a test later finds on the copy has to come
                // from the engine.
                DEntry::SetName(e, name.GetString());
            }
            fs.OnCopyFileComplete(call.entry, call.path, e, &t, code);
        } else if (call.op == "MoveFile") {
            fs.OnMoveFileComplete(call.entry, call.second, call.name, &t, code);
        } else if (call.op == "WalkList") {
            server().AnswerWalk(call.entry, code == 200 ? Listing(call.entry) : nullptr, code);
        } else if (call.op == "DeleteFile") {
            fs.OnDeleteFileComplete(call.entry, &t, code);
        } else if (call.op == "RenameFile") {
            fs.OnRenameFileComplete(call.entry, &call.name, &t, &t, code);
        } else {
            FAIL() << "no answer for " << call.op;
        }
        // Lets the engine's queued continuation run, which may send the next request.
        Pump();
    }

    // A listing of what the cache holds under the folder, so that nothing changes.
    _DENTRY* Listing(_DENTRY* folder)
    {
        std::vector<Listed> children;
        fs.LoadChildren(folder, 0, 0);
        for (_DENTRY* c = fs.FirstChild(folder); c != nullptr; c = fs.NextChild(folder, c)) {
            // The trailing slash marks a folder, in the same notation the tests use with List.
            children.push_back({Narrow(DEntry::GetName(c)) + (DEntry::IsFolder(c) ? "/" : ""),
                                DiskUtil::FileTimeToUtc(c->modificationTime), c->size});
        }
        // Balances LoadChildren. The names are already copied into the vector, so closing the
        // folder first does no harm to the list.
        fs.CloseFolder(folder, 0);
        return MakeList(children);
    }

    bool Pending() { return server().Calls().size() > m_answered; }

    int IdleNotices()
    {
        return static_cast<int>(std::count_if(core.events.begin(), core.events.end(),
                                              [](const auto& e) { return e.what == "idle"; }));
    }

    // Answers every request until the operation's callback came.
    void Run(const char* until)
    {
        Pump();
        // Stops when the last event is the awaited one, so an old event of the same name must be
        // cleared beforehand or no request is answered at all. The bound of 100 ends a run that
        // never completes.
        for (int i = 0; i < 100 && (core.events.empty() || core.events.back().what != until); ++i) {
            ASSERT_TRUE(Pending()) << Ops();
            Answer();
        }
        ASSERT_FALSE(core.events.empty());
        ASSERT_EQ(core.events.back().what, until);
    }

    std::string Ops()
    {
        std::string out;
        for (const Call& c : server().Calls())
            out += c.op + " ";
        return out;
    }

    // Fills the cache and store with a small tree, each item as name, time and size: src holds f1
    // (3 bytes) and sub, sub holds f2 (4 bytes), dst is empty.
    void Tree()
    {
        List("\\", {{"src/"}, {"dst/"}, {"file", 100, 10}});
        List("\\src", {{"f1", 100, 3}, {"sub/"}});
        List("\\src\\sub", {{"f2", 100, 4}});
        List("\\dst", {});
        server().Calls().clear();
        // Has to go back together with the call list. With a stale count of 4, the first new
        // request would give 1 > 4 and Pending would miss it.
        m_answered = 0;
        core.events.clear();
    }

    // Applies a whole configuration, so the other limits are set along with the two passed in.
    void Limits(WORD folderDeep, WORD maxFiles)
    {
        tagConfigAnswer answer;
        answer.maxPath = 260;
        answer.maxFileName = 255;
        answer.folderDeep = folderDeep;
        answer.maxFileCount = maxFiles;
        answer.userMTime = Seconds(1000);
        config.ApplyConfig(answer);
    }

    LONGLONG m_clock = 5000;
};

TEST_F(RemoteTest, CreateFolderChecksBeforeSending)
{
    Tree();
    struct Case {
        const char* path;
        int result;
    };
    // The last path is eleven names deep below the root and its parents are missing too. It gives
    // 17 and not 8, so the depth is tested before the parent is looked up.
    const Case cases[] = {
        {"bad", 11}, {"\\file\\x", 6}, {"\\none\\x", 8}, {"\\src", 9}, {"\\src\\sub\\a\\b\\c\\d\\e\\f\\g\\h\\i", 17},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs.CreateFolder(W(c.path)), c.result) << c.path;
    config.SetFileCount(config.GetMaxFileCount());
    EXPECT_EQ(fs.CreateFolder(W("\\new")), 16);
    config.SetFileCount(0);
    // All refusals so far were decided locally; none reached the server.
    EXPECT_TRUE(server().Calls().empty());
    for (int busy : {5, 3}) {  // no answer follows: the parent's references go back at once
        // What the server returns on sending is passed through to the caller; 1 means the request
        // is on its way.
        server().result = busy;
        EXPECT_EQ(fs.CreateFolder(W("\\src\\new")), busy);
        EXPECT_EQ(Referenced(), "");
    }
    server().result = 1;
    ASSERT_EQ(fs.CreateFolder(W("\\src\\new")), 1);
    Answer();
    EXPECT_EQ(StoreChildren("\\src"), "f1,new/,sub/");
    EXPECT_EQ(Events(), "created(\\src\\new,200) ");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, RenameChecksNamesAndCase)
{
    Tree();
    EXPECT_EQ(fs.RenameFile(W("\\src"), W("src")), 14);
    EXPECT_EQ(fs.RenameFile(W("\\src"), W("dst")), 13);
    EXPECT_EQ(fs.RenameFile(W("\\src"), W("a?")), 10);
    EXPECT_EQ(fs.RenameFile(W("\\none"), W("x")), 8);
    server().result = 3;
    EXPECT_EQ(fs.RenameFile(W("\\src"), W("other")), 3);
    EXPECT_EQ(Referenced(), "");
    server().result = 1;
    // An exists test ignoring case would find the folder itself and refuse with 13.
    ASSERT_EQ(fs.RenameFile(W("\\src"), W("SRC")), 1);  // letter case only: no exists test
    Answer();
    EXPECT_EQ(StoreChildren("\\"), "SRC/,dst/,file");
    // The children stay attached to the renamed folder and are found under its new name.
    EXPECT_EQ(StoreChildren("\\SRC"), "f1,sub/");
    EXPECT_EQ(Events(), "renamed(\\src,SRC,200) ");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, RenameOntoADeletedNameSetsTheDeletedOneAside)
{
    Tree();
    _DENTRY* gone = fs.FindEntry(W("\\file"));
    fs.DeleteEntry(gone, 1);  // deleted, still in the cache while referenced
    ASSERT_EQ(fs.RenameFile(W("\\src"), W("file")), 1);
    // The question mark is refused in names given to RenameFile, so the name set aside cannot
    // clash with one chosen there.
    EXPECT_EQ(Narrow(DEntry::GetName(gone)), "file?");
    Answer();
    _DENTRY* renamed = fs.FindEntry(W("\\file"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_TRUE(DEntry::IsFolder(renamed));
    fs.ReleaseEntryPath(renamed);
    // FindEntry took references along the path, and each must be given back before Referenced()
    // can be empty. This one also kept the deleted entry alive.
    fs.ReleaseEntryPath(gone);
    EXPECT_EQ(StoreChildren("\\"), "dst/,file/");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, DeleteRefusesTheRootAndEntriesInTransfer)
{
    Tree();
    EXPECT_EQ(fs.DeleteFile(W("\\")), 11);
    EXPECT_EQ(fs.DeleteFile(W("\\none")), 11);
    _DENTRY* file = fs.FindEntry(W("\\file"));
    DEntry::AddState(file, kStateUploading);
    // An entry in upload is refused with 20 before any request is sent, so the next delete is the
    // first one to be answered.
    EXPECT_EQ(fs.DeleteFile(W("\\file")), 20);
    DEntry::ClearState(file, kStateUploading);
    fs.ReleaseEntryPath(file);
    ASSERT_EQ(fs.DeleteFile(W("\\src")), 1);
    Answer();
    EXPECT_EQ(StoreChildren("\\"), "dst/,file");
    EXPECT_EQ(fs.FindEntry(W("\\src\\f1")), nullptr);
    EXPECT_EQ(Referenced(), "");
    // The folder's children leave the store with the clean-up runs.
    EXPECT_EQ(fs.CleanRecycle(), 1);
    EXPECT_EQ(fs.CleanRecycle(), 1);
    int rows = 0;
    unsigned int len = 0;
    LONGLONG id = 0;
    CBtreeDomain* entries = db.GetDomain(CZvStringW(Db::Remote));
    for (auto* r = entries->First(len, &id); r != nullptr; r = entries->Next(len, &id))
        ++rows;
    // Counts every row, reachable or not. Of the seven rows of the tree, src, f1, sub and f2 are
    // gone.
    EXPECT_EQ(rows, 3);  // root, dst and file
}

TEST_F(RemoteTest, CopyAndMoveRefuseBeforeStarting)
{
    Tree();
    struct Case {
        bool move;
        const char* source;
        const char* destination;
        int overwrite;
        int result;
    };
    // A destination equal to the source or inside it gives 10, whatever the letter case. The
    // accepted copy must stay last, since any operation after it would get 5.
    const Case cases[] = {
        {false, "\\src", "\\src", 0, 10},         {false, "\\src", "\\src\\sub", 0, 10},
        {false, "\\src", "\\SRC\\sub", 0, 10},    {true, "\\src", "\\src\\sub", 0, 10},
        {false, "\\none", "\\dst", 0, 8},         {false, "\\src", "\\none", 0, 8},
        {true, "\\src", "\\dst", 1, 27},          {false, "bad", "\\dst", 0, 11},
        {false, "\\file", "\\dst", 0, 1},
    };
    for (const Case& c : cases) {
        const int rc = c.move ? fs.MoveFile(W(c.source), W(c.destination), c.overwrite, 0)
                              : fs.CopyFile(W(c.source), W(c.destination), c.overwrite, 0);
        EXPECT_EQ(rc, c.result) << c.source << " " << c.destination;
    }
    // One runs now: the next gets 5, and undo of the other kind 3.
    EXPECT_EQ(fs.CopyFile(W("\\file"), W("\\src"), 0, 0), 5);
    EXPECT_EQ(fs.MoveFile(W("\\file"), W("\\src"), 0, 1), 3);
    // The last argument asks for undo; the paths are then not needed, and 200 reports success at
    // once.
    EXPECT_EQ(fs.CopyFile(W(""), W(""), 0, 1), 200);
    Pump();  // the continuation finds the engine idle
    EXPECT_EQ(Referenced(), "");
    // Leaves 5 bytes free, while the file has 10.
    config.SetUsedSpace(config.GetTotalSpace() - 5);
    EXPECT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 18);
    config.SetUsedSpace(0);
    config.SetFileCount(config.GetMaxFileCount());
    EXPECT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 16);
    config.SetFileCount(0);
    Limits(1, 10000);
    EXPECT_EQ(fs.CopyFile(W("\\src"), W("\\dst"), 0, 0), 17);
    EXPECT_EQ(Referenced(), "");
}

// "\ab" starts with the characters of "\a" but is its sibling. A bare prefix comparison would
// refuse the copy with 10.
TEST_F(RemoteTest, PlainPrefixIsNoFolderInsideTheSource)
{
    List("\\", {{"a/"}, {"ab/"}, {"f"}});
    ASSERT_EQ(fs.CopyFile(W("\\a"), W("\\ab"), 0, 0), 1);
    EXPECT_EQ(fs.CopyFile(W(""), W(""), 0, 1), 200);
    // The request sent before the undo still gets its answer, which must find nothing to continue
    // and leave no reference.
    Answer();
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, FileCopyIntoAFolderWithTheNameTakesTheNextFreeName)
{
    Tree();
    List("\\dst", {{"file"}, {"复件 file"}, {"复件 (2) file"}});
    ASSERT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Pump();  // the destination is current: no listing
    ASSERT_EQ(server().Last().op, "CopyFile");
    EXPECT_EQ(server().Last().name, W("复件 (3) file"));
    Answer();
    EXPECT_EQ(core.events.back().what, "copy");
    EXPECT_EQ(core.events.back().code, 200);
    EXPECT_EQ(StoreChildren("\\dst"), "file,复件 (2) file,复件 (3) file,复件 file");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, FileCopyNamesComeFromTheStringBundle)
{
    vemi::testing::TempRoot machine;
    machine.WriteFile(ZvStringBundle::kDefaultFile,
                      "[platform]\r\nFILE_NCOPY=Copy of %s\r\nFILE_COPY=Copy (%d) of %s\r\n");
    Tree();
    List("\\dst", {{"file"}, {"Copy of file"}});
    ASSERT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Pump();
    ASSERT_EQ(server().Last().op, "CopyFile");
    EXPECT_EQ(server().Last().name, W("Copy (2) of file"));
    Answer();
    // A move takes the fixed names.
    ASSERT_EQ(fs.MoveFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Pump();
    ASSERT_EQ(server().Last().op, "MoveFile");
    EXPECT_EQ(server().Last().name, W("复件 file"));
    Answer();
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, FileCopyFailsWhenEveryNameIsTaken)
{
    Tree();
    std::vector<Listed> taken{{"file"}, {"复件 file"}};
    // Together with the two names above this takes 256 names, the numbers running from 2 to 255.
    for (int n = 2; n <= 255; ++n)
        taken.push_back({"复件 (" + std::to_string(n) + ") file"});
    List("\\dst", taken);
    ASSERT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Pump();
    EXPECT_EQ(core.events.back().what, "copy");
    // The call itself had already returned 1, so the failure arrives as the operation's event.
    EXPECT_EQ(core.events.back().code, 9);
    EXPECT_EQ(Referenced(), "");
}

// Unlike a file, a folder gets no free name: the clash ends the copy with 9.
TEST_F(RemoteTest, FolderCopyOntoAFolderOfTheNameFails)
{
    Tree();
    List("\\dst", {{"src/"}});
    core.events.clear();
    ASSERT_EQ(fs.CopyFile(W("\\src"), W("\\dst"), 0, 0), 1);
    Pump();
    EXPECT_EQ(Events(), "copy(\\src,\\dst,9) ");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, FolderCopyWalksTheSourceAndCopiesEntryByEntry)
{
    Tree();
    SetDiskStamp(2000);  // nothing is current: every folder is listed
    ASSERT_EQ(fs.CopyFile(W("\\src"), W("\\dst"), 0, 0), 1);
    Run("copy");
    EXPECT_EQ(core.events.back().code, 200);
    // The destination is listed first, then src and sub are walked. Only then is anything created,
    // each folder before its content: src, f1, sub, f2.
    EXPECT_EQ(Ops(), "GetFileListEx WalkList WalkList CreateFolder CopyFile CreateFolder CopyFile ");
    EXPECT_EQ(StoreChildren("\\dst"), "src/");
    EXPECT_EQ(StoreChildren("\\dst\\src"), "f1,sub/");
    EXPECT_EQ(StoreChildren("\\dst\\src\\sub"), "f2");
    _DENTRY* f2 = fs.FindEntry(W("\\dst\\src\\sub\\f2"));
    ASSERT_NE(f2, nullptr);
    // The scripted answer carried no size, so the 4 bytes were taken over from the source.
    EXPECT_EQ(f2->size, 4u);
    fs.ReleaseEntryPath(f2);
    EXPECT_EQ(fs.GetMode(), 0);
    EXPECT_EQ(Referenced(), "");
}

class UndoTest : public RemoteTest, public ::testing::WithParamInterface<int> {};

// Stage n: n requests answered, the next one in flight.
TEST_P(UndoTest, UndoOfAFolderCopyLeavesNoReference)
{
    Tree();
    SetDiskStamp(2000);
    ASSERT_EQ(fs.CopyFile(W("\\src"), W("\\dst"), 0, 0), 1);
    for (int i = 0; i < GetParam(); ++i)
        Answer();
    ASSERT_TRUE(Pending());
    ASSERT_EQ(fs.CopyFile(W(""), W(""), 0, 1), 200);
    // The engine is idle as soon as undo returns, although a request is still out.
    EXPECT_EQ(fs.GetMode(), 0);
    core.events.clear();
    for (int i = 0; i < 5 && Pending(); ++i)
        Answer();  // what was in flight still comes
    EXPECT_FALSE(Pending()) << Ops();
    EXPECT_EQ(fs.IsUpdating(), 0);
    EXPECT_EQ(Referenced(), "");
    // Once, when the server has nothing of the undone copy out any more.
    EXPECT_EQ(IdleNotices(), 1);
    // The engine takes the next operation.
    ASSERT_EQ(fs.CopyFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Run("copy");
    EXPECT_EQ(core.events.back().code, 200);
    EXPECT_EQ(Referenced(), "");
}

// The end of Range is exclusive, giving 0 to 6: each of the seven requests of the folder copy is
// once the one in flight.
INSTANTIATE_TEST_SUITE_P(Stages, UndoTest, ::testing::Range(0, 7));

class MoveUndoTest : public RemoteTest, public ::testing::WithParamInterface<int> {};

TEST_P(MoveUndoTest, UndoOfAFolderMoveLeavesNoReference)
{
    Tree();
    SetDiskStamp(2000);
    ASSERT_EQ(fs.MoveFile(W("\\src"), W("\\dst"), 0, 0), 1);
    for (int i = 0; i < GetParam(); ++i)
        Answer();
    ASSERT_TRUE(Pending());
    ASSERT_EQ(fs.MoveFile(W(""), W(""), 0, 1), 200);
    core.events.clear();
    for (int i = 0; i < 5 && Pending(); ++i)
        Answer();
    EXPECT_FALSE(Pending()) << Ops();
    EXPECT_EQ(Referenced(), "");
    EXPECT_EQ(IdleNotices(), 1);
    // A move the service made before the undo took effect is in the cache all the same.
    EXPECT_EQ(StoreChildren("\\"), GetParam() == 3 ? "dst/,file" : "dst/,file,src/");
}

// GetFileListEx, WalkList, WalkList, MoveFile.
INSTANTIATE_TEST_SUITE_P(Stages, MoveUndoTest, ::testing::Range(0, 4));

TEST_F(RemoteTest, FileAndFolderMovesFollowInCacheAndStore)
{
    Tree();
    ASSERT_EQ(fs.MoveFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Run("move");
    EXPECT_EQ(core.events.back().code, 200);
    // Without this the "move" event of the file would end the next Run before the folder move is
    // answered.
    core.events.clear();
    ASSERT_EQ(fs.MoveFile(W("\\src"), W("\\dst"), 0, 0), 1);
    Run("move");
    EXPECT_EQ(core.events.back().code, 200);
    EXPECT_EQ(StoreChildren("\\"), "dst/");
    EXPECT_EQ(StoreChildren("\\dst"), "file,src/");
    // One MoveFile covers the whole folder; what lies below it follows without requests of its
    // own.
    EXPECT_EQ(StoreChildren("\\dst\\src\\sub"), "f2");
    EXPECT_EQ(CacheChildren("\\dst\\src"), "f1,sub/");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, FolderMoveOverTheDepthLimitFailsAfterTheWalk)
{
    Tree();
    // "\dst\src" is two deep and fits, but "\dst\src\sub" is three deep, which shows only once the
    // source has been walked.
    Limits(2, 10000);
    ASSERT_EQ(fs.MoveFile(W("\\src"), W("\\dst"), 0, 0), 1);
    Run("move");
    EXPECT_EQ(core.events.back().code, 17);
    EXPECT_EQ(StoreChildren("\\src"), "f1,sub/");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, MoveTheCacheCannotFollowIsRepairedByAListing)
{
    Tree();
    ASSERT_EQ(fs.MoveFile(W("\\file"), W("\\dst"), 0, 0), 1);
    Pump();
    ASSERT_EQ(server().Last().op, "MoveFile");
    const Call move = server().Last();
    // The service moved it; a listing of the old folder came first.
    List("\\", {{"src/"}, {"dst/"}});
    server().Calls().push_back(move);
    // Puts the move back as the last and only unanswered request, because the listing in between
    // drops "\file" from the cache and may have changed the call list.
    m_answered = server().Calls().size() - 1;
    Answer();
    EXPECT_EQ(core.events.back().what, "move");
    EXPECT_EQ(core.events.back().code, 200);
    // The move is reported as done first; the listing of the destination is a follow-up that
    // brings in the entry the cache could not move.
    ASSERT_EQ(server().Last().op, "GetFileList");
    _DENTRY* dst = server().Last().entry;
    EXPECT_EQ(Narrow(DEntry::GetName(dst)), "dst");
    // Answered by hand, since Answer would list what the cache holds and the moved file is not in
    // it yet.
    fs.OnGetFileListComplete(dst, MakeList({{"file", 100, 10}}), 0, 0, 200);
    EXPECT_EQ(StoreChildren("\\dst"), "file");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, PreDownloadFailureWithoutAnEntry)
{
    Tree();
    // A failure that comes without an entry must neither fail on the null nor leave a reference.
    fs.OnPreDownloadComplete(W("\\file"), nullptr, nullptr, 8);
    server().result = 3;
    EXPECT_EQ(fs.PreDownloadByPath(W("\\file")), 3);
    EXPECT_EQ(fs.PreDownloadByPath(W("\\none")), 8);
    EXPECT_EQ(fs.PreDownloadByPath(W("")), 11);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(RemoteTest, TimestampTimerRunsOnWhileNoProxyAnswers)
{
    tagConfigAnswer answer;
    answer.maxPath = 260;
    answer.folderDeep = 10;
    answer.maxFileCount = 10000;
    answer.timeStampInterval = 1;
    answer.rootKey[0] = 0x42;
    config.ApplyConfig(answer);
    // Takes the root key over into the root folder's id and sets the time-stamp timer going.
    fs.OnConfigComplete(200);
    EXPECT_EQ(root()->folder.id[0], 0x42);
    auto stamps = [&] {
        int n = 0;
        for (const Call& c : server().Calls())
            n += c.op == "UpdateTimestamp";
        return n;
    };
    const DWORD start = GetTickCount();
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps. The limit of 30
    // seconds ends the loop if the timer has stopped.
    while (stamps() < 2 && GetTickCount() - start < 30000) {
        // Waits on no handles, only up to 50 ms for window messages, which Pump then handles.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        Pump();
    }
    // No stamp has been answered so far, so the second shows that the timer does not wait for a
    // reply to the first.
    EXPECT_GE(stamps(), 2);
    const FILETIME t = Seconds(7777);
    fs.OnUpdateTimestampComplete(&t, 200);
    // The answered time must reach both the root entry and the configuration.
    EXPECT_TRUE(FsDetail::SameTime(root()->stamps.diskStamp, t));
    EXPECT_TRUE(FsDetail::SameTime(config.GetUserMTime(), t));
}

}  // namespace
}  // namespace vemidisk_test
