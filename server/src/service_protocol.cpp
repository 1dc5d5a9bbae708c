/*
 * Builds the binary requests sent to the service and takes its answers apart, with integers low
 * byte first in both directions. An Encode function appends body fields to a CRequestWriter, and
 * Finish then puts the header in front. A Decode function checks the header, then reads the fields
 * in wire order through a CAnswerReader. Nothing is kept between calls: results go into the writer
 * or the out parameters. The order of the calls in each function is the wire format, so moving a
 * line changes the protocol.
 */
#include "server/service_protocol.h"

#include <cstring>

#include "strata/disk_util.h"

namespace Stowa {

namespace {

// Reads little-endian fields; the first read past the end marks the reader failed and every
// later read yields zeros, so a decoder checks Ok() once at the end.
class CAnswerReader {
public:
    // The bytes are borrowed, not copied, so they must outlive the reader. An offset beyond the
    // length makes Left() negative, and the first read then fails.
    CAnswerReader(const BYTE* data, int length, int offset) : m_pData(data), m_nLength(length), m_nPos(offset) {}

    bool Ok() const { return m_bOk; }
    int Pos() const { return m_nPos; }
    int Left() const { return m_nLength - m_nPos; }

    // Walks from the last byte down, so the bytes 34 12 give 0x12 and then 0x1234. After a failed
    // Take the loop is not entered and the value stays 0.
    ULONGLONG Uint(int size)
    {
        const BYTE* p = Take(size);
        ULONGLONG value = 0;
        for (int i = size - 1; p && i >= 0; --i)
            value = (value << 8) | p[i];
        return value;
    }
    BYTE U8() { return static_cast<BYTE>(Uint(1)); }
    WORD U16() { return static_cast<WORD>(Uint(2)); }
    ULONG U32() { return static_cast<ULONG>(Uint(4)); }
    ULONGLONG U64() { return Uint(8); }
    FILETIME Time() { return DiskUtil::UtcToFileTime(static_cast<LONGLONG>(U64())); }
    // A failed read leaves the old bytes in the target, so its content counts only once Ok() or an
    // earlier length check has vouched for it.
    void Copy(BYTE* out, int size)
    {
        const BYTE* p = Take(size);
        if (p) std::memcpy(out, p, static_cast<size_t>(size));
    }
    // The size is in bytes, and the text has no terminator on the wire, hence the explicit length
    // for SetString. A failed read and a size of 0 both give an empty string; only Ok() tells them
    // apart.
    CZvStringW Text(int size)
    {
        const BYTE* p = Take(size);
        CZvStringW out;
        if (p && size > 0) {
            CZvStringA utf8;
            utf8.SetString(reinterpret_cast<const char*>(p), size);
            DiskUtil::MByteToWChar(utf8, out);
        }
        return out;
    }
    void Skip(int size) { Take(size); }

private:
    // Hands out the next size bytes and moves on, or fails for good without moving. Comparing size
    // with Left(), rather than adding it to m_nPos, keeps a huge size from overflowing the int.
    const BYTE* Take(int size)
    {
        if (!m_bOk || size < 0 || size > Left()) {
            m_bOk = false;
            return nullptr;
        }
        const BYTE* p = m_pData + m_nPos;
        m_nPos += size;
        return p;
    }

