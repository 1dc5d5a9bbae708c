#include "path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/file.h"
#include "pal/path.h"
#include "pal/text.h"

namespace pal {
namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool HasDrive(std::u16string_view p) { return p.size() >= 2 && IsLetter(p[0]) && p[1] == u':'; }

struct CurrentFolder {
    std::mutex lock;
    std::u16string path;
};

CurrentFolder& TheCurrentFolder()
{
    static auto* folder = new CurrentFolder;
    return *folder;
}

// The current folder; on first use the host's, when a drive holds it, else C:\.
std::u16string CurrentFolderPath()
{
    CurrentFolder& current = TheCurrentFolder();
    std::lock_guard<std::mutex> guard(current.lock);
    if (current.path.empty()) {
        char* cwd = getcwd(nullptr, 0);
        if (cwd != nullptr) current.path = HostToWindowsPath(cwd);
        std::free(cwd);
        if (current.path.empty()) current.path = u"C:\\";
    }
    return current.path;
}

std::string JoinHost(const std::string& folder, std::u16string_view name)
{
    return (folder == "/" ? std::string() : folder) + "/" + Utf16ToUtf8(name);
}

// The entry of folder whose name equals name without case, listing the whole folder.
std::optional<std::string> ListNoCase(const std::string& folder, std::u16string_view name)
{
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* entry = readdir(dir)) {
        const std::u16string candidate = Utf8ToUtf16(entry->d_name);
        if (CompareNoCase(candidate.data(), candidate.size(), name.data(), name.size()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The names of recently used folders by their upper case, so that a look-up without case
// costs no listing of the folder. Each indexed folder is watched with inotify, whose events
// are queued before the call that changed the folder returns, and every look-up first applies
// the events that came: an index is never behind a change made before the look-up. A folder
// that moved or was replaced, or lost events, mean listing it again.
class NameIndex {
public:
    static NameIndex& Instance()
    {
        static auto* index = new NameIndex;  // never destroyed: paths resolve during exit
        return *index;
    }

    std::optional<std::string> Find(const std::string& folder, std::u16string_view name)
    {
        std::lock_guard<std::mutex> guard(lock_);
        bool indexed = false;
        const std::vector<std::string>* entries = Lookup(folder, -1, name, indexed);
        if (!indexed) return ListNoCase(folder, name);
        if (entries == nullptr) return std::nullopt;
        return entries->front();
    }

    // Every entry of the folder of that name without case; nothing when the folder cannot be
    // indexed.
    std::optional<std::vector<std::string>> FindAll(const std::string& folder, std::u16string_view name)
    {
        std::lock_guard<std::mutex> guard(lock_);
        bool indexed = false;
        const std::vector<std::string>* entries = Lookup(folder, -1, name, indexed);
        if (!indexed) return std::nullopt;
        return entries != nullptr ? *entries : std::vector<std::string>();
    }

    // Whether an entry of the folder, held open as fd at that host path, has the name without
    // case; nothing when the folder cannot be indexed.
    std::optional<bool> Has(int fd, const std::string& folder, std::u16string_view name)
    {
        std::lock_guard<std::mutex> guard(lock_);
        bool indexed = false;
        const std::vector<std::string>* entries = Lookup(folder, fd, name, indexed);
        if (!indexed) return std::nullopt;
        return entries != nullptr;
    }

private:
    static constexpr std::size_t kFolders = 256;
    static constexpr uint32_t kEvents =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

    struct Folder {
        std::string path;
        dev_t device = 0;
        ino_t inode = 0;
        bool stale = false;  // list again at the next look-up
        // By upper case: the entries of that upper case, nearly always one.
        std::unordered_map<std::u16string, std::vector<std::string>> names;
        std::uint64_t lastUse = 0;
    };

    NameIndex() : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

    // The entries of that upper case, null for none; indexed tells whether the folder has an
    // index (a folder that is gone has one, empty). The folder is told from the one indexed
    // under its path by its status: of fd when it is held open there (no walk of the path),
    // else of the path. Under lock_.
    const std::vector<std::string>* Lookup(const std::string& folder, int fd, std::u16string_view name,
                                           bool& indexed)
    {
        indexed = false;
        if (inotify_ < 0) return nullptr;
        ApplyEvents();
        struct stat st {};
        if ((fd >= 0 ? fstat(fd, &st) : stat(folder.c_str(), &st)) != 0) {
            indexed = true;
            return nullptr;
        }
        Folder* found = Indexed(folder, st);
        if (found == nullptr) return nullptr;
        indexed = true;
        found->lastUse = ++uses_;
        auto it = found->names.find(UpperCase(name));
        return it == found->names.end() ? nullptr : &it->second;
    }

    // The index of the folder, made or listed again as needed; null when it cannot be watched.
    Folder* Indexed(const std::string& path, const struct stat& st)
    {
        auto byPath = watches_.find(path);
        if (byPath != watches_.end()) {
            Folder& folder = folders_[byPath->second];
            if (folder.device == st.st_dev && folder.inode == st.st_ino && !folder.stale) return &folder;
            Forget(byPath->second);
        }
        if (folders_.size() >= kFolders) {
            auto oldest = std::min_element(folders_.begin(), folders_.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            Forget(oldest->first);
        }
        // Watched before it is listed, so that no change falls between the two.
        const int watch = inotify_add_watch(inotify_, path.c_str(), kEvents);
        if (watch < 0) return nullptr;
        Folder& folder = folders_[watch];
        folder = Folder{path, st.st_dev, st.st_ino, false, {}, 0};
        watches_[path] = watch;
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            Forget(watch);
            return nullptr;
        }
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                Add(folder, entry->d_name);
        closedir(dir);
        return &folder;
    }

    static void Add(Folder& folder, const char* name)
    {
        std::vector<std::string>& entries = folder.names[UpperCase(Utf8ToUtf16(name))];
        if (std::find(entries.begin(), entries.end(), name) == entries.end()) entries.emplace_back(name);
    }
    static void Remove(Folder& folder, const char* name)
    {
        auto it = folder.names.find(UpperCase(Utf8ToUtf16(name)));
        if (it == folder.names.end()) return;
        std::erase(it->second, name);
        if (it->second.empty()) folder.names.erase(it);
    }

    void Forget(int watch)
    {
        auto it = folders_.find(watch);
        if (it == folders_.end()) return;
        watches_.erase(it->second.path);
        folders_.erase(it);
        inotify_rm_watch(inotify_, watch);
    }

    void ApplyEvents()
    {
        alignas(inotify_event) char buffer[16384];
        // A read takes every queued event that fits: when the room left could have taken one
        // more of any size, the queue was empty and no second read is needed.
        constexpr ssize_t kRoomForAny = static_cast<ssize_t>(sizeof buffer - sizeof(inotify_event) - NAME_MAX - 1);
        for (ssize_t length = kRoomForAny + 1; length > kRoomForAny;) {
            length = read(inotify_, buffer, sizeof buffer);
            if (length <= 0) return;  // EAGAIN: nothing more came
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if ((event->mask & IN_Q_OVERFLOW) != 0) {
                    for (auto& [watch, folder] : folders_)
                        folder.stale = true;
                    continue;
                }
                auto it = folders_.find(event->wd);
                if (it == folders_.end()) continue;
                Folder& folder = it->second;
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0)
                    folder.stale = true;
                else if ((event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && event->len > 0)
                    Add(folder, event->name);
                else if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && event->len > 0)
                    Remove(folder, event->name);
            }
        }
    }

    std::mutex lock_;
    const int inotify_;
    std::unordered_map<int, Folder> folders_;          // by watch
    std::unordered_map<std::string, int> watches_;    // by path
    std::uint64_t uses_ = 0;
};

// The entry of folder whose name equals name without case, or nothing.
std::optional<std::string> FindNoCase(const std::string& folder, std::u16string_view name)
{
    return NameIndex::Instance().Find(folder, name);
}

}  // namespace

std::optional<std::vector<std::string>> NamesNoCase(const std::string& folder, std::u16string_view name)
{
    return NameIndex::Instance().FindAll(folder, name);
}

bool IsValidName(std::u16string_view name)
{
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"<>:\"|?*").find(c) != std::u16string_view::npos) return false;
    return true;
}

