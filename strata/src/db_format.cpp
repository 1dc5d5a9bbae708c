// Page layout rules, the open checks and the free-page list.
#include "strata/db_format.h"

#include <cstring>

namespace Stowa {

using namespace DbFormat;

namespace DbFormat {

DWORD LocalPayload(ULONGLONG size, bool index, DWORD usable)
{
    DWORD maxLocal = index ? (usable - 12) * 64 / 255 - 23 : usable - 35;
    DWORD minLocal = (usable - 12) * 32 / 255 - 23;
    if (size <= maxLocal) return static_cast<DWORD>(size);
    DWORD local = static_cast<DWORD>(minLocal + (size - minLocal) % (usable - 4));
    return local <= maxLocal ? local : minLocal;
}

void FormatNewDatabase(BYTE* page1, DWORD pageSize)
{
    std::memset(page1, 0, pageSize);
    std::memcpy(page1, kMagic, sizeof kMagic);
    page1[16] = BYTE(pageSize >> 8);
    page1[17] = BYTE(pageSize >> 16);
    page1[kOffsetWriteVersion] = 1;
    page1[kOffsetReadVersion] = 1;
    page1[kOffsetFractions] = 64;
    page1[kOffsetFractions + 1] = 32;
    page1[kOffsetFractions + 2] = 32;
    Put32(page1 + kOffsetPageCount, 1);
    BYTE* leaf = page1 + kHeaderSize;
    leaf[0] = kTableLeaf;
    Put16(leaf + 5, pageSize == 65536 ? 0 : pageSize);
}

int CheckPageLayout(const BYTE* page, DWORD number, DWORD pageSize, DWORD usable)
{
    DWORD header = number == 1 ? kHeaderSize : 0;
    BYTE type = page[header];
    if (type != kIndexInterior && type != kTableInterior && type != kIndexLeaf && type != kTableLeaf) return kDbCorrupt;
    DWORD cells = Get16(page + header + 3);
    if (cells > (pageSize - 8) / 6) return kDbCorrupt;
    DWORD pointersEnd = header + ((type == kIndexLeaf || type == kTableLeaf) ? 8 : 12) + 2 * cells;
    DWORD contentStart = Get16(page + header + 5);
    if (contentStart == 0) contentStart = 65536;
    if (pointersEnd > usable || contentStart < pointersEnd || contentStart > usable) return kDbCorrupt;
    ULONGLONG free = contentStart - pointersEnd + page[header + 7];
    for (DWORD block = Get16(page + header + 1); block != 0;) {
        if (block < pointersEnd || block > usable - 4) return kDbCorrupt;
        DWORD size = Get16(page + block + 2);
        DWORD next = Get16(page + block);
        if (block + size > usable) return kDbCorrupt;
        if (next != 0 && next <= block + size + 3) return kDbCorrupt;
        free += size;
        block = next;
    }
    return free <= usable ? kDbOk : kDbCorrupt;
}

}  // namespace DbFormat

namespace {

// A file counts as new when page 1 carries no database yet: no page count, and either the
// magic or nothing at all (a file of other content is never taken over).
bool HoldsNoDatabase(const BYTE* page1)
{
    if (Get32(page1 + kOffsetPageCount) != 0) return false;
    if (std::memcmp(page1, kMagic, sizeof kMagic) == 0) return true;
    for (size_t i = 0; i < sizeof kMagic; ++i)
        if (page1[i] != 0) return false;
    return true;
}

int CheckHeader(const BYTE* page1, DWORD* pageSize)
{
    if (std::memcmp(page1, kMagic, sizeof kMagic) != 0 || page1[kOffsetReadVersion] > 2) return kDbNotADatabase;
    if (page1[kOffsetFractions] != 64 || page1[kOffsetFractions + 1] != 32 || page1[kOffsetFractions + 2] != 32)
        return kDbNotADatabase;
    *pageSize = HeaderPageSize(page1);
    return ValidPageSize(*pageSize) ? kDbOk : kDbNotADatabase;
}

int OpenChecked(DbFile* file, DWORD newPageSize)
{
    BYTE header[kHeaderSize] = {};
    DWORD read = 0;
    int rc = ReadPagerHeader(file->pager, header, kHeaderSize, &read);
    if (rc != kDbOk) return rc;
    DWORD pageSize = newPageSize;
    int reserved = 0;
    if (read == kHeaderSize && ValidPageSize(HeaderPageSize(header))) {
        pageSize = HeaderPageSize(header);
        reserved = header[kOffsetReserved];
    }
    // At most once more: with the page size the header names.
    for (int pass = 0; pass < 2; ++pass) {
        rc = SetPagerPageSize(file->pager, pageSize, reserved);
        if (rc != kDbOk) return rc;
        rc = ReadPagerHeader(file->pager, header, kHeaderSize, &read);
        if (rc != kDbOk) return rc;
        if (read != 0 && PagerPageCount(file->pager) == 0) {
            // Less than one page: a database cut short, or no database at all.
            return read >= sizeof kMagic && std::memcmp(header, kMagic, sizeof kMagic) == 0 ? kDbCorrupt
                                                                                            : kDbNotADatabase;
        }
        rc = AcquirePage(file->pager, 1, &file->page1);
        if (rc != kDbOk) return rc;
        BYTE* page1 = PageData(file->page1);
        if (HoldsNoDatabase(page1)) {
            MarkPageDirty(file->pager, file->page1);
            FormatNewDatabase(page1, pageSize);
            file->pageSize = file->usableSize = pageSize;
            return kDbOk;
        }
        DWORD named = 0;
        rc = CheckHeader(page1, &named);
        if (rc != kDbOk) return rc;
        reserved = page1[kOffsetReserved];
        if (named != pageSize) {
            if (pass == 1) return kDbNotADatabase;
            ReleasePage(file->pager, file->page1);
            file->page1 = nullptr;
            pageSize = named;
            continue;
        }
        if (Get32(page1 + kOffsetPageCount) > PagerPageCount(file->pager)) return kDbCorrupt;
        if (pageSize - reserved < kMinUsableSize) return kDbNotADatabase;
        file->pageSize = pageSize;
        file->usableSize = pageSize - reserved;
        return kDbOk;
    }
    return kDbNotADatabase;
}

// The free list's trunk page, referenced; kDbCorrupt for a number outside the file or a
// trunk with more leaves than a page holds.
int AcquireTrunk(DbFile* file, DWORD number, DbPage** trunk)
{
    *trunk = nullptr;
    if (number == 0 || number > Get32(PageData(file->page1) + kOffsetPageCount)) return kDbCorrupt;
    int rc = AcquirePage(file->pager, number, trunk);
    if (rc != kDbOk) return rc;
    if (Get32(PageData(*trunk) + 4) > file->usableSize / 4 - 2) {
        ReleasePage(file->pager, *trunk);
        *trunk = nullptr;
        return kDbCorrupt;
    }
    return kDbOk;
}

}  // namespace

int OpenDbFile(const WCHAR* path, DbFile* file, DWORD newPageSize, IDbFileSystem& files)
{
    *file = DbFile{};
    if (!ValidPageSize(newPageSize)) return kDbCantOpen;
    int rc = OpenPager(path, kEngineExtraBytes, true, &file->pager, files);
    if (rc == kDbOk) rc = OpenChecked(file, newPageSize);
    if (rc != kDbOk) CloseDbFile(file);
    return rc;
}

void CloseDbFile(DbFile* file)
{
    if (file->pager != nullptr) {
        ReleasePage(file->pager, file->page1);
        ClosePager(file->pager);
    }
    *file = DbFile{};
}

int AllocatePage(DbFile* file, DWORD neighbour, DbPage** result)
{
    *result = nullptr;
    DbPager* pager = file->pager;
    BYTE* header = PageData(file->page1);
    DWORD count = Get32(header + kOffsetPageCount);
    DWORD trunkNumber = Get32(header + kOffsetFreeTrunk);
    DWORD freeCount = Get32(header + kOffsetFreeCount);
    DWORD number = 0;
    DbPage* page = nullptr;
    int rc = kDbOk;
    if (freeCount == 0) {
        number = count + 1;
        if (number == LockPage(file->pageSize)) ++number;
        MarkPageDirty(pager, file->page1);
        Put32(header + kOffsetPageCount, number);
    } else {
        DbPage* trunk = nullptr;
        rc = AcquireTrunk(file, trunkNumber, &trunk);
        if (rc != kDbOk) return rc;
        BYTE* t = PageData(trunk);
        DWORD leaves = Get32(t + 4);
        MarkPageDirty(pager, file->page1);
        Put32(header + kOffsetFreeCount, freeCount - 1);
        if (leaves == 0) {
            // An empty trunk is itself the page; the next trunk leads the list.
            Put32(header + kOffsetFreeTrunk, Get32(t));
            number = trunkNumber;
            page = trunk;
        } else {
            DWORD pick = 0;
            if (neighbour != 0) {
                ULONGLONG best = ~0ull;
                for (DWORD i = 0; i < leaves; ++i) {
                    DWORD leaf = Get32(t + 8 + 4 * i);
                    ULONGLONG distance = leaf > neighbour ? leaf - neighbour : neighbour - leaf;
                    if (distance < best) {
                        best = distance;
                        pick = i;
                    }
                }
            }
            number = Get32(t + 8 + 4 * pick);
            if (number == 0 || number > count || number == 1) {
                ReleasePage(pager, trunk);
                return kDbCorrupt;
            }
            MarkPageDirty(pager, trunk);
            Put32(t + 8 + 4 * pick, Get32(t + 8 + 4 * (leaves - 1)));
            Put32(t + 4, leaves - 1);
            ReleasePage(pager, trunk);
        }
    }
    if (page == nullptr) {
        rc = AcquirePage(pager, number, &page);
        if (rc != kDbOk) return rc;
    }
    if (PageRefCount(page) != 1) {
        ReleasePage(pager, page);
        return kDbCorrupt;
    }
    MarkPageDirty(pager, page);
    std::memset(PageData(page), 0, file->pageSize);
    *result = page;
    return kDbOk;
}

int FreePage(DbFile* file, DbPage* page)
{
    DbPager* pager = file->pager;
    BYTE* header = PageData(file->page1);
    DWORD count = Get32(header + kOffsetPageCount);
    if (page->number <= 1 || page->number > count) return kDbCorrupt;
    DWORD trunkNumber = Get32(header + kOffsetFreeTrunk);
    if (trunkNumber != 0) {
        DbPage* trunk = nullptr;
        int rc = AcquireTrunk(file, trunkNumber, &trunk);
        if (rc != kDbOk) return rc;
        BYTE* t = PageData(trunk);
        DWORD leaves = Get32(t + 4);
        if (leaves < file->usableSize / 4 - 8) {
            MarkPageDirty(pager, trunk);
            Put32(t + 8 + 4 * leaves, page->number);
            Put32(t + 4, leaves + 1);
            ReleasePage(pager, trunk);
            MarkPageDirty(pager, file->page1);
            Put32(header + kOffsetFreeCount, Get32(header + kOffsetFreeCount) + 1);
            return kDbOk;
        }
        ReleasePage(pager, trunk);
    }
    // The page leads the list as a trunk without leaves.
    MarkPageDirty(pager, page);
    std::memset(PageData(page), 0, 8);
    Put32(PageData(page), trunkNumber);
    MarkPageDirty(pager, file->page1);
    Put32(header + kOffsetFreeTrunk, page->number);
    Put32(header + kOffsetFreeCount, Get32(header + kOffsetFreeCount) + 1);
    return kDbOk;
}

}  // namespace Stowa
