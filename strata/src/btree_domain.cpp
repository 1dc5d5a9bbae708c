// Named domains over the B-tree engine.
#include "strata/btree_domain.h"

#include <cstring>
#include <string>
#include <vector>

#include "strata/buffer_helper.h"
#include "strata/mem_pool.h"

namespace Stowa {

// Keeps rows in table trees by row id and mirrors them in index trees, with the names and roots of
// these trees recorded in a schema tree rooted at page 1. A table domain heads a circular ring of
// its index domains, which row writes walk to remove old entries and add new ones. A lookup by key
// seeks the index, takes the row id from the tail of the entry found and then seeks the table by
// that id. Rows are handed out as pointers into the table domain's buffer, which later reads
// reuse. A change that fails half way is recorded as a fault in the engine, and the next Flush
// then rolls back instead of committing.
const WCHAR* const MEMBTREE_NAME = kMemoryDbName;

namespace {

// The room an entry needs beyond its key: the row id's varint and its length byte.
constexpr int kEntrySuffix = BufferHelper::kMaxVarintBytes + 1;

// The old contents are dropped when the buffer grows, so a caller fills it anew after each call. A
// request for 0 returns the present buffer, which may be null.
unsigned char* Grow(unsigned char*& buffer, int& capacity, int n)
{
    if (n < 0) return nullptr;
    if (n == 0 || n <= capacity) return buffer;
    CMemPool::FreeBuffer(buffer, capacity);
    // With the capacity at 0, a failed allocation leaves an empty buffer behind and the next
    // request tries again.
    capacity = 0;
    // Doubling spares later calls an allocation: 100 bytes asked give 200. Above 0x3FFFFFFF the
    // doubled size would not fit an int, so the exact size is taken.
    int size = n > 0x3FFFFFFF ? n : n * 2;
    buffer = static_cast<unsigned char*>(CMemPool::MallocBuffer(size_t(size)));
    if (buffer != nullptr) capacity = size;
    return buffer;
}

// The row id at the end of an index entry.
bool EntryRowId(const unsigned char* entry, int length, LONGLONG* rowid)
{
    // The shortest tail is one varint byte and the length byte.
    if (length < 2) return false;
    // The last byte counts the varint bytes before it. A 3-byte key with row id 5 is stored in 5
    // bytes: the key, 05, 01. So count is 1 and the varint starts at 3.
    int count = entry[length - 1];
    int at = length - 1 - count;
    if (count < 1 || count > BufferHelper::kMaxVarintBytes || at < 0) return false;
    ULONGLONG value = 0;
    // The varint must end right at the length byte; one that stops earlier means the entry is
    // damaged.
    if (!BufferHelper::GetVarint(value, entry, at, length - 1) || at != length - 1) return false;
    *rowid = static_cast<LONGLONG>(value);
    return true;
}

// Writes the size in bytes, not characters, low byte first, then the UTF-16 units low byte first.
// The name "ab" becomes 04 00 61 00 62 00.
void PutName(std::vector<unsigned char>& out, const CZvStringW& name)
{
    int bytes = name.GetLength() * 2;
    out.push_back(static_cast<unsigned char>(bytes));
    out.push_back(static_cast<unsigned char>(bytes >> 8));
    for (int i = 0; i < name.GetLength(); ++i) {
        out.push_back(static_cast<unsigned char>(name[i]));
        out.push_back(static_cast<unsigned char>(name[i] >> 8));
    }
}

// Reads what PutName wrote and moves at past it. The name is set only on success, but at may
// already have moved past the size when the call fails.
bool GetName(const unsigned char* bytes, int length, int& at, CZvStringW* name)
{
    if (at + 2 > length) return false;
    int size = bytes[at] | bytes[at + 1] << 8;
    at += 2;
    // An odd size cannot hold whole UTF-16 units, and the range check must come before the loop
    // reads the bytes.
    if (size % 2 != 0 || at + size > length) return false;
    std::u16string text;
    for (int i = 0; i < size; i += 2)
        text.push_back(static_cast<char16_t>(bytes[at + i] | bytes[at + i + 1] << 8));
    at += size;
    *name = text.c_str();
    return true;
}

}  // namespace

// CBtreeDomain

CBtreeDomain* CBTreeState::Find(const CZvStringW& name) const
{
    // A lookup with find leaves the map as it is, where operator[] would add a null domain for an
    // unknown name.
    auto found = domains.find(name);
    return found == domains.end() ? nullptr : found->second;
}

// A new domain is a ring of one, linked to itself, so walks start at m_next and stop at this
// without null checks. The constructor does not enter it in the state's map; the caller does.
CBtreeDomain::CBtreeDomain(CBTree* parent, CBTreeState* state, const CZvStringW& name, const CZvStringW& base,
                           DWORD root, bool index)
    : m_root(root),
      m_isIndex(index ? 1 : 0),
      m_parent(parent),
      m_name(name),
      m_base(base),
      m_next(this),
      m_prev(this),
      m_state(state)
{
}

CBtreeDomain::~CBtreeDomain()
{
    CloseCursor();
    // Leaving the ring first lets a table and its indexes be deleted in whatever order the map
    // gives them.
    RemoveFromParent();
    CMemPool::FreeBuffer(m_row, m_rowCapacity);
    CMemPool::FreeBuffer(m_key, m_keyCapacity);
}

void CBtreeDomain::CloseCursor()
{
    Stowa::CloseCursor(m_cursor);
    m_cursor = nullptr;
}

// An index domain builds the entry to write in m_row and reads stored entries into m_key, so the
// two uses do not overwrite each other.
unsigned char* CBtreeDomain::GetBuffer(int n) { return Grow(m_row, m_rowCapacity, n); }
unsigned char* CBtreeDomain::GetKeyBuffer(int n) { return Grow(m_key, m_keyCapacity, n); }

// On a table the call is passed to its key index. The operators are not part of the schema record,
// so an index loaded by Open has none until they are set here: GetCursor returns null for it and
// WriteIndexes passes over it.
int CBtreeDomain::SetKeyOperator(DomainCompare compare, DomainKeygen keygen)
{
    if (compare == nullptr || keygen == nullptr) return kDbInvalidCall;
    if (!m_isIndex) {
        CBtreeDomain* index = GetKeyIndex();
        return index == nullptr ? kDbInvalidCall : index->SetKeyOperator(compare, keygen);
    }
    // The cursor orders by the comparator it was opened with.
    if (compare != m_compare) CloseCursor();
    m_compare = compare;
    m_keygen = keygen;
    return kDbOk;
}

// Opens the cursor on first use and keeps it. The result is null without a database, without a
// root, for an index with no comparator, or when opening fails; the next call then tries again.
BtCursor* CBtreeDomain::GetCursor()
{
    if (m_cursor == nullptr && m_root > 0 && (!m_isIndex || m_compare != nullptr)) {
        DbBtree* db = m_state->db;
        // Tables are ordered by row id and take no comparator.
        if (db != nullptr && OpenCursor(db, m_root, m_isIndex ? m_compare : nullptr, &m_cursor) != kDbOk)
            m_cursor = nullptr;
    }
    return m_cursor;
}

// The index goes in just before the table, at the end of the walk: with A in the ring of T, adding
// B gives T, A, B, T.
void CBtreeDomain::AddIndex(CBtreeDomain* index)
{
    if (!index->m_isIndex) return;
    // An index can sit in one ring only, so it leaves its present one before its links are
    // overwritten.
    index->RemoveFromParent();
    index->m_next = this;
    index->m_prev = m_prev;
    m_prev->m_next = index;
    m_prev = index;
}

// On a domain that is alone in its ring this changes nothing, so it may be called repeatedly.
void CBtreeDomain::RemoveFromParent()
{
    m_prev->m_next = m_next;
    m_next->m_prev = m_prev;
    m_next = m_prev = this;
}

CBtreeDomain* CBtreeDomain::GetKeyIndex()
{
    // Only a hit is remembered, so a key index created later is still found. Rollback clears the
    // pointer, since it may delete the index.
    if (m_keyIndex == nullptr) m_keyIndex = m_state->Find(m_name + kKeyIndexSuffix);
    return m_keyIndex;
}

// Counts the same indexes that WriteIndexes works on, those with a key generator. Without one,
// callers can skip reading the old row.
bool CBtreeDomain::HasIndexes() const
{
    for (const CBtreeDomain* d = m_next; d != this; d = d->m_next)
        if (d->m_keygen != nullptr) return true;
    return false;
}

// Returns -1 both when the key is absent and when a step fails, so callers cannot tell the two
// apart.
LONGLONG CBtreeDomain::RowIdFromIndex(CBtreeDomain* index, LONGLONG keyLength, const unsigned char* key)
{
    if (keyLength <= 0 || index == nullptr || key == nullptr) return -1;
    BtCursor* cursor = index->GetCursor();
    if (cursor == nullptr) return -1;
    int result = 0;
    // The search key comes without the row id suffix, so a match relies on the comparator
    // reporting a stored entry as equal to its bare key.
    if (MoveTo(cursor, key, keyLength, 0, &result) != kDbOk || result != 0) return -1;
    LONGLONG length = KeySize(cursor);
    if (length < keyLength || length > 0x7FFFFFFF) return -1;
    unsigned char* entry = index->GetKeyBuffer(static_cast<int>(length));
    if (entry == nullptr || ReadKey(cursor, 0, static_cast<DWORD>(length), entry) != kDbOk) return -1;
    LONGLONG rowid = -1;
    return EntryRowId(entry, static_cast<int>(length), &rowid) ? rowid : -1;
}

// Called on the index domain, it leaves the entry in that domain's m_row and returns its length,
// or -1 with the reason in rc.
int CBtreeDomain::BuildEntry(int len, const unsigned char* row, LONGLONG rowid, int* rc)
{
    *rc = kDbOk;
    // The generator is told the room it has and asked again when its key needs more.
    int room = (len > 0 ? len : 0) + kEntrySuffix;
    for (int attempt = 0; attempt < 2; ++attempt) {
        unsigned char* buffer = GetBuffer(room);
        if (buffer == nullptr) {
            *rc = kDbNoMemory;
            return -1;
        }
        // The generator is offered the whole buffer less the suffix. With an empty buffer and a
        // 10-byte row, 20 bytes are asked, 40 allocated and 30 offered. A 50-byte key then asks
        // for 60 and gets 120, and the second attempt fits.
        int capacity = m_rowCapacity - kEntrySuffix;
        int keyLength = capacity;
        m_keygen(len, row, keyLength, buffer);
        if (keyLength < 0) break;
        if (keyLength > capacity) {
            // Keeps the sum in the next line within an int. A negative length, or a second request
            // for more room, also ends in kDbInvalidCall.
            if (keyLength > 0x7FFFFFFF - 2 * kEntrySuffix) break;
            room = keyLength + kEntrySuffix;
            continue;
        }
        int at = keyLength;
        BufferHelper::SetVarint(static_cast<ULONGLONG>(rowid), buffer, at);
        // SetVarint moved at past the row id, so the difference is its byte count, which
        // EntryRowId reads back from the end.
        buffer[at] = static_cast<unsigned char>(at - keyLength);
        return at + 1;
    }
    *rc = kDbInvalidCall;
    return -1;
}

// Stops at the first failure with earlier indexes already changed, which is why callers pass the
// result through Marked.
int CBtreeDomain::WriteIndexes(int len, const unsigned char* row, LONGLONG rowid, bool insert)
{
    for (CBtreeDomain* index = m_next; index != this; index = index->m_next) {
        if (index->m_keygen == nullptr) continue;
        int rc = kDbOk;
        int length = index->BuildEntry(len, row, rowid, &rc);
        if (length < 0) return rc;
        BtCursor* cursor = index->GetCursor();
        if (cursor == nullptr) return kDbInvalidCall;
        if (insert) {
            rc = InsertEntry(cursor, index->m_row, length, nullptr, 0, 0, 0, 0);
        } else {
            int result = 0;
            rc = MoveTo(cursor, index->m_row, length, 0, &result);
            // An entry that is not there is no error: rc stays kDbOk and the walk goes on.
            if (rc == kDbOk && result == 0) rc = DeleteEntry(cursor);
        }
        if (rc != kDbOk) return rc;
    }
    return kDbOk;
}

int CBtreeDomain::InsertIndex(int len, const unsigned char* row, LONGLONG rowid)
{
    return WriteIndexes(len, row, rowid, true);
}

// The entries are generated again from the row, so it must be the row as stored, not its
// replacement.
int CBtreeDomain::DeleteIndex(int len, const unsigned char* row, LONGLONG rowid)
{
    return WriteIndexes(len, row, rowid, false);
}

// Gives one more than the largest row id, or 1 in an empty table. With rows 1, 2 and 7 the next is
// 8, but once 7 is deleted it is 3. It leaves the table cursor on the last row, which the
// appending Add builds on.
int CBtreeDomain::NextRowId(LONGLONG* rowid)
{
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr) return kDbNotADatabase;
    int end = 0;
    int rc = Stowa::Last(cursor, &end);
    if (rc != kDbOk) return rc;
    *rowid = end ? 1 : KeySize(cursor) + 1;
    return kDbOk;
}

