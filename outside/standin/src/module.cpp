// The stand-in module, installed under the name of each outside library that the setup hands
// to regsvr32: its registration entry points register (and remove) the one class named after
// the file it was loaded from.
#include "class_registration.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
HMODULE g_self = nullptr;

std::u16string OwnPath()
{
    WCHAR path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::u16string() : std::u16string(path, length);
}
}  // namespace

STANDIN_EXPORT BOOL DllMain(HMODULE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) g_self = module;
    return TRUE;
}

STANDIN_EXPORT HRESULT DllRegisterServer()
{
    const std::u16string path = OwnPath();
    return path.empty() ? SELFREG_E_CLASS : standin::RegisterClassOf(path, u"InprocServer32");
}

STANDIN_EXPORT HRESULT DllUnregisterServer()
{
    const std::u16string path = OwnPath();
    return path.empty() ? SELFREG_E_CLASS : standin::UnregisterClassOf(path);
}
