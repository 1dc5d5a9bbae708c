// The rollback journal: records of old page contents, and their replay at open.
#include <cstring>

#include "pager_internal.h"
#include "tessel/zvlog.h"

namespace Stowa {
namespace {

void PutLittle32(BYTE* p, DWORD value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD GetLittle32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// The header field of the page count in page 1, big-endian.
DWORD HeaderPageCount(const BYTE* page1)
{
    return static_cast<DWORD>(page1[28]) << 24 | static_cast<DWORD>(page1[29]) << 16 |
           static_cast<DWORD>(page1[30]) << 8 | page1[31];
}

int AppendRecord(DbPager* pager, DWORD number)
{
    if (number == 1) {
        // The transaction's first record: the pages the file holds now are all it can
        // overwrite, since no page of it was written yet.
        ULONGLONG bytes = 0;
        int rc = pager->db->Size(&bytes);
        if (rc != kDbOk) return rc;
        pager->journaledFilePages = bytes / pager->pageSize;
    }
    DWORD recordSize = JournalRecordSize(pager);
    std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[recordSize]);
    if (!record) return kDbNoMemory;
    std::memset(record.get(), 0, recordSize);
    PutLittle32(record.get(), number);
    DWORD read = 0;
    int rc = pager->db->Read(ULONGLONG(number - 1) * pager->pageSize, record.get() + 4, pager->pageSize, &read);
    if (rc != kDbOk) return rc;
    if (read < pager->pageSize) {
        // A page the file does not hold yet needs no record, except page 1: its all-zero
        // record makes a replay cut the file back to nothing.
        if (number != 1) return kDbOk;
        std::memset(record.get() + 4, 0, pager->pageSize);
    }
    rc = pager->journal->Write(ULONGLONG(pager->journalRecords) * recordSize, record.get(), recordSize);
    if (rc != kDbOk) return rc;
    ++pager->journalRecords;
    pager->journalUnflushed = true;
    pager->journaled.insert(number);
    return kDbOk;
}

// Keeps a journal that does not fit the database beside it, under the journal's name and
// ".stale", and empties the journal, so that the database opens as the file holds it.
int SetJournalAside(DbPager* pager, ULONGLONG journalSize, ULONGLONG journalPages, ULONGLONG filePages)
{
    const CZvStringW staleName = pager->journalName + kStaleJournalSuffix;
    std::unique_ptr<IDbFile> stale;
    int rc = pager->files->Open(staleName, true, true, &stale);
    if (rc != kDbOk) return rc;
    rc = stale->Truncate(0);
    const DWORD chunk = JournalRecordSize(pager);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunk]);
    if (!buffer) return kDbNoMemory;
    for (ULONGLONG at = 0; at < journalSize && rc == kDbOk; at += chunk) {
        DWORD read = 0;
        rc = pager->journal->Read(at, buffer.get(), chunk, &read);
        if (rc == kDbOk) rc = stale->Write(at, buffer.get(), read);
    }
    if (rc == kDbOk) rc = stale->Flush();
    if (rc != kDbOk) return rc;
    SubmitTraceFormat(u"journal.cpp", __LINE__, u"RecoverJournal", 2, u"Strata",
                      u"Journal %s names %I64u pages, the database holds %I64u: not replayed, kept as %s",
                      static_cast<const WCHAR*>(pager->journalName), journalPages, filePages,
                      static_cast<const WCHAR*>(staleName));
    return ResetJournal(pager);
}

}  // namespace

DWORD JournalRecordSize(const DbPager* pager) { return pager->pageSize + 8; }

int JournalPage(DbPager* pager, DWORD number)
{
    if (pager->journaled.count(1) == 0) {
        int rc = AppendRecord(pager, 1);
        if (rc != kDbOk || number == 1) return rc;
    }
    // A page beyond the file at the transaction's start has no old content: a replay cuts it
    // off, however often the cache spilled it in between.
    if (number > pager->journaledFilePages || pager->journaled.count(number) != 0) return kDbOk;
    return AppendRecord(pager, number);
}

int FlushJournal(DbPager* pager)
{
    if (!pager->journalUnflushed) return kDbOk;
    int rc = pager->journal->Flush();
    if (rc == kDbOk) pager->journalUnflushed = false;
    return rc;
}

int ResetJournal(DbPager* pager)
{
    int rc = pager->journal->Truncate(0);
    if (rc == kDbOk) rc = pager->journal->Flush();
    if (rc != kDbOk) return rc;
    pager->journalRecords = 0;
    pager->journalUnflushed = false;
    pager->journaled.clear();
    return kDbOk;
}

int RecoverJournal(DbPager* pager)
{
    ULONGLONG journalSize = 0;
    int rc = pager->journal->Size(&journalSize);
    if (rc != kDbOk) return rc;
    DWORD recordSize = JournalRecordSize(pager);
    ULONGLONG records = journalSize / recordSize;
    if (journalSize == 0) return kDbOk;
    ULONGLONG dbBytes = 0;
    rc = pager->db->Size(&dbBytes);
    if (rc != kDbOk) return rc;
    // Nothing was written to an empty database, whatever the journal holds.
    if (dbBytes == 0 || records == 0) return ResetJournal(pager);

    // Read and check every record before anything is written.
    ULONGLONG filePages = dbBytes / pager->pageSize;
    std::vector<DWORD> numbers;
    numbers.reserve(records);
    std::unique_ptr<BYTE[]> record(new (std::nothrow) BYTE[recordSize]);
    if (!record) return kDbNoMemory;
    bool haveCount = false;
    ULONGLONG restoredPages = filePages;
    for (ULONGLONG i = 0; i < records; ++i) {
        DWORD read = 0;
        rc = pager->journal->Read(i * recordSize, record.get(), recordSize, &read);
        if (rc != kDbOk) return rc;
        if (read != recordSize) return kDbIoError;
        DWORD number = GetLittle32(record.get());
        if (number == 0) break;
        if (number == 1 && !haveCount) {
            haveCount = true;
            restoredPages = HeaderPageCount(record.get() + 4);
            // The file never shrinks within a transaction: a larger count is not this file's
            // journal (an older copy of the database put back beside it, say), and replaying
            // it would break a file that is whole as it stands.
            if (restoredPages > filePages) return SetJournalAside(pager, journalSize, restoredPages, filePages);
        }
        numbers.push_back(number);
    }

    // The earliest record of a page is applied last, so its oldest content wins.
    for (size_t i = numbers.size(); i-- > 0;) {
        if (numbers[i] > restoredPages) continue;
        DWORD read = 0;
        rc = pager->journal->Read(i * recordSize, record.get(), recordSize, &read);
        if (rc != kDbOk) return rc;
        if (read != recordSize) return kDbIoError;
        rc = pager->db->Write(ULONGLONG(numbers[i] - 1) * pager->pageSize, record.get() + 4, pager->pageSize);
        if (rc != kDbOk) return rc;
    }
    if (restoredPages != filePages || dbBytes % pager->pageSize != 0) {
        rc = pager->db->Truncate(restoredPages * pager->pageSize);
        if (rc != kDbOk) return rc;
    }
    rc = pager->db->Flush();
    if (rc != kDbOk) return rc;
    pager->dbSize = static_cast<DWORD>(restoredPages);
    return ResetJournal(pager);
}

}  // namespace Stowa
