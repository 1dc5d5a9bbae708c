// chathost <module>: registers and loads the video plugin from a Windows path of the machine
// root, runs its lifecycle once and says whether its references balanced.
// chathost call <module> <relay port> <own uin> <peer uin> <active|passive> <RRGGBB> [<limit s>]:
// holds one HD call with the peer over the servers at the relay port (see call.cpp); each step
// that waits for the peer gives up after the limit (30 s without one).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "call.h"
#include "chathost/chathost.h"
#include "pal/presenter.h"
#include "pal/windows.h"
#include "tessel/zvlog.h"

// The client's logger starts before main, on the main thread, which serves its control window
// for as long as the program runs.
[[maybe_unused]] static const bool kLoggerStarted = (CreateZvLogger(), true);

namespace {
std::u16string Widen(const char* text)
{
    std::u16string wide;
    for (const char* p = text; *p != 0; ++p)
        wide += static_cast<char16_t>(static_cast<unsigned char>(*p));
    return wide;
}

int Lifecycle(const std::u16string& path)
{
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
}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2) return Lifecycle(Widen(argv[1]));
    if ((argc == 8 || argc == 9) && std::strcmp(argv[1], "call") == 0) {
        chathost::CallOptions options;
        options.relayPort = static_cast<std::uint16_t>(std::strtoul(argv[3], nullptr, 10));
        options.self = static_cast<DWORD>(std::strtoul(argv[4], nullptr, 10));
        options.peer = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));
        options.active = std::strcmp(argv[6], "active") == 0;
        options.colour = static_cast<std::uint32_t>(std::strtoul(argv[7], nullptr, 16));
        if (argc == 9) options.limitSeconds = static_cast<DWORD>(std::strtoul(argv[8], nullptr, 10));
        if (options.relayPort != 0 && options.self != 0 && options.peer != 0 && options.limitSeconds != 0) {
            // On a real display the windows show there (headless without one).
            pal::StartPresenter();
            const int rc = chathost::RunCall(Widen(argv[2]), options);
            pal::StopPresenter();
            return rc;
        }
    }
    std::fprintf(stderr,
                 "usage: chathost <Windows path of the plugin module>\n"
                 "       chathost call <module> <relay port> <own uin> <peer uin> <active|passive> <RRGGBB>"
                 " [<limit s>]\n");
    return 2;
}
