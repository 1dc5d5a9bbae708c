/*
 * Maps names to weak references, so a name alone does not keep its object alive. Both lookup
 * functions work under the table's lock and return a strong reference, or null when the object is
 * gone.
 */
#include "named_objects.h"

#include <string>
#include <unordered_map>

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
    // With 50 names left after a sweep the next one waits for 100 entries; with 10 left it waits
    // for 64.
    if (names.objects.size() < names.sweepAt) return;
    std::erase_if(names.objects, [](const auto& entry) { return entry.second.expired(); });
    names.sweepAt = std::max<std::size_t>(64, names.objects.size() * 2);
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
    auto object = make();
    // The slot must be filled before the sweep: while still empty it counts as expired, and the
    // sweep would erase it.
    slot = object;
    SweepIfGrown(names);
    return object;
}

std::shared_ptr<KernelObject> FindNamedObject(std::u16string_view name)
{
    Names& names = Table();
    std::lock_guard<std::mutex> guard(names.lock);
    // find, unlike operator[], adds no entry for an unknown name.
    auto it = names.objects.find(std::u16string(name));
    return it == names.objects.end() ? nullptr : it->second.lock();
}

}  // namespace pal
