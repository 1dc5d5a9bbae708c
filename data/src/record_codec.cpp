#include "data/record_codec.h"

#include <bit>
#include <cstring>
#include <string>

#include "pal/text.h"
#include "strata/buffer_helper.h"

namespace Stowa::DbDomain {
namespace {

// The hash, key and time-stamp unions of _DENTRY are written as the bytes they hold, which
// are the record's little-endian fields only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

constexpr int kMaxTextBytes = 0xFFFF;

int VarintLength(ULONGLONG value)
{
    unsigned char scratch[BufferHelper::kMaxVarintBytes];
    int position = 0;
    BufferHelper::SetVarint(value, scratch, position);
    return position;
}

// The byte length of a text, or -1 when it does not fit a 16-bit length field.
int TextBytes(std::size_t units) { return units * 2 > kMaxTextBytes ? -1 : static_cast<int>(units * 2); }

class Writer {
public:
    explicit Writer(unsigned char* bytes) : bytes_(bytes) {}
    int Position() const { return position_; }
    void U8(BYTE value) { bytes_[position_++] = value; }
    void U16(WORD value)
    {
        U8(static_cast<BYTE>(value));
        U8(static_cast<BYTE>(value >> 8));
    }
    void U32(DWORD value)
    {
        U16(static_cast<WORD>(value));
        U16(static_cast<WORD>(value >> 16));
    }
    void U64(ULONGLONG value)
    {
        U32(static_cast<DWORD>(value));
        U32(static_cast<DWORD>(value >> 32));
    }
    void Time(const FILETIME& time)
    {
        U32(time.dwLowDateTime);
        U32(time.dwHighDateTime);
    }
    void Varint(ULONGLONG value) { BufferHelper::SetVarint(value, bytes_, position_); }
    void Bytes(const void* source, int count)
    {
        if (count > 0) std::memcpy(bytes_ + position_, source, count);
        position_ += count;
    }
    // Byte length, then the units little-endian.
    void Text(const WCHAR* text, int units)
    {
        U16(static_cast<WORD>(units * 2));
        for (int i = 0; i < units; ++i)
            U16(text[i]);
    }

private:
    unsigned char* bytes_;
    int position_ = 0;
};

// Reads within length bytes; a read past the end marks the reader failed and yields zeros.
class Reader {
public:
    Reader(const unsigned char* bytes, int length) : bytes_(bytes), length_(length) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return position_ >= length_; }
    int Position() const { return position_; }
    // The next count bytes, or null (and failed) when fewer are left.
    const unsigned char* Take(int count)
    {
        if (!ok_ || count < 0 || count > length_ - position_) {
            ok_ = false;
            return nullptr;
        }
        const unsigned char* at = bytes_ + position_;
        position_ += count;
        return at;
    }
    ULONGLONG Fixed(int count)
    {
        const unsigned char* at = Take(count);
        ULONGLONG value = 0;
        for (int i = count - 1; at != nullptr && i >= 0; --i)
            value = (value << 8) | at[i];
        return value;
    }
    BYTE U8() { return static_cast<BYTE>(Fixed(1)); }
    WORD U16() { return static_cast<WORD>(Fixed(2)); }
    DWORD U32() { return static_cast<DWORD>(Fixed(4)); }
    ULONGLONG U64() { return Fixed(8); }
    FILETIME Time()
    {
        FILETIME time;
        time.dwLowDateTime = U32();
        time.dwHighDateTime = U32();
        return time;
    }
    ULONGLONG Varint()
    {
        ULONGLONG value = 0;
        if (ok_ && BufferHelper::GetVarint(value, bytes_, position_, length_)) return value;
        ok_ = false;
        return 0;
    }
    void Copy(void* target, int count)
    {
        if (const unsigned char* at = Take(count)) std::memcpy(target, at, count);
    }
    // A 16-bit byte length and that many bytes of UTF-16LE; an odd length fails.
    std::u16string Text()
    {
        const int bytes = U16();
        if (bytes % 2 != 0) ok_ = false;
        const unsigned char* at = Take(bytes);
        std::u16string text;
        if (at == nullptr) return text;
        text.resize(bytes / 2);
        for (int i = 0; i < bytes / 2; ++i)
            text[i] = static_cast<WCHAR>(at[2 * i] | (at[2 * i + 1] << 8));
        return text;
    }

private:
    const unsigned char* bytes_;
    int length_;
    int position_ = 0;
    bool ok_ = true;
};

// The parts of an entry key as far as the key holds them; what is missing reads as empty.
struct KeyParts {
    ULONGLONG parent = 0;
    const unsigned char* name = nullptr;
    int nameBytes = 0;
    int nameEnd = 0;  // the key's length up to the end of the name
    ULONGLONG rowId = 0;
    bool endsAfterParent = false;
    bool endsAfterName = false;
};

KeyParts ReadKey(int length, const unsigned char* key)
{
    KeyParts parts;
    if (length < 0) length = 0;
    int position = 0;
    if (!BufferHelper::GetVarint(parts.parent, key, position, length)) position = length;
    parts.endsAfterParent = position >= length;
    if (length - position >= 2) {
        parts.nameBytes = key[position] | (key[position + 1] << 8);
        position += 2;
        if (parts.nameBytes > length - position) parts.nameBytes = length - position;
        parts.name = key + position;
        position += parts.nameBytes;
    } else {
        position = length;
    }
    parts.nameEnd = position;
    parts.endsAfterName = position >= length;
    if (!BufferHelper::GetVarint(parts.rowId, key, position, length)) parts.rowId = 0;
    return parts;
}

int CompareUnsigned(ULONGLONG a, ULONGLONG b) { return a < b ? -1 : (a > b ? 1 : 0); }

int CompareNames(const KeyParts& a, const KeyParts& b)
{
    const int unitsA = a.nameBytes / 2;
    const int unitsB = b.nameBytes / 2;
    const int common = unitsA < unitsB ? unitsA : unitsB;
    for (int i = 0; i < common; ++i) {
        const WCHAR ca = pal::ToUpper(static_cast<WCHAR>(a.name[2 * i] | (a.name[2 * i + 1] << 8)));
        const WCHAR cb = pal::ToUpper(static_cast<WCHAR>(b.name[2 * i] | (b.name[2 * i + 1] << 8)));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return CompareUnsigned(unitsA, unitsB);
}

ULONGLONG ParentKey(const _DENTRY& entry)
{
    return entry.parent == nullptr ? 0 : static_cast<ULONGLONG>(entry.parent->dbKey);
}

}  // namespace

template <>
int EncodedLength<tagTaskRecord>(const tagTaskRecord& record)
{
    const int n1 = TextBytes(record.remotePath.GetLength());
    const int n2 = TextBytes(record.localPath.GetLength());
    const int n3 = TextBytes(record.sha.GetLength());
    if (n1 < 0 || n2 < 0 || n3 < 0) return 0;
    return n1 + n2 + n3 + kTaskFixed;
}

template <>
int EncodeTo<tagTaskRecord>(const tagTaskRecord& record, unsigned char* bytes)
{
    if (EncodedLength(record) == 0) return 0;
    Writer out(bytes);
    out.Text(record.remotePath.GetString(), record.remotePath.GetLength());
    out.Text(record.localPath.GetString(), record.localPath.GetLength());
    out.Text(record.sha.GetString(), record.sha.GetLength());
    out.U8(record.type);
    out.U8(record.isFolder);
    out.U8(record.state);
    out.U64(record.size);
    out.U64(record.transferred);
    return out.Position();
}

template <>
int Decode<tagTaskRecord>(int length, const unsigned char* bytes, tagTaskRecord& record)
{
    if (bytes == nullptr || length <= 0) return 0;
    Reader in(bytes, length);
    const std::u16string remotePath = in.Text();
    const std::u16string localPath = in.Text();
    const std::u16string sha = in.Text();
    const BYTE type = in.U8();
    const BYTE isFolder = in.U8();
    const BYTE state = in.U8();
    const ULONGLONG size = in.U64();
    const ULONGLONG transferred = in.U64();
    if (!in.Ok() || !in.AtEnd()) return 0;
    record.remotePath.SetString(remotePath.data(), static_cast<int>(remotePath.size()));
    record.localPath.SetString(localPath.data(), static_cast<int>(localPath.size()));
    record.sha.SetString(sha.data(), static_cast<int>(sha.size()));
    record.type = type;
    record.isFolder = isFolder;
    record.state = state;
    record.size = size;
    record.transferred = transferred;
    return 1;
}

template <>
int EncodedLength<_DENTRY>(const _DENTRY& entry)
{
    const int n = TextBytes(std::char_traits<WCHAR>::length(DEntry::GetName(&entry)));
    if (n < 0) return 0;
    return kEntryFixedMax - 3 * BufferHelper::kMaxVarintBytes + VarintLength(ParentKey(entry)) + n +
           VarintLength(entry.size) + VarintLength(entry.completedSize) + entry.extraLength;
}

template <>
int EncodeTo<_DENTRY>(const _DENTRY& entry, unsigned char* bytes)
{
    if (EncodedLength(entry) == 0) return 0;
    const WCHAR* name = DEntry::GetName(&entry);
    Writer out(bytes);
    out.Varint(ParentKey(entry));
    out.Text(name, static_cast<int>(std::char_traits<WCHAR>::length(name)));
    out.Time(entry.creationTime);
    out.Time(entry.modificationTime);
    out.Varint(entry.size);
    out.Varint(entry.completedSize);
    out.U32(entry.flags);
    out.Bytes(entry.md5, sizeof entry.md5);
    out.Bytes(entry.sha, sizeof entry.sha);
    out.Bytes(entry.fileKey, sizeof entry.fileKey);
    out.U16(entry.stored);
    out.U16(entry.extraData == nullptr ? 0 : entry.extraLength);
    out.Bytes(entry.extraData, entry.extraData == nullptr ? 0 : entry.extraLength);
    return out.Position();
}

template <>
int Decode<_DENTRY>(int length, const unsigned char* bytes, _DENTRY& entry)
{
    if (bytes == nullptr || length <= 0) return 0;
    Reader in(bytes, length);
    in.Varint();  // the parent, which the caller links
    const std::u16string name = in.Text();
    const FILETIME creationTime = in.Time();
    const FILETIME modificationTime = in.Time();
    ULONGLONG size = in.Varint();
    const ULONGLONG completedSize = in.Varint();
    const ULONG flags = in.U32();
    BYTE md5[sizeof entry.md5] = {};
    BYTE sha[sizeof entry.sha] = {};
    BYTE fileKey[sizeof entry.fileKey] = {};
    in.Copy(md5, sizeof md5);
    in.Copy(sha, sizeof sha);
    in.Copy(fileKey, sizeof fileKey);
    const WORD stored = in.U16();
    const WORD extraLength = in.U16();
    const unsigned char* extra = in.Take(extraLength);
    // A name holds no zero unit: the entry keeps it as terminated text.
    if (!in.Ok() || !in.AtEnd() || name.find(u'\0') != std::u16string::npos) return 0;

    if (!DEntry::SetExtraData(&entry, extraLength, extra)) return 0;
    if (!DEntry::SetName(&entry, name.c_str())) return 0;
    // A folder's in-memory count belongs to this run's cache, not to the record.
    if ((flags & kEntryFolder) != 0) size &= 0xFFFFFFFFu;
    entry.creationTime = creationTime;
    entry.modificationTime = modificationTime;
    entry.size = size;
    entry.completedSize = completedSize;
    entry.flags = flags;
    std::memcpy(entry.md5, md5, sizeof md5);
    std::memcpy(entry.sha, sha, sizeof sha);
    std::memcpy(entry.fileKey, fileKey, sizeof fileKey);
    entry.stored = stored;
    return 1;
}

template <>
void KeyGen<_DENTRY>(int length, const unsigned char* record, int& keyLength, unsigned char* key)
{
    const int room = keyLength;
    keyLength = ReadKey(length, record).nameEnd;
    if (keyLength > 0 && keyLength <= room) std::memcpy(key, record, keyLength);
}

template <>
int KeyCmp<_DENTRY>(int length1, const unsigned char* key1, int length2, const unsigned char* key2)
{
    const KeyParts a = ReadKey(length1, key1);
    const KeyParts b = ReadKey(length2, key2);
    if (const int parent = CompareUnsigned(a.parent, b.parent); parent != 0) return parent;
    if (b.endsAfterParent) return 0;
    if (const int name = CompareNames(a, b); name != 0) return name;
    if (b.endsAfterName) return 0;
    return CompareUnsigned(a.rowId, b.rowId);
}

}  // namespace Stowa::DbDomain
