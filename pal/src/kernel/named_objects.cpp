#include "named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "machine.h"
#include "pal/codepage.h"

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

// Holds a name in the root while open: a shared lock on the name's file.
class NameClaim {
public:
    explicit NameClaim(int fd) : fd_(fd) {}
    ~NameClaim()
    {
        if (fd_ >= 0) close(fd_);
    }
    NameClaim(const NameClaim&) = delete;
    NameClaim& operator=(const NameClaim&) = delete;

private:
    int fd_;
};

// Claims the name in the root; existed says whether another process held it already.
// Null when the root's objects folder cannot be used (the name then stays per process).
std::shared_ptr<NameClaim> ClaimName(std::u16string_view name, bool& existed)
{
    const std::string folder = CurrentMachine()->HostFile("objects");
    MakeHostFolders(folder, 0700);
    // One root-wide lock around test-and-claim, so two processes never both see a free name.
    const int guard = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (guard < 0) return nullptr;
    flock(guard, LOCK_EX);
    std::shared_ptr<NameClaim> claim;
    const int fd = open((folder + "/" + ClaimFileName(name)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
        flock(fd, LOCK_SH);
        claim = std::make_shared<NameClaim>(fd);
    }
    close(guard);
    return claim;
}

}  // namespace

std::shared_ptr<KernelObject> FindOrCreateNamedObject(std::u16string_view name,
                                                      const std::function<std::shared_ptr<KernelObject>()>& make,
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
    std::shared_ptr<KernelObject> made = make();
    std::shared_ptr<NameClaim> claim = ClaimName(name, existed);
    // The handles share one owner that keeps both the object and the name's claim, so the
    // claim ends with the object's last handle.
    std::shared_ptr<KernelObject> object(made.get(), [made, claim](KernelObject*) mutable {
        made.reset();
        claim.reset();
    });
    slot = object;
    SweepIfGrown(names);
    return object;
}

std::shared_ptr<KernelObject> FindNamedObject(std::u16string_view name)
{
    Names& names = Table();
    std::lock_guard<std::mutex> guard(names.lock);
    auto it = names.objects.find(std::u16string(name));
    return it == names.objects.end() ? nullptr : it->second.lock();
}

}  // namespace pal
