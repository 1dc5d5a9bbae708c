#include <algorithm>
#include <array>
#include <thread>

#include "pal/error.h"
#include "pal/sync.h"
#include "thread_record.h"

namespace pal {
namespace {

// Under WaitLock(): the wait's result when it can be satisfied now, else WAIT_TIMEOUT.
DWORD TrySatisfy(Waitable* const* objects, DWORD count, bool all, DWORD threadId)
{
    if (!all) {
        for (DWORD i = 0; i < count; ++i)
            if (objects[i]->IsSignalled(threadId))
                return (objects[i]->Acquire(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        return WAIT_TIMEOUT;
    }
    for (DWORD i = 0; i < count; ++i)
        if (!objects[i]->IsSignalled(threadId)) return WAIT_TIMEOUT;
    DWORD abandoned = count;
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Acquire(threadId) && abandoned == count) abandoned = i;
    return abandoned == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
}

}  // namespace

DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool all, DWORD milliseconds)
{
    ThreadRecord& self = CurrentThread();
    std::unique_lock<std::mutex> lock(WaitLock());
    StopIfTerminated(self, lock);
    DWORD result = TrySatisfy(objects, count, all, self.id);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

    const WaitClock::time_point deadline = milliseconds == INFINITE
                                               ? WaitClock::time_point::max()
                                               : WaitClock::now() + std::chrono::milliseconds(milliseconds);
    Waiter waiter;
    // The thread waits on its own record too, so that TerminateThread wakes it.
    Waitable* const selfObject = &self;
    const WaitRegistration onObjects(waiter, objects, count);
    const WaitRegistration onSelf(waiter, &selfObject, 1);
    for (;;) {
        WaitClock::time_point wakeAt = deadline;
        for (DWORD i = 0; i < count; ++i)
            wakeAt = std::min(wakeAt, objects[i]->SignalDue());
        if (wakeAt == WaitClock::time_point::max())
            waiter.wake.wait(lock);
        else
            waiter.wake.wait_until(lock, wakeAt);
        StopIfTerminated(self, lock);
        result = TrySatisfy(objects, count, all, self.id);
        if (result != WAIT_TIMEOUT || WaitClock::now() >= deadline) return result;
    }
}

DWORD WaitForHandles(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, Waitable* extra)
{
    const DWORD total = count + (extra != nullptr ? 1 : 0);
    if (total == 0 || total > MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::array<std::shared_ptr<Waitable>, MAXIMUM_WAIT_OBJECTS> held;  // alive for the wait
    std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> objects{};
    for (DWORD i = 0; i < count; ++i) {
        held[i] = LookupHandleAs<Waitable>(handles[i]);
        if (!held[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = held[i].get();
    }
    if (extra != nullptr) objects[count] = extra;
    if (all) {
        // Taking one object twice in a single step has no meaning, as on Windows.
        std::array<Waitable*, MAXIMUM_WAIT_OBJECTS> sorted = objects;
        std::sort(sorted.begin(), sorted.begin() + total);
        if (std::adjacent_find(sorted.begin(), sorted.begin() + total) != sorted.begin() + total) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
    return WaitForObjects(objects.data(), total, all, milliseconds);
}

}  // namespace pal

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    return pal::WaitForHandles(1, &handle, false, milliseconds, nullptr);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return pal::WaitForHandles(count, handles, waitAll != FALSE, milliseconds, nullptr);
}

void Sleep(DWORD milliseconds)
{
    if (milliseconds > 0) {
        // A wait on nothing: it ends at its timeout, or stops the thread when it is terminated.
        pal::WaitForObjects(nullptr, 0, false, milliseconds);
        return;
    }
    // Without the wait lock: a thread that polls with Sleep(0) must not slow the others.
    pal::ThreadRecord& self = pal::CurrentThread();
    if (self.terminated) {
        std::unique_lock<std::mutex> lock(pal::WaitLock());
        pal::StopIfTerminated(self, lock);
    }
    std::this_thread::yield();
}
