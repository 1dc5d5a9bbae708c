// Two chat hosts in two processes hold an HD call over the loopback relay: each shows the
// other's camera colour, the processor figures travel as command 257, the outgoing video steps
// down under a bandwidth cap and back up once it lifts, and a hang-up closes both sides with
// their reasons.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/call_relay.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::CallRelay;
using vemi::testing::TempRoot;

constexpr char16_t kModule[] = u"C:\\Program Files\\Morvale\\Vemi2011\\Plugin\\Com.Morvale.Clarivue\\Clarivue.dll";
constexpr std::uint32_t kRed = 0xC02020, kGreen = 0x20B040;
constexpr unsigned kCaller = 1001, kCallee = 2002;

// One side of the call: a chat-host process, with its standard input and its output lines.
class Host {
public:
    Host(std::uint16_t port, unsigned self, unsigned peer, bool active, std::uint32_t colour)
        : process_(Arguments(port, self, peer, active, colour))
    {
    }
    void Tell(const std::string& line) { process_.Tell(line); }
    // Waits for a line from the from-th on that satisfies match; false after a generous limit.
    bool WaitFor(const std::function<bool(const std::string&)>& match, int seconds = 120, std::size_t from = 0)
    {
        return process_.WaitForLine(match, seconds, from);
    }
    bool WaitForLine(const std::string& line, int seconds = 120, std::size_t from = 0)
    {
        return WaitFor([&](const std::string& l) { return l == line; }, seconds, from);
    }
    std::size_t Count() { return process_.Lines().size(); }
    int Exit() { return process_.Exit(); }
    // The fields of the call report as the host's reporting service read them back.
    std::map<std::pair<int, int>, std::string> Report()
    {
        std::map<std::pair<int, int>, std::string> fields;
        for (const std::string& l : process_.Lines()) {
            int block = 0, field = 0, used = 0;
            if (std::sscanf(l.c_str(), "report 20 %d %d %n", &block, &field, &used) == 2)
                fields[{block, field}] = l.substr(static_cast<std::size_t>(used));
        }
        return fields;
    }
    std::string Lines() { return process_.Output(); }

private:
    static std::vector<std::string> Arguments(std::uint16_t port, unsigned self, unsigned peer, bool active,
                                              std::uint32_t colour)
    {
        char colourText[16];
        std::snprintf(colourText, sizeof colourText, "%06x", colour);
        return {vemi::testing::BuiltProgram("Vemi.exe"), "call", std::string(kModule, kModule + sizeof kModule / 2 - 1),
                std::to_string(port), std::to_string(self), std::to_string(peer), active ? "active" : "passive",
                colourText};
    }

    vemi::testing::ChildProcess process_;
};

bool Near(std::uint32_t a, std::uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        if (d < -40 || d > 40) return false;
    }
    return true;
}

// A status line showing the given colour in the remote window, with the peer's processor load.
std::function<bool(const std::string&)> ShowsColour(std::uint32_t colour)
{
    return [colour](const std::string& line) {
        unsigned shown = 0, remoteCpu = 1000, localCpu = 0, kbps = 0;
        int frames = 0;
        return std::sscanf(line.c_str(), "status colour=%x frames=%d remote-cpu=%u local-cpu=%u kbps-out=%u", &shown,
                           &frames, &remoteCpu, &localCpu, &kbps) == 5 &&
               frames > 5 && Near(shown, colour) && remoteCpu <= 100;
    };
}

unsigned long Number(const std::map<std::pair<int, int>, std::string>& report, int block, int field)
{
    const auto found = report.find({block, field});
    return found == report.end() ? 0xFFFFFFFFul : std::stoul(found->second);
}

