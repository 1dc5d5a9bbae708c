#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "ledgerfs/dcache.h"
#include "pal/windows.h"

namespace {

using namespace Stowa;

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// A cache for one test; at the end no entry may hold a reference.
class DCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        cache = DCache::Init();
        ASSERT_NE(cache, nullptr);
        root = cache->root;
    }
    void TearDown() override
    {
        for (auto it = kept.rbegin(); it != kept.rend(); ++it)
            DCache::Release(cache, *it);
        for (PLIST_ENTRY l = cache->entries.Flink; l != &cache->entries; l = l->Flink) {
            auto* e = reinterpret_cast<_DENTRY*>(reinterpret_cast<char*>(l) - offsetof(_DENTRY, cacheLink));
            EXPECT_EQ(e->refs, 0u) << "an entry of depth " << Depth(e) << " keeps a reference";
        }
        DCache::Destroy(cache);
    }

    static int Depth(const _DENTRY* e)
    {
        int depth = 0;
        for (; e->parent != nullptr; e = e->parent)
            ++depth;
        return depth;
    }

    // A child entered into the cache without a reference, as a loaded record is.
    _DENTRY* Add(_DENTRY* folder, const WCHAR* name, ULONG flags = 0)
    {
        _DENTRY* e = DCache::AllocEntry(cache);
        EXPECT_NE(e, nullptr);
        e->flags = flags;
        EXPECT_EQ(DEntry::SetName(e, name), 1);
        DEntry::AddChild(folder, e);
        EXPECT_EQ(DCache::Insert(cache, e), 1);
        if (DEntry::IsFolder(folder)) ++folder->counts.childCount, ++folder->counts.memoryCount;
        return e;
    }

    // A reference held until the test ends, so that look-ups and releases do not free it.
    _DENTRY* Keep(_DENTRY* e)
    {
        DCache::AddRef(cache, e);
        kept.push_back(e);
        return e;
    }

    // The look-up of a full name from the root, with a reference on each entry of the way.
    _DENTRY* Find(const std::u16string& path)
    {
        _DENTRY* at = nullptr;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = path.find(u'\\', start);
            const std::u16string piece = path.substr(start, end == std::u16string::npos ? end : end - start);
            _DENTRY* next = DCache::GetEntry(cache, at, piece.c_str());
            if (next == nullptr) {
                ReleasePath(at);
                return nullptr;
            }
            at = next;
            if (end == std::u16string::npos) return at;
            start = end + 1;
        }
    }

    void ReleasePath(_DENTRY* e)
    {
        while (e != nullptr && e != root) {
            _DENTRY* parent = e->parent;
            DCache::Release(cache, e);
            e = parent;
        }
    }

    bool InMemory(_DENTRY* folder, const WCHAR* name)
    {
        _DENTRY* e = DCache::GetEntry(cache, folder, name);
        if (e == nullptr) return false;
        DCache::Release(cache, e);
        return true;
    }

    _DCACHE* cache = nullptr;
    _DENTRY* root = nullptr;
    std::vector<_DENTRY*> kept;
};

TEST_F(DCacheTest, RootIsAnEmptyNamedFolderFoundByTheEmptyName)
{
    EXPECT_TRUE(DEntry::IsFolder(root));
    EXPECT_EQ(DEntry::GetParent(root), nullptr);
    EXPECT_EQ(std::u16string(DEntry::GetName(root)), u"");
    EXPECT_EQ(DCache::GetEntry(cache, root, u""), root);
    EXPECT_EQ(DCache::GetEntry(cache, nullptr, nullptr), root);
    CZvStringW full(u"x");
    DEntry::GetFullName(root, full);
    EXPECT_EQ(Text(full), u"");
    // Walks take the root without counting it, so it never keeps a reference.
    EXPECT_EQ(root->refs, 0u);
}

