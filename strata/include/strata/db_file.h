// The files under the database: the narrow seam through which the pager and its journal reach
// the disk, so that tests can fail or cut off any write, truncation or flush.
#pragma once

#include <memory>

#include "pal/types.h"

namespace Stowa {

// Result codes of the database layer.
inline constexpr int kDbOk = 0;
inline constexpr int kDbCantOpen = 1;  // also: invalid call
inline constexpr int kDbNoMemory = 7;
inline constexpr int kDbIoError = 10;  // short read or write, failed flush or truncation
inline constexpr int kDbCorrupt = 11;
inline constexpr int kDbSeekError = 13;
inline constexpr int kDbNotADatabase = 26;

// One open file. Every call reports kDbOk or the code of its failure.
class IDbFile {
public:
    virtual ~IDbFile() = default;
    // Up to size bytes at offset; *read falls short at the end of the file.
    virtual int Read(ULONGLONG offset, void* buffer, DWORD size, DWORD* read) = 0;
    // All of size bytes at offset, growing the file as needed.
    virtual int Write(ULONGLONG offset, const void* buffer, DWORD size) = 0;
    virtual int Size(ULONGLONG* size) = 0;
    virtual int Truncate(ULONGLONG size) = 0;
    // Returns once everything written so far is on the disk.
    virtual int Flush() = 0;
};

class IDbFileSystem {
public:
    virtual ~IDbFileSystem() = default;
    // Opens for reading and writing, shared with readers only, so that a second writer (in
    // any process of the machine) is refused. create: OPEN_ALWAYS, else OPEN_EXISTING.
    // kDbOk or kDbCantOpen.
    virtual int Open(const WCHAR* path, bool create, bool hidden, std::unique_ptr<IDbFile>* file) = 0;
    virtual bool Delete(const WCHAR* path) = 0;
};

// The files of the machine, through the platform layer.
IDbFileSystem& PlatformDbFiles();

}  // namespace Stowa
