#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file_internal.h"
#include "pal/error.h"

namespace pal {
namespace {

// The share byte of each access (read, write, delete) and of each denial, in an order that
// makes the usual opens' bytes one run, one lock call: reading or writing with or without
// sharing the other, never sharing deletion.
constexpr int kHasByte[3] = {2, 4, 5};
constexpr int kDeniesByte[3] = {0, 1, 3};
constexpr char kAttributeName[] = "user.vemi.attributes";
// Attributes kept in the extended attribute (read-only of a file is its mode).
constexpr DWORD kStoredAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;
constexpr LONGLONG kEpochDifference = 116444736000000000LL;  // 1601 to 1970 in 100 ns

constexpr int kShareByteCount = 6;

constexpr unsigned kAllShareBytes = (1u << kShareByteCount) - 1;

// The share bytes of a mask as lock ranges, one for each run of adjacent bytes; false as
// soon as visit says so.
template <class Visit>
bool ForEachRun(unsigned mask, Visit visit)
{
    for (int first = 0; first < kShareByteCount;) {
        int end = first;
        while (end < kShareByteCount && (mask & (1u << end)) != 0)
            ++end;
        if (end == first) {
            ++first;
            continue;
        }
        struct flock lock {};
        lock.l_whence = SEEK_SET;
        lock.l_start = kShareBytes + first;
        lock.l_len = end - first;
        if (!visit(lock)) return false;
        first = end;
    }
    return true;
}

// Read locks (F_RDLCK) or none (F_UNLCK) on the bytes of the mask.
void SetShareBytes(int fd, short type, unsigned mask)
{
    ForEachRun(mask, [&](struct flock& lock) {
        lock.l_type = type;
        fcntl(fd, F_OFD_SETLK, &lock);
        return true;
    });
}

// Whether another open holds one of the bytes of the mask; the open's own locks never count.
bool OthersHold(int fd, unsigned mask)
{
    const auto free = [fd](struct flock& lock) {
        lock.l_type = F_WRLCK;
        return fcntl(fd, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK;
    };
    // Nearly always nobody else has the file open: one look at all six bytes says so.
    if (ForEachRun(kAllShareBytes, free)) return false;
    return !ForEachRun(mask, free);
}

// The share bytes an open holds (what it does, what it denies) and those it must find free
// of other opens (their denials of what it does, their doing what it denies).
struct ShareBytesOf {
    unsigned held = 0;
    unsigned conflicting = 0;
    ShareBytesOf(DWORD access, DWORD share)
    {
        for (int i = 0; i < 3; ++i) {
            const DWORD bit = 1u << i;
            if ((access & bit) != 0) {
                held |= 1u << kHasByte[i];
                conflicting |= 1u << kDeniesByte[i];
            }
            if ((share & bit) == 0) {
                held |= 1u << kDeniesByte[i];
                conflicting |= 1u << kHasByte[i];
            }
        }
    }
};

// Takes the open's bytes, then looks for a conflict: of two conflicting opens at least the
// later to look sees the other, so they never both pass.
bool TakeShares(int fd, const ShareBytesOf& bytes)
{
    // A descriptor open only for writing cannot hold read locks; it then takes part in
    // nothing, which only a file the user may not read leads to.
    SetShareBytes(fd, F_RDLCK, bytes.held);
    if (!OthersHold(fd, bytes.conflicting)) return true;
    SetShareBytes(fd, F_UNLCK, kAllShareBytes);
    return false;
}

// The root's share lock: an exclusive flock of one file for the time of a check and take.
class ShareGate {
public:
    explicit ShareGate(const Machine& machine)
        : fd_(open(machine.HostFile("shares.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode))
    {
        if (fd_ >= 0) {
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ShareGate()
    {
        if (fd_ >= 0) close(fd_);
    }
    ShareGate(const ShareGate&) = delete;
    ShareGate& operator=(const ShareGate&) = delete;

private:
    int fd_;
};

DWORD StoredAttributes(const std::string& host)
{
    char value[16] = {};
    const ssize_t n = getxattr(host.c_str(), kAttributeName, value, sizeof value - 1);
    return n > 0 ? static_cast<DWORD>(std::strtoul(value, nullptr, 10)) : 0;
}

}  // namespace

FileObject::~FileObject()
{
    if (deleteOnClose_) unlink(host_.c_str());
    close(fd_);
}

DWORD AccessBits(DWORD desiredAccess)
{
    DWORD bits = 0;
    if ((desiredAccess & (GENERIC_READ | GENERIC_ALL | GENERIC_EXECUTE | FILE_READ_DATA)) != 0)
        bits |= FileObject::kRead;
    if ((desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0)
        bits |= FileObject::kWrite;
    if ((desiredAccess & (DELETE | GENERIC_ALL)) != 0) bits |= FileObject::kDelete;
    if ((desiredAccess & FILE_APPEND_DATA) != 0 &&
        (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0)
        bits |= FileObject::kAppendOnly;
    return bits;
}

bool JoinShares(const Machine& machine, int fd, DWORD access, DWORD shareMode)
{
    // An open without data access (attributes only) neither checks nor limits others.
    if (access == 0) return true;
    const ShareBytesOf bytes(access, shareMode & 7);
    if (TakeShares(fd, bytes)) return true;
    // What it met may be another open that is itself still deciding: the two take turns
    // under the root's share lock, so that one of them gets the file.
    ShareGate gate(machine);
    if (TakeShares(fd, bytes)) return true;
    SetLastError(ERROR_SHARING_VIOLATION);
    return false;
}

bool SharingRefuses(const std::string& host, DWORD access)
{
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned denials = 0;
    for (int i = 0; i < 3; ++i)
        if ((access & (1u << i)) != 0) denials |= 1u << kDeniesByte[i];
    const bool refused = OthersHold(fd, denials);
    close(fd);
    return refused;
}

DWORD HostAttributes(const std::string& host, const struct stat& st)
{
    struct stat link {};
    return HostAttributes(host, st, lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode));
}

DWORD HostAttributes(const std::string& host, const struct stat& st, bool link)
{
    DWORD attributes = StoredAttributes(host) & (kStoredAttributes | FILE_ATTRIBUTE_READONLY);
    if (S_ISDIR(st.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes &= ~FILE_ATTRIBUTE_READONLY;
        if ((st.st_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

bool SetHostAttributes(const std::string& host, DWORD attributes)
{
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) return false;
    DWORD stored = attributes & kStoredAttributes;
    if (S_ISDIR(st.st_mode)) {
        // A folder's read-only flag is only a mark on Windows; it does not stop writes.
        stored |= attributes & FILE_ATTRIBUTE_READONLY;
    } else {
        const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? (st.st_mode & ~0222) : (st.st_mode | S_IWUSR);
        if (chmod(host.c_str(), mode & 07777) != 0) return false;
    }
    if (stored == 0) {
        if (removexattr(host.c_str(), kAttributeName) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
        return true;
    }
    const std::string value = std::to_string(stored);
    // A host file system without extended attributes keeps no hidden flag; the rest works.
    return setxattr(host.c_str(), kAttributeName, value.data(), value.size(), 0) == 0 || errno == ENOTSUP;
}

void SetNewFileAttributes(int fd, DWORD attributes)
{
    // What SetHostAttributes gives a file: the owner may write unless it is read-only, which
    // the mode the file was made with says, but a process mask may have taken that bit.
    static const bool ownerWriteMasked = [] {
        FILE* status = std::fopen("/proc/self/status", "r");
        unsigned mask = 0;
        char line[128];
        while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
        if (status != nullptr) std::fclose(status);
        return (mask & S_IWUSR) != 0;
    }();
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0 && ownerWriteMasked) {
        struct stat st {};
        if (fstat(fd, &st) == 0) fchmod(fd, (st.st_mode | S_IWUSR) & 07777);
    }
    // A new file carries no stored attributes yet.
    const DWORD stored = attributes & kStoredAttributes;
    if (stored == 0) return;
    const std::string value = std::to_string(stored);
    fsetxattr(fd, kAttributeName, value.data(), value.size(), 0);
}

FILETIME FileTimeFromTimespec(const struct timespec& t)
{
    const auto ticks =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(t.tv_sec) * 10000000LL + t.tv_nsec / 100 + kEpochDifference);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

struct timespec TimespecFromFileTime(const FILETIME& t)
{
    const auto ticks =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime) - kEpochDifference;
    struct timespec out {};
    out.tv_sec = static_cast<time_t>(ticks / 10000000LL);
    out.tv_nsec = static_cast<long>((ticks % 10000000LL) * 100);
    if (out.tv_nsec < 0) {
        out.tv_nsec += 1000000000L;
        --out.tv_sec;
    }
    return out;
}

void HostTimes(int fd, const char* path, FILETIME* creation, FILETIME* access, FILETIME* write)
{
    struct statx sx {};
    const int r = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                          : statx(AT_FDCWD, path, 0, STATX_BASIC_STATS | STATX_BTIME, &sx);
    if (r != 0) return;
    auto convert = [](const struct statx_timestamp& ts) {
        struct timespec t {};
        t.tv_sec = static_cast<time_t>(ts.tv_sec);
        t.tv_nsec = static_cast<long>(ts.tv_nsec);
        return FileTimeFromTimespec(t);
    };
    if (creation != nullptr) *creation = convert((sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_ctime);
    if (access != nullptr) *access = convert(sx.stx_atime);
    if (write != nullptr) *write = convert(sx.stx_mtime);
}

std::shared_ptr<FileObject> LookupFile(HANDLE file)
{
    auto object = LookupHandleAs<FileObject>(file);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

}  // namespace pal

namespace {

using pal::FileObject;

// The file offset an OVERLAPPED gives, or -1 for the handle's own position.
off_t OffsetOf(const OVERLAPPED* overlapped)
{
    if (overlapped == nullptr) return -1;
    return static_cast<off_t>((static_cast<ULONGLONG>(overlapped->OffsetHigh) << 32) | overlapped->Offset);
}

// A write on an append-only handle: one write(2) at the end of the file (O_APPEND), which the
// kernel keeps whole against every other write of the file. A short one is not continued:
// the rest would land behind whatever another writer appended meanwhile.
BOOL Append(const FileObject& object, const char* bytes, DWORD size, LPDWORD bytesWritten)
{
    ssize_t n;
    while ((n = write(object.Fd(), bytes, size)) < 0 && errno == EINTR) {
    }
    if (bytesWritten != nullptr) *bytesWritten = n > 0 ? static_cast<DWORD>(n) : 0;
    if (n == static_cast<ssize_t>(size)) return TRUE;
    SetLastError(pal::Win32ErrorFromErrno(n < 0 ? errno : ENOSPC));
    return FALSE;
}

HANDLE OpenFolder(const pal::HostPath& path, DWORD disposition)
{
    if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = pal::OpenBeneath(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(pal::PathError(path, errno));
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = pal::InsertHandle(std::make_shared<FileObject>(fd, path.host, FileObject::kRead, false, true));
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    SetLastError(disposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace

namespace {

// The open flags of a file opened with these access bits. A writer also reads, as the share
// bytes' read locks need; an append-only writer's every write goes to the end.
int OpenFlags(DWORD bits)
{
    if ((bits & FileObject::kWrite) == 0) return O_CLOEXEC | O_RDONLY;
    return O_CLOEXEC | O_RDWR | ((bits & FileObject::kAppendOnly) != 0 ? O_APPEND : 0);
}

// The part of every open after the file is open: the share check, truncation, attributes of a
// new file, the handle. Closes fd on failure. made: this open made the file (O_EXCL), with
// nothing on it yet but its mode.
HANDLE FinishOpen(int fd, const pal::HostPath& target, DWORD bits, DWORD shareMode, DWORD disposition,
                  DWORD attributes, bool existed, bool deleteOnClose, bool made = false)
{
    if (!pal::JoinShares(*target.machine, fd, bits, shareMode)) {
        close(fd);
        return INVALID_HANDLE_VALUE;
    }
    // Truncation waits for the share check, so that it never cuts a file another handle
    // keeps writers out of.
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (truncates && ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        SetLastError(pal::Win32ErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    if (made) {
        pal::SetNewFileAttributes(fd, attributes);
    } else if (!existed || disposition == CREATE_ALWAYS) {
        pal::SetHostAttributes(target.host, attributes);
    }
    HANDLE handle = pal::InsertHandle(std::make_shared<FileObject>(fd, target.host, bits, deleteOnClose, false));
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    const bool opensExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    SetLastError(existed && opensExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

// An existing file named exactly as written, opened in one step beneath its drive: the usual
// open, of a file another process keeps writing, needs no walk and no translation. -1 for
// everything else (a folder, a new or read-only file, another case, a folder that refuses
// writes, any failure), which the full open handles with its own answer.
int OpenExistingExactly(LPCWSTR path, DWORD bits, pal::HostPath& target)
{
    const int fd = pal::OpenExactBeneath(path, OpenFlags(bits), target);
    if (fd < 0) return -1;
    struct stat st {};
    const bool writes = (bits & FileObject::kWrite) != 0;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (writes && (st.st_mode & S_IWUSR) == 0) ||
        ((bits & (FileObject::kWrite | FileObject::kDelete)) != 0 && pal::RefusesWrites(*target.machine, target.full))) {
        close(fd);
        errno = EEXIST;  // there is an entry: no new file is made in its place
        return -1;
    }
    return fd;
}

// A new file named exactly as written in a folder that exists, made in one step in that
// folder when its index says no entry has the name in any case: the usual first open of a file
// about to be written needs no translation. -1 for everything else (the name there in any
// case, a folder that refuses writes, any failure), which the full open then answers.
int CreateNewExactly(LPCWSTR path, DWORD bits, DWORD attributes, pal::HostPath& target)
{
    std::string name;
    DWORD refusal = ERROR_SUCCESS;
    const int folder = pal::OpenExactFolderForNewName(path, target, name, refusal);
    if (folder < 0) return -1;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : pal::kPrivateFileMode;
    const int fd = openat(folder, name.c_str(), OpenFlags(bits) | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    close(folder);
    return fd;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE)
{
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    const bool deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    const DWORD attributes = flagsAndAttributes & 0xFFFF;
    DWORD bits = pal::AccessBits(access);
    if (deleteOnClose) bits |= FileObject::kDelete;
    const bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    if (truncates) bits |= FileObject::kWrite;
    pal::HostPath target;
    errno = ENOENT;
    if (disposition != CREATE_NEW) {
        const int fd = OpenExistingExactly(path, bits, target);
        if (fd >= 0) return FinishOpen(fd, target, bits, shareMode, disposition, attributes, true, deleteOnClose);
    }
    if (errno == ENOENT && disposition != OPEN_EXISTING && disposition != TRUNCATE_EXISTING) {
        const int fd = CreateNewExactly(path, bits, attributes, target);
        if (fd >= 0)
            return FinishOpen(fd, target, bits, shareMode, disposition, attributes, false, deleteOnClose, true);
    }

    if (!pal::TranslatePath(path, pal::PathUse::Read, target)) return INVALID_HANDLE_VALUE;
    struct stat st {};
    const bool existed = stat(target.host.c_str(), &st) == 0;
    if (existed && S_ISDIR(st.st_mode)) {
        if ((flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        }
        return OpenFolder(target, disposition);
    }
    const bool creates = disposition == CREATE_NEW || truncates || (disposition == OPEN_ALWAYS && !existed);
    if (((bits & (FileObject::kWrite | FileObject::kDelete)) != 0 || creates) &&
        pal::RefusesWrites(*target.machine, target.full)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition == CREATE_NEW && existed) {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    if ((disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) && !existed) {
        SetLastError(target.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && (st.st_mode & S_IWUSR) == 0 && (bits & FileObject::kWrite) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);  // read-only, also for root
        return INVALID_HANDLE_VALUE;
    }
    int flags = OpenFlags(bits);
    if (disposition == CREATE_NEW) flags |= O_CREAT | O_EXCL;
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) flags |= O_CREAT;
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0400 : pal::kPrivateFileMode;
    int fd = pal::OpenBeneath(target, flags, mode);
    if (fd < 0 && errno == EACCES && (bits & FileObject::kRead) == 0 && (flags & O_RDWR) != 0)
        fd = pal::OpenBeneath(target, (flags & ~O_RDWR) | O_WRONLY, mode);
    if (fd < 0) {
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : pal::PathError(target, errno));
        return INVALID_HANDLE_VALUE;
    }
    return FinishOpen(fd, target, bits, shareMode, disposition, attributes, existed, deleteOnClose);
}

HANDLE pal::CreateUnnamedFileW(LPCWSTR path, DWORD access, DWORD shareMode)
{
    const DWORD bits = pal::AccessBits(access);
    if ((bits & FileObject::kWrite) == 0 || (bits & FileObject::kAppendOnly) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    pal::HostPath target;
    std::string name;
    const int folder = pal::OpenFolderForNewName(path, target, name);
    if (folder < 0) return INVALID_HANDLE_VALUE;
    const int fd = openat(folder, ".", OpenFlags(bits) | O_TMPFILE, pal::kPrivateFileMode);
    const int error = errno;
    close(folder);
    if (fd < 0) {
        SetLastError(error == EOPNOTSUPP || error == EISDIR ? ERROR_NOT_SUPPORTED : pal::Win32ErrorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    return FinishOpen(fd, target, bits, shareMode, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, false, false, true);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped)
{
    if (bytesRead != nullptr) *bytesRead = 0;
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    if (!object->CanRead() || object->IsDirectory()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* out = static_cast<char*>(buffer);
    const off_t offset = OffsetOf(overlapped);
    DWORD done = 0;
    while (done < bytesToRead) {
        const ssize_t n = offset >= 0 ? pread(object->Fd(), out + done, bytesToRead - done, offset + done)
                                      : read(object->Fd(), out + done, bytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetLastError(pal::Win32ErrorFromErrno(errno));
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped)
{
    if (bytesWritten != nullptr) *bytesWritten = 0;
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    if (!object->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* in = static_cast<const char*>(buffer);
    if (object->AppendsOnly()) return Append(*object, in, bytesToWrite, bytesWritten);
    const off_t offset = OffsetOf(overlapped);
    DWORD done = 0;
    while (done < bytesToWrite) {
        const ssize_t n = offset >= 0 ? pwrite(object->Fd(), in + done, bytesToWrite - done, offset + done)
                                      : write(object->Fd(), in + done, bytesToWrite - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            SetLastError(pal::Win32ErrorFromErrno(n < 0 ? errno : ENOSPC));
            if (bytesWritten != nullptr) *bytesWritten = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (bytesWritten != nullptr) *bytesWritten = done;
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    const off_t position = lseek(object->Fd(), distance.QuadPart, whence);
    if (position < 0) {
        // The system refuses a position before the start as an invalid argument.
        SetLastError(errno == EINVAL && distance.QuadPart < 0 ? ERROR_NEGATIVE_SEEK : pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    if (newPosition != nullptr) newPosition->QuadPart = position;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method)
{
    LARGE_INTEGER move{};
    move.QuadPart = distanceHigh != nullptr
                        ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                static_cast<DWORD>(distance))
                        : distance;
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(file, move, &position, method)) return INVALID_SET_FILE_POINTER;
    if (distanceHigh != nullptr) *distanceHigh = position.u.HighPart;
    SetLastError(ERROR_SUCCESS);  // lets a caller tell a real position 0xFFFFFFFF from a failure
    return position.u.LowPart;
}

BOOL SetEndOfFile(HANDLE file)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    if (!object->CanWrite() || object->AppendsOnly()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const off_t position = lseek(object->Fd(), 0, SEEK_CUR);
    if (position < 0 || ftruncate(object->Fd(), position) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    // Only the size: a look at the file's times (fstat) would have the host stamp the next
    // write with a new fine-grained time and journal the inode for it, on every write.
    struct statx sx {};
    if (size == nullptr || statx(object->Fd(), "", AT_EMPTY_PATH, STATX_SIZE, &sx) != 0) {
        SetLastError(size == nullptr ? ERROR_INVALID_PARAMETER : pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(sx.stx_size);
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
    if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size.u.HighPart);
    SetLastError(ERROR_SUCCESS);
    return size.u.LowPart;
}

BOOL FlushFileBuffers(HANDLE file)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    if (!object->CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(object->Fd()) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    pal::HostTimes(object->Fd(), nullptr, creation, lastAccess, lastWrite);
    return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    struct stat st {};
    if (information == nullptr || fstat(object->Fd(), &st) != 0) {
        SetLastError(information == nullptr ? ERROR_INVALID_PARAMETER : pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    information->dwFileAttributes = pal::HostAttributes(object->Host(), st);
    pal::HostTimes(object->Fd(), nullptr, &information->ftCreationTime, &information->ftLastAccessTime,
                   &information->ftLastWriteTime);
    information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
    const auto size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    information->nFileSizeLow = static_cast<DWORD>(size);
    information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
    information->nFileIndexHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_ino) >> 32);
    information->nFileIndexLow = static_cast<DWORD>(st.st_ino);
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite)
{
    auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    struct timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccess != nullptr) times[0] = pal::TimespecFromFileTime(*lastAccess);
    if (lastWrite != nullptr) times[1] = pal::TimespecFromFileTime(*lastWrite);
    if (futimens(object->Fd(), times) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