    const BYTE* m_pData;
    int m_nLength;
    int m_nPos;
    bool m_bOk = true;
};

// Header check, then the body's minimum length.
int CheckAnswer(const BYTE* data, int length, WORD code, WORD altCode, int minLength)
{
    if (CheckAnswerHeader(data, length, code, altCode) != 0) return ServiceCode::kMalformed;
    // minLength is held against the whole answer, header included, not against the body alone.
    return length < minLength ? ServiceCode::kMalformed : 0;
}

// One length byte and then the text, so a host has at most 255 bytes; a length of 0 is accepted.
// The Ok() at the end also covers what the caller read before with the same reader, which is why
// decoders call this last.
int ReadHost(CAnswerReader& r, CZvStringW& host)
{
    const int hostLength = r.U8();
    host = r.Text(hostLength);
    return r.Ok() ? ServiceCode::kOk : ServiceCode::kMalformed;
}

}  // namespace

// Keeps room for the header, so that whatever is appended later counts as body and Finish can find
// where it starts.
CRequestWriter::CRequestWriter() : m_data(kRequestHeaderSize, 0) {}

void CRequestWriter::U8(BYTE value) { m_data.push_back(value); }
void CRequestWriter::U16(WORD value)
{
    // Low byte first: 0x1234 goes out as 34 12.
    for (int i = 0; i < 2; ++i)
        m_data.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void CRequestWriter::U32(ULONG value)
{
    for (int i = 0; i < 4; ++i)
        m_data.push_back(static_cast<BYTE>(value >> (8 * i)));
}
void CRequestWriter::U64(ULONGLONG value)
{
    for (int i = 0; i < 8; ++i)
        m_data.push_back(static_cast<BYTE>(value >> (8 * i)));
}
// A null pointer is sent as count zero bytes, so an absent id still fills its place and the fields
// after it keep their offsets.
void CRequestWriter::Bytes(const BYTE* bytes, int count)
{
    if (bytes)
        m_data.insert(m_data.end(), bytes, bytes + count);
    else
        m_data.insert(m_data.end(), static_cast<size_t>(count), BYTE{0});
}
void CRequestWriter::Time(const FILETIME* time)
{
    // An unset FILETIME lies before 1970; it goes out as "no time", 0.
    const LONGLONG seconds = time ? DiskUtil::FileTimeToUtc(*time) : 0;
    U64(seconds > 0 ? static_cast<ULONGLONG>(seconds) : 0);
}
// An item is its type, a 16-bit size in encoded bytes and the text without a terminator: the name
// "ab" becomes 01 02 00 61 62.
void CRequestWriter::TextItem(BYTE type, const CZvStringW& text)
{
    CZvStringA utf8;
    DiskUtil::WCharToMByte(text, utf8);
    const int size = utf8.GetLength();
    // Must be noted here, because the cast below cuts the size to 16 bits; Finish then refuses the
    // whole request.
    if (size > 0xFFFF) m_bTooLong = true;
    U8(type);
    U16(static_cast<WORD>(size));
    Bytes(reinterpret_cast<const BYTE*>(utf8.GetString()), size);
}
void CRequestWriter::NameItem(const CZvStringW& name) { TextItem(1, name); }
void CRequestWriter::ExtraItem(const CZvStringW& extra) { TextItem(2, extra); }
void CRequestWriter::TimeItem(const FILETIME* time)
{
    U8(3);
    Time(time);
}

// Call it after the last body field. The header's length field has 16 bits, so a longer body is
// refused, and the data is then left as it was. The header written here takes 2+4+4+2+2+4+4 = 22
// bytes, which kRequestHeaderSize has to match.
int CRequestWriter::Finish(ULONG sequence, ULONG uin, WORD code)
{
    const size_t body = m_data.size() - kRequestHeaderSize;
    if (m_bTooLong || body > 0xFFFF) return ServiceCode::kBadArgument;
    // The body is set aside first, because the field writers can only append: the buffer is
    // emptied, refilled with the header and then given its body back.
    std::vector<BYTE> body_bytes(m_data.begin() + kRequestHeaderSize, m_data.end());
    m_data.resize(0);
    U16(kRequestMagic);
    U32(sequence);
    U32(uin);
    U16(code);
    U16(static_cast<WORD>(body));
    U32(0);
    U32(0);
    m_data.insert(m_data.end(), body_bytes.begin(), body_bytes.end());
    return 0;
}

void EncodeDataImport(CRequestWriter& w, int flag) { w.U8(flag ? 1 : 0); }

void EncodeGetFileList(CRequestWriter& w, const BYTE* parentId, const BYTE* folderId, const FILETIME* listTime)
{
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(folderId, kFolderIdSize);
    w.Time(listTime);
}

// The byte before the name is the number of items that follow. Whoever adds an item here or in the
// other encoders must raise that count with it.
void EncodeCreateFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const CZvStringW& name)
{
    w.Bytes(grandparentId, kFolderIdSize);
    w.Bytes(parentId, kFolderIdSize);
    w.U8(1);
    w.NameItem(name);
}

// Renaming, moving and resuming a file start with these same three fields and call this function
// for them, so a change here alters those requests too.
void EncodeDeleteFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey)
{
    w.Bytes(grandparentId, kFolderIdSize);
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(fileKey, kFileKeySize);
}

