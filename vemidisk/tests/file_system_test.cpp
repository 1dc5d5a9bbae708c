// The file-system template over the scripted server: listings merged into cache and store,
// look-ups, the update walk and the recycle clean-up.
#include "fs_fixture.h"

namespace vemidisk_test {
namespace {

TEST_F(FsTest, MergeKeepsListedAddsNewAndDeletesTheRest)
{
    List("\\", {{"a"}, {"b"}, {"c"}});
    EXPECT_EQ(StoreChildren("\\"), "a,b,c");
    List("\\", {{"c"}, {"d"}});
    // The event names the children in reverse order of the listing: c, d arrives as "d;c".
    EXPECT_EQ(core.events.back().other, W("d;c"));
    EXPECT_EQ(CacheChildren("\\"), "c,d");
    EXPECT_EQ(StoreChildren("\\"), "c,d");
    EXPECT_EQ(root()->counts.childCount, 2u);
    EXPECT_EQ(fs.FindEntry(W("\\a")), nullptr);
    // Empty when no entry is still referenced. A successful FindEntry takes a reference that
    // ReleaseEntryPath gives back; a null result leaves nothing to release.
    EXPECT_EQ(Referenced(), "");
    EXPECT_EQ(Events(), "folder(,c;b;a,0) folder(,d;c,0) ");
}

TEST_F(FsTest, ListedNameOfADeletedChildUndoesTheDeletion)
{
    List("\\", {{"a"}, {"b"}});
    _DENTRY* a = fs.FindEntry(W("\\a"));
    ASSERT_NE(a, nullptr);
    fs.DeleteEntry(a, 1);  // deleted while referenced: it stays in the cache
    // The deleted entry is still in the cache under this name, so the listing has to revive it
    // instead of adding a second one. The test's reference keeps the pointer usable for the check
    // that follows.
    List("\\", {{"a"}, {"b"}});
    EXPECT_FALSE(DEntry::IsDeleted(a));
    EXPECT_EQ(core.events.back().other, W("b;a"));
    EXPECT_EQ(StoreChildren("\\"), "a,b");
    fs.ReleaseEntryPath(a);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, FolderThatBecomesAFileLosesItsChildren)
{
    List("\\", {{"x/"}});
    List("\\x", {{"inner"}, {"sub/"}});
    EXPECT_EQ(StoreChildren("\\x"), "inner,sub/");
    // The same name without the slash is now a file. The entry changes its type, and what was
    // below it must go.
    List("\\", {{"x", 200}});
    _DENTRY* x = fs.FindEntry(W("\\x"));
    ASSERT_NE(x, nullptr);
    EXPECT_FALSE(DEntry::IsFolder(x));
    EXPECT_EQ(x->sha[0], 0x5A);
    fs.ReleaseEntryPath(x);
    // Fails although the inner name was stored before, because the path now leads through a file.
    EXPECT_EQ(fs.FindEntry(W("\\x\\inner")), nullptr);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, FindEntryLoadsFromTheStoreAndLeavesNoReferenceWhenMissing)
{
    List("\\", {{"a/"}});
    List("\\a", {{"f", 100, 7}});
    // A fresh cache over the same store: every piece comes from the records.
    RemoteFs second;
    // A core of its own, so the second file system's events do not mix with those of the fixture.
    RecordingCore core2;
    ASSERT_EQ(second.Mount(&core2), 0);
    _DENTRY* f = second.FindEntry(W("\\a\\f"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 7u);
    EXPECT_EQ(f->sha[0], 0x5A);
    second.ReleaseEntryPath(f);
    // The look-up gets as far as \a before it fails, so it must give back what it took on the way.
    EXPECT_EQ(second.FindEntry(W("\\a\\missing\\deeper")), nullptr);
    EXPECT_EQ(second.FindEntry(W("\\nothing")), nullptr);
    _DCACHE* cache = second.GetCache();
    // The list is circular and ends on returning to its head. The links sit inside the entries, so
    // each entry's address is the link's minus the offset of cacheLink.
    for (PLIST_ENTRY link = cache->entries.Flink; link != &cache->entries; link = link->Flink) {
        auto* e = reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(link) - offsetof(_DENTRY, cacheLink));
        EXPECT_EQ(e->refs, 0u) << Narrow(DEntry::GetName(e));
    }
}

TEST_F(FsTest, CurrentFolderIsNotListed)
{
    List("\\", {{"a/"}});
    List("\\a", {{"f"}});
    // Whether a folder was listed is judged by the server's call count, which must not move for a
    // current one.
    const std::size_t before = server().Calls().size();
    _DENTRY* a = fs.FindEntry(W("\\a"));
    fs.GetFileList(a, 0);  // its stamp is the disk's
    fs.GetFileList(root(), 0);
    EXPECT_EQ(server().Calls().size(), before);
    SetDiskStamp(2000);  // the disk changed
    fs.GetFileList(a, 0);
    EXPECT_EQ(server().Calls().size(), before + 1);
    // The test ends the pending listing itself. The request holds a reference to the folder until
    // it completes.
    fs.OnGetFileListComplete(a, nullptr, 0, 0, 1018);
    fs.ReleaseEntryPath(a);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, FailedListingReleasesItsFolderOnce)
{
    List("\\", {{"a/"}});
    _DENTRY* a = fs.FindEntry(W("\\a"));  // the test's own reference
    fs.GetFileList(a, 1);
    fs.OnGetFileListComplete(a, MakeList({{"x"}}), 0, 0, 28);
    // The one left is the test's own. 0 would mean the failed listing released the folder twice, 2
    // that it never did.
    EXPECT_EQ(a->refs, 1u);
    fs.ReleaseEntryPath(a);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, MissingFolderIsDeletedFromCacheAndStore)
{
    List("\\", {{"a/"}, {"b"}});
    _DENTRY* a = fs.FindEntry(W("\\a"));
    fs.GetFileList(a, 1);
    // Given back before the answer arrives, so only the pending listing still holds the folder
    // when code 1019 deletes it.
    fs.ReleaseEntryPath(a);
    fs.OnGetFileListComplete(a, nullptr, 0, 0, 1019);
    EXPECT_EQ(StoreChildren("\\"), "b");
    EXPECT_EQ(fs.FindEntry(W("\\a")), nullptr);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, StoreFailureLeavesTheFolderStaleSoItIsListedAgain)
{
    std::string longName(40000, 'n');  // too long for a record
    List("\\", {{"a/"}});
    // The long name cannot be stored, so the folder is not marked current even though "ok" is
    // fine. The next GetFileList asks the server again.
    List("\\a", {{longName}, {"ok"}});
    _DENTRY* a = fs.FindEntry(W("\\a"));
    const std::size_t before = server().Calls().size();
    fs.GetFileList(a, 0);
    EXPECT_EQ(server().Calls().size(), before + 1);
    fs.OnGetFileListComplete(a, MakeList({{"ok"}}), 0, 0, 200);
    fs.GetFileList(a, 0);  // stored completely now: current
    EXPECT_EQ(server().Calls().size(), before + 1);
    fs.ReleaseEntryPath(a);
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, DeleteCallbackSeesTheCacheUpdated)
{
    List("\\", {{"a"}, {"b"}});
    std::string seen;
    // Records both views at the moment of the callback; checking them after the call would not
    // prove the order.
    core.onDelete = [&] { seen = CacheChildren("\\") + "|" + StoreChildren("\\"); };
    _DENTRY* a = fs.FindEntry(W("\\a"));
    // Completion also gives back the reference from FindEntry, so no ReleaseEntryPath follows.
    fs.OnDeleteFileComplete(a, nullptr, 200);
    EXPECT_EQ(seen, "b|b");
    EXPECT_EQ(Events(), "folder(,b;a,0) delete(\\a,200) ");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, RecycleCleanUpRemovesOneFolderLevelPerRun)
{
    List("\\", {{"top/"}});
    List("\\top", {{"f1"}, {"mid/"}});
    List("\\top\\mid", {{"f2"}});
    List("\\", {});  // top is gone
    EXPECT_EQ(StoreChildren("\\"), "");
    // Its children wait for the clean-up, one level per run.
    CBtreeDomain* entries = db.GetDomain(CZvStringW(Db::Remote));
    auto rows = [&] {
        int n = 0;
        unsigned int len = 0;
        LONGLONG id = 0;
        for (auto* r = entries->First(len, &id); r != nullptr; r = entries->Next(len, &id))
            ++n;
        return n;
    };
    EXPECT_EQ(rows(), 4);  // root, f1, mid, f2
    EXPECT_EQ(fs.CleanRecycle(), 1);
    // The first run removes f1 and mid, the direct children of top. mid is a folder, so its own
    // child f2 waits for the second run, which leaves only the root.
    EXPECT_EQ(rows(), 2);  // root, f2
    EXPECT_EQ(fs.CleanRecycle(), 1);
    EXPECT_EQ(rows(), 1);
    // An empty run also returns 1, so the result does not tell whether anything was removed.
    EXPECT_EQ(fs.CleanRecycle(), 1);  // nothing left
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, RowIdOfARecycledFolderIsNotHandedOutAgain)
{
    List("\\", {{"old/"}});
    List("\\old", {{"child"}});
    List("\\old", {});  // the child's row goes: old is the last row now
    _DENTRY* old = fs.FindEntry(W("\\old"));
    const LONGLONG oldKey = old->dbKey;
    fs.ReleaseEntryPath(old);
    List("\\", {});  // old waits in the recycle domain
    List("\\", {{"fresh/"}});
    List("\\fresh", {{"mine"}});
    _DENTRY* fresh = fs.FindEntry(W("\\fresh"));
    EXPECT_NE(fresh->dbKey, oldKey);
    fs.ReleaseEntryPath(fresh);
    // The clean-up deletes rows by their parent's id. If fresh had been given old's id, these runs
    // would take "mine" for a child of old.
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(fs.CleanRecycle(), 1);
    EXPECT_EQ(StoreChildren("\\fresh"), "mine");
}

TEST_F(FsTest, WalkWritesDepthIntoFoldersOnly)
{
    List("\\", {{"a/"}});
    List("\\a", {{"f"}, {"sub/"}});
    List("\\a\\sub", {});
    _DENTRY* f = fs.FindEntry(W("\\a\\f"));
    _DENTRY* sub = fs.FindEntry(W("\\a\\sub"));
    // Everything is current: the walk goes through the cache without listing.
    ASSERT_EQ(fs.StartFolderUpdate(W("\\a")), 1);
    Pump();
    // f is a file, so its hash must read as it was listed, with no depth written over it.
    EXPECT_EQ(f->sha[0], 0x5A);
    EXPECT_EQ(f->sha[1], 0);
    fs.ReleaseEntryPath(f);
    // \a\sub lies two levels below the root. The depth counts from there, not from \a, where the
    // walk began.
    EXPECT_EQ(sub->depth, 2u);
    fs.ReleaseEntryPath(sub);
    // The three folder events come from the List calls above. The walk adds only its final update.
    EXPECT_EQ(Events(), "folder(,a,0) folder(\\a,sub;f,0) folder(\\a\\sub,0) update(\\a,200) ");
    EXPECT_EQ(Referenced(), "");
}

TEST_F(FsTest, WalkWithAFailedListingDoesNotEndWith200)
{
    List("\\", {{"a/"}});
    List("\\a", {{"s1/"}, {"s2/"}});
    // Makes the stored folders out of date, so the walk has to ask the server instead of using the
    // cache.
    SetDiskStamp(2000);
    ASSERT_EQ(fs.StartFolderUpdate(W("\\a")), 1);
    ASSERT_EQ(server().Last().op, "WalkList");
    server().AnswerWalk(server().Last().entry, MakeList({{"s1/"}, {"s2/"}}), 200);
    ASSERT_EQ(server().Last().op, "WalkList");
    // One failed subfolder is enough: its code 28 becomes the result of the whole walk, and no
    // answer for the other subfolder is needed.
    server().AnswerWalk(server().Last().entry, nullptr, 28);
    Pump();
    EXPECT_EQ(core.events.back().what, "update");
    EXPECT_EQ(core.events.back().code, 28);
    // A failed walk must also clear its running state and give back its references.
    EXPECT_EQ(fs.IsUpdating(), 0);
    EXPECT_EQ(Referenced(), "");
}

}  // namespace
}  // namespace vemidisk_test