// Every unit of the basic plane outside the surrogates: a name is found by its upper- and
// lower-case forms, and only by names that fold to the same text, after the index has grown
// many times over.
TEST_F(DCacheTest, LookUpFoldsCaseWithTheFixedTableAcrossItsWholeRange)
{
    std::vector<_DENTRY*> byUpper(0x10000, nullptr);
    for (unsigned u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        const WCHAR upper = pal::ToUpper(static_cast<WCHAR>(u));
        if (byUpper[upper] != nullptr) continue;
        const WCHAR name[] = {u'n', static_cast<WCHAR>(u), 0};
        byUpper[upper] = Keep(Add(root, name));
    }
    for (unsigned u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        for (const WCHAR form :
             {static_cast<WCHAR>(u), pal::ToUpper(static_cast<WCHAR>(u)), pal::ToLower(static_cast<WCHAR>(u))}) {
            if (form >= 0xD800 && form <= 0xDFFF) continue;
            const WCHAR query[] = {u'N', form, 0};
            _DENTRY* found = DCache::GetEntry(cache, root, query);
            ASSERT_NE(found, nullptr) << std::hex << u << " as " << static_cast<unsigned>(form);
            EXPECT_EQ(found, byUpper[pal::ToUpper(form)]) << std::hex << u;
            DCache::Release(cache, found);
        }
    }
}

TEST_F(DCacheTest, FullNameFromTheRootFindsTheEntryAgain)
{
    _DENTRY* a = Add(root, u"Alpha", kEntryFolder);
    _DENTRY* b = Add(a, u"beta", kEntryFolder);
    _DENTRY* c = Keep(Add(b, u"Gamma.txt"));
    Add(b, u"other");
    CZvStringW full;
    DEntry::GetFullName(c, full);
    EXPECT_EQ(Text(full), u"\\Alpha\\beta\\Gamma.txt");
    for (const std::u16string& path : {Text(full), std::u16string(u"\\ALPHA\\BETA\\gamma.TXT")}) {
        _DENTRY* again = Find(path);
        EXPECT_EQ(again, c);
        EXPECT_EQ(c->refs, 2u);
        EXPECT_EQ(a->refs, 1u);
        ReleasePath(again);
    }
    EXPECT_EQ(Find(u"\\Alpha\\missing"), nullptr);
    EXPECT_EQ(a->refs, 0u);  // a failed look-up leaves no reference behind

    CZvStringW combined;
    DEntry::CombineName(combined, full, u"x");
    EXPECT_EQ(Text(combined), u"\\Alpha\\beta\\Gamma.txt\\x");
    DEntry::CombineName(combined, u"", u"top");
    EXPECT_EQ(Text(combined), u"\\top");
}

TEST_F(DCacheTest, ReleasedChildrenLeaveMemoryAndTheFolderCountsFollow)
{
    _DENTRY* folder = Add(root, u"f", kEntryFolder);
    DCache::AddRef(cache, folder);
    for (const WCHAR* name : {u"a", u"b", u"c"})
        DCache::AddRef(cache, Add(folder, name));
    EXPECT_EQ(folder->count, 3u);
    EXPECT_EQ(folder->counts.memoryCount, 3u);

    DCache::Release(cache, DCache::GetDeletedEntry(cache, folder, u"a"));  // not deleted: nothing
    _DENTRY* a = DCache::GetEntry(cache, folder, u"A");
    DCache::Release(cache, a);
    DCache::Release(cache, a);  // the last reference: a leaves
    EXPECT_FALSE(InMemory(folder, u"a"));
    EXPECT_EQ(folder->count, 2u);
    EXPECT_EQ(folder->counts.memoryCount, 2u);
    EXPECT_EQ(folder->counts.childCount, 3u);  // the folder still has three children

    // A deleted child is outside the in-memory count already, so its leaving changes only count.
    _DENTRY* b = DCache::GetEntry(cache, folder, u"b");
    DCache::Delete(cache, b);
    --folder->counts.memoryCount;
    DCache::Release(cache, b);
    DCache::Release(cache, b);
    EXPECT_EQ(folder->count, 1u);
    EXPECT_EQ(folder->counts.memoryCount, 1u);

    // The folder is kept by its last child, then goes with it.
    DCache::Release(cache, folder);
    EXPECT_TRUE(InMemory(root, u"f"));
    _DENTRY* c = DEntry::FindChildFirst(folder);
    DCache::Release(cache, c);
    EXPECT_FALSE(InMemory(root, u"f"));
    EXPECT_EQ(root->count, 0u);
}

