// Where the names of events and mutexes live: the one place that decides which
// callers share a name, and the memory through which the processes of a root share a named
// object's state.
//
// Names are root-wide. A name is the file <root>/objects/<name>; a process that holds an
// object of that name holds a shared lock on the file and maps its first page, which holds
// the object's state (SharedWaitState, then the kind's own fields). The first process to hold
// a name (no other holds the lock) starts the state afresh; a name lives while any process
// of the root holds it, and is forgotten with the last handle in the last process, also when
// that process is killed, since the kernel drops its locks.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "kernel_object.h"

namespace pal {

// The head of a named object's state, in memory every process of the root maps.
struct SharedWaitState {
    std::uint32_t kind;                  // set by the first holder; tells the kinds apart
    std::atomic<std::uint32_t> changes;  // bumped at every change, and futex waiters woken
    std::uint64_t order;                 // the same in every process: orders the locks of a wait on all
    pthread_mutex_t lock;                // robust and process-shared: guards the state
};

// The whole mapped state of a name: the head and the kind's own fields after it.
inline constexpr std::size_t kSharedStateSize = 4096;

// Makes this process's object over a name's shared state; fresh when this process is the
// first of the root to hold the name and so sets the state (its bytes are zero until then).
// Null when the state holds an object of another kind.
using MakeNamedObject =
    std::function<std::shared_ptr<KernelObject>(std::shared_ptr<SharedWaitState> state, bool fresh)>;

// The object of that name in this process, else make()'s object over the name's state in the
// root; existed says whether the name was held before (in any process). Null with the last
// error when the root's objects folder cannot be used, and null with existed set when make()
// refuses the kind. make() runs under the names' lock and must not create named objects.
std::shared_ptr<KernelObject> FindOrCreateNamedObject(std::u16string_view name, const MakeNamedObject& make,
                                                      bool& existed);
// The object of that name when a process of the root holds it, else null.
std::shared_ptr<KernelObject> OpenNamedObject(std::u16string_view name, const MakeNamedObject& make);

// Holds a shared state's lock for a scope; does nothing for null (an object of this process only).
class SharedStateLock {
public:
    explicit SharedStateLock(SharedWaitState* state);
    ~SharedStateLock();
    SharedStateLock(const SharedStateLock&) = delete;
    SharedStateLock& operator=(const SharedStateLock&) = delete;

private:
    SharedWaitState* state_;
};

// Under the state's lock, after a change that can satisfy a wait: wakes the waiters of every
// process that sleep on the state.
void PublishChange(SharedWaitState& state);

}  // namespace pal
