// Where the names of events, mutexes and semaphores live: the one place that decides which
// callers share a name. For now that is the process; sharing them between the processes of
// one machine root replaces these two functions (and the objects make() builds) and nothing
// else. A name lives while an object holds it: it is forgotten with its object's last handle.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "kernel_object.h"

namespace pal {

// The object of that name; when there is none, make()'s object under that name. existed
// says which. make() runs under the names' lock and must not create named objects itself.
std::shared_ptr<KernelObject> FindOrCreateNamedObject(std::u16string_view name,
                                                      const std::function<std::shared_ptr<KernelObject>()>& make,
                                                      bool& existed);
// The object of that name, or null.
std::shared_ptr<KernelObject> FindNamedObject(std::u16string_view name);

}  // namespace pal
