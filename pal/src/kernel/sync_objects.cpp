// Events, mutexes and semaphores on the wait protocol of kernel_object.h.
#include <algorithm>

#include "named_objects.h"
#include "pal/error.h"
#include "pal/sync.h"
#include "thread_record.h"

namespace pal {

class EventObject : public Waitable {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    bool IsSignalled(DWORD) override { return signalled_; }
    bool Acquire(DWORD) override
    {
        if (!manualReset_) signalled_ = false;
        return false;
    }
    // Under WaitLock().
    void Set(bool signalled)
    {
        signalled_ = signalled;
        if (signalled) NotifyWaiters(*this);
    }

private:
    const bool manualReset_;
    bool signalled_;
};

class MutexObject : public Waitable, public std::enable_shared_from_this<MutexObject> {
public:
    bool IsSignalled(DWORD threadId) override { return owner_ == 0 || owner_ == threadId; }
    // On the thread that takes the mutex, which is registered by then.
    bool Acquire(DWORD threadId) override
    {
        if (owner_ == 0) {
            owner_ = threadId;
            CurrentThread().ownedMutexes.push_back(weak_from_this());
        }
        ++recursion_;
        const bool abandoned = abandoned_;
        abandoned_ = false;
        return abandoned;
    }
    // Under WaitLock(), on the calling thread: false when it does not own the mutex.
    bool Release(ThreadRecord& self)
    {
        if (owner_ != self.id) return false;
        if (--recursion_ > 0) return true;
        owner_ = 0;
        std::erase_if(self.ownedMutexes, [this](const std::weak_ptr<MutexObject>& owned) {
            auto mutex = owned.lock();
            return !mutex || mutex.get() == this;
        });
        NotifyWaiters(*this);
        return true;
    }
    // Under WaitLock(): the owner ended while holding it.
    void Abandon(DWORD ownerId)
    {
        if (owner_ != ownerId) return;
        owner_ = 0;
        recursion_ = 0;
        abandoned_ = true;
        NotifyWaiters(*this);
    }

private:
    DWORD owner_ = 0;
    DWORD recursion_ = 0;
    bool abandoned_ = false;
};

class SemaphoreObject : public Waitable {
public:
    SemaphoreObject(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}

    bool IsSignalled(DWORD) override { return count_ > 0; }
    bool Acquire(DWORD) override
    {
        --count_;
        return false;
    }
    // Under WaitLock(): false, changing nothing, when the count would pass the maximum.
    bool Release(LONG count, LONG& previous)
    {
        if (count > maximum_ - count_) return false;
        previous = count_;
        count_ += count;
        NotifyWaiters(*this);
        return true;
    }

private:
    LONG count_;
    const LONG maximum_;
};

void AbandonMutexes(ThreadRecord& thread)
{
    for (const auto& owned : thread.ownedMutexes)
        if (auto mutex = owned.lock()) mutex->Abandon(thread.id);
    thread.ownedMutexes.clear();
}

namespace {

// A handle to a new object, or under a name to the object of that name. Sets the last error
// in every case, as callers test ERROR_ALREADY_EXISTS right after.
template <class T>
HANDLE CreateObject(LPCWSTR name, const std::function<std::shared_ptr<KernelObject>()>& make)
{
    std::shared_ptr<KernelObject> object;
    bool existed = false;
    if (name != nullptr && *name != u'\0') {
        object = FindOrCreateNamedObject(name, make, existed);
        if (existed && !std::dynamic_pointer_cast<T>(object)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else {
        object = make();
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
    std::shared_ptr<KernelObject> object = FindNamedObject(name);
    if (!object) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    if (!std::dynamic_pointer_cast<T>(object)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return InsertHandle(std::move(object));
}

// Runs change on the object behind a handle under WaitLock(); ERROR_INVALID_HANDLE when the
// handle names no object of that kind.
template <class T, class Change>
BOOL ChangeObject(HANDLE handle, Change change)
{
    auto object = LookupHandleAs<T>(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(WaitLock());
    return change(*object) ? TRUE : FALSE;
}

}  // namespace
}  // namespace pal

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name)
{
    return pal::CreateObject<pal::EventObject>(
        name, [&] { return std::make_shared<pal::EventObject>(manualReset != FALSE, initialState != FALSE); });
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
    return pal::CreateObject<pal::MutexObject>(name, [&] {
        auto mutex = std::make_shared<pal::MutexObject>();
        if (initialOwner) {
            std::lock_guard<std::mutex> guard(pal::WaitLock());
            mutex->Acquire(self.id);
        }
        return mutex;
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

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCWSTR name)
{
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return pal::CreateObject<pal::SemaphoreObject>(
        name, [&] { return std::make_shared<pal::SemaphoreObject>(initialCount, maximumCount); });
}

HANDLE OpenSemaphoreW(DWORD, BOOL, LPCWSTR name) { return pal::OpenObject<pal::SemaphoreObject>(name); }

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount)
{
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return pal::ChangeObject<pal::SemaphoreObject>(semaphore, [&](pal::SemaphoreObject& s) {
        LONG previous = 0;
        if (!s.Release(releaseCount, previous)) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return false;
        }
        if (previousCount != nullptr) *previousCount = previous;
        return true;
    });
}