// Records a failure that leaves table and indexes out of step, so that Flush refuses to commit it.
// The code is passed through unchanged.
int CBtreeDomain::Marked(int rc)
{
    if (rc != kDbOk && m_state->db != nullptr) MarkBtreeFault(m_state->db, rc);
    return rc;
}

// When exists is true the cursor must already stand on rowid, because the old row is read from
// there.
int CBtreeDomain::WriteRow(LONGLONG rowid, int len, const unsigned char* row, bool exists)
{
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr) return kDbNotADatabase;
    int rc = kDbOk;
    if (exists && HasIndexes()) {
        // The old row's entries go, not the ones the new row's keys name.
        std::vector<unsigned char> old(DataSize(cursor));
        // The old row goes into its own vector, not m_row, where the caller's new row may still
        // lie if it came from Get.
        rc = ReadData(cursor, 0, static_cast<DWORD>(old.size()), old.data());
        // Nothing has changed yet, so a failed read is not marked.
        if (rc != kDbOk) return rc;
        rc = DeleteIndex(static_cast<int>(old.size()), old.data(), rowid);
        if (rc != kDbOk) return Marked(rc);
    }
    rc = InsertEntry(cursor, nullptr, rowid, row, len, 0, 0, 0);
    // For an existing row the old entries may be gone already, so the failure is marked; for a new
    // row no index was touched.
    if (rc != kDbOk) return exists ? Marked(rc) : rc;
    return Marked(InsertIndex(len, row, rowid));
}

