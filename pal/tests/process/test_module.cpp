// A module for the module tests: an export, a DllMain that counts, and a resource.
#include "pal/windows.h"

namespace {
int g_attached = 0;
}

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HMODULE, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) ++g_attached;
    return TRUE;
}

extern "C" __attribute__((visibility("default"))) int TestModuleAttachCount() { return g_attached; }
