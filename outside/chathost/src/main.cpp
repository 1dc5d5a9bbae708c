// chathost <module>: registers and loads the video plugin from a Windows path of the machine
// root, runs its lifecycle once and says whether its references balanced.
#include <cstdio>

#include "chathost/chathost.h"
#include "pal/windows.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: chathost <Windows path of the plugin module>\n");
        return 2;
    }
    std::u16string path;
    for (const char* p = argv[1]; *p != 0; ++p)
        path += static_cast<char16_t>(static_cast<unsigned char>(*p));
    HRESULT hr = S_OK;
    {
        chathost::ChatHost host;
        hr = host.Start(path);
        if (FAILED(hr)) std::fprintf(stderr, "chathost: start failed (0x%08x)\n", static_cast<unsigned>(hr));
    }
    CoFreeUnusedLibraries();
    const bool unloaded = GetModuleHandleW(path.c_str()) == nullptr;
    std::printf("plugin %s, module %s\n", SUCCEEDED(hr) ? "started and stopped" : "failed",
                unloaded ? "unloaded" : "still loaded");
    return SUCCEEDED(hr) && unloaded ? 0 : 1;
}