// Also the opening of the folder rename and the folder move.
void EncodeDeleteFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId)
{
    w.Bytes(grandparentId, kFolderIdSize);
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(folderId, kFolderIdSize);
}

void EncodeRenameFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                      const CZvStringW& name, const FILETIME& requestTime)
{
    EncodeDeleteFile(w, grandparentId, parentId, fileKey);
    // Two items follow, the name and the time.
    w.U8(2);
    w.NameItem(name);
    w.TimeItem(&requestTime);
}

void EncodeRenameFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId,
                        const CZvStringW& name)
{
    EncodeDeleteFolder(w, grandparentId, parentId, folderId);
    w.U8(1);
    w.NameItem(name);
}

namespace {
// The tail of moves and copies of files: no items when the name stays.
void NewNameItems(CRequestWriter& w, const CZvStringW& name, const CZvStringW& extra, const FILETIME* time)
{
    if (name.IsEmpty()) {
        w.U8(0);
        return;
    }
    // Three items, in this order. The extra text is counted and sent even when it is empty, as an
    // item of size 0.
    w.U8(3);
    w.NameItem(name);
    w.ExtraItem(extra);
    w.TimeItem(time);
}
}  // namespace

// Source first, then destination. An empty name means that the file keeps its name, and extra and
// time are then not sent at all.
void EncodeMoveFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                    const BYTE* destParentId, const BYTE* destId, const CZvStringW& name, const CZvStringW& extra,
                    const FILETIME* time)
{
    EncodeDeleteFile(w, grandparentId, parentId, fileKey);
    w.Bytes(destParentId, kFolderIdSize);
    w.Bytes(destId, kFolderIdSize);
    NewNameItems(w, name, extra, time);
}

// Ends after the destination without an item count, unlike the file move, so it cannot carry a new
// name.
void EncodeMoveFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId,
                      const BYTE* destParentId, const BYTE* destId)
{
    EncodeDeleteFolder(w, grandparentId, parentId, folderId);
    w.Bytes(destParentId, kFolderIdSize);
    w.Bytes(destId, kFolderIdSize);
}

// The source is given by uin, parent and key, without the grandparent that a move sends.
void EncodeCopyFile(CRequestWriter& w, ULONG uin, const BYTE* sourceParentId, const BYTE* sourceKey,
                    const BYTE* destParentId, const BYTE* destId, const CZvStringW& name, const CZvStringW& extra,
                    const FILETIME* time)
{
    w.U32(uin);
    w.Bytes(sourceParentId, kFolderIdSize);
    w.Bytes(sourceKey, kFileKeySize);
    w.Bytes(destParentId, kFolderIdSize);
    w.Bytes(destId, kFolderIdSize);
    NewNameItems(w, name, extra, time);
}

// sha1 must point to 20 bytes and digest to 16, or be null, which sends zeros.
void EncodePreUpload(CRequestWriter& w, const BYTE* parentId, const BYTE* folderId, const BYTE* sha1,
                     const BYTE* digest, ULONGLONG size, const CZvStringW& name, const FILETIME& lastWrite)
{
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(folderId, kFolderIdSize);
    w.Bytes(sha1, 20);
    w.Bytes(digest, 16);
    w.U64(size);
    w.U8(2);
    w.NameItem(name);
    w.TimeItem(&lastWrite);
}

void EncodeReportProgress(CRequestWriter& w, const BYTE* parentId, const BYTE* fileKey, ULONGLONG completedSize)
{
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(fileKey, kFileKeySize);
    w.U64(completedSize);
}

