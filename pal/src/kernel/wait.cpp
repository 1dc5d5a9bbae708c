#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <thread>

#include "pal/error.h"
#include "named_objects.h"
#include "pal/sync.h"
#include "thread_record.h"

namespace pal {
namespace {

// Under WaitLock(): the wait's result when it can be satisfied now, else WAIT_TIMEOUT. Each
// object is looked at and taken under its shared state's lock; a wait on all holds every
// such lock at once, taken in the same order in every process.
DWORD TrySatisfy(Waitable* const* objects, DWORD count, bool all, DWORD threadId)
{
    if (!all) {
        for (DWORD i = 0; i < count; ++i) {
            const SharedStateLock lock(objects[i]->Shared());
            if (objects[i]->IsSignalled(threadId))
                return (objects[i]->Acquire(threadId) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        return WAIT_TIMEOUT;
    }
    std::array<SharedWaitState*, MAXIMUM_WAIT_OBJECTS> shared{};
    DWORD sharedCount = 0;
    for (DWORD i = 0; i < count; ++i)
        if (SharedWaitState* state = objects[i]->Shared()) shared[sharedCount++] = state;
    std::sort(shared.begin(), shared.begin() + sharedCount,
              [](const SharedWaitState* a, const SharedWaitState* b) { return a->order < b->order; });
    std::array<std::optional<SharedStateLock>, MAXIMUM_WAIT_OBJECTS> locks;
    for (DWORD i = 0; i < sharedCount; ++i)
        locks[i].emplace(shared[i]);
    for (DWORD i = 0; i < count; ++i)
        if (!objects[i]->IsSignalled(threadId)) return WAIT_TIMEOUT;
    DWORD abandoned = count;
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->Acquire(threadId) && abandoned == count) abandoned = i;
    return abandoned == count ? WAIT_OBJECT_0 : WAIT_ABANDONED_0 + abandoned;
}

// The change words of the objects that share state with other processes, as they were
// before a look at the objects: a change after it makes the sleep below return at once.
struct SharedWords {
    // Only the first count are set: clearing all of them cost every wait more than its look.
    std::array<const std::atomic<std::uint32_t>*, MAXIMUM_WAIT_OBJECTS> words;
    std::array<std::uint32_t, MAXIMUM_WAIT_OBJECTS> seen;
    DWORD count = 0;

    SharedWords(Waitable* const* objects, DWORD total)
    {
        for (DWORD i = 0; i < total; ++i)
            if (SharedWaitState* state = objects[i]->Shared()) words[count++] = &state->changes;
    }
    void Sample()
    {
        for (DWORD i = 0; i < count; ++i)
            seen[i] = words[i]->load(std::memory_order_acquire);
    }
};

// Without WaitLock(): sleeps until the waiter's ticket moves from ticket (a wake in this
// process), a shared word moves from what was seen (a change in any process), or wakeAt.
void SleepOnWords(Waiter& waiter, std::uint32_t ticket, const SharedWords& shared, WaitClock::time_point wakeAt)
{
    std::array<futex_waitv, MAXIMUM_WAIT_OBJECTS + 1> waits{};
    waits[0].val = ticket;
    waits[0].uaddr = reinterpret_cast<std::uintptr_t>(&waiter.ticket);
    waits[0].flags = FUTEX_32 | FUTEX_PRIVATE_FLAG;
    for (DWORD i = 0; i < shared.count; ++i) {
        waits[i + 1].val = shared.seen[i];
        waits[i + 1].uaddr = reinterpret_cast<std::uintptr_t>(shared.words[i]);
        waits[i + 1].flags = FUTEX_32;
    }
    timespec deadline{};
    const bool timed = wakeAt != WaitClock::time_point::max();
    if (timed) {
        // The steady clock is CLOCK_MONOTONIC.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(wakeAt.time_since_epoch()).count();
        deadline.tv_sec = static_cast<time_t>(since / 1000000000);
        deadline.tv_nsec = static_cast<long>(since % 1000000000);
    }
    // Any return (a wake, a change seen, the time, a signal) sends the caller back to look.
    syscall(SYS_futex_waitv, waits.data(), shared.count + 1, 0, timed ? &deadline : nullptr, CLOCK_MONOTONIC);
}

}  // namespace

DWORD WaitForObjects(Waitable* const* objects, DWORD count, bool all, DWORD milliseconds)
{
    ThreadRecord& self = CurrentThread();
    Waiter& waiter = *self.waiter;
    std::unique_lock<std::mutex> lock(WaitLock());
    StopIfTerminated(self, lock);
    SharedWords shared(objects, count);
    DWORD result = TrySatisfy(objects, count, all, self.id);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;

    const WaitClock::time_point deadline = milliseconds == INFINITE
                                               ? WaitClock::time_point::max()
                                               : WaitClock::now() + std::chrono::milliseconds(milliseconds);
    // The thread waits on its own record too, so that TerminateThread wakes it.
    Waitable* const selfObject = &self;
    const WaitRegistration onObjects(waiter, objects, count);
    const WaitRegistration onSelf(waiter, &selfObject, 1);
    waiter.sleeping.store(true);
    for (;;) {
        // Taken before each look: a change after the look ends the sleep at once.
        const std::uint32_t ticket = waiter.ticket.load();
        shared.Sample();
        result = TrySatisfy(objects, count, all, self.id);
        if (result != WAIT_TIMEOUT || WaitClock::now() >= deadline) break;
        WaitClock::time_point wakeAt = deadline;
        for (DWORD i = 0; i < count; ++i)
            wakeAt = std::min(wakeAt, objects[i]->SignalDue());
        lock.unlock();
        SleepOnWords(waiter, ticket, shared, wakeAt);
        lock.lock();
        if (self.terminated) {
            waiter.sleeping.store(false);
            StopIfTerminated(self, lock);
        }
    }
    waiter.sleeping.store(false);
    return result;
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
