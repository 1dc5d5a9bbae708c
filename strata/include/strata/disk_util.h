// Path, text and time helpers of the network-disk code, and the pooled records of a folder
// listing for transfers.
//
// Times: the code keeps FILETIME and sends the service 64-bit seconds since 1970 (UTC). Texts:
// CZvStringW inside, UTF-8 on the wire. Every function may run on any thread.
#pragma once

#include <vector>

#include "pal/windows.h"
#include "tessel/zvstring.h"

namespace Stowa::DiskUtil {

// One entry of a folder listing for a transfer, linked in a list through its first member.
// All fields are zero after AllocFileTask, except the link (pointing to itself) and the two
// paths (empty strings owned by the record).
struct tagFileTask {
    _LIST_ENTRY link;
    CZvStringW* remotePath;
    CZvStringW* localPath;
    ULONGLONG size;
    ULONGLONG completedSize;
    // Bytes of this entry already counted into its task's progress; kept by the transfer code.
    ULONGLONG transferredBytes;
    int isFolder;  // 1 for a folder
    // Kept per child by the transfer code.
    int stage;
};

// The text after the last "\", or the whole path when there is none.
void GetFileName(const CZvStringW& path, CZvStringW& out);
// The text before the last "\"; out is emptied when there is none.
void GetFilePath(const CZvStringW& path, CZvStringW& out);

// UTF-8 form of in, and UTF-16 form of the UTF-8 text in, of any length; ill-formed input
// becomes U+FFFD as the platform's conversion makes it.
void WCharToMByte(const CZvStringW& in, CZvStringA& out);
void MByteToWChar(const CZvStringA& in, CZvStringW& out);

// Null bytes or len <= 0: 0 with out unchanged. Else out becomes two lower-case hex digits
// per byte, and 1.
int ByteToString(const unsigned char* bytes, int len, CZvStringW& out);

// The FILETIME of seconds since 1970 (UTC), clamped to [0, _MAX__TIME64_T] (1970-01-01 to
// 3001-01-01 07:59:59 UTC); 1970-01-01 when a conversion fails.
FILETIME UtcToFileTime(const LONGLONG& seconds);
// Seconds since 1970 of a FILETIME, truncated toward zero; negative before 1970.
LONGLONG FileTimeToUtc(const FILETIME& time);
// As FileTimeToUtc of the SYSTEMTIME; 0 (1970) for a SYSTEMTIME that is no valid time.
LONGLONG SystemTimeToUtc(const SYSTEMTIME& time);

// The depth of a path: the number of separators in it, less one when it ends with one; 0
// for an empty path or separator. "a\b\c" is 2, "a\b\" is 1, "abc" and "\" are 0.
int GetPathLevel(const CZvStringW& path, const WCHAR* separator);
// Appends to parts the text before each separator (also when it is empty) and the rest after
// the last one when that is not empty; parts is not cleared first. "\a\\b\" gives "", "a",
// "", "b". Nothing for an empty path or separator.
void SplitPath(const CZvStringW& path, std::vector<CZvStringW>& parts, const WCHAR* separator);

// A record from the file-task pool, or null when memory runs out.
tagFileTask* AllocFileTask();
// Frees both paths, unlinks the record from its list and gives it back to the pool; null
// does nothing. The consumer of a listing frees each record after use.
void FreeFileTask(tagFileTask* task);
// Frees a whole listing: every record on the head's list, then the head; null does nothing.
void FreeFileTaskList(tagFileTask* list);

}  // namespace Stowa::DiskUtil
