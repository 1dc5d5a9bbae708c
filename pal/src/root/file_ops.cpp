// Path operations on files and folders, and the drives' figures.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <optional>

#include "file_internal.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/handle.h"
#include "pal/path.h"
#include "pal/text.h"
#include "registry_internal.h"

namespace {

using pal::FileObject;

bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// An entry reached beneath its drive's folder: the folder that holds it, held open, and its
// name there. The calls on it act in that folder, so a link swapped in on the way after the
// translation cannot lead them outside the drive.
struct Entry {
    pal::HostPath path;
    int folder = -1;
    std::string name;

    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry()
    {
        if (folder >= 0) close(folder);
    }
};

// Opens the folder that holds an entry already translated.
bool OpenParent(Entry& entry)
{
    entry.folder = pal::OpenParentBeneath(entry.path, entry.name);
    if (entry.folder < 0) return Fail(pal::PathError(entry.path, errno));
    return true;
}

bool Reach(LPCWSTR path, pal::PathUse use, Entry& entry)
{
    return pal::TranslatePath(path, use, entry.path) && OpenParent(entry);
}

// An entry that must exist, with its own status (a link's, not its target's).
bool ReachExisting(LPCWSTR path, pal::PathUse use, Entry& entry, struct stat& st)
{
    if (!Reach(path, use, entry)) return false;
    if (fstatat(entry.folder, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return Fail(pal::PathError(entry.path, errno));
    return true;
}

// A host call's path for an open descriptor, for the calls that only take a path.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What the attribute calls act on: the entry a path names, held open beneath its drive's
// folder, and its status. When the name is a link, what it leads to inside the drive is held,
// and the link marks it a reparse point.
struct AttributeTarget {
    int fd = -1;
    struct stat st {};
    bool link = false;

    AttributeTarget() = default;
    AttributeTarget(const AttributeTarget&) = delete;
    AttributeTarget& operator=(const AttributeTarget&) = delete;
    ~AttributeTarget()
    {
        if (fd >= 0) close(fd);
    }
};

bool ReachAttributeTarget(LPCWSTR path, pal::PathUse use, AttributeTarget& target)
{
    pal::HostPath host;
    if (!pal::TranslatePath(path, use, host)) return false;
    // A path descriptor needs no right on the entry, and holds a last link itself.
    target.fd = pal::OpenBeneath(host, O_PATH | O_CLOEXEC, 0);
    if (target.fd < 0 || fstat(target.fd, &target.st) != 0) return Fail(pal::PathError(host, errno));
    target.link = S_ISLNK(target.st.st_mode);
    if (!target.link) return true;
    // The link is followed by the walk, which only an open that refuses a link makes it do:
    // a folder's as a path, anything else's for reading without waiting on it.
    close(target.fd);
    target.fd = pal::OpenBeneath(host, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (target.fd < 0 && errno == ENOTDIR)
        target.fd = pal::OpenBeneath(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (target.fd < 0 || fstat(target.fd, &target.st) != 0) return Fail(pal::PathError(host, errno));
    return true;
}

// Copies the bytes of one open host file into another.
bool CopyHostFile(int in, int out)
{
    bool ok = true;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += w;
        }
    }
    return ok;
}

// The destination name of a rename whose target differs from an existing entry only in case:
// the name as given, so the rename changes the case.
std::string CaseRenameTarget(const Entry& from, const Entry& to)
{
    struct stat a {
    }, b{};
    if (!to.path.exists || fstatat(from.folder, from.name.c_str(), &a, 0) != 0 ||
        fstatat(to.folder, to.name.c_str(), &b, 0) != 0 || a.st_ino != b.st_ino || a.st_dev != b.st_dev)
        return to.name;
    return pal::Utf16ToUtf8(to.path.full.substr(to.path.full.rfind(u'\\') + 1));
}

// The folder of a path's last name, one folder of the drive beneath its top, and that name, in
// one step (OpenExactParentBeneath); false when only the translation can tell.
bool ReachExactParent(LPCWSTR path, Entry& entry)
{
    entry.folder = pal::OpenExactParentBeneath(path, entry.path, entry.name);
    return entry.folder >= 0;
}

// The usual rename, of a file named exactly as written to a name that no entry of its folder
// has in any case (the name index says so), in one renameat2 beside the checks the full move
// makes: a partial file put in place. Nothing is done (false) whenever only the full move can
// tell: another case, a replace, a folder that refuses writes, a sharing conflict (whose
// answer the full move gives), a failed rename. Folder handles of two paths in one folder are
// one.
bool MoveNewExactly(LPCWSTR existing, LPCWSTR newPath)
{
    Entry source, to;
    if (!ReachExactParent(existing, source)) return false;
    struct stat st {};
    if (fstatat(source.folder, source.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        pal::RefusesWrites(*source.path.machine, source.path.full))
        return false;
    const std::u16string_view fromFull = source.path.full;
    const std::u16string_view fromFolder = fromFull.substr(0, fromFull.rfind(u'\\'));
    std::u16string full;
    if (!pal::FullWindowsPath(newPath, full)) return false;
    const std::size_t cut = full.rfind(u'\\');
    int folder = source.folder;
    if (std::u16string_view(full).substr(0, cut) == fromFolder) {
        if (!pal::IsValidName(std::u16string_view(full).substr(cut + 1))) return false;
        to.path = source.path;
        to.path.full = full;
        to.name = pal::Utf16ToUtf8(std::u16string_view(full).substr(cut + 1));
        to.path.host = to.path.host.substr(0, to.path.host.rfind('/') + 1) + to.name;
    } else {
        if (!ReachExactParent(newPath, to)) return false;
        folder = to.folder;
    }
    if (to.name.empty() || pal::RefusesWrites(*to.path.machine, to.path.full) ||
        pal::HasNameNoCase(folder, to.path.host.substr(0, to.path.host.rfind('/')),
                           std::u16string_view(full).substr(cut + 1)) != false ||
        pal::SharingRefuses(source.path.host, FileObject::kDelete))
        return false;
    return renameat2(source.folder, source.name.c_str(), folder, to.name.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

int pal::OpenExactFolderForNewName(LPCWSTR path, pal::HostPath& out, std::string& name, DWORD& refusal)
{
    const int folder = pal::OpenExactParentBeneath(path, out, name);
    if (folder < 0) return -1;
    const std::u16string_view last = std::u16string_view(out.full).substr(out.full.rfind(u'\\') + 1);
    const std::optional<bool> taken = pal::HasNameNoCase(folder, out.host.substr(0, out.host.rfind('/')), last);
    if (taken == false && !pal::RefusesWrites(*out.machine, out.full)) return folder;
    if (taken.has_value()) refusal = *taken ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED;
    close(folder);
    return -1;
}

int pal::OpenFolderForNewName(LPCWSTR path, pal::HostPath& out, std::string& name)
{
    DWORD refusal = ERROR_SUCCESS;
    int folder = pal::OpenExactFolderForNewName(path, out, name, refusal);
    if (folder >= 0) return folder;
    if (refusal != ERROR_SUCCESS) {
        SetLastError(refusal);
        return -1;
    }
    if (!pal::TranslatePath(path, pal::PathUse::Write, out)) return -1;
    if (!out.parentExists || out.exists) {
        SetLastError(out.exists ? ERROR_FILE_EXISTS : ERROR_PATH_NOT_FOUND);
        return -1;
    }
    folder = pal::OpenParentBeneath(out, name);
    if (folder < 0) SetLastError(pal::PathError(out, errno));
    return folder;
}

BOOL pal::NameFileW(HANDLE file, LPCWSTR path)
{
    const auto object = pal::LookupFile(file);
    if (!object) return FALSE;
    struct stat st {};
    if (object->IsDirectory() || fstat(object->Fd(), &st) != 0 || st.st_nlink != 0) return Fail(ERROR_INVALID_PARAMETER);
    Entry to;
    to.folder = pal::OpenFolderForNewName(path, to.path, to.name);
    if (to.folder < 0) return GetLastError() == ERROR_FILE_EXISTS ? Fail(ERROR_ALREADY_EXISTS) : FALSE;
    if (linkat(AT_FDCWD, DescriptorPath(object->Fd()).c_str(), to.folder, to.name.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return Fail(errno == EEXIST  ? ERROR_ALREADY_EXISTS
                    : errno == EXDEV ? ERROR_NOT_SAME_DEVICE
                                     : pal::Win32ErrorFromErrno(errno));
    object->SetHost(to.path.host);
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path)
{
    AttributeTarget target;
    if (!ReachAttributeTarget(path, pal::PathUse::Read, target)) return INVALID_FILE_ATTRIBUTES;
    return pal::HostAttributes(DescriptorPath(target.fd), target.st, target.link);
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information)
{
    if (level != GetFileExInfoStandard || information == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    AttributeTarget target;
    if (!ReachAttributeTarget(path, pal::PathUse::Read, target)) return FALSE;
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    data->dwFileAttributes = pal::HostAttributes(DescriptorPath(target.fd), target.st, target.link);
    pal::HostTimes(target.fd, nullptr, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
    const auto size = S_ISDIR(target.st.st_mode) ? 0 : static_cast<ULONGLONG>(target.st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes)
{
    AttributeTarget target;
    if (!ReachAttributeTarget(path, pal::PathUse::Write, target)) return FALSE;
    if (!pal::SetHostAttributes(DescriptorPath(target.fd), attributes)) return Fail(pal::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path)
{
    Entry target;
    struct stat st {};
    if (!ReachExisting(path, pal::PathUse::Write, target, st)) return FALSE;
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
    if (pal::SharingRefuses(target.path.host, FileObject::kDelete)) return Fail(ERROR_SHARING_VIOLATION);
    if (unlinkat(target.folder, target.name.c_str(), 0) != 0) return Fail(pal::PathError(target.path, errno));
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newPath, DWORD flags)
{
    pal::HostPath from;
    struct stat st {};
    if ((flags & MOVEFILE_DELAY_UNTIL_REBOOT) != 0) {
        // Recorded for a restart that never comes here; the names are checked now.
        if (!pal::TranslatePath(existing, pal::PathUse::Write, from)) return FALSE;
        pal::HostPath to;
        if (newPath != nullptr && !pal::TranslatePath(newPath, pal::PathUse::Write, to)) return FALSE;
        const DWORD error = pal::RecordPendingRename(from.full, newPath != nullptr ? &to.full : nullptr,
                                                     (flags & MOVEFILE_REPLACE_EXISTING) != 0);
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    if (newPath == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (MoveNewExactly(existing, newPath)) return TRUE;
    Entry source;
    if (!ReachExisting(existing, pal::PathUse::Write, source, st)) return FALSE;
    Entry to;
    if (!pal::TranslatePath(newPath, pal::PathUse::Write, to.path)) return FALSE;
    if (!to.path.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
    if (!OpenParent(to)) return FALSE;
    if (!S_ISDIR(st.st_mode) && pal::SharingRefuses(source.path.host, FileObject::kDelete))
        return Fail(ERROR_SHARING_VIOLATION);
    const std::string target = CaseRenameTarget(source, to);
    struct stat old {};
    const bool replaces = target == to.name && fstatat(to.folder, to.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replaces) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return Fail(ERROR_ALREADY_EXISTS);
        if (S_ISDIR(old.st_mode) || (old.st_mode & S_IWUSR) == 0) return Fail(ERROR_ACCESS_DENIED);
        if (pal::SharingRefuses(to.path.host, FileObject::kDelete)) return Fail(ERROR_SHARING_VIOLATION);
    }
    const unsigned renameFlags = replaces ? 0 : RENAME_NOREPLACE;
    if (renameat2(source.folder, source.name.c_str(), to.folder, target.c_str(), renameFlags) == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (errno != EXDEV) return Fail(pal::Win32ErrorFromErrno(errno));
    // Another host file system (another drive): a copy, when the caller allows one.
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (!CopyFileW(existing, newPath, replaces ? FALSE : TRUE)) return FALSE;
    if (unlinkat(source.folder, source.name.c_str(), 0) != 0) return Fail(pal::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR newPath) { return MoveFileExW(existing, newPath, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR existing, LPCWSTR newPath, BOOL failIfExists)
{
    pal::HostPath from;
    if (!pal::TranslatePath(existing, pal::PathUse::Read, from)) return FALSE;
    const int in = pal::OpenBeneath(from, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return Fail(pal::PathError(from, errno));
    const auto closeIn = [in](BOOL result) {
        close(in);
        return result;
    };
    struct stat st {};
    if (fstat(in, &st) != 0) return closeIn(Fail(pal::Win32ErrorFromErrno(errno)));
    if (S_ISDIR(st.st_mode)) return closeIn(Fail(ERROR_ACCESS_DENIED));
    if (pal::SharingRefuses(from.host, FileObject::kRead)) return closeIn(Fail(ERROR_SHARING_VIOLATION));
    Entry to;
    if (!pal::TranslatePath(newPath, pal::PathUse::Write, to.path)) return closeIn(FALSE);
    if (!to.path.parentExists) return closeIn(Fail(ERROR_PATH_NOT_FOUND));
    if (!OpenParent(to)) return closeIn(FALSE);
    struct stat old {};
    if (fstatat(to.folder, to.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (failIfExists) return closeIn(Fail(ERROR_FILE_EXISTS));
        if (S_ISDIR(old.st_mode) || (old.st_mode & S_IWUSR) == 0) return closeIn(Fail(ERROR_ACCESS_DENIED));
        if (pal::SharingRefuses(to.path.host, FileObject::kWrite)) return closeIn(Fail(ERROR_SHARING_VIOLATION));
    }
    // Copied beside the target and renamed into place, so that a failed copy leaves the old
    // file whole. Programs keep their owner's execute bit.
    const std::string temp = to.name + ".copy" + std::to_string(getpid());
    const mode_t mode = pal::kPrivateFileMode | (st.st_mode & S_IXUSR);
    const int out = openat(to.folder, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) return closeIn(Fail(pal::Win32ErrorFromErrno(errno)));
    bool ok = CopyHostFile(in, out);
    int error = errno;
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
        pal::SetHostAttributes(DescriptorPath(out),
                               pal::HostAttributes(DescriptorPath(in), st, false) & ~FILE_ATTRIBUTE_NORMAL);
    }
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    close(in);
    if (ok && renameat(to.folder, temp.c_str(), to.folder, to.name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlinkat(to.folder, temp.c_str(), 0);
        return Fail(pal::Win32ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES)
{
    Entry target;
    if (!pal::TranslatePath(path, pal::PathUse::Write, target.path)) return FALSE;
    if (target.path.exists) return Fail(ERROR_ALREADY_EXISTS);
    if (!OpenParent(target)) return FALSE;
    if (mkdirat(target.folder, target.name.c_str(), pal::kPrivateFolderMode) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND
                    : errno == EEXIST ? ERROR_ALREADY_EXISTS
                                      : pal::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path)
{
    Entry target;
    struct stat st {};
    if (!ReachExisting(path, pal::PathUse::Write, target, st)) return FALSE;
    // A link to a folder is removed itself, as Windows removes a folder link, never its target.
    struct stat pointed {};
    if (S_ISLNK(st.st_mode) && fstatat(target.folder, target.name.c_str(), &pointed, 0) == 0 &&
        S_ISDIR(pointed.st_mode)) {
        if (unlinkat(target.folder, target.name.c_str(), 0) != 0) return Fail(pal::Win32ErrorFromErrno(errno));
        return TRUE;
    }
    if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
    if (unlinkat(target.folder, target.name.c_str(), AT_REMOVEDIR) != 0)
        return Fail(pal::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeBytesAvailable, ULARGE_INTEGER* totalBytes,
                         ULARGE_INTEGER* totalFreeBytes)
{
    pal::HostPath target;
    WCHAR current[MAX_PATH];
    if (directory == nullptr) {
        GetCurrentDirectoryW(MAX_PATH, current);
        directory = current;
    }
    if (!pal::TranslatePath(directory, pal::PathUse::Read, target)) return FALSE;
    if (!target.exists) return Fail(target.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    struct statvfs vfs {};
    if (statvfs(target.host.c_str(), &vfs) != 0) return Fail(pal::Win32ErrorFromErrno(errno));
    const ULONGLONG hostFree = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
    const ULONGLONG hostTotal = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    const ULONGLONG free = target.drive->freeBytes.value_or(hostFree);
    const ULONGLONG total = target.drive->totalBytes.value_or(std::max(hostTotal, free));
    if (freeBytesAvailable != nullptr) freeBytesAvailable->QuadPart = free;
    if (totalBytes != nullptr) totalBytes->QuadPart = total;
    if (totalFreeBytes != nullptr) totalFreeBytes->QuadPart = free;
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR rootPath)
{
    WCHAR current[MAX_PATH];
    if (rootPath == nullptr) {
        GetCurrentDirectoryW(MAX_PATH, current);
        rootPath = current;
    }
    const std::u16string_view root(rootPath);
    // A drive's top: "X:\" or "X:"; anything longer is no root.
    if (root.size() < 2 || root[1] != u':' || root.size() > 3 ||
        (root.size() == 3 && root[2] != u'\\' && root[2] != u'/'))
        return DRIVE_NO_ROOT_DIR;
    const pal::Drive* drive = pal::CurrentMachine()->FindDrive(root[0]);
    return drive == nullptr ? DRIVE_NO_ROOT_DIR : drive->type;
}