// Table of what keeps an unreferenced entry in memory.
TEST_F(DCacheTest, TransfersDirtinessAndChildrenKeepAnEntryInMemory)
{
    struct Case {
        const char* what;
        void (*hold)(_DENTRY*);
        void (*let)(_DENTRY*);
    };
    const Case cases[] = {
        {"uploading", [](_DENTRY* e) { DEntry::AddState(e, kStateUploading); },
         [](_DENTRY* e) { DEntry::ClearState(e, kStateUploading); }},
        {"downloading", [](_DENTRY* e) { DEntry::AddState(e, kStateDownloading | 1); },
         [](_DENTRY* e) { DEntry::ClearState(e, kStateDownloading | 1); }},
        {"dirty", [](_DENTRY* e) { DEntry::MarkDirty(e, 1); }, [](_DENTRY* e) { DEntry::MarkDirty(e, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        _DENTRY* e = Add(root, u"held");
        DCache::AddRef(cache, e);
        c.hold(e);
        DCache::Release(cache, e);
        ASSERT_TRUE(InMemory(root, u"held"));  // the look-up's release does not free it either
        c.let(e);
        EXPECT_FALSE(DEntry::IsState(e, kStateUploading | kStateDownloading));
        EXPECT_TRUE(InMemory(root, u"held"));  // clearing frees nothing; the next release does
        EXPECT_FALSE(InMemory(root, u"held"));
    }
}

TEST_F(DCacheTest, DeletedChildrenStayListedAndLookUpsPreferTheLiveOne)
{
    _DENTRY* old = Add(root, u"name");
    DCache::AddRef(cache, old);
    DCache::Delete(cache, old);
    EXPECT_TRUE(DEntry::IsDeleted(old));
    EXPECT_EQ(DEntry::FindChildFirst(root), old);
    EXPECT_EQ(DCache::GetDeletedEntry(cache, root, u"NAME"), old);
    _DENTRY* got = DCache::GetEntry(cache, root, u"name");
    EXPECT_EQ(got, old);  // deleted or not
    DCache::Release(cache, got);

    _DENTRY* live = Keep(Add(root, u"Name"));
    got = DCache::GetEntry(cache, root, u"name");
    EXPECT_EQ(got, live);
    DCache::Release(cache, got);
    EXPECT_EQ(DCache::GetDeletedEntry(cache, root, u"name"), old);
    EXPECT_EQ(DEntry::FindChildNext(root, old), live);
    EXPECT_EQ(DEntry::FindChildNext(root, live), nullptr);

    DCache::UndoDelete(cache, old);
    EXPECT_FALSE(DEntry::IsDeleted(old));
    EXPECT_EQ(DCache::GetDeletedEntry(cache, root, u"name"), nullptr);
    DCache::Delete(cache, root);
    EXPECT_FALSE(DEntry::IsDeleted(root));
    DCache::Release(cache, old);
}

TEST_F(DCacheTest, RenameAndMoveKeepTheIndexInStep)
{
    _DENTRY* from = Add(root, u"from", kEntryFolder);
    _DENTRY* to = Add(root, u"to", kEntryFolder);
    _DENTRY* file = Add(from, u"file");
    Add(from, u"keep");  // so that "from" stays when file moves out
    DCache::AddRef(cache, file);

    EXPECT_EQ(DCache::Rename(cache, file, u"renamed"), 1);
    EXPECT_EQ(DCache::Rename(cache, file, u""), 0);
    EXPECT_FALSE(InMemory(from, u"file"));
    EXPECT_TRUE(InMemory(from, u"RENAMED"));

    EXPECT_EQ(DCache::Move(cache, file, to), 1);
    EXPECT_EQ(DEntry::GetParent(file), to);
    EXPECT_FALSE(InMemory(from, u"renamed"));
    EXPECT_TRUE(InMemory(to, u"renamed"));
    EXPECT_EQ(DEntry::FindChildFirst(to), file);
    EXPECT_EQ(from->count, 2u);  // the caller moves the counts
    CZvStringW full;
    DEntry::GetFullName(file, full);
    EXPECT_EQ(Text(full), u"\\to\\renamed");

    // Never into itself, below itself, under a file, or the root anywhere.
    DCache::AddRef(cache, to);
    _DENTRY* inner = Add(to, u"inner", kEntryFolder);
    EXPECT_EQ(DCache::Move(cache, to, inner), 0);
    EXPECT_EQ(DCache::Move(cache, to, to), 0);
    EXPECT_EQ(DCache::Move(cache, inner, file), 0);
    EXPECT_EQ(DCache::Move(cache, root, from), 0);
    EXPECT_EQ(DEntry::GetParent(inner), to);

    // SetName on an inserted entry also renames it in the index.
    EXPECT_EQ(DEntry::SetName(inner, u"Deep"), 1);
    EXPECT_TRUE(InMemory(to, u"deep"));
    DCache::Release(cache, to);
    DCache::Release(cache, file);
}

TEST_F(DCacheTest, FreeEntryTakesOnlyEntriesThatWereNeverInserted)
{
    // A listing: a pseudo entry whose children were never inserted.
    _DENTRY* list = DCache::AllocEntry(cache);
    for (const WCHAR* name : {u"x", u"y"}) {
        _DENTRY* e = DCache::AllocEntry(cache);
        DEntry::SetName(e, name);
        DEntry::SetExtraData(e, 3, reinterpret_cast<const BYTE*>("abc"));
        DEntry::AddChild(list, e);
    }
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(DCache::FreeEntry(cache, list), 1);  // with its children: no leak under the sanitiser

    _DENTRY* inserted = Add(root, u"in");
    EXPECT_EQ(DCache::FreeEntry(cache, inserted), 0);
    EXPECT_EQ(DCache::FreeEntry(cache, root), 0);
    EXPECT_EQ(DCache::Insert(cache, inserted), 0);  // once only

    _DCACHE* other = DCache::Init();
    _DENTRY* foreign = DCache::AllocEntry(other);
    EXPECT_EQ(DCache::FreeEntry(cache, foreign), 0);
    EXPECT_EQ(DCache::FreeEntry(other, foreign), 1);
    DCache::Destroy(other);

    // A child added under a folder and then freed leaves the folder's count as it was.
    _DENTRY* folder = Add(root, u"folder", kEntryFolder);
    DCache::AddRef(cache, folder);
    _DENTRY* loose = DCache::AllocEntry(cache);
    DEntry::AddChild(folder, loose);
    EXPECT_EQ(DCache::FreeEntry(cache, loose), 1);
    EXPECT_EQ(folder->count, 0u);
    EXPECT_EQ(DEntry::FindChildFirst(folder), nullptr);
    DCache::Release(cache, folder);
    EXPECT_FALSE(InMemory(root, u"folder"));
}

TEST_F(DCacheTest, CopyInfoCopiesTheDescribedFieldsAndOwnsItsExtraData)
{
    _DENTRY source;
    DEntry::InitDentry(&source);
    source.creationTime = {1, 2};
    source.modificationTime = {3, 4};
    source.size = 0x1122334455667788ull;
    source.completedSize = 99;
    source.flags = kEntryHidden | kEntryFromServer;
    source.fileKey[0] = 7;
    source.fileKey[35] = 8;
    source.stored = 0xBEEF;
    source.dbKey = 42;
    const BYTE sha[20] = {1, 2, 3};
    DEntry::SetSha(&source, sha);
    DEntry::SetName(&source, u"source");
    const BYTE extra[] = {9, 8, 7, 6};
    ASSERT_EQ(DEntry::SetExtraData(&source, sizeof extra, extra), 1);

    _DENTRY copy;
    DEntry::InitDentry(&copy);
    ASSERT_EQ(DEntry::CopyInfo(&copy, &source), 1);
    EXPECT_EQ(copy.creationTime.dwHighDateTime, 2u);
    EXPECT_EQ(copy.modificationTime.dwLowDateTime, 3u);
    EXPECT_EQ(copy.size, source.size);
    EXPECT_EQ(copy.completedSize, 99u);
    EXPECT_EQ(copy.flags, source.flags);
    EXPECT_EQ(copy.fileKey[0], 7);
    EXPECT_EQ(copy.fileKey[35], 8);
    EXPECT_EQ(copy.stored, 0xBEEF);
    EXPECT_EQ(copy.dbKey, 0);                                // the caller's
    EXPECT_EQ(copy.sha[0], 0);                               // the caller's
    EXPECT_EQ(std::u16string(DEntry::GetName(&copy)), u"");  // the caller's
    ASSERT_EQ(copy.extraLength, sizeof extra);
    EXPECT_NE(copy.extraData, source.extraData);
    EXPECT_EQ(std::vector<BYTE>(copy.extraData, copy.extraData + 4), std::vector<BYTE>(extra, extra + 4));

    DEntry::SetSha(&source, nullptr);
    EXPECT_EQ(source.sha[0], 0);
    const BYTE md5[16] = {5};
    DEntry::SetMd5(&source, md5);
    EXPECT_EQ(source.md5[0], 5);
    DEntry::SetMd5(&source, nullptr);
    EXPECT_EQ(source.md5[0], 0);
    DEntry::SetExtraData(&source, 0, nullptr);
    EXPECT_EQ(source.extraData, nullptr);
    EXPECT_EQ(source.extraLength, 0);

    DEntry::ResetDentry(&source);
    DEntry::ResetDentry(&copy);
    EXPECT_EQ(copy.extraData, nullptr);
    EXPECT_EQ(copy.size, 0u);
}

// A chain of 100,000 nested folders: built, walked down, named in full, found again, and
// let go from the bottom, which frees it level by level; no step may recurse per level.
TEST_F(DCacheTest, DeepTreeIsBuiltWalkedAndFreed)
{
    constexpr int kDepth = 100000;
    _DENTRY* at = root;
    for (int i = 0; i < kDepth; ++i) {
        _DENTRY* next = Add(at, i % 2 ? u"d" : u"E", kEntryFolder);
        DCache::AddRef(cache, next);
        at = next;
    }
    _DENTRY* deepest = at;
    int levels = 0;
    for (_DENTRY* e = DEntry::FindChildFirst(root); e != nullptr; e = DEntry::FindChildFirst(e))
        ++levels;
    EXPECT_EQ(levels, kDepth);

    CZvStringW full;
    DEntry::GetFullName(deepest, full);
    EXPECT_EQ(full.GetLength(), 2 * kDepth);
    EXPECT_EQ(Find(Text(full)), deepest);
    ReleasePath(deepest);

    ReleasePath(deepest);
    EXPECT_EQ(DEntry::FindChildFirst(root), nullptr);
    EXPECT_EQ(root->count, 0u);
}

// A cache destroyed with a whole tree still in it frees every entry, referenced or not.
TEST(DCache, DestroyFreesAWideAndDeepTree)
{
    _DCACHE* cache = DCache::Init();
    std::vector<_DENTRY*> folders{cache->root};
    for (int i = 0; i < 100000; ++i) {
        _DENTRY* e = DCache::AllocEntry(cache);
        e->flags = i % 3 == 0 ? kEntryFolder : 0;
        const WCHAR name[] = {static_cast<WCHAR>(u'a' + i % 26), static_cast<WCHAR>(u'0' + i % 10), 0};
        DEntry::SetName(e, name);
        DEntry::SetExtraData(e, 2, reinterpret_cast<const BYTE*>("zz"));
        DEntry::AddChild(folders[i / 3 % folders.size()], e);
        DCache::Insert(cache, e);
        if (i % 7 == 0) DCache::AddRef(cache, e);
        if (DEntry::IsFolder(e)) folders.push_back(e);
    }
    DCache::AllocEntry(cache);  // never linked anywhere
    DCache::Destroy(cache);
}

}  // namespace
