// Files inside the layer: the open-file object, share modes across processes, attributes
// and times.
//
// Share modes are byte-range locks (open file description locks) on six bytes far beyond any
// data: an open holds a read lock on "I read", "I write", "I delete" for the access it has and
// on "I deny reading/writing/deleting" for what it does not share. An open conflicts when a
// byte it would have to take for its access is held by a denier, or when it denies what some
// holder does; the kernel drops a crashed process's locks. An open takes its bytes first and
// then looks for conflicts, so that of two conflicting openers the later to look always sees
// the other; openers that met both let go and try again one at a time under a lock of the
// root, so that one of them gets the file.
#pragma once

#include <sys/stat.h>

#include <climits>

#include <string>

#include "kernel_object.h"
#include "pal/file.h"
#include "path.h"

namespace pal {

class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string host, DWORD access, bool deleteOnClose, bool directory)
        : fd_(fd), host_(std::move(host)), access_(access), deleteOnClose_(deleteOnClose), directory_(directory)
    {
    }
    ~FileObject() override;
    int Fd() const { return fd_; }
    const std::string& Host() const { return host_; }
    // An unnamed file that was given its name.
    void SetHost(std::string host) { host_ = std::move(host); }
    bool CanRead() const { return (access_ & kRead) != 0; }
    bool CanWrite() const { return (access_ & kWrite) != 0; }
    bool AppendsOnly() const { return (access_ & kAppendOnly) != 0; }
    bool IsDirectory() const { return directory_; }

    // kAppendOnly marks a writer without FILE_WRITE_DATA; for share modes it is a writer.
    static constexpr DWORD kRead = 1, kWrite = 2, kDelete = 4, kAppendOnly = 8;

private:
    int fd_;
    std::string host_;
    DWORD access_;  // kRead | kWrite | kDelete | kAppendOnly
    bool deleteOnClose_;
    bool directory_;
};

// The kRead/kWrite/kDelete/kAppendOnly bits of a Win32 access mask.
DWORD AccessBits(DWORD desiredAccess);
// Whether an open with these bits and share mode may join the opens of fd's file, and if so
// takes its locks on fd. False with ERROR_SHARING_VIOLATION.
bool JoinShares(const Machine& machine, int fd, DWORD access, DWORD shareMode);
// Whether some open of the file does not share the given access (kRead/kWrite/kDelete).
bool SharingRefuses(const std::string& host, DWORD access);

// The folder that is to hold a new entry of path, held open beneath its drive, and the name
// the entry gets there, when no entry of the folder has that name in any case. -1 with the
// last error set: ERROR_PATH_NOT_FOUND for a missing folder, ERROR_FILE_EXISTS for a name
// that is taken, ERROR_ACCESS_DENIED in a folder that refuses writes.
int OpenFolderForNewName(LPCWSTR path, HostPath& out, std::string& name);
// The same in one step, for a path written as it exists (OpenExactParentBeneath and the
// folder's name index), setting no last error: -1 with refusal ERROR_FILE_EXISTS or
// ERROR_ACCESS_DENIED when that step tells the entry cannot be made, and with refusal
// untouched when only the translation can tell.
int OpenExactFolderForNewName(LPCWSTR path, HostPath& out, std::string& name, DWORD& refusal);

// Attributes of a host entry as Windows reports them.
DWORD HostAttributes(const std::string& host, const struct stat& st);
// The same where the caller knows whether the name is a link, so that host can also be an
// open descriptor's path (/proc/self/fd/N, itself always a link).
DWORD HostAttributes(const std::string& host, const struct stat& st, bool link);
// Stores the attributes; false with errno.
bool SetHostAttributes(const std::string& host, DWORD attributes);
// The same for a file that an open made (O_EXCL) and holds, on its descriptor: nothing is
// stored on it yet, so that the usual case costs no system call.
void SetNewFileAttributes(int fd, DWORD attributes);
FILETIME FileTimeFromTimespec(const struct timespec& t);
struct timespec TimespecFromFileTime(const FILETIME& t);
// Creation, access and write times of an open file or a path.
void HostTimes(int fd, const char* path, FILETIME* creation, FILETIME* access, FILETIME* write);

// The open file behind a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> LookupFile(HANDLE file);

// The six share bytes start here; the byte ranges that LockFileEx locks stay below them.
inline constexpr off_t kShareBytes = LLONG_MAX - 16;

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

}  // namespace pal
