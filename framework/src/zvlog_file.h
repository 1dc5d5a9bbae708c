// The record file as the logger uses it: a path in the application-data folder, appends of
// whole batches through an append-only handle, and the rotation.
#pragma once

#include <cstddef>

#include "pal/windows.h"

class ZvLogFile {
public:
    ZvLogFile() = default;
    ~ZvLogFile();
    ZvLogFile(const ZvLogFile&) = delete;
    ZvLogFile& operator=(const ZvLogFile&) = delete;

    // Opens the file append-only (created when missing), sharing reading, writing and
    // deleting, so that while it stays open other processes read it, append to it and rotate
    // it. A read-only file loses the attribute and is tried again; then up to three more
    // tries, 30 ms apart.
    bool Open(LPCWSTR path);
    void Close();
    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    // The size of the open file, its file pointer moved to the end; -1 when it cannot be
    // asked.
    LONGLONG Size();
    // Appends the bytes in one write at the end of the file, where no other writer's bytes
    // land inside them, and returns how many landed (all of them unless the disk is full or
    // the write fails).
    std::size_t Append(const BYTE* bytes, std::size_t size);
    // Cuts off the last torn bytes of this handle's last append, when path still names the
    // open file; false when it cannot.
    bool CutTorn(LPCWSTR path, std::size_t torn);

    // "<application data>\Morvale\Logs\Vemi2010.tlg", its folders created; false when there
    // is no application-data folder or the path does not fit n units.
    static bool BuildPath(LPWSTR path, std::size_t n);
    // When the file is larger than limit: "<path>.2" is deleted, "<path>.1" becomes ".2" and
    // the file becomes ".1". Failures are ignored; the next start tries again.
    static void Rotate(LPCWSTR path, LONGLONG limit);
    // How long ago the process was created.
    static DWORD MillisecondsSinceProcessStart();

private:
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
