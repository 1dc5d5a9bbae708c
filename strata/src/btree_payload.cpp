// Payloads: the part kept in the cell and the chain of overflow pages.
#include "btree_internal.h"

namespace Stowa {

namespace {

// Overflow chains.

DWORD OverflowPages(const DbBtree* db, const CellInfo& info)
{
    if (info.overflow == 0) return 0;
    ULONGLONG rest = info.payload - info.local;
    return static_cast<DWORD>((rest + db->usable - 5) / (db->usable - 4));
}

}  // namespace

int FreeOverflow(DbBtree* db, const CellInfo& info)
{
    DWORD count = OverflowPages(db, info);
    DWORD number = info.overflow;
    for (DWORD i = 0; i < count; ++i) {
        if (number < 2 || number > DbPageCount(&db->file)) return kDbCorrupt;
        DbPage* page = nullptr;
        int rc = AcquirePage(db->file.pager, number, &page);
        if (rc != kDbOk) return rc;
        DWORD next = Get32(page->data);
        if (PageRefCount(page) != 1) rc = kDbCorrupt;
        if (rc == kDbOk) rc = DropPage(db, page);
        ReleasePage(db->file.pager, page);
        if (rc != kDbOk) return rc;
        number = next;
    }
    return kDbOk;
}

int ReadPayload(DbBtree* db, const BYTE* local, const CellInfo& info, ULONGLONG offset, DWORD amount, BYTE* out)
{
    if (offset + amount > info.payload) return kDbCorrupt;
    if (offset < info.local) {
        DWORD take = static_cast<DWORD>(std::min<ULONGLONG>(amount, info.local - offset));
        std::memcpy(out, local + offset, take);
        out += take;
        amount -= take;
        offset += take;
    }
    const DWORD chunk = db->usable - 4;
    DWORD number = info.overflow;
    ULONGLONG at = info.local;  // payload offset of the current overflow page
    DWORD hops = 0;
    while (amount > 0) {
        if (number < 2 || number > DbPageCount(&db->file) || ++hops > OverflowPages(db, info)) return kDbCorrupt;
        DbPage* page = nullptr;
        int rc = AcquirePage(db->file.pager, number, &page);
        if (rc != kDbOk) return rc;
        if (offset < at + chunk) {
            DWORD from = static_cast<DWORD>(offset - at);
            DWORD take = std::min<DWORD>(amount, chunk - from);
            std::memcpy(out, page->data + 4 + from, take);
            out += take;
            amount -= take;
            offset += take;
        }
        number = Get32(page->data);
        ReleasePage(db->file.pager, page);
        at += chunk;
    }
    return kDbOk;
}

int BuildCell(DbBtree* db, BYTE type, DWORD child, LONGLONG rowid, const BYTE* bytes, ULONGLONG count, ULONGLONG zeros,
              DWORD neighbour, DWORD* size)
{
    BYTE* cell = db->cell.data();
    int at = 0;
    if (!IsLeaf(type)) {
        Put32(cell, child);
        at = 4;
    }
    const ULONGLONG payload = count + zeros;
    BufferHelper::SetVarint(payload, cell, at);
    if (IsTable(type)) BufferHelper::SetVarint(static_cast<ULONGLONG>(rowid), cell, at);
    const DWORD local = LocalPayload(payload, !IsTable(type), db->usable);
    auto copy = [&](BYTE* out, ULONGLONG from, DWORD amount) {
        DWORD fromBytes = from < count ? static_cast<DWORD>(std::min<ULONGLONG>(amount, count - from)) : 0;
        if (fromBytes != 0) std::memcpy(out, bytes + from, fromBytes);
        std::memset(out + fromBytes, 0, amount - fromBytes);
    };
    copy(cell + at, 0, local);
    DWORD total = at + local;
    if (local < payload) {
        const DWORD chunk = db->usable - 4;
        DbPage* previous = nullptr;
        DWORD previousNumber = neighbour;
        int rc = kDbOk;
        for (ULONGLONG from = local; from < payload && rc == kDbOk; from += chunk) {
            DbPage* page = nullptr;
            rc = NewPage(db, previousNumber, &page);
            if (rc != kDbOk) break;
            copy(page->data + 4, from, static_cast<DWORD>(std::min<ULONGLONG>(chunk, payload - from)));
            if (previous == nullptr) {
                Put32(cell + total, page->number);
            } else {
                Put32(previous->data, page->number);
                ReleasePage(db->file.pager, previous);
            }
            previous = page;
            previousNumber = page->number;
        }
        ReleasePage(db->file.pager, previous);
        if (rc != kDbOk) return rc;
        total += 4;
    }
    *size = std::max<DWORD>(total, 4);
    if (total < 4) std::memset(cell + total, 0, 4 - total);
    return kDbOk;
}
}  // namespace Stowa
