// The plugin manager's peak memory: starts it on an X server of its own, waits until its window
// is on the screen and its resident set has stopped growing, and prints its peak (VmHWM from
// /proc) beside the goal. Memory, not time, so there is no peer to run beside it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/temp_root.h"
#include "testing/x_server.h"

namespace {

constexpr double kGoalMiB = 30;

// The process's peak resident set in KiB, -1 once it has ended.
long PeakKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

}  // namespace

int main()
{
    vemi::testing::XServer server;
    if (!server.Running()) {
        std::fprintf(stderr, "no X server could be started\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    vemi::testing::TempRoot root;
    vemi::testing::ChildProcess manager({PLUGWARDEN});

    // Its window first (generous: several builds may share the machine), then a resident set
    // that has not grown over ten looks in a row.
    bool shown = false;
    for (int i = 0; i < 600 && !shown && PeakKiB(manager.Pid()) >= 0; ++i) {
        shown = server.Xdotool("search --onlyvisible --pid " + std::to_string(manager.Pid()));
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!shown) {
        std::fprintf(stderr, "the plugin manager showed no window:\n%s", manager.Output().c_str());
        return 1;
    }
    long peak = PeakKiB(manager.Pid());
    for (int still = 0; still < 10 && peak >= 0;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const long now = PeakKiB(manager.Pid());
        still = now == peak ? still + 1 : 0;
        peak = now;
    }
    manager.Stop();
    if (peak < 0) {
        std::fprintf(stderr, "the plugin manager ended before its memory settled:\n%s", manager.Output().c_str());
        return 1;
    }
    std::printf("plugin manager peak resident set (VmHWM): %.1f MiB, goal <= %.0f MiB\n", peak / 1024.0, kGoalMiB);
    return 0;
}
