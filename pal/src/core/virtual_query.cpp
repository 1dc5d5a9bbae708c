/*
 * Answers VirtualQuery for addresses inside loaded modules by asking dladdr, and reports just the
 * one page that holds the address.
 */
#include <dlfcn.h>
#include <unistd.h>

#include "pal/error.h"
#include "pal/memory.h"

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length)
{
    Dl_info module{};
    if (info == nullptr || length < sizeof(*info) || dladdr(address, &module) == 0 || module.dli_fbase == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto page = static_cast<ULONG_PTR>(sysconf(_SC_PAGESIZE));
    *info = {};
    // Clears the offset bits: with 4096-byte pages 0x12345 becomes 0x12000.
    info->BaseAddress = reinterpret_cast<PVOID>(reinterpret_cast<ULONG_PTR>(address) & ~(page - 1));
    info->AllocationBase = module.dli_fbase;
    info->RegionSize = page;
    info->State = MEM_COMMIT;
    info->Type = MEM_IMAGE;
    return sizeof(*info);
}
