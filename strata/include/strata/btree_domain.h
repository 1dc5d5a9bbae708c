// The database as the other libraries see it: one file (or memory) of named domains.
//
// A domain is a table of rows keyed by 64-bit row ids, or an index whose entries map the keys
// that a key generator derives from a row to that row's id. A table and its indexes form a
// ring, so that every change of a row updates its index entries. The names and root pages of
// the domains are the rows of the table ":schema" on page 1, in creation order:
//
//   0       1  1 for an index, 0 for a table
//   1       2  n1: byte length of the name, little-endian
//   3      n1  name, UTF-16LE
//   3+n1    2  n2: byte length of the base name (the table of an index; 0 for tables)
//   5+n1   n2  base name, UTF-16LE
//   5+n1+n2 4  root page, little-endian
//
// Index entry: the key generator's output, the row id as a varint, one byte with the varint's
// length. Comparators and key generators are not in the file: after Open the owner sets them
// with SetKeyOperator before any key operation.
//
// Result codes: 0; 1 invalid call (an index where a table is needed, a missing name, function
// or key index); 102 missing base domain or row; 103 domain or key already exists; 26 not
// open; the engine's codes otherwise. Reads return null on every failure. One thread uses a
// CBTree and its domains.
#pragma once

#include <map>
#include <memory>

#include "pal/types.h"
#include "strata/btree.h"
#include "tessel/zvstring.h"

namespace Stowa {

// Orders an index entry (cellKey) against a search key, as BtKeyCompare.
using DomainCompare = BtKeyCompare;
// Writes the key of a row into keyBuffer. On entry keyLength holds the room keyBuffer has; the
// generator stores the key's length there and writes the key only when it fits (a longer key
// is asked for again with room enough). A negative length refuses the row.
using DomainKeygen = void (*)(int rowLength, const unsigned char* row, int& keyLength, unsigned char* keyBuffer);

extern const WCHAR* const MEMBTREE_NAME;  // ":memory:": where an empty path opens the database
inline constexpr const WCHAR* kSchemaDomain = u":schema";
inline constexpr const WCHAR* kKeyIndexSuffix = u":key";
inline constexpr int kDbInvalidCall = 1;
inline constexpr int kDbMissing = 102;
inline constexpr int kDbExists = 103;

class CBTree;
class CBtreeDomain;

// What copies of a CBTree share: the domains and the open database.
struct CBTreeState {
    std::map<CZvStringW, CBtreeDomain*> domains;
    DbBtree* db = nullptr;
    CBtreeDomain* Find(const CZvStringW& name) const;
};

class CBtreeDomain {
public:
    // Owned by their CBTree's map; a copy would free the buffers and the cursor twice.
    CBtreeDomain(const CBtreeDomain&) = delete;
    CBtreeDomain& operator=(const CBtreeDomain&) = delete;

    CBTree* GetParent() { return m_parent; }
    // The row (or key) buffer with room for n bytes: a smaller one is replaced by one of 2n
    // bytes, its content not kept; 0 gives the current one. A returned row stays valid until
    // the next read or GetBuffer on this domain.
    unsigned char* GetBuffer(int n);
    unsigned char* GetKeyBuffer(int n);
    // On an index: stores both (1 when either is null); on a table: forwards to its key index.
    int SetKeyOperator(DomainCompare compare, DomainKeygen keygen);

    // Appends under the next row id (the last + 1), then indexes the row.
    int Add(int len, const unsigned char* row, ULONGLONG* id);
    // Insert or replace by key (through the key index) or by row id.
    int Add(LONGLONG keyLengthOrRowId, const unsigned char* key, int len, const unsigned char* row, LONGLONG* id,
            int replace);
    // Writes the row under rowid, inserting it when missing; the old row's index entries go.
    int Update(int len, const unsigned char* row, ULONGLONG rowid);
    // As Update for a row that exists (102 else) of a table with a key index (1 else).
    int UpdateWithKeyChange(int len, const unsigned char* row, ULONGLONG rowid);
    // Deletes by key (through index, or the key index) or row id; a missing row is not an error.
    int Delete(LONGLONG keyLengthOrRowId, const unsigned char* key, CBtreeDomain* index);
    const unsigned char* Get(LONGLONG keyLengthOrRowId, const unsigned char* key, unsigned int& len, LONGLONG* rowid);
    // The row of the leftmost entry of index (null: the key index) that the comparator calls
    // equal to the key; FindNext the next ones while their first keyLength bytes are the key's.
    const unsigned char* FindFirst(LONGLONG keyLength, const unsigned char* key, unsigned int& len, LONGLONG* rowid,
                                   CBtreeDomain* index);
    const unsigned char* FindNext(LONGLONG keyLength, const unsigned char* key, unsigned int& len, LONGLONG* rowid,
                                  CBtreeDomain* index);
    // Rows in row-id order. A null return is the end of the walk unless RowReadError says
    // otherwise; rowid names the row even when it could not be read.
    const unsigned char* First(unsigned int& len, LONGLONG* rowid);
    const unsigned char* Next(unsigned int& len, LONGLONG* rowid);
    const unsigned char* Prev(unsigned int& len, LONGLONG* rowid);
    const unsigned char* Last(unsigned int& len, LONGLONG* rowid);
    // After First, Next, Prev or Last returned null: the error that kept the row the cursor
    // is on from being read (a walk may step past it), or kDbOk when there is no such row.
    int RowReadError() const { return m_rowReadError; }
    // Empties the table, then each index of its ring.
    int Clear();

protected:
    friend class CBTree;
    CBtreeDomain(CBTree* parent, CBTreeState* state, const CZvStringW& name, const CZvStringW& base, DWORD root,
                 bool index);
    ~CBtreeDomain();