std::optional<bool> HasNameNoCase(int fd, const std::string& folder, std::u16string_view name)
{
    return NameIndex::Instance().Has(fd, folder, name);
}

namespace {

bool Within(const std::string& path, const std::string& folder)
{
    if (folder == "/") return true;
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Opens a path relative to a drive's folder in one step: the kernel resolves every name and
// link and refuses any that leads above the folder (EXDEV, also for every absolute link), so
// nothing swapped in can lead out. -1 with errno.
int OpenAt2(int top, const std::string& relative, int flags, mode_t mode)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd;
    while ((fd = static_cast<int>(syscall(SYS_openat2, top, relative.c_str(), &how, sizeof how))) < 0 &&
           errno == EINTR) {
    }
    return fd;
}

}  // namespace

bool FullWindowsPath(std::u16string_view path, std::u16string& full)
{
    if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
    if (path.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    std::u16string whole;
    if (HasDrive(path) && path.size() > 2 && IsSeparator(path[2])) {
        whole = path;
    } else if (HasDrive(path)) {
        // "X:name" is relative to the current folder of that drive; only the current drive
        // has one here.
        const std::u16string current = CurrentFolderPath();
        const bool same = ToUpper(current[0]) == ToUpper(path[0]);
        whole = (same ? current : std::u16string(path.substr(0, 2))) + u"\\" + std::u16string(path.substr(2));
    } else if (IsSeparator(path[0])) {
        whole = CurrentFolderPath().substr(0, 2) + std::u16string(path);
    } else {
        whole = CurrentFolderPath() + u"\\" + std::u16string(path);
    }
    std::vector<std::u16string> names;
    for (auto& name : SplitNames(std::u16string_view(whole).substr(2), kPathSeparators)) {
        if (name == u".") continue;
        if (name == u"..") {
            if (names.empty()) {
                SetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            names.pop_back();
            continue;
        }
        while (!name.empty() && (name.back() == u'.' || name.back() == u' '))
            name.pop_back();
        if (name.empty()) continue;
        names.push_back(std::move(name));
    }
    full.assign(1, ToUpper(whole[0]));
    full += u":\\";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) full += u'\\';
        full += names[i];
    }
    return true;
}