// Every field of both blocks, with values a call of this length and kind gives.
void CheckReport(Host& host, unsigned self, unsigned peer, bool active)
{
    const auto report = host.Report();
    for (int field = 1; field <= 11; ++field)
        EXPECT_EQ(report.count({1, field}), 1u) << "common field " << field << "\n" << host.Lines();
    for (int field = 1; field <= 64; ++field)
        EXPECT_EQ(report.count({2, field}), 1u) << "video field " << field;
    EXPECT_EQ(Number(report, 1, 1), self);
    EXPECT_EQ(Number(report, 1, 2), peer);
    EXPECT_EQ(Number(report, 1, 4), 0x7F000001ul);
    EXPECT_GT(Number(report, 1, 5), 0ul) << "client version";
    EXPECT_GT(Number(report, 1, 8) - Number(report, 1, 7), 10000ul) << "the call lasted more than ten seconds";
    EXPECT_EQ(Number(report, 1, 9), 1ul) << "TCP";
    EXPECT_EQ(Number(report, 1, 10), 2ul) << "relayed";
    EXPECT_EQ(Number(report, 1, 11), active ? 2ul : 1ul);
    EXPECT_EQ(Number(report, 2, 1), 3ul);
    EXPECT_EQ(Number(report, 2, 5), 2ul) << "no proxy";
    EXPECT_EQ(Number(report, 2, 7), 4ul) << "the caller hung up";
    EXPECT_EQ(Number(report, 2, 8), 1ul);
    EXPECT_EQ(Number(report, 2, 9), 2ul) << "a camera";
    for (int field : {14, 15})
        EXPECT_TRUE(Number(report, 2, field) == 1 || Number(report, 2, field) == 2) << "priority field " << field;
    EXPECT_EQ(Number(report, 2, 18), 1ul);
    EXPECT_NE(Number(report, 2, 19), 0ul) << "processor histogram";
    EXPECT_GT(Number(report, 2, 35), 10ul) << "outgoing frame-rate samples";
    EXPECT_GT(Number(report, 2, 41), 10ul) << "incoming frame-rate samples";
    EXPECT_NE(Number(report, 2, 40), 0ul);
    const unsigned long audio = Number(report, 2, 56);
    EXPECT_TRUE(audio > 50 && audio <= 100) << "audio ran most of the call: " << audio;
    EXPECT_NE(Number(report, 2, 57), 0ul) << "session id";
    EXPECT_LT(Number(report, 2, 25), 60000ul) << "first remote frame";
    EXPECT_EQ(report.at({2, 20}), "null");
}

// The program itself: it registers and loads the plugin, runs its lifecycle and unloads it.
TEST(ChatHostProgram, LoadsRunsAndUnloadsThePlugin)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    const std::string module(kModule, kModule + sizeof kModule / 2 - 1);
    const std::string command = "'" + vemi::testing::BuiltProgram("Vemi.exe") + "' '" + module + "'";
    std::FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, out) != nullptr;
    const int status = pclose(out);
    ASSERT_TRUE(read);
    EXPECT_STREQ(line, "plugin started and stopped, module unloaded\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::FILE* usage = popen(("'" + vemi::testing::BuiltProgram("Vemi.exe") + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(usage, nullptr);
    const int usageStatus = pclose(usage);
    EXPECT_TRUE(WIFEXITED(usageStatus) && WEXITSTATUS(usageStatus) == 2);
}

TEST(CallBetweenTwoHosts, ConnectsAdaptsAndHangsUp)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    CallRelay relay;
    ASSERT_NE(relay.Port(), 0);
    Host caller(relay.Port(), kCaller, kCallee, true, kRed);
    Host callee(relay.Port(), kCallee, kCaller, false, kGreen);

    ASSERT_TRUE(caller.WaitForLine("connected")) << caller.Lines();
    ASSERT_TRUE(callee.WaitForLine("connected")) << callee.Lines();
    EXPECT_TRUE(caller.WaitFor(ShowsColour(kGreen))) << caller.Lines();
    EXPECT_TRUE(callee.WaitFor(ShowsColour(kRed))) << callee.Lines();
    for (int i = 0; i < 600 && (relay.CommandsFrom(kCaller, 257) < 2 || relay.CommandsFrom(kCallee, 257) < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(relay.CommandsFrom(kCaller, 257), 2u);
    EXPECT_GE(relay.CommandsFrom(kCallee, 257), 2u);

    // Under a cap the caller's video drops to the lowest level (CIF), and climbs again once it
    // lifts (to W432P or a wide HD level, as far as the measured rate carries).
    relay.CapBandwidth(100);
    EXPECT_TRUE(caller.WaitForLine("local-resolution 14", 180, caller.Count())) << caller.Lines();
    relay.CapBandwidth(0);
    EXPECT_TRUE(caller.WaitFor(
        [](const std::string& l) { return l == "local-resolution 0" || l == "local-resolution 16"; }, 180,
        caller.Count()))
        << caller.Lines();
    EXPECT_GT(relay.DroppedFrames(), 0u);

    caller.Tell("hangup");
    EXPECT_TRUE(caller.WaitForLine("closed 0")) << caller.Lines();
    EXPECT_TRUE(callee.WaitForLine("closed 1")) << callee.Lines();
    EXPECT_TRUE(caller.WaitForLine("end"));
    EXPECT_TRUE(callee.WaitForLine("end"));
    EXPECT_EQ(caller.Exit(), 0);
    EXPECT_EQ(callee.Exit(), 0);
    CheckReport(caller, kCaller, kCallee, true);
    CheckReport(callee, kCallee, kCaller, false);
}

}  // namespace