int CBtreeDomain::Add(int len, const unsigned char* row, ULONGLONG* id)
{
    if (m_isIndex || len < 0 || (row == nullptr && len != 0)) return kDbInvalidCall;
    LONGLONG rowid = 0;
    int rc = NextRowId(&rowid);
    if (rc != kDbOk) return rc;
    // The cursor is on the last row: the new one goes after it without a search.
    BtCursor* cursor = GetCursor();
    // The last argument describes the cursor's place: -1 when it stands on a smaller row id, 0
    // when the table is empty and there is no place to start from.
    rc = InsertEntry(cursor, nullptr, rowid, row, len, 0, 1, IsInvalid(cursor) ? 0 : -1);
    if (rc != kDbOk) return rc;
    // The id is handed out before the indexes are written, so it can be set even when the call
    // returns an error.
    if (id != nullptr) *id = static_cast<ULONGLONG>(rowid);
    return Marked(InsertIndex(len, row, rowid));
}

// Without a key, the first argument is the row id itself. With a key, it is the key's length: the
// key index supplies the id, and an unknown key gets the next free id at the end.
int CBtreeDomain::Add(LONGLONG keyLengthOrRowId, const unsigned char* key, int len, const unsigned char* row,
                      LONGLONG* id, int replace)
{
    if (m_isIndex || keyLengthOrRowId < 0 || len < 0 || (row == nullptr && len != 0)) return kDbInvalidCall;
    LONGLONG rowid = keyLengthOrRowId;
    int rc = kDbOk;
    if (key != nullptr && keyLengthOrRowId > 0) {
        rowid = RowIdFromIndex(GetKeyIndex(), keyLengthOrRowId, key);
        if (rowid >= 0 && !replace) return kDbExists;
        if (rowid < 0) rc = NextRowId(&rowid);
        if (rc != kDbOk) return rc;
    }
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr) return kDbNotADatabase;
    int result = 0;
    // WriteRow depends on this seek, both for the exists flag and for the cursor standing on the
    // old row.
    rc = MoveTo(cursor, nullptr, rowid, 0, &result);
    if (rc != kDbOk) return rc;
    const bool exists = result == 0 && !IsInvalid(cursor);
    if (exists && !replace) return kDbExists;
    rc = WriteRow(rowid, len, row, exists);
    if (rc == kDbOk && id != nullptr) *id = rowid;
    return rc;
}

