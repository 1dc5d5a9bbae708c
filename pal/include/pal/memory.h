// Local memory blocks, for the results the layer hands over to be freed with LocalFree.
#pragma once

#include "pal/types.h"

using HLOCAL = void*;
inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Fixed blocks only (LMEM_MOVEABLE fails with ERROR_INVALID_PARAMETER).
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Null on success, as on Windows.
HLOCAL LocalFree(HLOCAL block);

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_IMAGE = 0x1000000;

// Differs from Windows: only addresses inside a loaded module are known (AllocationBase its
// load address, BaseAddress the page, Type MEM_IMAGE); others give 0 with
// ERROR_INVALID_PARAMETER. Returns the bytes written to *info.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);
