// VemiDiskHost.exe: hosts one user's network-disk core. The core lives on the main thread, which
// runs its messages and the framework's timers until SIGTERM or SIGINT; it is then destroyed
// on that thread, which flushes and closes the user's database.
//
// The service's address comes from the client's string bundle in the machine root
// ("platform" section, key "Vemi_DISK_HOST").
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pal/message.h"
#include "pal/windows.h"
#include "server/http_channel.h"
#include "strata/disk_util.h"
#include "tessel/zvlog.h"
#include "tessel/zvtimer.h"
#include "vemidisk/vemidisk.h"

namespace {

// The stop signals are taken by a thread of their own, which asks the main loop to end. They
// are blocked before anything starts a thread, so that every thread inherits the mask.
sigset_t BlockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}
const sigset_t kStopSignals = BlockStopSignals();

// The client's logger starts before main, on the main thread, which serves its control window
// for as long as the program runs.
[[maybe_unused]] const bool kLoggerStarted = (CreateZvLogger(), true);

void Usage(FILE* to)
{
    std::fprintf(to,
                 "usage: VemiDiskHost.exe --ipc NAME --uin N\n"
                 "\n"
                 "Mounts the network disk of user N and serves the disk's user interface under the IPC\n"
                 "name NAME (see vemidisk-ui) until SIGTERM or SIGINT.\n"
                 "exit codes: 0 stopped by a signal, 1 bad command line, 2 the disk could not be mounted\n");
}

}  // namespace

int main(int argc, char** argv)
{
    std::string ipc;
    unsigned long uin = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
        if (a == "--ipc" && i + 1 < argc) {
            ipc = argv[++i];
        } else if (a == "--uin" && i + 1 < argc) {
            char* end = nullptr;
            const char* text = argv[++i];
            uin = std::strtoul(text, &end, 10);
            if (*text == 0 || *end != 0 || uin == 0 || uin > 0xFFFFFFFFul) uin = 0;
        } else {
            ipc.clear();
            break;
        }
    }
    if (ipc.empty() || uin == 0) {
        std::fprintf(stderr, "VemiDiskHost: an IPC name and a user number (1 to 4294967295) are needed\n");
        Usage(stderr);
        return 1;
    }

    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD mainThread = GetCurrentThreadId();
    std::thread([stop = kStopSignals, mainThread] {
        int signal = 0;
        sigwait(&stop, &signal);
        PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    }).detach();

    ZvTimer::Initialize();
    CZvStringW name;
    Stowa::DiskUtil::MByteToWChar(CZvStringA(ipc.c_str()), name);
    auto* disk = new Stowa::CVemiDisk;
    int rc = 0;
    if (!disk->Mount(name, static_cast<ULONG>(uin))) {
        std::fprintf(stderr, "VemiDiskHost: the disk of user %lu could not be mounted under %s\n", uin, ipc.c_str());
        rc = 2;
    } else {
        std::printf("VemiDiskHost: user %lu mounted under %s\n", uin, ipc.c_str());
        std::fflush(stdout);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == Stowa::kStowaMessage) {
                disk->DispatchMessageW(msg.wParam, msg.lParam);
            } else {
                DispatchMessageW(&msg);
            }
        }
    }
    delete disk;
    Stowa::CHttpChannel::Cleanup();
    ZvTimer::Uninitialize();
    return rc;
}