// Inserts the row when the id is not there. An id beyond the signed range turns negative and is
// refused by Add.
int CBtreeDomain::Update(int len, const unsigned char* row, ULONGLONG rowid)
{
    return Add(static_cast<LONGLONG>(rowid), nullptr, len, row, nullptr, 1);
}

// Unlike Update, it reports a missing row as kDbMissing and requires a key index. The entries are
// rewritten in the same way by WriteRow.
int CBtreeDomain::UpdateWithKeyChange(int len, const unsigned char* row, ULONGLONG rowid)
{
    if (m_isIndex || len < 0 || (row == nullptr && len != 0)) return kDbInvalidCall;
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr) return kDbNotADatabase;
    int result = 0;
    int rc = MoveTo(cursor, nullptr, static_cast<LONGLONG>(rowid), 0, &result);
    if (rc != kDbOk) return rc;
    if (result != 0 || IsInvalid(cursor)) return kDbMissing;
    if (GetKeyIndex() == nullptr) return kDbInvalidCall;
    return WriteRow(static_cast<LONGLONG>(rowid), len, row, true);
}

// Deleting a key or row that is not there succeeds. A key is looked up in the given index, or in
// the key index when none is given, and one row goes per call even if more share the key.
int CBtreeDomain::Delete(LONGLONG keyLengthOrRowId, const unsigned char* key, CBtreeDomain* index)
{
    if (keyLengthOrRowId <= 0) return kDbOk;
    if (m_isIndex) return kDbInvalidCall;
    LONGLONG rowid = keyLengthOrRowId;
    if (key != nullptr) {
        rowid = RowIdFromIndex(index != nullptr ? index : GetKeyIndex(), keyLengthOrRowId, key);
        if (rowid < 0) return kDbOk;
    }
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr) return kDbNotADatabase;
    int result = 0;
    int rc = MoveTo(cursor, nullptr, rowid, 0, &result);
    if (rc != kDbOk) return rc;
    if (result != 0 || IsInvalid(cursor)) return kDbOk;
    if (HasIndexes()) {
        std::vector<unsigned char> old(DataSize(cursor));
        rc = ReadData(cursor, 0, static_cast<DWORD>(old.size()), old.data());
        if (rc != kDbOk) return rc;
        rc = DeleteIndex(static_cast<int>(old.size()), old.data(), rowid);
        // The index trees were changed since the first seek, so the table cursor is put back on
        // the row before the delete.
        if (rc == kDbOk) rc = MoveTo(cursor, nullptr, rowid, 0, &result);
        if (rc == kDbOk) rc = DeleteEntry(cursor);
        // From the first entry removed on, a failure leaves the row and its entries out of step,
        // so all of this branch is marked.
        return Marked(rc);
    }
    return DeleteEntry(cursor);
}