void EncodeResume(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                  const BYTE* sha1)
{
    EncodeDeleteFile(w, grandparentId, parentId, fileKey);
    w.Bytes(sha1, 20);
}

void EncodePreDownload(CRequestWriter& w, ULONG uin, const BYTE* parentId, const BYTE* fileKey)
{
    w.U32(uin);
    w.Bytes(parentId, kFolderIdSize);
    w.Bytes(fileKey, kFileKeySize);
    w.U32(1);
}

// Needs just the first four bytes, so even an answer too short for CheckAnswerHeader can be
// matched to its request. On false, sequence is unchanged.
bool AnswerSequence(const BYTE* data, int length, ULONG& sequence)
{
    if (!data || length < 4) return false;
    sequence = static_cast<ULONG>(CAnswerReader(data, length, 0).U32());
    return true;
}

// Reading starts at offset 8, so the sequence in front is not checked here; that is left to
// AnswerSequence. A body of 70000 bytes passes with 4464 in its length field. Callers with a
// single valid code pass it twice.
int CheckAnswerHeader(const BYTE* data, int length, WORD code, WORD altCode)
{
    if (!data || length < kAnswerHeaderSize) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, 8);
    const WORD answerCode = r.U16();
    const WORD bodyLength = r.U16();
    if (answerCode != code && answerCode != altCode) return ServiceCode::kMalformed;
    // The field is 16 bits wide and a listing of a large folder is longer: the HTTP body gives
    // the true length, the field carries it modulo 65536.
    return bodyLength == static_cast<WORD>(length - kAnswerHeaderSize) ? 0 : ServiceCode::kMalformed;
}

// A bad header gives kFailed here, while the other decoders report kMalformed for it. The minimum
// of 97 reaches up to and including blobFlag; a blob comes on top. After an error, out may be
// partly filled.
int DecodeUserInfo(const BYTE* data, int length, tagConfigAnswer& out)
{
    if (CheckAnswerHeader(data, length, 1, 1) != 0) return ServiceCode::kFailed;
    if (length < 97) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    out.maxPath = r.U16();
    out.maxFileName = r.U16();
    out.folderDeep = r.U16();
    out.maxFileCount = r.U16();
    out.limitWord = r.U16();
    out.maxFileSizeKiB = r.U32();
    out.retryInterval = r.U8();
    out.retryCount = r.U8();
    out.updateThread = r.U8();
    out.limitByte = r.U8();
    out.maxRunningTask = r.U8();
    out.maxTask = r.U8();
    out.reportSize = r.U32();
    out.userCTime = r.Time();
    out.userMTime = r.Time();
    out.fileCount = r.U32();
    out.usedSpace = r.U64();
    out.userType = r.U8();
    out.userState = r.U8();
    out.userRight = r.U8();
    out.useTimestamp = r.U8();
    out.timeStampInterval = r.U32();
    r.Copy(out.rootKey, kFolderIdSize);
    out.blobFlag = r.U8();
    out.blob.clear();
    if (out.blobFlag == 1) {
        const int blobLength = r.U16();
        // Checked before the resize, so the announced length cannot make the blob larger than the
        // data at hand.
        if (!r.Ok() || r.Left() < blobLength) return ServiceCode::kMalformed;
        out.blob.resize(static_cast<size_t>(blobLength));
        if (blobLength > 0) r.Copy(out.blob.data(), blobLength);
    }
    return r.Ok() ? ServiceCode::kOk : ServiceCode::kMalformed;
}

