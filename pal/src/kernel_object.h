// Kernel objects and the process's handle table: the one mechanism behind every HANDLE the
// layer gives out (threads, events, mutexes, semaphores, files, processes, ...).
//
// A handle names one reference to a shared object; CloseHandle drops that reference, and the
// object lives on while other handles or the layer itself (a running thread, a pending wait)
// still hold it.
//
// Waiting: every Waitable's signalled state is read and changed only under WaitLock(). A
// change that can satisfy a wait calls NotifyWaiters(); waiters sleep on one condition
// variable and re-check their objects, so a wait on several objects (also wait-all) sees them
// atomically.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "pal/types.h"

namespace pal {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

class Waitable : public KernelObject {
public:
    // Under WaitLock(): whether a wait by this thread would be satisfied now.
    virtual bool IsSignalled(DWORD threadId) = 0;
    // Under WaitLock(), after IsSignalled said yes: the wait's side effect (an auto-reset event
    // resets, a mutex gets its owner, a semaphore loses one count). Returns true when the
    // object was abandoned (a mutex whose owner ended without releasing it).
    virtual bool Acquire(DWORD threadId) = 0;
};

std::mutex& WaitLock();
// Under or after WaitLock(): wakes every waiter to re-check its objects.
void NotifyWaiters();
std::condition_variable& WaitersChanged();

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