// A null result with rc at kDbOk means the cursor is on no row; another rc means the read failed.
// len is set only on success.
const unsigned char* CBtreeDomain::ReadRow(unsigned int& len, LONGLONG* rowid, int* rc)
{
    *rc = kDbOk;
    BtCursor* cursor = GetCursor();
    if (cursor == nullptr || IsInvalid(cursor)) return nullptr;
    if (rowid != nullptr) *rowid = KeySize(cursor);
    DWORD size = DataSize(cursor);
    // One byte is asked for an empty row, so that it returns a real pointer and is not taken for a
    // missing row.
    unsigned char* buffer = GetBuffer(size > 0 ? static_cast<int>(size) : 1);
    *rc = buffer == nullptr ? kDbNoMemory : ReadData(cursor, 0, size, buffer);
    if (*rc != kDbOk) return nullptr;
    len = size;
    return buffer;
}

const unsigned char* CBtreeDomain::Get(LONGLONG keyLengthOrRowId, const unsigned char* key, unsigned int& len,
                                       LONGLONG* rowid)
{
    if (m_isIndex) return nullptr;
    LONGLONG id = keyLengthOrRowId;
    if (key != nullptr) id = RowIdFromIndex(GetKeyIndex(), keyLengthOrRowId, key);
    if (id < 0) return nullptr;
    BtCursor* cursor = GetCursor();
    int result = 0;
    if (cursor == nullptr || MoveTo(cursor, nullptr, id, 0, &result) != kDbOk || result != 0) return nullptr;
    int rc = kDbOk;
    return ReadRow(len, rowid, &rc);
}

// Called on the table with the index cursor on an entry. Only the table cursor moves, so a scan
// keeps its place in the index.
const unsigned char* CBtreeDomain::RowOfEntry(CBtreeDomain* index, unsigned int& len, LONGLONG* rowid)
{
    BtCursor* cursor = index->GetCursor();
    LONGLONG length = KeySize(cursor);
    if (length <= 0 || length > 0x7FFFFFFF) return nullptr;
    unsigned char* entry = index->GetKeyBuffer(static_cast<int>(length));
    LONGLONG id = -1;
    if (entry == nullptr || ReadKey(cursor, 0, static_cast<DWORD>(length), entry) != kDbOk ||
        !EntryRowId(entry, static_cast<int>(length), &id))
        return nullptr;
    BtCursor* table = GetCursor();
    int result = 0;
    if (table == nullptr || MoveTo(table, nullptr, id, 0, &result) != kDbOk || result != 0) return nullptr;
    int rc = kDbOk;
    return ReadRow(len, rowid, &rc);
}

// Starts at the leftmost of the equal entries. The scan's position is the index's one cursor, so
// another scan or a lookup by key through the same index moves it before FindNext.
const unsigned char* CBtreeDomain::FindFirst(LONGLONG keyLength, const unsigned char* key, unsigned int& len,
                                             LONGLONG* rowid, CBtreeDomain* index)
{
    if (m_isIndex || keyLength < 0 || (key == nullptr && keyLength != 0)) return nullptr;
    if (index == nullptr) index = GetKeyIndex();
    BtCursor* cursor = index != nullptr ? index->GetCursor() : nullptr;
    int result = 0;
    if (cursor == nullptr || MoveToFirstEqual(cursor, key, keyLength, &result) != kDbOk || result != 0 ||
        IsInvalid(cursor))
        return nullptr;
    return RowOfEntry(index, len, rowid);
}

