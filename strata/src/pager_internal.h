// The pager's state, shared by the cache (pager.cpp) and the journal (journal.cpp).
#pragma once

#include <memory>
#include <unordered_set>
#include <vector>

#include "page_index.h"
#include "strata/pager.h"
#include "tessel/zvstring.h"

namespace Stowa {

struct DbPager {
    CZvStringW fileName;  // the full path: the journal's name derives from it
    CZvStringW journalName;
    IDbFileSystem* files = nullptr;
    std::unique_ptr<IDbFile> db;
    std::unique_ptr<IDbFile> journal;
    DbPage* dirtyNewest = nullptr;
    DbPage* dirtyOldest = nullptr;
    DWORD dbSize = 0;  // pages
    bool inMemory = false;
    DWORD pageSize = 0;
    int extraBytes = 0;
    int reservedBytes = 0;
    DWORD cacheLimit = kDefaultCacheLimit;
    DWORD lruCount = 0;
    PageIndex cached;
    std::unique_ptr<BYTE[]> scratch;
    std::unique_ptr<BYTE[]> run;  // consecutive pages gathered for one write
    DbPage* lruNewest = nullptr;
    DbPage* lruOldest = nullptr;

    // The transaction in the journal: records appended (each page at most once), whether
    // they are all on the disk yet, and the pages the file held when it began (valid once
    // page 1 is journaled).
    DWORD journalRecords = 0;
    bool journalUnflushed = false;
    std::unordered_set<DWORD> journaled;
    ULONGLONG journaledFilePages = 0;
};

DWORD JournalRecordSize(const DbPager* pager);
// Appends a record of the page's content in the file before the first write of it in this
// transaction; page 1 goes first. Pages the file did not hold when the transaction began get
// none.
int JournalPage(DbPager* pager, DWORD number);
// Makes the records on the disk before a database page they cover is overwritten.
int FlushJournal(DbPager* pager);
// Empties the journal and flushes the truncation: the commit point.
int ResetJournal(DbPager* pager);
int RecoverJournal(DbPager* pager);

}  // namespace Stowa
