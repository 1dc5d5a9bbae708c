// Byte-range locks of file handles, over open-file-description locks: they belong to the
// handle's open file, as Windows' locks belong to the handle, and the kernel drops them when
// a process ends.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "file_internal.h"
#include "pal/error.h"

namespace {

// The range of an OVERLAPPED's offset and a 64-bit length, ending before the share bytes.
bool Range(DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped, struct flock& lock)
{
    if (overlapped == nullptr) return false;
    const ULONGLONG start = (static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
    const ULONGLONG length = (static_cast<ULONGLONG>(bytesHigh) << 32) | bytesLow;
    const auto limit = static_cast<ULONGLONG>(pal::kShareBytes);
    if (length == 0 || start >= limit) return false;
    lock = {};
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(std::min(length, limit - start));
    return true;
}

// The open file and the lock's range; null with the last error set.
std::shared_ptr<pal::FileObject> Prepare(HANDLE file, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped,
                                         struct flock& lock)
{
    auto object = pal::LookupFile(file);
    if (object && !Range(bytesLow, bytesHigh, overlapped, lock)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return object;
}

}  // namespace

BOOL LockFileEx(HANDLE file, DWORD flags, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped)
{
    struct flock lock;
    auto object = Prepare(file, bytesLow, bytesHigh, overlapped, lock);
    if (!object) return FALSE;
    lock.l_type = (flags & LOCKFILE_EXCLUSIVE_LOCK) != 0 ? F_WRLCK : F_RDLCK;
    const int command = (flags & LOCKFILE_FAIL_IMMEDIATELY) != 0 ? F_OFD_SETLK : F_OFD_SETLKW;
    int result;
    while ((result = fcntl(object->Fd(), command, &lock)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL UnlockFileEx(HANDLE file, DWORD, DWORD bytesLow, DWORD bytesHigh, LPOVERLAPPED overlapped)
{
    struct flock lock;
    auto object = Prepare(file, bytesLow, bytesHigh, overlapped, lock);
    if (!object) return FALSE;
    lock.l_type = F_UNLCK;
    if (fcntl(object->Fd(), F_OFD_SETLK, &lock) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
