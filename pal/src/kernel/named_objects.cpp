#include "named_objects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <unordered_map>

#include "machine.h"
#include "pal/codepage.h"
#include "pal/error.h"

namespace pal {
namespace {

struct Names {
    std::mutex lock;
    std::unordered_map<std::u16string, std::weak_ptr<KernelObject>> objects;
    std::size_t sweepAt = 64;
};

Names& Table()
{
    static auto* names = new Names;  // never destroyed: handles may be closed during exit
    return *names;
}

// Under the names' lock: forgets names whose objects are gone, once the table has doubled.
void SweepIfGrown(Names& names)
{
    if (names.objects.size() < names.sweepAt) return;
    std::erase_if(names.objects, [](const auto& entry) { return entry.second.expired(); });
    names.sweepAt = std::max<std::size_t>(64, names.objects.size() * 2);
}

// A host file name for an object name: its UTF-8 bytes in hex, or a hash of them when that
// would be too long for a file name.
std::string ClaimFileName(std::u16string_view name)
{
    const std::string utf8 = Utf16ToUtf8(name);
    static const char digits[] = "0123456789abcdef";
    std::string out = "n";
    if (utf8.size() <= 120) {
        for (unsigned char c : utf8) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
    for (unsigned char c : utf8)
        hash = (hash ^ c) * 1099511628211ULL;
    out = "h";
    for (int shift = 60; shift >= 0; shift -= 4)
        out += digits[(hash >> shift) & 15];
    return out;
}

// One root-wide lock around test-and-claim, so two processes never both see a free name and
// an opener never maps a state its first holder has not set yet.
class ObjectsGuard {
public:
    explicit ObjectsGuard(const std::string& folder)
        : fd_(open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    ~ObjectsGuard()
    {
        if (fd_ >= 0) close(fd_);
    }
    ObjectsGuard(const ObjectsGuard&) = delete;
    ObjectsGuard& operator=(const ObjectsGuard&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_;
};

// A name held in the root: the shared lock on its file and the mapping of its state.
class NameClaim {
public:
    NameClaim(int fd, void* state) : fd_(fd), state_(state) {}
    ~NameClaim()
    {
        munmap(state_, kSharedStateSize);
        close(fd_);
    }
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;
    SharedWaitState* State() const { return static_cast<SharedWaitState*>(state_); }

private:
    int fd_;
    void* state_;
};

void StartState(SharedWaitState& state, std::uint64_t order)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&state.lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
    state.order = order;
}

// The name's object made over its state in the root. With create, a name no process holds
// starts afresh (existed false); without, it is not found (null, ERROR_FILE_NOT_FOUND).
// Null with the last error when the objects folder cannot be used.
std::shared_ptr<KernelObject> ClaimName(std::u16string_view name, bool create, const MakeNamedObject& make,
                                        bool& existed)
{
    const std::string folder = CurrentMachine()->HostFile("objects");
    MakeHostFolders(folder, 0700);
    const ObjectsGuard guard(folder);
    if (!guard.Held()) {
        SetLastError(Win32ErrorFromErrno(errno));
        return nullptr;
    }
    const std::string path = folder + "/" + ClaimFileName(name);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
        return nullptr;
    }
    existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
    struct stat st {};
    bool usable = fstat(fd, &st) == 0;
    if (!existed) {
        if (!create) {
            close(fd);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // Left by holders that are all gone: start again from zeroes.
        usable = usable && ftruncate(fd, 0) == 0 && ftruncate(fd, kSharedStateSize) == 0;
    } else {
        usable = usable && st.st_size >= static_cast<off_t>(kSharedStateSize);
    }
    void* mapped = usable ? mmap(nullptr, kSharedStateSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (mapped == MAP_FAILED) {
        SetLastError(usable ? Win32ErrorFromErrno(errno) : ERROR_INVALID_HANDLE);
        close(fd);
        return nullptr;
    }
    flock(fd, LOCK_SH);
    auto claim = std::make_shared<NameClaim>(fd, mapped);
    if (!existed) StartState(*claim->State(), static_cast<std::uint64_t>(st.st_ino));
    // The state lives, and the name stays held, while the object does.
    std::shared_ptr<SharedWaitState> state(claim, claim->State());
    return make(std::move(state), !existed);
}

}  // namespace

std::shared_ptr<KernelObject> FindOrCreateNamedObject(std::u16string_view name, const MakeNamedObject& make,
                                                      bool& existed)
{
    Names& names = Table();
    std::lock_guard<std::mutex> guard(names.lock);
    std::weak_ptr<KernelObject>& slot = names.objects[std::u16string(name)];
    if (auto object = slot.lock()) {
        existed = true;
        return object;
    }
    existed = false;
    std::shared_ptr<KernelObject> object = ClaimName(name, true, make, existed);
    if (object) slot = object;
    SweepIfGrown(names);
    return object;
}

std::shared_ptr<KernelObject> OpenNamedObject(std::u16string_view name, const MakeNamedObject& make)
{
    Names& names = Table();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.objects.find(std::u16string(name));
    if (it != names.objects.end())
        if (auto object = it->second.lock()) return object;
    bool existed = false;
    std::shared_ptr<KernelObject> object = ClaimName(name, false, make, existed);
    if (object) names.objects[std::u16string(name)] = object;
    SweepIfGrown(names);
    return object;
}

SharedStateLock::SharedStateLock(SharedWaitState* state) : state_(state)
{
    // A process that died holding the lock left the state as it was between two fields at
    // worst; every change is a few stores, so it is taken over as it stands.
    if (state_ != nullptr && pthread_mutex_lock(&state_->lock) == EOWNERDEAD) pthread_mutex_consistent(&state_->lock);
}

SharedStateLock::~SharedStateLock()
{
    if (state_ != nullptr) pthread_mutex_unlock(&state_->lock);
}

void PublishChange(SharedWaitState& state)
{
    state.changes.fetch_add(1, std::memory_order_release);
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state.changes), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace pal
