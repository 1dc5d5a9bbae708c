// The database file format, and the open checks and free-page list over the pager.
//
// The file is a sequence of pages of one size (a power of two from 512 to 65536), numbered
// from 1; page n starts at (n - 1) x page size. Integers of the page format are big-endian.
// Page 1 starts with the 100-byte header below and is the root of the table ":schema".
//
//   0  16  magic "VemiDiskData1.0\0"      28  4  pages in the database
//  16   2  page size: bits 8-15, 16-23    32  4  first free-list trunk page, 0 when none
//  18   1  write version 1                 36  4  free pages (trunks and leaves)
//  19   1  read version 1 (above 2 refused) 40 60 zero
//  20   1  reserved bytes at each page's end (usable size = page size - reserved, >= 480)
//  21   3  64, 32, 32                       24  4  zero
//
// B-tree page header (at 100 on page 1, else at 0): type (2 index interior, 5 table interior,
// 10 index leaf, 13 table leaf), first freeblock, cell count, content start (0 stands for
// 65536), fragmented bytes, and on interior pages the right-most child. The 2-byte cell
// pointers follow; cells fill the usable area from its end downward. A freeblock is {u16 next,
// u16 size}, the chain ascending; free runs of fewer than 4 bytes only count as fragments.
//
// Free list: trunk pages {u32 next trunk, u32 leaf count k, k x u32 leaf page}; leaves carry
// nothing. The page holding file offset 0x40000000 is never used.
#pragma once

#include "pal/types.h"
#include "strata/pager.h"

namespace Stowa {

namespace DbFormat {

inline constexpr char kMagic[16] = "VemiDiskData1.0";
inline constexpr DWORD kHeaderSize = 100;
inline constexpr int kOffsetPageSize = 16;
inline constexpr int kOffsetWriteVersion = 18;
inline constexpr int kOffsetReadVersion = 19;
inline constexpr int kOffsetReserved = 20;
inline constexpr int kOffsetFractions = 21;
inline constexpr int kOffsetPageCount = 28;
inline constexpr int kOffsetFreeTrunk = 32;
inline constexpr int kOffsetFreeCount = 36;

inline constexpr BYTE kIndexInterior = 2;
inline constexpr BYTE kTableInterior = 5;
inline constexpr BYTE kIndexLeaf = 10;
inline constexpr BYTE kTableLeaf = 13;

inline constexpr DWORD kDefaultPageSize = 1024;
inline constexpr DWORD kMinPageSize = 512;
inline constexpr DWORD kMaxPageSize = 65536;
inline constexpr DWORD kMinUsableSize = 480;
inline constexpr int kMaxDepth = 20;
// Bytes the engine keeps beside each cached page.
inline constexpr int kEngineExtraBytes = 76;

inline DWORD Get16(const BYTE* p) { return DWORD(p[0]) << 8 | p[1]; }
inline DWORD Get32(const BYTE* p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }
inline void Put16(BYTE* p, DWORD v)
{
    p[0] = BYTE(v >> 8);
    p[1] = BYTE(v);
}
inline void Put32(BYTE* p, DWORD v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = BYTE(v >> (24 - 8 * i));
}

inline bool ValidPageSize(DWORD size)
{
    return size >= kMinPageSize && size <= kMaxPageSize && (size & (size - 1)) == 0;
}
// Bytes 16 and 17 hold bits 8 to 15 and 16 to 23 of the size.
inline DWORD HeaderPageSize(const BYTE* header) { return DWORD(header[16]) << 8 | DWORD(header[17]) << 16; }
// The page that holds file offset 0x40000000.
inline DWORD LockPage(DWORD pageSize) { return 0x40000000u / pageSize + 1; }
// The bytes of a payload of size bytes kept in its cell; the rest goes to overflow pages.
DWORD LocalPayload(ULONGLONG size, bool index, DWORD usableSize);
// A new database's page 1: the header and an empty table leaf.
void FormatNewDatabase(BYTE* page1, DWORD pageSize);
// The checks on a page before it is used; kDbOk or kDbCorrupt.
int CheckPageLayout(const BYTE* page, DWORD number, DWORD pageSize, DWORD usableSize);

}  // namespace DbFormat

// An open database file: the pager with page 1 referenced for as long as the file is open.
struct DbFile {
    DbPager* pager = nullptr;
    DbPage* page1 = nullptr;
    DWORD pageSize = 0;
    DWORD usableSize = 0;
};

// Opens (creating) the database at path, rolling back an interrupted commit, and checks its
// header: kDbOk, kDbCantOpen (file, or held by another writer), kDbNoMemory, kDbNotADatabase
// (not a file of this format), kDbCorrupt (truncated), or
// an I/O error of the replay. A file that holds no database yet gets a new page 1 of
// newPageSize bytes, written at the first commit.
int OpenDbFile(const WCHAR* path, DbFile* file, DWORD newPageSize = DbFormat::kDefaultPageSize,
               IDbFileSystem& files = PlatformDbFiles());
// Discards uncommitted changes.
void CloseDbFile(DbFile* file);
inline int CommitDbFile(DbFile* file) { return CommitPager(file->pager); }
inline DWORD DbPageCount(const DbFile* file) { return DbFormat::Get32(file->page1->data + DbFormat::kOffsetPageCount); }

// A page for new content, zeroed, referenced and dirty: a free page (the leaf nearest to
// neighbour when it is not 0) or a new one at the end.
int AllocatePage(DbFile* file, DWORD neighbour, DbPage** page);
// Puts a referenced page on the free list; the caller still releases its reference.
int FreePage(DbFile* file, DbPage* page);

}  // namespace Stowa