const unsigned char* CBtreeDomain::FindNext(LONGLONG keyLength, const unsigned char* key, unsigned int& len,
                                            LONGLONG* rowid, CBtreeDomain* index)
{
    if (m_isIndex || keyLength < 0 || (key == nullptr && keyLength != 0)) return nullptr;
    if (index == nullptr) index = GetKeyIndex();
    BtCursor* cursor = index != nullptr ? index->GetCursor() : nullptr;
    int end = 1;
    if (cursor == nullptr || IsInvalid(cursor) || Stowa::Next(cursor, &end) != kDbOk || end) return nullptr;
    LONGLONG length = KeySize(cursor);
    if (length < keyLength) return nullptr;
    unsigned char* entry = index->GetKeyBuffer(static_cast<int>(length));
    if (entry == nullptr || ReadKey(cursor, 0, static_cast<DWORD>(length), entry) != kDbOk) return nullptr;
    // The scan goes on while the next entry starts with the same key bytes; with a key length of 0
    // it runs to the end of the index.
    if (keyLength > 0 && std::memcmp(entry, key, static_cast<size_t>(keyLength)) != 0) return nullptr;
    return RowOfEntry(index, len, rowid);
}

// Shared by the four moves below. The outcome of the row read is kept in m_rowReadError, where
// ReadSchema looks after its loop ends, and is reset on each step.
const unsigned char* CBtreeDomain::Step(int (*move)(BtCursor*, int*), unsigned int& len, LONGLONG* rowid)
{
    m_rowReadError = kDbOk;
    BtCursor* cursor = m_isIndex ? nullptr : GetCursor();
    int end = 1;
    if (cursor == nullptr || move(cursor, &end) != kDbOk || end) return nullptr;
    return ReadRow(len, rowid, &m_rowReadError);
}

const unsigned char* CBtreeDomain::First(unsigned int& len, LONGLONG* rowid) { return Step(Stowa::First, len, rowid); }
const unsigned char* CBtreeDomain::Next(unsigned int& len, LONGLONG* rowid) { return Step(Stowa::Next, len, rowid); }
const unsigned char* CBtreeDomain::Prev(unsigned int& len, LONGLONG* rowid)
{
    return Step(Stowa::Previous, len, rowid);
}
const unsigned char* CBtreeDomain::Last(unsigned int& len, LONGLONG* rowid) { return Step(Stowa::Last, len, rowid); }

int CBtreeDomain::Clear()
{
    if (m_isIndex) return kDbInvalidCall;
    DbBtree* db = m_state->db;
    if (db == nullptr) return kDbNotADatabase;
    int rc = ClearTree(db, m_root);
    if (rc != kDbOk) return rc;
    // Indexes without a key generator are emptied too, since clearing a tree needs no keys.
    for (CBtreeDomain* index = m_next; index != this && rc == kDbOk; index = index->m_next)
        rc = ClearTree(db, index->m_root);
    return Marked(rc);
}

// CBTree

CBTree::CBTree() : m_shared(std::make_shared<CBTreeState>())
{
    // The schema domain exists before a database is open; its cursor stays null until then because
    // the state has no db.
    m_shared->domains[kSchemaDomain] = new CBtreeDomain(this, m_shared.get(), kSchemaDomain, CZvStringW(), 1, false);
}

CBTree::~CBTree()
{
    // Only the last holder of the shared state closes the database and deletes the domains.
    if (m_shared.use_count() == 1) {
        Close();
        DeleteDomains();
    }
}

void CBTree::DeleteDomains()
{
    // The rings unlink as their members go.
    for (auto& [name, domain] : m_shared->domains)
        delete domain;
    m_shared->domains.clear();
}

int CBTree::Open(const CZvStringW& path, DWORD newPageSize, IDbFileSystem& files)
{
    // Close empties the map, the schema domain included, so an object that was closed cannot be
    // opened again.
    if (m_shared->db != nullptr || m_shared->domains.empty()) return kDbInvalidCall;
    int rc =
        OpenBtree(path.IsEmpty() ? MEMBTREE_NAME : static_cast<const WCHAR*>(path), &m_shared->db, newPageSize, files);
    if (rc != kDbOk) return rc;
    rc = ReadSchema();
    if (rc != kDbOk) {
        // Closed again as constructed: no database, only ":schema" known.
        CloseDatabase();
        for (auto it = m_shared->domains.begin(); it != m_shared->domains.end();) {
            if (it->first == kSchemaDomain) {
                ++it;
                continue;
            }
            // The cursors were forgotten in CloseDatabase, so the destructor does not touch one
            // that the engine has closed.
            delete it->second;
            it = m_shared->domains.erase(it);
        }
    }
    return rc;
}