    BtCursor* GetCursor();
    void AddIndex(CBtreeDomain* index);
    void RemoveFromParent();
    CBtreeDomain* GetKeyIndex();
    LONGLONG RowIdFromIndex(CBtreeDomain* index, LONGLONG keyLength, const unsigned char* key);
    int InsertIndex(int len, const unsigned char* row, LONGLONG rowid);
    int DeleteIndex(int len, const unsigned char* row, LONGLONG rowid);

private:
    // The entry of row for this index in the row buffer; its length, or -1 (*rc set).
    int BuildEntry(int len, const unsigned char* row, LONGLONG rowid, int* rc);
    // Adds (insert) or removes the row's entry in each index of the ring that has a key generator.
    int WriteIndexes(int len, const unsigned char* row, LONGLONG rowid, bool insert);
    // Writes the row under rowid, replacing an existing one and its index entries.
    int WriteRow(LONGLONG rowid, int len, const unsigned char* row, bool exists);
    // The row after moving the table cursor with move (First, Next, Previous, Last).
    const unsigned char* Step(int (*move)(BtCursor*, int*), unsigned int& len, LONGLONG* rowid);
    // The current row of the table cursor, read into the row buffer; *rc says why not.
    const unsigned char* ReadRow(unsigned int& len, LONGLONG* rowid, int* rc);
    const unsigned char* RowOfEntry(CBtreeDomain* index, unsigned int& len, LONGLONG* rowid);
    int NextRowId(LONGLONG* rowid);
    bool HasIndexes() const;
    // A failure after the first step of a change of several: the database is marked, so that
    // the half-done change cannot be committed.
    int Marked(int rc);
    void CloseCursor();

    DWORD m_root;
    BYTE m_isIndex;
    BtCursor* m_cursor = nullptr;
    DomainCompare m_compare = nullptr;
    DomainKeygen m_keygen = nullptr;
    CBTree* m_parent;
    CZvStringW m_name;
    CZvStringW m_base;
    int m_rowCapacity = 0;
    int m_keyCapacity = 0;
    unsigned char* m_row = nullptr;
    unsigned char* m_key = nullptr;
    CBtreeDomain* m_next;
    CBtreeDomain* m_prev;
    CBtreeDomain* m_keyIndex = nullptr;
    CBTreeState* m_state;
    int m_rowReadError = kDbOk;
};

class CBTree {
public:
    CBTree();
    // Copies share the domains and the open database; the last one closes it.
    CBTree(const CBTree& other) = default;
    CBTree& operator=(const CBTree& other) = default;
    virtual ~CBTree();

    // Opens the file (an empty path: memory) and rebuilds the domains from ":schema". A new
    // file gets pages of newPageSize bytes. A failed open leaves the tree closed, as constructed.
    int Open(const CZvStringW& path, DWORD newPageSize = DbFormat::kDefaultPageSize,
             IDbFileSystem& files = PlatformDbFiles());
    // Discards the changes since the last Flush and deletes every domain object.
    void Close();
    // Commits; 26 when not open. After a change that failed half-way: rolls back to the last
    // commit (see Rollback) and returns the error that marked the database, so that the
    // session goes on with its next change.
    int Flush();
    // Discards every change since the last Flush and drops the domain objects of domains
    // created since; the others keep their key operators.
    int Rollback();
    int IsOpen() const;

    int CreateDomain(const CZvStringW& name, DomainCompare compare, DomainKeygen keygen);
    int CreateIndex(const CZvStringW& base, const CZvStringW& name, DomainCompare compare, DomainKeygen keygen);
    CBtreeDomain* GetDomain(const CZvStringW& name);

protected:
    int CodecDomain(CBtreeDomain* domain);
    int DecodeDomain(CBtreeDomain* domain, int length, const unsigned char* bytes);

private:
    // A new domain's tree and schema record; the object in *domain, in the map.
    int NewDomain(const CZvStringW& name, const CZvStringW& base, bool index, CBtreeDomain** domain);
    // Reads the schema rows into domain objects, keeping those already in the map.
    int ReadSchema();
    void DeleteDomains();
    void CloseDatabase();

    std::shared_ptr<CBTreeState> m_shared;
};

}  // namespace Stowa
