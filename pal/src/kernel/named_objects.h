// Where the names of events, mutexes and semaphores live: the one place that decides which
// callers share a name. A name lives while an object holds it: it is forgotten with its
// object's last handle.
//
// Names are root-wide: a process that holds a named object also holds a claim on the name in
// the machine root (a shared lock on <root>/objects/<name>), so creating that name in another
// process of the root reports that it existed. The objects' states are still per process:
// waiting on or signalling a name held by another process reaches only this process's object,
// and opening a name that only another process holds fails as if it did not exist.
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