// Adds a domain for each schema row whose name is not yet in the map; of two rows with one name
// the first wins. A bad row stops the reading and leaves the domains read so far in the map.
int CBTree::ReadSchema()
{
    CBtreeDomain* schema = GetDomain(kSchemaDomain);
    unsigned int len = 0;
    LONGLONG rowid = 0;
    for (const unsigned char* row = schema->First(len, &rowid); row != nullptr; row = schema->Next(len, &rowid)) {
        auto* domain = new CBtreeDomain(this, m_shared.get(), CZvStringW(), CZvStringW(), 0, false);
        int rc = DecodeDomain(domain, static_cast<int>(len), row);
        if (rc != kDbOk) {
            delete domain;
            return rc;
        }
        if (m_shared->domains.count(domain->m_name) != 0) {
            delete domain;
            continue;
        }
        m_shared->domains[domain->m_name] = domain;
        if (domain->m_isIndex) {
            // Tables are recorded before their indexes and rows are read in row id order, so the
            // base is normally known here. An index without its base stays in the map but joins no
            // ring.
            if (CBtreeDomain* base = GetDomain(domain->m_base)) base->AddIndex(domain);
        }
    }
    return schema->RowReadError();
}

void CBTree::Close()
{
    if (m_shared->db == nullptr) {
        DeleteDomains();
        return;
    }
    // This must come before the domains are deleted, since their destructors would otherwise close
    // cursors of a closed database.
    CloseDatabase();
    DeleteDomains();
}

void CBTree::CloseDatabase()
{
    // The engine closes the cursors; the domains forget theirs.
    for (auto& [name, domain] : m_shared->domains)
        domain->m_cursor = nullptr;
    CloseBtree(m_shared->db);
    m_shared->db = nullptr;
}

int CBTree::Flush()
{
    if (m_shared->db == nullptr) return kDbNotADatabase;
    // Set through Marked by a row change that failed part way. The caller gets this first reason
    // back, not the result of the rollback.
    const int fault = BtreeFault(m_shared->db);
    if (fault == kDbOk) return CommitBtree(m_shared->db);
    // A half-done change can never be committed: the transaction is dropped here, so that the
    // changes after this failed Flush start from the last commit instead of failing for ever.
    Rollback();
    return fault;
}

int CBTree::Rollback()
{
    if (m_shared->db == nullptr) return kDbNotADatabase;
    int rc = RollbackBtree(m_shared->db);
    if (rc != kDbOk) return rc;
    // The schema is read again: domains made since the last Flush are gone from the file, the
    // others keep the objects (and key operators) their owner holds.
    std::map<CZvStringW, CBtreeDomain*> old;
    // With the old map set aside, ReadSchema finds only the schema domain and makes a fresh object
    // for each stored row.
    old.swap(m_shared->domains);
    m_shared->domains[kSchemaDomain] = old[kSchemaDomain];
    old.erase(kSchemaDomain);
    rc = ReadSchema();
    for (auto& [name, domain] : m_shared->domains) {
        auto found = old.find(name);
        if (found == old.end()) continue;
        // The kept object takes the root just read. As domain is a reference into the map, the
        // assignment below puts the old object in place of the fresh one.
        found->second->m_root = domain->m_root;
        delete domain;
        domain = found->second;
        old.erase(found);
    }
    // Pointers to these domains held by a caller are dead from here on.
    for (auto& [name, domain] : old)
        delete domain;
    for (auto& [name, domain] : m_shared->domains) {
        domain->m_keyIndex = nullptr;
        if (domain->m_isIndex) {
            // The kept and fresh objects were linked in different rings, so each index is unlinked
            // and joined to the object that now stands for its base.
            domain->RemoveFromParent();
            if (CBtreeDomain* base = GetDomain(domain->m_base)) base->AddIndex(domain);
        }
    }
    return rc;
}

int CBTree::IsOpen() const { return m_shared->db != nullptr ? 1 : 0; }

CBtreeDomain* CBTree::GetDomain(const CZvStringW& name) { return m_shared->Find(name); }