namespace {

// The full path, its machine and drive, and its names below the drive; false with the last
// error set.
bool ParseWindowsPath(std::u16string_view path, HostPath& out, std::vector<std::u16string>& names)
{
    out = HostPath{};
    if (!FullWindowsPath(path, out.full)) return false;
    out.machine = CurrentMachine();
    out.drive = out.machine->FindDrive(out.full[0]);
    if (out.drive == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    names = SplitNames(std::u16string_view(out.full).substr(3), kPathSeparators);
    for (const auto& name : names) {
        if (!IsValidName(name)) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// The names below the drive as one relative host path.
std::string RelativeOf(const std::vector<std::u16string>& names)
{
    std::string relative;
    for (const auto& name : names) {
        if (!relative.empty()) relative += '/';
        relative += Utf16ToUtf8(name);
    }
    return relative;
}

std::string HostBelow(const Drive& drive, const std::string& relative)
{
    return (drive.host == "/" ? std::string() : drive.host) + "/" + relative;
}

// The usual translation in one or two system calls: every name as written, resolved by the
// kernel beneath the drive's folder, or all but the last, which names nothing yet in any case.
// False when only the walk can tell (a name of another case, an absolute link, a link that
// leads nowhere, a name that is not a folder): the walk then gives the answer.
bool TranslateExactly(const std::vector<std::u16string>& names, HostPath& out)
{
    if (names.empty()) return false;
    const int top = out.machine->DriveFolder(*out.drive);
    if (top < 0) return false;
    const std::string relative = RelativeOf(names);
    const int fd = OpenAt2(top, relative, O_PATH, 0);
    if (fd >= 0) {
        close(fd);
        out.exists = true;
    } else {
        if (errno != ENOENT) return false;
        const std::size_t cut = relative.rfind('/');
        const int parent = cut == std::string::npos ? top : OpenAt2(top, relative.substr(0, cut), O_PATH | O_DIRECTORY, 0);
        if (parent < 0) return false;
        const std::string last = cut == std::string::npos ? relative : relative.substr(cut + 1);
        struct stat st {};
        const bool none = fstatat(parent, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if (parent != top) close(parent);
        if (!none) return false;  // a link that leads nowhere
        if (FindNoCase(HostBelow(*out.drive, cut == std::string::npos ? std::string() : relative.substr(0, cut)),
                       names.back()))
            return false;
        out.exists = false;
    }
    out.parentExists = true;
    out.host = HostBelow(*out.drive, relative);
    return true;
}

}  // namespace

bool TranslatePath(std::u16string_view path, PathUse use, HostPath& out)
{
    std::vector<std::u16string> names;
    if (!ParseWindowsPath(path, out, names)) return false;
    if (TranslateExactly(names, out)) {
        if (use == PathUse::Write && RefusesWrites(*out.machine, out.full)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return true;
    }
    std::string host = out.drive->host;
    std::string deepest = host;  // the last prefix that exists
    bool exists = true;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.parentExists = exists;
        std::string candidate = JoinHost(host, names[i]);
        struct stat st {};
        if (exists && lstat(candidate.c_str(), &st) != 0) {
            if (auto match = FindNoCase(host, names[i])) {
                candidate = JoinHost(host, Utf8ToUtf16(*match));
            } else {
                exists = false;
            }
        }
        host = std::move(candidate);
        if (exists) deepest = host;
        if (exists && i + 1 < names.size() && (stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) exists = false;
    }
    if (names.empty()) out.parentExists = true;
    out.exists = exists;
    // Symbolic links must not lead out of the drive; a link that resolves nowhere is refused
    // too, since creating through it could land anywhere.
    char* real = realpath(deepest.c_str(), nullptr);
    const bool inside = real != nullptr && Within(real, out.drive->realHost);
    std::free(real);
    if (!inside) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (use == PathUse::Write && RefusesWrites(*out.machine, out.full)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    out.host = std::move(host);
    return true;
}

namespace {

// The folders a walk holds open, the drive's folder first.
class WalkFolders {
public:
    explicit WalkFolders(int top) { folders_.push_back(top); }
    ~WalkFolders()
    {
        for (int fd : folders_)
            close(fd);
    }
    WalkFolders(const WalkFolders&) = delete;
    WalkFolders& operator=(const WalkFolders&) = delete;

    int Current() const { return folders_.back(); }
    void Enter(int fd) { folders_.push_back(fd); }
    // ".."; false at the drive's folder.
    bool Leave()
    {
        if (folders_.size() == 1) return false;
        close(folders_.back());
        folders_.pop_back();
        return true;
    }
    void BackToTop()
    {
        while (Leave()) {
        }
    }

private:
    std::vector<int> folders_;
};

// The names of a host path after a prefix; nothing when it does not lie under it.
std::optional<std::string> Beneath(const std::string& path, const std::string& folder)
{
    if (!Within(path, folder)) return std::nullopt;
    return folder == "/" ? path : path.substr(folder.size());
}

void PushNamesFront(std::deque<std::string>& names, std::string_view path)
{
    const std::vector<std::string> parts = SplitNames(path, std::string_view("/"));
    names.insert(names.begin(), parts.begin(), parts.end());
}

// What WalkBeneath does, in one openat2 beneath the drive's kept folder; -1 with EXDEV also
// when that step cannot decide (no kept folder, the drive's own folder, a last name of dots).
int OpenBeneathAtOnce(const HostPath& path, std::string_view relative, int flags, mode_t mode, std::string* lastName)
{
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    const int top = path.machine->DriveFolder(*path.drive);
    const std::size_t cut = relative.rfind('/');
    const std::string_view last = cut == std::string_view::npos ? relative : relative.substr(cut + 1);
    if (top < 0 || last.empty() || last == "." || last == "..") {
        errno = EXDEV;
        return -1;
    }
    if (lastName == nullptr) {
        // As in the walk, a last link is followed only when the open refuses the link itself
        // (a path descriptor holds it).
        const std::string name(relative);
        const int fd = OpenAt2(top, name, flags | O_NOFOLLOW, mode);
        if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
        return OpenAt2(top, name, flags, mode);
    }
    const int fd = cut == std::string_view::npos ? fcntl(top, F_DUPFD_CLOEXEC, 0)
                                                  : OpenAt2(top, std::string(relative.substr(0, cut)),
                                                            O_PATH | O_DIRECTORY, 0);
    if (fd >= 0) *lastName = last;
    return fd;
}

// The walk from the drive's folder that OpenBeneath and OpenParentBeneath share. With a
// lastName, it stops before the last name (never following it) and gives a folder descriptor
// that holds it; else it opens the last name with flags and mode.
int WalkBeneath(const HostPath& path, int flags, mode_t mode, std::string* lastName)
{
    const Drive& drive = *path.drive;
    const auto relative = Beneath(path.host, drive.host);
    if (relative) {
        // Nearly always the kernel's walk beneath the drive's folder decides in one step; only
        // an absolute link, which must be checked against the drive's folder, takes the walk
        // below.
        const int fd = OpenBeneathAtOnce(path, *relative, flags, mode, lastName);
        if (fd >= 0 || errno != EXDEV) return fd;
    }
    const int top = open(drive.realHost.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!relative || top < 0) {
        if (top >= 0) close(top);
        errno = relative ? errno : EACCES;
        return -1;
    }
    WalkFolders walk(top);
    std::deque<std::string> names;
    PushNamesFront(names, *relative);
    int links = 0;
    // A link met on the way: its target's names take its place.
    const auto follow = [&](int at, const char* name) {
        char target[PATH_MAX];
        const ssize_t length = readlinkat(at, name, target, sizeof target - 1);
        if (length < 0) return false;
        if (++links > 40) {
            errno = ELOOP;
            return false;
        }
        const std::string_view link(target, static_cast<std::size_t>(length));
        if (!link.empty() && link[0] == '/') {
            auto inside = Beneath(std::string(link), drive.realHost);
            if (!inside) inside = Beneath(std::string(link), drive.host);
            if (!inside) {
                errno = EACCES;
                return false;
            }
            walk.BackToTop();
            PushNamesFront(names, *inside);
        } else {
            PushNamesFront(names, link);
        }
        return true;
    };
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            if (!walk.Leave()) {
                errno = EACCES;
                return -1;
            }
            continue;
        }
        if (!names.empty()) {
            const int fd = openat(walk.Current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return -1;
            struct stat st {};
            if (fstat(fd, &st) != 0) {
                close(fd);
                return -1;
            }
            if (S_ISLNK(st.st_mode)) {
                close(fd);
                if (!follow(walk.Current(), name.c_str())) return -1;
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                close(fd);
                errno = ENOTDIR;
                return -1;
            }
            walk.Enter(fd);
            continue;
        }
        if (lastName != nullptr) {
            *lastName = name;
            return fcntl(walk.Current(), F_DUPFD_CLOEXEC, 0);
        }
        const int fd = openat(walk.Current(), name.c_str(), flags | O_NOFOLLOW, mode);
        if (fd >= 0 || (errno != ELOOP && errno != ENOTDIR)) return fd;
        struct stat st {};
        const int error = errno;
        if (fstatat(walk.Current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            errno = error;
            return -1;
        }
        if (!follow(walk.Current(), name.c_str())) return -1;
    }
    // The walk ended at a folder (the drive's own, or one reached by ".."), which has no
    // name in a folder of the drive to act on.
    if (lastName != nullptr) {
        errno = EACCES;
        return -1;
    }
    return openat(walk.Current(), ".", flags & ~(O_CREAT | O_EXCL), mode);
}

}  // namespace

int OpenBeneath(const HostPath& path, int flags, mode_t mode) { return WalkBeneath(path, flags, mode, nullptr); }

int OpenParentBeneath(const HostPath& path, std::string& name) { return WalkBeneath(path, 0, 0, &name); }

int OpenExactBeneath(LPCWSTR path, int flags, HostPath& out)
{
    std::vector<std::u16string> names;
    if (path == nullptr || !ParseWindowsPath(path, out, names) || names.empty()) return -1;
    const int top = out.machine->DriveFolder(*out.drive);
    if (top < 0) return -1;
    const std::string relative = RelativeOf(names);
    const int fd = OpenAt2(top, relative, flags, 0);
    if (fd < 0) return -1;
    out.host = HostBelow(*out.drive, relative);
    out.exists = true;
    out.parentExists = true;
    return fd;
}

int OpenExactParentBeneath(LPCWSTR path, HostPath& out, std::string& name)
{
    std::vector<std::u16string> names;
    if (path == nullptr || !ParseWindowsPath(path, out, names) || names.size() < 2) return -1;
    const int top = out.machine->DriveFolder(*out.drive);
    if (top < 0) return -1;
    const std::string relative = RelativeOf(names);
    const std::size_t cut = relative.rfind('/');
    const int fd = OpenAt2(top, relative.substr(0, cut), O_PATH | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    name = relative.substr(cut + 1);
    out.host = HostBelow(*out.drive, relative);
    out.parentExists = true;
    return fd;
}

bool TranslatePath(LPCWSTR path, PathUse use, HostPath& out)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return TranslatePath(std::u16string_view(path), use, out);
}

DWORD PathError(const HostPath& path, int error)
{
    if (error == ENOENT || error == ENOTDIR) return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    return Win32ErrorFromErrno(error);
}

bool RefusesWrites(const Machine& machine, std::u16string_view full)
{
    const std::u16string upper = UpperCase(full);
    for (const auto& folder : machine.ReadOnlyFolders()) {
        if (upper.compare(0, folder.size(), folder) != 0) continue;
        if (upper.size() == folder.size() || upper[folder.size()] == u'\\' || folder.back() == u'\\') return true;
    }
    return false;
}

std::u16string HostToWindowsPath(const std::string& host)
{
    const auto machine = CurrentMachine();
    const Drive* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& drive : machine->Drives()) {
        for (const std::string* folder : {&drive.host, &drive.realHost}) {
            if (!Within(host, *folder)) continue;
            const std::size_t length = *folder == "/" ? 0 : folder->size();
            if (best == nullptr || length > bestLength) {
                best = &drive;
                bestLength = length;
            }
        }
    }
    if (best == nullptr) return {};
    std::u16string path(1, best->letter);
    path += u":\\";
    std::u16string rest = Utf8ToUtf16(std::string_view(host).substr(bestLength));
    for (auto& c : rest)
        if (c == u'/') c = u'\\';
    while (!rest.empty() && rest.front() == u'\\')
        rest.erase(0, 1);
    return path + rest;
}

DWORD CopyPathOut(std::u16string_view text, LPWSTR buffer, DWORD size)
{
    if (buffer == nullptr || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace pal

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string full;
    if (!pal::FullWindowsPath(path, full)) return 0;
    // A trailing separator in the request stays, as Windows keeps it.
    const std::size_t length = wcslen(path);
    if (length > 0 && (path[length - 1] == u'\\' || path[length - 1] == u'/') && full.back() != u'\\') full += u'\\';
    const DWORD result = pal::CopyPathOut(full, buffer, size);
    if (filePart != nullptr) {
        *filePart = nullptr;
        if (result < size && full.back() != u'\\') *filePart = buffer + full.rfind(u'\\') + 1;
    }
    return result;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer)
{
    return pal::CopyPathOut(pal::CurrentFolderPath(), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path)
{
    pal::HostPath target;
    if (!pal::TranslatePath(path, pal::PathUse::Read, target)) return FALSE;
    struct stat st {};
    if (stat(target.host.c_str(), &st) != 0) {
        SetLastError(pal::PathError(target, errno));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (chdir(target.host.c_str()) != 0) {
        SetLastError(pal::Win32ErrorFromErrno(errno));
        return FALSE;
    }
    pal::CurrentFolder& current = pal::TheCurrentFolder();
    std::lock_guard<std::mutex> guard(current.lock);
    current.path = target.full;
    return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path)
{
    pal::HostPath target;
    if (!pal::TranslatePath(path, pal::PathUse::Read, target)) return FALSE;
    if (!target.exists) SetLastError(target.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return target.exists ? TRUE : FALSE;
}

BOOL PathRemoveFileSpecW(LPWSTR path)
{
    if (path == nullptr) return FALSE;
    const std::size_t length = wcslen(path);
    std::size_t cut = std::u16string_view(path, length).find_last_of(u"\\/");
    if (cut == std::u16string_view::npos) {
        if (pal::HasDrive(path) && length > 2) {
            path[2] = u'\0';
            return TRUE;
        }
        if (length == 0) return FALSE;
        path[0] = u'\0';
        return TRUE;
    }
    // Keep the separator of a root ("C:\", "\").
    const bool root = cut == 0 || (cut == 2 && pal::HasDrive(path));
    const std::size_t end = root ? cut + 1 : cut;
    if (end >= length) return FALSE;
    path[end] = u'\0';
    return TRUE;
}

LPWSTR PathFindExtensionW(LPCWSTR path)
{
    if (path == nullptr) return nullptr;
    const WCHAR* dot = nullptr;
    const WCHAR* p = path;
    for (; *p != u'\0'; ++p) {
        if (pal::IsSeparator(*p) || *p == u' ')
            dot = nullptr;
        else if (*p == u'.')
            dot = p;
    }
    return const_cast<LPWSTR>(dot != nullptr ? dot : p);
}

bool pal::HostPathOf(std::u16string_view path, std::string& host)
{
    HostPath target;
    if (!TranslatePath(path, PathUse::Read, target)) return false;
    host = target.host;
    return true;
}

std::u16string pal::WindowsPathOf(const std::string& host) { return HostToWindowsPath(host); }
