// Files and folders of the machine root through Windows paths (pal/path.h translates them).
//
// Share modes hold across every process of the root: a handle that does not share writing
// keeps every other writer out until it is closed. Attributes: read-only is the owner's write
// bit, and the layer refuses writes to a read-only file itself (CI runs as root, which the
// host would let through); hidden, system and archive are kept in an extended attribute.
// Files the layer creates are private to the user (0600, folders 0700).
#pragma once

#include "pal/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
// Set on a symbolic link, which Windows reports as a reparse point.
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

// As on Windows, with the dispositions, share modes and attributes above. A folder opens only
// with FILE_FLAG_BACKUP_SEMANTICS. Access with FILE_APPEND_DATA but neither FILE_WRITE_DATA
// nor GENERIC_WRITE/GENERIC_ALL gives an append-only handle: every WriteFile on it lands at
// the end of the file in one step, whatever the file pointer or an OVERLAPPED says, so the
// writes of several handles and processes never mix; it cannot SetEndOfFile. Differs: FILE_FLAG_DELETE_ON_CLOSE deletes when this handle
// closes, FILE_FLAG_OVERLAPPED is refused (ERROR_NOT_SUPPORTED), security attributes and the
// template are ignored.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only: an OVERLAPPED gives the file offset and is otherwise unused. Reading at the
// end gives TRUE with 0 bytes.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped);
// On an append-only handle a write that the disk cannot take whole stops where it stopped
// (FALSE, ERROR_DISK_FULL, *bytesWritten what landed) rather than appending the rest later,
// where another writer's bytes may lie by then.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method);
// Needs write access; an append-only handle is refused (ERROR_ACCESS_DENIED), as on Windows.
BOOL SetEndOfFile(HANDLE file);

inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;
inline constexpr DWORD LOCKFILE_FAIL_IMMEDIATELY = 0x1;
inline constexpr DWORD LOCKFILE_EXCLUSIVE_LOCK = 0x2;
// Byte-range locks of a handle, as on Windows: the range starts at the OVERLAPPED's offset, an
// exclusive lock keeps every other handle's locks out and a shared one other exclusive locks;
// a wait ends when the range is free, or at once with ERROR_LOCK_VIOLATION under
// LOCKFILE_FAIL_IMMEDIATELY; UnlockFileEx names exactly a locked range. Differs: the locks are
// advisory (reads and writes of other handles pass), a range that reaches the last 16 bytes
// of the 64-bit offsets ends before them, and a waiting thread is not stopped by
// TerminateThread until the wait ends.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL UnlockFileEx(HANDLE file, DWORD reserved, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
// A real fsync; needs write access as on Windows.
BOOL FlushFileBuffers(HANDLE file);
// The creation time is the host's birth time where it has one, else the change time; setting
// it is accepted and has no effect.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);
struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;
// As on Windows: the volume serial number and file index name the file itself (its device and
// inode), so two handles of one file answer the same pair, also after a rename, and a file
// made anew under the same name answers another.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
// Read-only, hidden, system, archive and temporary are kept; others are ignored.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
// Fails with ERROR_ACCESS_DENIED for a read-only file and ERROR_SHARING_VIOLATION while a
// handle that does not share deleting is open, as on Windows.
BOOL DeleteFileW(LPCWSTR path);
// As on Windows. MOVEFILE_DELAY_UNTIL_REBOOT records the move in the registry's
// PendingFileRenameOperations (administrators only) and moves nothing now.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newPath, DWORD flags);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR newPath);
// Copies data, read-only and hidden attributes and the write time, as Windows does.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR newPath, BOOL failIfExists);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR path);

namespace pal {
// Not Win32 functions: a file that appears under its name only once it is whole, for a writer
// that would otherwise write a partial file and move it into place (a download). No other open
// can reach the file before it is named, and closing it unnamed leaves nothing behind.
//
// A new file without a name in the folder of path, opened as CreateFileW(path, CREATE_NEW)
// would open it; access must include writing. Refused as that create would be: ERROR_FILE_EXISTS
// when an entry has path's name in any case, ERROR_PATH_NOT_FOUND for a missing folder;
// ERROR_NOT_SUPPORTED where the host file system has no unnamed files.
HANDLE CreateUnnamedFileW(LPCWSTR path, DWORD access, DWORD shareMode);
// Gives a file of CreateUnnamedFileW its name, path, on the same drive, keeping the handle
// and its share mode. ERROR_ALREADY_EXISTS when an entry has that name in any case (a move
// replaces it), ERROR_INVALID_PARAMETER for a file that has a name already.
BOOL NameFileW(HANDLE file, LPCWSTR path);
}  // namespace pal

// Windows wildcards ('*', '?', "*.*", a '?' that matches nothing before a dot); "." and ".."
// come first in a folder that is not a drive's top. The short name is always empty.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE find);

// The profile's free-space figures of the drive where it has them, else the host's.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes);
// The kind from the profile's drive table; DRIVE_NO_ROOT_DIR for a drive it lacks.
UINT GetDriveTypeW(LPCWSTR rootPath);
