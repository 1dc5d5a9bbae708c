// Events and mutexes on the wait protocol of kernel_object.h.
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "named_objects.h"
#include "pal/error.h"
#include "pal/sync.h"
#include "process_internal.h"
#include "thread_record.h"

namespace pal {
namespace {

enum Kind : std::uint32_t { kEvent = 1, kMutex };

struct EventState {
    bool manualReset;
    bool signalled;
};

// A thread of a process of the root; pid 0 for none.
struct MutexState {
    pid_t ownerProcess;
    unsigned long long ownerStart;  // the owner process's start time, against pid reuse
    DWORD ownerThread;
    DWORD recursion;
    bool abandoned;
};

// The layout of a name's shared page for one kind.
template <class State>
struct SharedBlock {
    SharedWaitState head;
    State state;
};
static_assert(sizeof(SharedBlock<MutexState>) <= kSharedStateSize);

pid_t OwnProcess()
{
    static const pid_t pid = getpid();
    return pid;
}

unsigned long long OwnStartTime()
{
    static const unsigned long long start = [] {
        const auto stat = ReadProcStat(OwnProcess());
        return stat ? stat->startTime : 0;
    }();
    return start;
}

// Whether the process still runs (a zombie has ended).
bool ProcessLives(pid_t pid, unsigned long long startTime)
{
    const auto stat = ReadProcStat(pid);
    return stat && stat->startTime == startTime && stat->state != 'Z' && stat->state != 'X';
}

// How often a wait on a mutex that another process owns looks whether that process still runs.
constexpr auto kOwnerCheck = std::chrono::milliseconds(100);

}  // namespace

// An event or mutex: its state is its own, or for a named one the state in the
// root that every process holding the name maps. Everything below runs under WaitLock() and,
// for a named one, the shared state's lock.
template <class State, Kind K>
class SyncObject : public Waitable {
public:
    SyncObject() : state_(local_) {}
    explicit SyncObject(std::shared_ptr<SharedWaitState> shared)
        : shared_(std::move(shared)), state_(reinterpret_cast<SharedBlock<State>*>(shared_.get())->state)
    {
    }
    SharedWaitState* Shared() override { return shared_.get(); }

    // The object over a name's state: fresh sets it with start, an existing one of another
    // kind is refused.
    template <class T, class Start>
    static std::shared_ptr<KernelObject> OverName(std::shared_ptr<SharedWaitState> shared, bool fresh, Start start)
    {
        if (!fresh && shared->kind != K) return nullptr;
        auto object = std::make_shared<T>(shared);
        if (fresh) {
            std::lock_guard<std::mutex> guard(WaitLock());
            const SharedStateLock lock(shared.get());
            shared->kind = K;
            start(*object);
        }
        return object;
    }

protected:
    // After a change that can satisfy a wait.
    void Changed()
    {
        NotifyWaiters(*this);
        if (shared_) PublishChange(*shared_);
    }

    std::shared_ptr<SharedWaitState> shared_;
    State local_{};
    State& state_;
};

class EventObject : public SyncObject<EventState, kEvent> {
public:
    using SyncObject::SyncObject;
    void Start(bool manualReset, bool signalled) { state_ = {manualReset, signalled}; }

    bool IsSignalled(DWORD) override { return state_.signalled; }
    bool Acquire(DWORD) override
    {
        if (!state_.manualReset) state_.signalled = false;
        return false;
    }
    void Set(bool signalled)
    {
        state_.signalled = signalled;
        if (signalled) Changed();
    }
};

class MutexObject : public SyncObject<MutexState, kMutex>, public std::enable_shared_from_this<MutexObject> {
public:
    using SyncObject::SyncObject;

