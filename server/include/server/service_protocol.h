// The byte format of the network-disk service's requests and answers: the frame, the items,
// and each command's request body and answer body. Pure functions over bytes, so the proxy
// only decides what to send and whom to tell.
//
// Requests are built into a buffer sized to the request; a request that would not fit the
// format's 16-bit length fields is refused with 10. Answers are read with every length
// checked first: a read past the end makes the answer malformed (1000), never a read out of
// bounds.
#pragma once

#include <vector>

#include "data/config_center.h"
#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa {

namespace ServiceCode {
inline constexpr int kSent = 1;
inline constexpr int kFailed = 3;
inline constexpr int kBusy = 5;
inline constexpr int kBadArgument = 10;
inline constexpr int kNotSupported = 27;
inline constexpr int kOk = 200;
inline constexpr int kMalformed = 1000;
inline constexpr int kPartlyHeld = 1023;
}  // namespace ServiceCode

inline constexpr int kRequestHeaderSize = 22;
inline constexpr int kAnswerHeaderSize = 20;
inline constexpr WORD kRequestMagic = 101;
inline constexpr ULONG kListSeparator = 0x88888888;
inline constexpr int kFolderIdSize = 16;
inline constexpr int kFileKeySize = 36;
inline constexpr int kServerKeySize = 348;

// Builds one request: the body first, then Finish writes the header in front of it.
class CRequestWriter {
public:
    CRequestWriter();

    void U8(BYTE value);
    void U16(WORD value);
    void U32(ULONG value);
    void U64(ULONGLONG value);
    // count bytes, or count zero bytes when bytes is null (an entry that is missing).
    void Bytes(const BYTE* bytes, int count);
    // Seconds since 1970; 0 when no time is given.
    void Time(const FILETIME* time);
    void NameItem(const CZvStringW& name);
    void ExtraItem(const CZvStringW& extra);
    void TimeItem(const FILETIME* time);

    // 10 when the body is longer than 65,535 bytes or an item's text longer than its u16
    // length; else writes the header and 0.
    int Finish(ULONG sequence, ULONG uin, WORD code);
    const std::vector<BYTE>& Data() const { return m_data; }

private:
    void TextItem(BYTE type, const CZvStringW& text);

    std::vector<BYTE> m_data;
    bool m_bTooLong = false;
};

// Request bodies. Ids are 16 bytes, keys 36, either null for "no entry" (sent as zeros).
void EncodeDataImport(CRequestWriter& w, int flag);
void EncodeGetFileList(CRequestWriter& w, const BYTE* parentId, const BYTE* folderId, const FILETIME* listTime);
void EncodeCreateFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const CZvStringW& name);
// Command 9 with a file key, 17 with a folder id.
void EncodeDeleteFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey);
void EncodeDeleteFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId);
void EncodeRenameFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                      const CZvStringW& name, const FILETIME& requestTime);
void EncodeRenameFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId,
                        const CZvStringW& name);
// An empty name sends no items (the name stays); else name, extra and time (0 when null).
void EncodeMoveFile(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                    const BYTE* destParentId, const BYTE* destId, const CZvStringW& name, const CZvStringW& extra,
                    const FILETIME* time);
void EncodeMoveFolder(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* folderId,
                      const BYTE* destParentId, const BYTE* destId);
void EncodeCopyFile(CRequestWriter& w, ULONG uin, const BYTE* sourceParentId, const BYTE* sourceKey,
                    const BYTE* destParentId, const BYTE* destId, const CZvStringW& name, const CZvStringW& extra,
                    const FILETIME* time);
void EncodePreUpload(CRequestWriter& w, const BYTE* parentId, const BYTE* folderId, const BYTE* sha1,
                     const BYTE* digest, ULONGLONG size, const CZvStringW& name, const FILETIME& lastWrite);
void EncodeReportProgress(CRequestWriter& w, const BYTE* parentId, const BYTE* fileKey, ULONGLONG completedSize);
void EncodeResume(CRequestWriter& w, const BYTE* grandparentId, const BYTE* parentId, const BYTE* fileKey,
                  const BYTE* sha1);
void EncodePreDownload(CRequestWriter& w, ULONG uin, const BYTE* parentId, const BYTE* fileKey);

// Transfer parameters of pre-upload (5) and resume (7) answers.
struct tagPreUploadData {
    BYTE fileKey[kFileKeySize] = {};
    FILETIME firstTime = {};
    FILETIME secondTime = {};
    WORD serverKeyLength = 0;
    BYTE serverKey[kServerKeySize] = {};
    WORD port = 0;
    CZvStringW host;
    ULONGLONG fileSize = 0;  // from the request, not the answer
};

// Transfer parameters of a pre-download answer (8).
struct tagPreDownloadData {
    BYTE downloadKey[64] = {};
    BYTE cookieNameLength = 0;
    BYTE cookieName[16] = {};
    BYTE cookieValueLength = 0;
    BYTE cookieValue[16] = {};
    WORD port = 0;
    CZvStringW host;
};

// One record of a listing answer, as the service gave it.
struct tagListRecord {
    int isFolder = 0;
    BYTE key[kFileKeySize] = {};  // a folder's id in the first 16 bytes
    FILETIME creationTime = {};
    FILETIME modificationTime = {};
    int serviceFlag = 0;
    ULONGLONG size = 0;
    ULONGLONG completedSize = 0;
    BYTE sha1[20] = {};
    BYTE digest[16] = {};
    CZvStringW name;
    CZvStringW extra;  // the extra-data item as UTF-16 text
};

struct tagFileList {
    FILETIME modificationTime = {};
    std::vector<tagListRecord> records;  // folders first; only records with a usable name
};

// The sequence number an answer hands the proxy; false when the answer is too short for it.
bool AnswerSequence(const BYTE* data, int length, ULONG& sequence);
// 0 when the header names code (or altCode) and its body length matches length (modulo 65536,
// the width of the field); else 1000.
int CheckAnswerHeader(const BYTE* data, int length, WORD code, WORD altCode);

// Answer bodies. Each returns 200 with the fields filled, or 1000 when the answer is
// malformed (command 1: 3 for a wrong header), leaving the output unspecified.
int DecodeUserInfo(const BYTE* data, int length, tagConfigAnswer& out);
int DecodePreUpload(const BYTE* data, int length, tagPreUploadData& out);
int DecodeResume(const BYTE* data, int length, tagPreUploadData& out);
int DecodePreDownload(const BYTE* data, int length, tagPreDownloadData& out);
// The single time of the answers to 9, 10, 11, 13, 15 and 16.
int DecodeTime(const BYTE* data, int length, WORD code, WORD altCode, FILETIME& time);
int DecodeDeleteFolder(const BYTE* data, int length, ULONGLONG& freed, ULONG& removed, FILETIME& time);
int DecodeCreateFolder(const BYTE* data, int length, BYTE (&folderId)[kFolderIdSize], FILETIME& creationTime,
                       FILETIME& modificationTime, FILETIME& time);
int DecodeCopyFile(const BYTE* data, int length, BYTE (&fileKey)[kFileKeySize], FILETIME& creationTime, FILETIME& time);
// 200 with hasList 0 for a bare header (an unchanged folder); records whose name is blank or
// no single path component are left out.
int DecodeFileList(const BYTE* data, int length, tagFileList& out, int& hasList);

// A name from the service that can become one local path component.
bool IsUsableName(const CZvStringW& name);

}  // namespace Stowa
