// Two chat hosts in two processes hold an HD call over the loopback relay: each shows the
// other's camera colour, the processor figures travel as command 257, the outgoing video steps
// down under a bandwidth cap and back up once it lifts, and a hang-up closes both sides with
// their reasons.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/call_relay.h"
#include "testing/temp_root.h"

extern char** environ;

namespace {

using vemi::testing::CallRelay;
using vemi::testing::TempRoot;

constexpr char16_t kModule[] = u"C:\\Program Files\\Morvale\\Vemi2011\\Plugin\\Com.Morvale.Clarivue\\Clarivue.dll";
constexpr std::uint32_t kRed = 0xC02020, kGreen = 0x20B040;
constexpr unsigned kCaller = 1001, kCallee = 2002;

// A chathost process with its standard input and the lines of its standard output.
class Host {
public:
    Host(std::uint16_t port, unsigned self, unsigned peer, bool active, std::uint32_t colour)
    {
        int in[2], out[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = vemi::testing::BuiltProgram("Vemi.exe");
        const std::string module(kModule, kModule + sizeof kModule / 2 - 1);
        char colourText[16];
        std::snprintf(colourText, sizeof colourText, "%06x", colour);
        std::vector<std::string> args = {program,           "call", module, std::to_string(port), std::to_string(self),
                                         std::to_string(peer), active ? "active" : "passive", colourText};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
        reader_ = std::thread([this] { Read(); });
    }
    ~Host()
    {
        if (input_ >= 0) close(input_);
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        reader_.join();
        close(output_);
    }
    void Tell(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Waits for a line from the from-th on that satisfies match; false after a generous limit.
    bool WaitFor(const std::function<bool(const std::string&)>& match, int seconds = 120, std::size_t from = 0)
    {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            for (std::size_t i = from; i < lines_.size(); ++i)
                if (match(lines_[i])) return true;
            return false;
        });
    }
    bool WaitForLine(const std::string& line, int seconds = 120, std::size_t from = 0)
    {
        return WaitFor([&](const std::string& l) { return l == line; }, seconds, from);
    }
    std::size_t Count()
    {
        std::lock_guard lock(lock_);
        return lines_.size();
    }
    int Exit()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The fields of the call report as the host's reporting service read them back.
    std::map<std::pair<int, int>, std::string> Report()
    {
        std::lock_guard lock(lock_);
        std::map<std::pair<int, int>, std::string> fields;
        for (const std::string& l : lines_) {
            int block = 0, field = 0, used = 0;
            if (std::sscanf(l.c_str(), "report 20 %d %d %n", &block, &field, &used) == 2)
                fields[{block, field}] = l.substr(static_cast<std::size_t>(used));
        }
        return fields;
    }
    std::string Lines()
    {
        std::lock_guard lock(lock_);
        std::string all;
        for (const std::string& l : lines_)
            all += l + "\n";
        return all;
    }

private:
    void Read()
    {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(output_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = partial.find('\n')) != std::string::npos) {
                std::lock_guard lock(lock_);
                lines_.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
                changed_.notify_all();
            }
        }
    }

    pid_t pid_ = 0;
    int input_ = -1, output_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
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
