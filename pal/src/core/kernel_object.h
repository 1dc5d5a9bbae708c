// Kernel objects and the process's handle table: the one mechanism behind every HANDLE the
// layer gives out (threads, events, mutexes, files, processes, ...).
//
// A handle names one reference to a shared object; CloseHandle drops that reference, and the
// object lives on while other handles or the layer itself (a running thread, a pending wait)
// still hold it.
//
// Waiting: every Waitable's signalled state is read and changed only under WaitLock(). A
// change that can satisfy a wait calls NotifyWaiters(object), which wakes exactly the threads
// that wait on that object; each re-checks all of its objects under the lock, so a wait on
// several objects (also wait-all) sees them atomically. A waiter has a wake of its own, so a
// post to one queue or a set of one event does not wake every waiting thread of the process.
// A thread's message queue is the one exception to WaitLock(): posts to it take only the
// queue's own lock and wake its owner directly (kernel/message_queue.cpp).
//
// Named events and mutexes keep their state in memory that every process of the
// root maps (SharedWaitState, kernel/named_objects.h): a change there can come from another
// process, so a wait that includes one sleeps on the objects' change words as well as on
// its own wake.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pal/types.h"

namespace pal {

using WaitClock = std::chrono::steady_clock;

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

struct SharedWaitState;

// One waiting thread: each thread has one for all its waits (it is in one at a time),
// registered with every object it waits on for the length of a wait. It sleeps on ticket,
// which every wake moves, so a wake between its look at the objects and its sleep is not lost.
struct Waiter {
    std::atomic<std::uint32_t> ticket{0};
    std::atomic<bool> sleeping{false};  // from before a wait's last look until it ends
    // Takes no lock: any thread may wake a waiter, under any lock or none.
    void Wake();
};

class Waitable : public KernelObject {
public:
    // Under WaitLock(): whether a wait by this thread would be satisfied now.
    virtual bool IsSignalled(DWORD threadId) = 0;
    // Under WaitLock(), after IsSignalled said yes: the wait's side effect (an auto-reset event
    // resets, a mutex gets its owner). Returns true when the object was abandoned (a mutex
    // whose owner ended without releasing it).
    virtual bool Acquire(DWORD threadId) = 0;
    // Under WaitLock(): when the object turns signalled by itself as time passes (a queue's
    // due timer); max() when only a call of another thread can signal it.
    virtual WaitClock::time_point SignalDue() { return WaitClock::time_point::max(); }
    // The state other processes of the root share with this object, or null when only this
    // process can change it. IsSignalled and Acquire run with its lock held as well.
    virtual SharedWaitState* Shared() { return nullptr; }

private:
    friend void NotifyWaiters(Waitable& object);
    friend class WaitRegistration;
    std::vector<Waiter*> waiters_;  // under WaitLock()
};

std::mutex& WaitLock();
// Under WaitLock(): wakes the threads that wait on the object to re-check their objects.
void NotifyWaiters(Waitable& object);

// Under WaitLock(): keeps a waiter registered with objects while it sleeps.
class WaitRegistration {
public:
    WaitRegistration(Waiter& waiter, Waitable* const* objects, std::size_t count);
    ~WaitRegistration();
    WaitRegistration(const WaitRegistration&) = delete;
    WaitRegistration& operator=(const WaitRegistration&) = delete;

private:
    Waiter& waiter_;
    Waitable* const* objects_;
    std::size_t count_;
};

// A new handle for the object; null (ERROR_NOT_ENOUGH_MEMORY) only when the table is full.
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null when the handle is not open.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle)
{
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Drops the handle's reference; false when it was not open.
bool RemoveHandle(HANDLE handle);

}  // namespace pal