// The record is the index flag, the name, the base and the root, low byte first. Table "a" with
// root 3 takes 1 + 4 + 2 + 4 = 11 bytes. It is left in the domain's m_row, from which NewDomain
// stores it.
int CBTree::CodecDomain(CBtreeDomain* domain)
{
    std::vector<unsigned char> record;
    record.push_back(domain->m_isIndex);
    PutName(record, domain->m_name);
    PutName(record, domain->m_base);
    for (int i = 0; i < 4; ++i)
        record.push_back(static_cast<unsigned char>(domain->m_root >> (8 * i)));
    unsigned char* buffer = domain->GetBuffer(static_cast<int>(record.size()));
    if (buffer == nullptr) return -1;
    std::memcpy(buffer, record.data(), record.size());
    return static_cast<int>(record.size());
}

int CBTree::DecodeDomain(CBtreeDomain* domain, int length, const unsigned char* bytes)
{
    int at = 1;
    // Nine bytes are the least a record can have: the flag, two empty names of 2 bytes each and
    // the 4-byte root.
    if (length < 9 || bytes[0] > 1) return kDbCorrupt;
    if (!GetName(bytes, length, at, &domain->m_name) || !GetName(bytes, length, at, &domain->m_base)) return kDbCorrupt;
    // The root must fill the record exactly to its end, which also makes the four reads below stay
    // inside it.
    if (at + 4 != length || domain->m_name.IsEmpty()) return kDbCorrupt;
    domain->m_isIndex = bytes[0];
    domain->m_root =
        DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 | DWORD(bytes[at + 3]) << 24;
    // Page 1 is the root of the schema itself and 0 is no page, so neither can belong to a stored
    // domain.
    return domain->m_root > 1 ? kDbOk : kDbCorrupt;
}

int CBTree::NewDomain(const CZvStringW& name, const CZvStringW& base, bool index, CBtreeDomain** result)
{
    *result = nullptr;
    DWORD root = 0;
    // The tree comes first because its root page is part of the schema record.
    int rc = CreateTree(m_shared->db, index ? kTreeIndex : kTreeTable, &root);
    if (rc != kDbOk) return rc;
    auto* domain = new CBtreeDomain(this, m_shared.get(), name, base, root, index);
    int length = CodecDomain(domain);
    ULONGLONG id = 0;
    rc = length < 0 ? kDbNoMemory : GetDomain(kSchemaDomain)->Add(length, domain->m_row, &id);
    if (rc != kDbOk) {
        delete domain;
        return rc;
    }
    // The name becomes known only after its schema row is written, so a failed call leaves the map
    // unchanged.
    m_shared->domains[name] = domain;
    *result = domain;
    return kDbOk;
}

int CBTree::CreateDomain(const CZvStringW& name, DomainCompare compare, DomainKeygen keygen)
{
    // The two operators come together or not at all; without them only the table is made, with no
    // key index.
    if (name.IsEmpty() || (compare == nullptr) != (keygen == nullptr)) return kDbInvalidCall;
    if (m_shared->db == nullptr) return kDbNotADatabase;
    const CZvStringW keyName = name + kKeyIndexSuffix;
    // Both names are checked before anything is created, so a clash leaves no table behind.
    if (GetDomain(name) != nullptr || (compare != nullptr && GetDomain(keyName) != nullptr)) return kDbExists;
    CBtreeDomain* table = nullptr;
    int rc = NewDomain(name, CZvStringW(), false, &table);
    if (rc != kDbOk || compare == nullptr) return rc;
    CBtreeDomain* index = nullptr;
    rc = NewDomain(keyName, name, true, &index);
    if (rc != kDbOk) return rc;
    index->SetKeyOperator(compare, keygen);
    table->AddIndex(index);
    return kDbOk;
}

// The new index starts empty: rows already in the table are not entered here. An index cannot
// serve as the base and gives kDbMissing, like an unknown name.
int CBTree::CreateIndex(const CZvStringW& base, const CZvStringW& name, DomainCompare compare, DomainKeygen keygen)
{
    if (name.IsEmpty() || compare == nullptr || keygen == nullptr) return kDbInvalidCall;
    if (m_shared->db == nullptr) return kDbNotADatabase;
    CBtreeDomain* table = GetDomain(base);
    if (table == nullptr || table->m_isIndex) return kDbMissing;
    // Another domain of the same name would lose its tree to this one.
    if (GetDomain(name) != nullptr) return kDbExists;
    CBtreeDomain* index = nullptr;
    int rc = NewDomain(name, base, true, &index);
    if (rc != kDbOk) return rc;
    index->SetKeyOperator(compare, keygen);
    table->AddIndex(index);
    return kDbOk;
}

}  // namespace Stowa
