// The byte records of the per-user database: task records of ":task" and directory entries of
// ":remote" (and ":remote:recycle"), with the key generator and comparator of the entries'
// index. Fixed-width integers are little-endian; varints are the database's (BufferHelper).
//
// Task record:
//   u16 n1, remote path (UTF-16LE, n1 bytes), u16 n2, local path, u16 n3, SHA-1 text,
//   u8 type, u8 is-folder, u8 state, u64 size, u64 transferred bytes      (n1 + n2 + n3 + 25)
// The record id is the row id and is not part of the record.
//
// Entry record (field names of _DENTRY):
//   varint parent's database key (0 without a parent), u16 n, name (UTF-16LE, no terminator),
//   creationTime (8), modificationTime (8), varint size (a folder's counts as one 64-bit value,
//   childCount in the low half), varint completedSize, u32 flags, md5 / folder stamps (16),
//   sha / folder depth (20), fileKey / folder word and id (36), u16 stored, u16 m, extra data
//   (m bytes)                                                       (at most 125 + n + m bytes)
// The entry's own database key is the row id and is not part of the record.
//
// Entry key (KeyGen): the record's leading parent varint, name length and name. An index entry
// is the key, the row id varint and the varint's length byte.
//
// Records are sized from their contents: a name or path whose byte length does not fit its
// 16-bit field cannot be encoded (EncodedLength gives 0).
#pragma once

#include "ledgerfs/dcache.h"
#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa {

class CBtreeDomain;

// One upload or download task as it is stored; filled and owned by the caller.
struct tagTaskRecord {
    LONGLONG id = 0;  // row id in ":task"
    CZvStringW remotePath;
    CZvStringW localPath;
    CZvStringW sha;  // SHA-1 of the file as text, may be empty
    BYTE type = 0;
    BYTE isFolder = 0;
    BYTE state = 0;
    ULONGLONG size = 0;
    ULONGLONG transferred = 0;
};

namespace DbDomain {

// The longest record the fixed fields of an entry take beside its name and extra data.
inline constexpr int kEntryFixedMax = 125;
// The fixed fields of a task record beside its three texts.
inline constexpr int kTaskFixed = 25;

// The record's byte length, or 0 when a text is too long for its length field.
template <class T>
int EncodedLength(const T& value);
// Writes the record into bytes, which holds EncodedLength(value) bytes; returns that length
// (0, writing nothing, when it cannot be encoded).
template <class T>
int EncodeTo(const T& value, unsigned char* bytes);

// Encodes into the domain's row buffer, taken with room for the record; the length, or 0.
template <class T>
int Codec(CBtreeDomain& domain, const T& value);

// Reads a record. 1 when exactly length bytes made one well-formed record, else 0 and the
// value is left unchanged.
//   _DENTRY: the parent key is skipped (the caller sets parent and database key); a folder's
//   in-memory child count (the high half of its size) is cleared; name and extra data are
//   copied into the entry.
//   tagTaskRecord: the record id is not touched.
template <class T>
int Decode(int length, const unsigned char* bytes, T& value);

// The entry key of a record. On entry keyLength is the room key has; it becomes the key's
// length, and the key is written only when it fits (the caller asks again with more room).
template <class T>
void KeyGen(int length, const unsigned char* record, int& keyLength, unsigned char* key);

// Orders entry keys by parent (unsigned), then by name upper-cased with the platform's table
// (ordinal on the UTF-16 units), then by row id (unsigned); key1 is the stored key, key2 the
// searched one. A key2 that ends after its parent matches every child of that parent; one that
// ends after its name matches that name whatever the row id. Negative, 0 or positive as key1
// orders before, equal to or after key2. A truncated key reads its missing parts as empty.
template <class T>
int KeyCmp(int length1, const unsigned char* key1, int length2, const unsigned char* key2);

template <>
int EncodedLength<tagTaskRecord>(const tagTaskRecord& record);
template <>
int EncodeTo<tagTaskRecord>(const tagTaskRecord& record, unsigned char* bytes);
template <>
int Codec<tagTaskRecord>(CBtreeDomain& domain, const tagTaskRecord& record);
template <>
int Decode<tagTaskRecord>(int length, const unsigned char* bytes, tagTaskRecord& record);

template <>
int EncodedLength<_DENTRY>(const _DENTRY& entry);
template <>
int EncodeTo<_DENTRY>(const _DENTRY& entry, unsigned char* bytes);
template <>
int Codec<_DENTRY>(CBtreeDomain& domain, const _DENTRY& entry);
template <>
int Decode<_DENTRY>(int length, const unsigned char* bytes, _DENTRY& entry);
template <>
void KeyGen<_DENTRY>(int length, const unsigned char* record, int& keyLength, unsigned char* key);
template <>
int KeyCmp<_DENTRY>(int length1, const unsigned char* key1, int length2, const unsigned char* key2);

}  // namespace DbDomain
}  // namespace Stowa