// The key field has a fixed width on the wire, and serverKeyLength tells how much of it counts.
int DecodePreUpload(const BYTE* data, int length, tagPreUploadData& out)
{
    if (CheckAnswer(data, length, 5, 5, 425) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    r.Copy(out.fileKey, kFileKeySize);
    out.firstTime = r.Time();
    out.secondTime = r.Time();
    out.serverKeyLength = r.U16();
    r.Copy(out.serverKey, kServerKeySize);
    out.port = r.U16();
    // A larger length would send users of the key past the end of the array.
    if (out.serverKeyLength > kServerKeySize) return ServiceCode::kMalformed;
    return ReadHost(r, out.host);
}

// Fills the same structure as DecodePreUpload from an answer that has no file key, first time or
// file size. Those are zeroed, so no values from an earlier answer linger. The second time comes
// after the port here, not before the key.
int DecodeResume(const BYTE* data, int length, tagPreUploadData& out)
{
    if (CheckAnswer(data, length, 7, 7, 381) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    std::memset(out.fileKey, 0, sizeof out.fileKey);
    out.firstTime = FILETIME{};
    out.fileSize = 0;
    out.serverKeyLength = r.U16();
    r.Copy(out.serverKey, kServerKeySize);
    out.port = r.U16();
    out.secondTime = r.Time();
    if (out.serverKeyLength > kServerKeySize) return ServiceCode::kMalformed;
    return ReadHost(r, out.host);
}

// Cookie name and value each fill 16 bytes whatever their length, so the port stays at a fixed
// offset. The minimum adds up as 20 for the header, 64+1+16+1+16+2 for the fields and 1 for the
// host's length: 121.
int DecodePreDownload(const BYTE* data, int length, tagPreDownloadData& out)
{
    if (CheckAnswer(data, length, 8, 8, 121) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    r.Copy(out.downloadKey, 64);
    out.cookieNameLength = r.U8();
    r.Copy(out.cookieName, 16);
    out.cookieValueLength = r.U8();
    r.Copy(out.cookieValue, 16);
    out.port = r.U16();
    if (out.cookieNameLength > 16 || out.cookieValueLength > 16) return ServiceCode::kMalformed;
    return ReadHost(r, out.host);
}

// No Ok() is needed at the end, since 28 bytes hold the 20-byte header and the 8-byte time. The
// second code lets one decoder serve two kinds of answer.
int DecodeTime(const BYTE* data, int length, WORD code, WORD altCode, FILETIME& time)
{
    if (CheckAnswer(data, length, code, altCode, 28) != 0) return ServiceCode::kMalformed;
    time = CAnswerReader(data, length, kAnswerHeaderSize).Time();
    return ServiceCode::kOk;
}

// The minimum covers every read: 20+8+4+8 = 40. A further field would need a larger minimum or a
// check of Ok().
int DecodeDeleteFolder(const BYTE* data, int length, ULONGLONG& freed, ULONG& removed, FILETIME& time)
{
    if (CheckAnswer(data, length, 17, 17, 40) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    freed = r.U64();
    removed = r.U32();
    time = r.Time();
    return ServiceCode::kOk;
}

int DecodeCreateFolder(const BYTE* data, int length, BYTE (&folderId)[kFolderIdSize], FILETIME& creationTime,
                       FILETIME& modificationTime, FILETIME& time)
{
    if (CheckAnswer(data, length, 12, 12, 69) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    r.Copy(folderId, kFolderIdSize);
    creationTime = r.Time();
    modificationTime = r.Time();
    // These bytes are not used, but must be passed over to reach the last time.
    r.Skip(9);
    time = r.Time();
    return ServiceCode::kOk;
}

int DecodeCopyFile(const BYTE* data, int length, BYTE (&fileKey)[kFileKeySize], FILETIME& creationTime, FILETIME& time)
{
    if (CheckAnswer(data, length, 19, 19, 72) != 0) return ServiceCode::kMalformed;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    r.Copy(fileKey, kFileKeySize);
    creationTime = r.Time();
    time = r.Time();
    return ServiceCode::kOk;
}

// Refuses names that are blank, that mean a folder itself or its parent, or that hold a separator
// or control character, so a listed name cannot act as a path. Trimming is done on a copy; name
// itself is not changed.
bool IsUsableName(const CZvStringW& name)
{
    CZvStringW trimmed = name;
    trimmed.Trim();
    if (trimmed.IsEmpty() || name == CZvStringW(u".") || name == CZvStringW(u"..")) return false;
    for (int i = 0; i < name.GetLength(); ++i) {
        const WCHAR c = name.GetAt(i);
        if (c == u'\\' || c == u'/' || c < 0x20) return false;
    }
    return true;
}

namespace {

// The items of one record. An unknown type carries no length the reader could trust, so
// only its type byte is skipped, as the service expects.
void ReadItems(CAnswerReader& r, tagListRecord& record, bool fileRecord)
{
    const int count = r.U8();
    // If the bytes run out, U8 yields type 0, which is skipped, and the test of Ok() then ends the
    // loop. An item type that comes twice overwrites the earlier value.
    for (int i = 0; i < count && r.Ok(); ++i) {
        const BYTE type = r.U8();
        if (type < 1 || type > 3 || (type == 3 && !fileRecord)) continue;
        const int size = r.U16();
        if (!r.Ok() || size > r.Left()) {
            r.Skip(size);  // marks the record as running past the end
            return;
        }
        if (type == 1) {
            record.name = r.Text(size);
        } else if (type == 2) {
            record.extra = r.Text(size);
        } else if (size >= 8) {
            // A shorter time item has no time to give; it is passed over.
            record.modificationTime = r.Time();
            // Passes over what follows the time, so the next item starts at the right byte: of a
            // size of 10, 8 are read and 2 skipped.
            r.Skip(size - 8);
        } else {
            r.Skip(size);
        }
    }
}

void ReadFolderRecord(CAnswerReader& r, tagListRecord& record)
{
    record.isFolder = 1;
    r.Copy(record.key, kFolderIdSize);
    record.creationTime = r.Time();
    record.modificationTime = r.Time();
    record.serviceFlag = r.U8() != 0;
    r.Skip(8);
    ReadItems(r, record, false);
}

// isFolder is not set and the modification time comes only from a time item, so the caller must
// pass a fresh record.
void ReadFileRecord(CAnswerReader& r, tagListRecord& record)
{
    r.Copy(record.key, kFileKeySize);
    record.creationTime = r.Time();
    record.size = r.U64();
    record.completedSize = r.U64();
    r.Copy(record.sha1, 20);
    r.Copy(record.digest, 16);
    r.Skip(4);
    ReadItems(r, record, true);
}

}  // namespace

// The folders come first, then, if bytes are left, a separator and the files. hasList becomes 1
// only when the whole answer was read, so test it before using the records.
int DecodeFileList(const BYTE* data, int length, tagFileList& out, int& hasList)
{
    hasList = 0;
    out.records.clear();
    if (CheckAnswerHeader(data, length, 14, 14) != 0) return ServiceCode::kMalformed;
    // A bare header is a success without a list, which differs from an empty folder: that one has
    // hasList 1 and no records.
    if (length == kAnswerHeaderSize) return ServiceCode::kOk;
    CAnswerReader r(data, length, kAnswerHeaderSize);
    out.modificationTime = r.Time();
    int count = r.U16();
    for (int i = 0; i < count && r.Ok() && r.Left() > 0; ++i) {
        tagListRecord record;
        ReadFolderRecord(r, record);
        // An entry with an unusable name is dropped by itself; its bytes are already read, so the
        // rest of the list stays in step.
        if (r.Ok() && IsUsableName(record.name)) out.records.push_back(std::move(record));
    }
    if (r.Ok() && r.Left() > 0) {
        // Also shows whether the folder records ended where they should: a misread item would
        // shift the position, and other bytes would stand here.
        if (r.U32() != kListSeparator) return ServiceCode::kMalformed;
        count = r.U16();
        for (int i = 0; i < count && r.Ok() && r.Left() > 0; ++i) {
            tagListRecord record;
            ReadFileRecord(r, record);
            if (r.Ok() && IsUsableName(record.name)) out.records.push_back(std::move(record));
        }
    }
    // A list cut off in the middle is discarded whole, so that missing entries are not taken for
    // deleted ones.
    if (!r.Ok()) {
        out.records.clear();
        return ServiceCode::kMalformed;
    }
    hasList = 1;
    return ServiceCode::kOk;
}

}  // namespace Stowa
