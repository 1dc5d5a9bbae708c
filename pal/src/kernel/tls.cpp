// Thread-local storage slots. Each slot has a generation, odd while it is allocated; a
// thread's value counts only under the generation it was stored with, so TlsFree forgets
// the values of all threads at once without visiting them.
#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "pal/error.h"
#include "pal/sync.h"

namespace {

constexpr DWORD kSlots = TLS_MINIMUM_AVAILABLE + 1024;

struct Slots {
    std::mutex lock;  // serialises TlsAlloc and TlsFree
    std::array<std::atomic<std::uint64_t>, kSlots> generation{};
};

Slots& Table()
{
    static auto* slots = new Slots;  // never destroyed: threads may use slots during exit
    return *slots;
}

struct Value {
    std::uint64_t generation = 0;
    LPVOID value = nullptr;
};
thread_local std::vector<Value> t_values;

bool Allocated(std::uint64_t generation) { return (generation & 1) != 0; }

}  // namespace

DWORD TlsAlloc()
{
    Slots& slots = Table();
    std::lock_guard<std::mutex> guard(slots.lock);
    for (DWORD i = 0; i < kSlots; ++i) {
        if (Allocated(slots.generation[i].load(std::memory_order_relaxed))) continue;
        slots.generation[i].fetch_add(1, std::memory_order_release);
        return i;
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index)
{
    Slots& slots = Table();
    std::lock_guard<std::mutex> guard(slots.lock);
    if (index >= kSlots || !Allocated(slots.generation[index].load(std::memory_order_relaxed))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    slots.generation[index].fetch_add(1, std::memory_order_release);
    return TRUE;
}

LPVOID TlsGetValue(DWORD index)
{
    const std::uint64_t generation = index < kSlots ? Table().generation[index].load(std::memory_order_acquire) : 0;
    if (!Allocated(generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    if (index >= t_values.size() || t_values[index].generation != generation) return nullptr;
    return t_values[index].value;
}

BOOL TlsSetValue(DWORD index, LPVOID value)
{
    const std::uint64_t generation = index < kSlots ? Table().generation[index].load(std::memory_order_acquire) : 0;
    if (!Allocated(generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (index >= t_values.size()) t_values.resize(index + 1);
    t_values[index] = Value{generation, value};
    return TRUE;
}
