#include "kernel_object.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "pal/error.h"
#include "pal/handle.h"

namespace pal {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    std::uintptr_t next = 0x100;
};

HandleTable& Table()
{
    static auto* table = new HandleTable;  // never destroyed: handles may be used during exit
    return *table;
}

}  // namespace

std::mutex& WaitLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

void Waiter::Wake()
{
    // The ticket always moves, so a waiter that took it before its last look never sleeps
    // through the change; the system call is only for one that may be asleep already.
    ticket.fetch_add(1);
    if (sleeping.load()) syscall(SYS_futex, &ticket, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void NotifyWaiters(Waitable& object)
{
    for (Waiter* waiter : object.waiters_)
        waiter->Wake();
}

WaitRegistration::WaitRegistration(Waiter& waiter, Waitable* const* objects, std::size_t count)
    : waiter_(waiter), objects_(objects), count_(count)
{
    for (std::size_t i = 0; i < count_; ++i)
        objects_[i]->waiters_.push_back(&waiter_);
}

WaitRegistration::~WaitRegistration()
{
    for (std::size_t i = 0; i < count_; ++i) {
        auto& list = objects_[i]->waiters_;
        // One entry per registration: an object named twice in one wait is registered twice.
        auto it = std::find(list.begin(), list.end(), &waiter_);
        if (it != list.end()) list.erase(it);
    }
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Handle values are multiples of 4 and never reused while the process runs, so a stale
    // handle cannot reach a newer object.
    const std::uintptr_t value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == table.objects.end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle)
{
    std::shared_ptr<KernelObject> dropped;  // destroyed outside the table's lock
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) return false;
    dropped = std::move(it->second);
    table.objects.erase(it);
    return true;
}

}  // namespace pal

BOOL CloseHandle(HANDLE handle)
{
    if (!pal::RemoveHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
