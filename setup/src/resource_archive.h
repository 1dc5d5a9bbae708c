// The setup's 7z archives, read in place from the program's resources (type "MSI") and written
// under a destination folder.
//
// Extractions run one at a time (every caller holds SetupLock): the progress totals below and
// ExtractProgressCallback are shared by all of them. Within one extraction the archive's solid
// blocks are decoded side by side, each by a reader thread of its own that writes its files;
// the progress is reported on the calling thread, in archive order.
#pragma once

#include "pal/windows.h"

// Archive ids of resource type "MSI".
inline constexpr WORD kPayloadArchive = 2019;    // the client's files, the package's source tree
inline constexpr WORD kPackageArchive = 2020;    // Vemi.msi, the OS hotfix and Taskprobe.dll
inline constexpr WORD kGdiplusArchive = 2021;    // GdiPlus.dll
inline constexpr WORD kHelperDllArchive = 2031;  // Liftwright.dll
inline constexpr WORD kExtensionArchive = 2034;  // VemiSetupEx.exe and its files; optional

// total and done are the low 32 bits of the totals; newStep is 1 exactly once per archive,
// when its database has been read (with done 0).
using ExtractProgressFn = void (*)(DWORD total, DWORD done, int newStep);
extern ExtractProgressFn ExtractProgressCallback;  // null: no progress
extern ULONGLONG ArchiveTotalSize;                 // unpacked size of all files of the archive
extern ULONGLONG ArchiveDoneSize;                  // size of the files written so far

// The archive's bytes as the decoder reads them: windows of the mapped resource, never copied.
struct MemoryInStream {
    const BYTE* base;
    ULONGLONG size;
    ULONGLONG position;
};

// -1 when the resource cannot be found, loaded or locked; else ExtractArchiveFromMemory's result.
int ExtractResourceArchive(HMODULE instance, WORD id, LPCWSTR destination);
// 0 when every file was written; 1 on any failure of the archive or the file system (files
// already written stay).
int ExtractArchiveFromMemory(const void* data, ULONGLONG size, LPCWSTR destination);

// 1 when the folder exists or was created level by level; 0 otherwise. A path without a
// separator must be a drive of the machine.
int CreateFolderPath(LPCWSTR path);
// The path up to, not including, its last '\' or '/'; 0 when it has none.
int GetParentPath(LPCWSTR path, LPWSTR parent);
// Writes in pieces of at most 16 MiB, continuing after short writes; the bytes written.
ULONGLONG WriteFileChunked(HANDLE file, const void* data, ULONGLONG size);
// 0 when the handle was closed.
int CloseFileHandle(HANDLE file);
// Whether an archive's file name stays inside the destination: relative, no drive, no "..".
bool IsSafeArchiveName(LPCWSTR name);