    bool IsSignalled(DWORD threadId) override
    {
        return state_.ownerProcess == 0 || OwnedBy(threadId) || OwnerProcessEnded();
    }
    // On the thread that takes the mutex, which is registered by then.
    bool Acquire(DWORD threadId) override
    {
        if (!OwnedBy(threadId)) {
            if (OwnerProcessEnded()) state_ = MutexState{0, 0, 0, 0, true};
            state_.ownerProcess = OwnProcess();
            state_.ownerStart = OwnStartTime();
            state_.ownerThread = threadId;
            CurrentThread().ownedMutexes.push_back(weak_from_this());
        }
        ++state_.recursion;
        const bool abandoned = state_.abandoned;
        state_.abandoned = false;
        return abandoned;
    }
    // An owner in another process can end without a word: look again now and then.
    WaitClock::time_point SignalDue() override
    {
        const SharedStateLock lock(shared_.get());
        if (state_.ownerProcess == 0 || state_.ownerProcess == OwnProcess()) return WaitClock::time_point::max();
        return WaitClock::now() + kOwnerCheck;
    }
    // False when the calling thread does not own the mutex.
    bool Release(ThreadRecord& self)
    {
        if (!OwnedBy(self.id)) return false;
        if (--state_.recursion > 0) return true;
        state_.ownerProcess = 0;
        state_.ownerThread = 0;
        std::erase_if(self.ownedMutexes, [this](const std::weak_ptr<MutexObject>& owned) {
            auto mutex = owned.lock();
            return !mutex || mutex.get() == this;
        });
        Changed();
        return true;
    }
    // The owner ended while holding it.
    void Abandon(DWORD ownerId)
    {
        if (!OwnedBy(ownerId)) return;
        state_ = MutexState{0, 0, 0, 0, true};
        Changed();
    }

private:
    bool OwnedBy(DWORD threadId) const
    {
        return state_.ownerProcess == OwnProcess() && state_.ownerStart == OwnStartTime() &&
               state_.ownerThread == threadId;
    }
    bool OwnerProcessEnded() const
    {
        return state_.ownerProcess != 0 && state_.ownerProcess != OwnProcess() &&
               !ProcessLives(state_.ownerProcess, state_.ownerStart);
    }
};

void AbandonMutexes(ThreadRecord& thread)
{
    for (const auto& owned : thread.ownedMutexes) {
        if (auto mutex = owned.lock()) {
            const SharedStateLock lock(mutex->Shared());
            mutex->Abandon(thread.id);
        }
    }
    thread.ownedMutexes.clear();
}

namespace {

// A handle to a new object, or under a name to the object of that name; start sets a new
// object's state (an existing one keeps its own, as on Windows). Sets the last error in every
// case, as callers test ERROR_ALREADY_EXISTS right after.
template <class T, class Start>
HANDLE CreateObject(LPCWSTR name, Start start)
{
    std::shared_ptr<KernelObject> object;
    bool existed = false;
    if (name != nullptr && *name != u'\0') {
        object = FindOrCreateNamedObject(
            name,
            [&](std::shared_ptr<SharedWaitState> shared, bool fresh) {
                return T::template OverName<T>(std::move(shared), fresh, start);
            },
            existed);
        if (!object && !existed) return nullptr;
        if (!std::dynamic_pointer_cast<T>(object)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else {
        auto made = std::make_shared<T>();
        std::lock_guard<std::mutex> guard(WaitLock());
        start(*made);
        object = std::move(made);
    }
    HANDLE handle = InsertHandle(std::move(object));
    if (handle != nullptr) SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

template <class T>
HANDLE OpenObject(LPCWSTR name)
{
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool otherKind = false;
    std::shared_ptr<KernelObject> object =
        OpenNamedObject(name, [&](std::shared_ptr<SharedWaitState> shared, bool fresh) {
            auto made = T::template OverName<T>(std::move(shared), fresh, [](T&) {});
            otherKind = !made;
            return made;
        });
    if (!object && !otherKind) return nullptr;
    if (!std::dynamic_pointer_cast<T>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertHandle(std::move(object));
}

// Runs change on the object behind a handle under WaitLock() and its shared state's lock;
// ERROR_INVALID_HANDLE when the handle names no object of that kind.
template <class T, class Change>
BOOL ChangeObject(HANDLE handle, Change change)
{
    auto object = LookupHandleAs<T>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    const SharedStateLock lock(object->Shared());
    return change(*object) ? TRUE : FALSE;
}

}  // namespace
}  // namespace pal

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return pal::CreateObject<pal::EventObject>(
        name, [&](pal::EventObject& event) { event.Start(manualReset != FALSE, initialState != FALSE); });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return pal::OpenObject<pal::EventObject>(name); }

BOOL SetEvent(HANDLE event)
{
    return pal::ChangeObject<pal::EventObject>(event, [](pal::EventObject& e) {
        e.Set(true);
        return true;
    });
}

BOOL ResetEvent(HANDLE event)
{
    return pal::ChangeObject<pal::EventObject>(event, [](pal::EventObject& e) {
        e.Set(false);
        return true;
    });
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name)
{
    pal::ThreadRecord& self = pal::CurrentThread();
    return pal::CreateObject<pal::MutexObject>(name, [&](pal::MutexObject& mutex) {
        if (initialOwner) mutex.Acquire(self.id);
    });
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return pal::OpenObject<pal::MutexObject>(name); }

BOOL ReleaseMutex(HANDLE mutex)
{
    pal::ThreadRecord& self = pal::CurrentThread();
    return pal::ChangeObject<pal::MutexObject>(mutex, [&](pal::MutexObject& m) {
        if (m.Release(self)) return true;
        SetLastError(ERROR_NOT_OWNER);
        return false;
    });
}
