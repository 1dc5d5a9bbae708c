// The page cache: an index of pages by number, a dirty list and a replacement list of clean
// pages; commits in page order behind the journal.
//
// Replacement counts the hits of each page (up to kMostUses): a page leaves the cache, or is
// spilled, only once the passes of replacement over it have taken its hits back, each pass
// sending it to the newest end. Random work over two trees of different sizes (a table and
// its index) hits the smaller tree's pages more often each; plain recency treats both alike
// and keeps fewer of the pages that serve the most accesses. A clean page stays on its list
// while it is referenced (replacement passes over it), so that a hit or a release touches no
// other page: a search acquires and releases a page at every level.
#include <algorithm>
#include <cstring>
#include <new>

#include "pager_internal.h"

namespace Stowa {
namespace {

// The most pages written in one call.
constexpr size_t kRunPages = 64;
// The hits a cached page can bank against replacement.
constexpr BYTE kMostUses = 8;

// The journal's name: the last character becomes 'j', unless it is one already.
CZvStringW JournalNameOf(const CZvStringW& path)
{
    int length = path.GetLength();
    WCHAR last = path[length - 1];
    if (last == u'j' || last == u'J') return path + u"j";
    return path.Left(length - 1) + u"j";
}

// The page bytes start on a 16-byte boundary after the extra bytes.
size_t ExtraRoom(const DbPager* pager) { return (static_cast<size_t>(pager->extraBytes) + 15) & ~size_t(15); }

DbPage* AllocatePageMemory(const DbPager* pager)
{
    static_assert(sizeof(DbPage) % 16 == 0);
    size_t size = sizeof(DbPage) + ExtraRoom(pager) + pager->pageSize;
    void* block = ::operator new(size, std::nothrow);
    if (block == nullptr) return nullptr;
    auto* page = new (block) DbPage{};
    page->extra = reinterpret_cast<BYTE*>(page + 1);
    page->data = page->extra + ExtraRoom(pager);
    return page;
}

void FreePageMemory(DbPage* page) { ::operator delete(page); }

template <DbPage* DbPage::*Older, DbPage* DbPage::*Newer>
void PushNewest(DbPage* page, DbPage*& newest, DbPage*& oldest)
{
    page->*Older = newest;
    page->*Newer = nullptr;
    if (newest != nullptr) newest->*Newer = page;
    newest = page;
    if (oldest == nullptr) oldest = page;
}

template <DbPage* DbPage::*Older, DbPage* DbPage::*Newer>
void Unlink(DbPage* page, DbPage*& newest, DbPage*& oldest)
{
    if (page->*Older != nullptr)
        (page->*Older)->*Newer = page->*Newer;
    else
        oldest = page->*Newer;
    if (page->*Newer != nullptr)
        (page->*Newer)->*Older = page->*Older;
    else
        newest = page->*Older;
    page->*Older = page->*Newer = nullptr;
}

void LruPush(DbPager* pager, DbPage* page)
{
    PushNewest<&DbPage::lruOlder, &DbPage::lruNewer>(page, pager->lruNewest, pager->lruOldest);
    ++pager->lruCount;
}

void LruRemove(DbPager* pager, DbPage* page)
{
    Unlink<&DbPage::lruOlder, &DbPage::lruNewer>(page, pager->lruNewest, pager->lruOldest);
    --pager->lruCount;
}

void DirtyPush(DbPager* pager, DbPage* page)
{
    PushNewest<&DbPage::dirtyOlder, &DbPage::dirtyNewer>(page, pager->dirtyNewest, pager->dirtyOldest);
}

void DirtyRemove(DbPager* pager, DbPage* page)
{
    Unlink<&DbPage::dirtyOlder, &DbPage::dirtyNewer>(page, pager->dirtyNewest, pager->dirtyOldest);
}

DWORD CachedCount(const DbPager* pager) { return static_cast<DWORD>(pager->cached.Size()); }

// Writes dirty pages in ascending order whose old contents are journaled and on the disk:
// each run of consecutive page numbers (up to kRunPages) in one call.
int WriteInOrder(DbPager* pager, const std::vector<DbPage*>& pages)
{
    const DWORD size = pager->pageSize;
    for (size_t i = 0; i < pages.size();) {
        size_t j = i + 1;
        while (j < pages.size() && j - i < kRunPages && pages[j]->number == pages[j - 1]->number + 1)
            ++j;
        const ULONGLONG at = ULONGLONG(pages[i]->number - 1) * size;
        int rc = kDbOk;
        if (j - i == 1) {
            rc = pager->db->Write(at, pages[i]->data, size);
        } else {
            if (!pager->run) {
                pager->run.reset(new (std::nothrow) BYTE[size_t(kRunPages) * size]);
                if (!pager->run) return kDbNoMemory;
            }
            for (size_t k = i; k < j; ++k)
                std::memcpy(pager->run.get() + (k - i) * size, pages[k]->data, size);
            rc = pager->db->Write(at, pager->run.get(), static_cast<DWORD>((j - i) * size));
        }
        if (rc != kDbOk) return rc;
        i = j;
    }
    return kDbOk;
}

// Whether an unreferenced clean page leaves the cache at once: above the cache limit, which
// a cache whose every clean page was referenced had to pass.
bool OverLimit(const DbPager* pager) { return CachedCount(pager) > pager->cacheLimit && !pager->inMemory; }

// A page that became clean goes to the newest end of the replacement list, or is freed above
// the cache limit when unreferenced.
void Park(DbPager* pager, DbPage* page)
{
    if (page->refs == 0 && OverLimit(pager)) {
        pager->cached.Remove(page->number);
        FreePageMemory(page);
    } else {
        LruPush(pager, page);
    }
}

// The oldest unreferenced clean page whose hits are used up, out of the replacement list; the
// older ones give up a hit and go to the newest end. Null when every clean page is
// referenced: each goes round at most kMostUses + 1 times before one is found.
DbPage* TakeLeastUsed(DbPager* pager)
{
    for (size_t steps = size_t(pager->lruCount) * (kMostUses + 1); steps > 0; --steps) {
        DbPage* page = pager->lruOldest;
        LruRemove(pager, page);
        if (page->refs == 0 && page->uses == 0) return page;
        if (page->uses > 0) --page->uses;
        LruPush(pager, page);
    }
    return nullptr;
}

// Writes a batch of the oldest unreferenced dirty pages with no hits left behind one flush of
// their journal records, so that a large transaction pays one sync per batch and not one per
// page. The oldest of them leaves the cache for the caller to reuse (*reused); the others stay
// cached, clean.
int Spill(DbPager* pager, DbPage** reused)
{
    // In memory the cache is the database: nothing can leave it.
    if (pager->inMemory) return kDbOk;
    std::vector<DbPage*> batch, spared;
    const size_t most = std::max<size_t>(1, pager->cacheLimit / 10);
    // Each pass takes the unreferenced pages whose hits are used up and takes one hit from
    // each of the others, which go to the newest end; a page with hits left waits a pass.
    for (int pass = 0; batch.empty() && pass <= kMostUses; ++pass) {
        spared.clear();
        for (DbPage* dirty = pager->dirtyOldest; dirty != nullptr && batch.size() < most; dirty = dirty->dirtyNewer) {
            if (dirty->refs != 0) continue;
            if (dirty->uses == 0) {
                batch.push_back(dirty);
            } else {
                --dirty->uses;
                spared.push_back(dirty);
            }
        }
        for (DbPage* page : spared) {
            DirtyRemove(pager, page);
            DirtyPush(pager, page);
        }
    }
    if (batch.empty()) return kDbOk;
    int rc = kDbOk;
    for (size_t i = 0; i < batch.size() && rc == kDbOk; ++i)
        rc = JournalPage(pager, batch[i]->number);
    if (rc == kDbOk) rc = FlushJournal(pager);
    std::vector<DbPage*> inOrder = batch;
    std::sort(inOrder.begin(), inOrder.end(), [](DbPage* a, DbPage* b) { return a->number < b->number; });
    if (rc == kDbOk) rc = WriteInOrder(pager, inOrder);
    if (rc != kDbOk) return rc;
    for (DbPage* page : batch) {
        DirtyRemove(pager, page);
        page->flags &= ~kPageDirty;
    }
    *reused = batch.front();
    pager->cached.Remove((*reused)->number);
    for (size_t i = 1; i < batch.size(); ++i)
        Park(pager, batch[i]);
    return kDbOk;
}

// A page for number n: a cached one, or (creating) a new or recycled one, spilling the oldest
// unreferenced dirty pages when dirty pages fill nine tenths of the cache.
int FetchCachedPage(DbPager* pager, DWORD number, bool create, DbPage** result)
{
    *result = nullptr;
    if (DbPage* page = pager->cached.Find(number)) {
        if (page->uses < kMostUses) ++page->uses;
        *result = page;
        return kDbOk;
    }
    if (!create) return kDbOk;

    DbPage* page = nullptr;
    if (CachedCount(pager) - pager->lruCount >= pager->cacheLimit * 9 / 10) {
        int rc = Spill(pager, &page);
        if (rc != kDbOk) return rc;
    }
    if (page == nullptr && CachedCount(pager) + 1 >= pager->cacheLimit && !pager->inMemory) {
        page = TakeLeastUsed(pager);
        if (page != nullptr) pager->cached.Remove(page->number);
    }
    if (page == nullptr) {
        page = AllocatePageMemory(pager);
        if (page == nullptr) return kDbNoMemory;
    }
    BYTE* data = page->data;
    BYTE* extra = page->extra;
    *page = DbPage{};
    page->data = data;
    page->extra = extra;
    page->number = number;
    page->flags = kPageNotLoaded;
    // The page bytes are read or zeroed when the page is first acquired.
    std::memset(extra, 0, pager->extraBytes);
    if (!pager->cached.Insert(page)) {
        FreePageMemory(page);
        return kDbNoMemory;
    }
    LruPush(pager, page);
    *result = page;
    return kDbOk;
}

void FreeAllPages(DbPager* pager)
{
    pager->cached.ForEach(FreePageMemory);
    pager->cached.Clear();
    pager->lruCount = 0;
    pager->lruNewest = pager->lruOldest = pager->dirtyNewest = pager->dirtyOldest = nullptr;
}

DbPage* MergeSorted(DbPage* a, DbPage* b)
{
    DbPage head{};
    DbPage* tail = &head;
    while (a != nullptr && b != nullptr) {
        DbPage*& smaller = a->number < b->number ? a : b;
        tail->sortNext = smaller;
        tail = smaller;
        smaller = smaller->sortNext;
    }
    tail->sortNext = a != nullptr ? a : b;
    return head.sortNext;
}

// The dirty pages in ascending page order: a bottom-up merge sort where partial list i holds
// a sorted run of up to 2^i pages.
DbPage* SortDirtyPages(DbPager* pager)
{
    DbPage* runs[32] = {};
    for (DbPage* page = pager->dirtyOldest; page != nullptr; page = page->dirtyNewer)
        page->sortNext = page->dirtyNewer;
    DbPage* pending = pager->dirtyOldest;
    while (pending != nullptr) {
        DbPage* single = pending;
        pending = pending->sortNext;
        single->sortNext = nullptr;
        int i = 0;
        for (; i < 31 && runs[i] != nullptr; ++i) {
            single = MergeSorted(runs[i], single);
            runs[i] = nullptr;
        }
        runs[i] = MergeSorted(runs[i], single);
    }
    DbPage* sorted = nullptr;
    for (DbPage* run : runs)
        sorted = MergeSorted(sorted, run);
    return sorted;
}

void MarkAllClean(DbPager* pager)
{
    while (DbPage* page = pager->dirtyOldest) {
        DirtyRemove(pager, page);
        page->flags &= ~kPageDirty;
        Park(pager, page);
    }
}

}  // namespace

int OpenPager(const WCHAR* path, int extraBytes, bool create, DbPager** result, IDbFileSystem& files)
{
    *result = nullptr;
    if (path == nullptr || *path == 0 || extraBytes < 0) return kDbCantOpen;
    std::unique_ptr<DbPager> pager(new (std::nothrow) DbPager);
    if (!pager) return kDbNoMemory;
    pager->fileName = path;
    pager->files = &files;
    pager->extraBytes = extraBytes;
    if (pager->fileName == kMemoryDbName) {
        pager->inMemory = true;
    } else {
        pager->journalName = JournalNameOf(pager->fileName);
        if (files.Open(path, create, false, &pager->db) != kDbOk) return kDbCantOpen;
        // The journal is the pager's own: it is created whenever it is missing.
        if (files.Open(pager->journalName, true, true, &pager->journal) != kDbOk) return kDbCantOpen;
    }
    *result = pager.release();
    return kDbOk;
}

int SetPagerPageSize(DbPager* pager, DWORD pageSize, int reservedBytes)
{
    bool referenced = false;
    pager->cached.ForEach([&](const DbPage* page) { referenced = referenced || page->refs != 0; });
    if (pager->dirtyOldest != nullptr || referenced) return kDbCantOpen;
    FreeAllPages(pager);
    pager->pageSize = pageSize;
    pager->reservedBytes = reservedBytes;
    pager->run.reset();  // sized by the page size
    pager->scratch.reset(new (std::nothrow) BYTE[pageSize]);
    if (!pager->scratch) return kDbNoMemory;
    pager->dbSize = 0;
    pager->journalRecords = 0;
    pager->journaled.clear();
    if (pager->inMemory) return kDbOk;
    ULONGLONG size = 0;
    int rc = pager->db->Size(&size);
    if (rc != kDbOk) return rc;
    pager->dbSize = static_cast<DWORD>(size / pageSize);
    return RecoverJournal(pager);
}

int ReadPagerHeader(DbPager* pager, BYTE* buffer, DWORD size, DWORD* read)
{
    *read = 0;
    if (pager->inMemory) return kDbOk;
    return pager->db->Read(0, buffer, size, read);
}

int AcquirePage(DbPager* pager, DWORD number, DbPage** result)
{
    *result = nullptr;
    if (number == 0 || pager->pageSize == 0) return kDbCorrupt;
    DbPage* page = nullptr;
    int rc = FetchCachedPage(pager, number, true, &page);
    if (rc != kDbOk) return rc;
    ++page->refs;
    if ((page->flags & kPageNotLoaded) != 0) {
        page->flags &= ~kPageNotLoaded;
        if (pager->inMemory || number > pager->dbSize) {
            std::memset(page->data, 0, pager->pageSize);
        } else {
            DWORD read = 0;
            rc = pager->db->Read(ULONGLONG(number - 1) * pager->pageSize, page->data, pager->pageSize, &read);
            if (rc == kDbOk && read < pager->pageSize) rc = kDbIoError;
            if (rc != kDbOk) {
                LruRemove(pager, page);
                pager->cached.Remove(number);
                FreePageMemory(page);
                return rc;
            }
        }
    }
    *result = page;
    return kDbOk;
}

DbPage* FindCachedPage(DbPager* pager, DWORD number)
{
    DbPage* page = nullptr;
    FetchCachedPage(pager, number, false, &page);
    if (page != nullptr) ++page->refs;
    return page;
}

bool IsPageCached(const DbPager* pager, DWORD number) { return pager->cached.Find(number) != nullptr; }

int MarkPageDirty(DbPager* pager, DbPage* page)
{
    if ((page->flags & kPageDirty) == 0) {
        LruRemove(pager, page);
        page->flags |= kPageDirty;
        DirtyPush(pager, page);
    }
    if (page->number > pager->dbSize) pager->dbSize = page->number;
    return kDbOk;
}

void ReleasePage(DbPager* pager, DbPage* page)
{
    if (page == nullptr || page->refs == 0) return;
    if (--page->refs != 0) return;
    if ((page->flags & kPageDirty) != 0) {
        // The most recently used dirty page is the last to be spilled.
        if (pager->dirtyNewest != page) {
            DirtyRemove(pager, page);
            DirtyPush(pager, page);
        }
    } else if (OverLimit(pager)) {
        LruRemove(pager, page);
        pager->cached.Remove(page->number);
        FreePageMemory(page);
    }
}

DWORD PagerPageCount(const DbPager* pager) { return pager->dbSize; }
DWORD PagerPageSize(const DbPager* pager) { return pager->pageSize; }
BYTE* PagerScratch(DbPager* pager) { return pager->scratch.get(); }
const WCHAR* PagerJournalName(const DbPager* pager) { return pager->journalName; }
void SetPagerCacheLimit(DbPager* pager, DWORD pages) { pager->cacheLimit = pages < 2 ? 2 : pages; }

int CommitPager(DbPager* pager)
{
    if (pager->inMemory) {
        MarkAllClean(pager);
        return kDbOk;
    }
    if (pager->dirtyOldest == nullptr && pager->journalRecords == 0) return kDbOk;
    std::vector<DbPage*> sorted;
    try {
        for (DbPage* page = SortDirtyPages(pager); page != nullptr; page = page->sortNext)
            sorted.push_back(page);
    } catch (const std::bad_alloc&) {
        return kDbNoMemory;
    }
    // Every old content goes to the journal, and the journal to the disk, before any page
    // of the database is overwritten.
    int rc = kDbOk;
    for (size_t i = 0; i < sorted.size() && rc == kDbOk; ++i)
        rc = JournalPage(pager, sorted[i]->number);
    if (rc == kDbOk) rc = FlushJournal(pager);
    if (rc == kDbOk) rc = WriteInOrder(pager, sorted);
    if (rc == kDbOk) rc = pager->db->Flush();
    if (rc == kDbOk) rc = ResetJournal(pager);
    if (rc != kDbOk) return rc;
    MarkAllClean(pager);
    return kDbOk;
}

void ClosePager(DbPager* pager)
{
    if (pager == nullptr) return;
    FreeAllPages(pager);
    if (!pager->inMemory) {
        ULONGLONG journalSize = 1;
        if (pager->journal->Size(&journalSize) != kDbOk) journalSize = 1;
        pager->journal.reset();
        // Deleted while the database is still held, so that no other opener owns it yet.
        if (journalSize == 0) pager->files->Delete(pager->journalName);
        pager->db.reset();
    }
    delete pager;
}

}  // namespace Stowa
