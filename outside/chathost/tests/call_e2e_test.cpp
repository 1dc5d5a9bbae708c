// Two chat hosts in two processes hold an HD call over the loopback relay: each shows the
// other's camera colour, the processor figures travel as command 257, the outgoing video steps
// down under a bandwidth cap and back up once it lifts while an uncapped call keeps its level,
// and a hang-up closes both sides with their reasons. Before the call, a refusal, a cancel, a
// peer that never answers, vanishes or stalls ends both sides within their time limits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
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

// An X server of its own for the hosts' windows (their presenters show them there), on a free
// display; without Xvfb on the machine the windows stay headless and are driven the same way.
class XServer {
public:
    XServer()
    {
        int fds[2];
        if (access("/usr/bin/Xvfb", X_OK) != 0 || pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten",
                                         "tcp"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        char number[16] = {};
        if (spawned && read(fds[0], number, sizeof number - 1) > 0) {
            display_ = ":" + std::to_string(std::atoi(number));
            if (const char* previous = std::getenv("DISPLAY")) previous_ = previous;
            setenv("DISPLAY", display_.c_str(), 1);
        }
        close(fds[0]);
    }
    ~XServer()
    {
        if (previous_.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", previous_.c_str(), 1);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_, previous_;
};

// Every call of these tests runs with the hosts' windows on the test's own X server.
class XEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        // Under the address sanitizer the display's own libraries (SDL, X, D-Bus) report leaks at
        // exit, outside this system's code: there the windows stay headless, driven the same way.
        return;
#endif
        server_ = std::make_unique<XServer>();
    }
    void TearDown() override { server_.reset(); }

private:
    std::unique_ptr<XServer> server_;
};
::testing::Environment* const kXEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// A chathost process with its standard input and the lines of its standard output.
class Host {
public:
    Host(std::uint16_t port, unsigned self, unsigned peer, bool active, std::uint32_t colour, unsigned limitSeconds = 30)
    {
        // A line told to a host that has ended fails instead of ending the test.
        signal(SIGPIPE, SIG_IGN);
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
                                         std::to_string(peer), active ? "active" : "passive", colourText,
                                         std::to_string(limitSeconds)};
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
    void Signal(int signal) { kill(pid_, signal); }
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

bool HasLine(Host& host, const std::string& line) { return host.WaitForLine(line, 0); }

// Whether uin's host has reached the relay and waits there for its peer, within a generous limit.
// A peer with a short time limit starts only then, so that its limit is not spent waiting for
// the other process to start on a busy machine.
bool WaitsAtTheRelay(const CallRelay& relay, unsigned uin)
{
    for (int i = 0; i < 1200 && !relay.Waiting(uin); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return relay.Waiting(uin);
}

// Both sides of one call over their own relay, the callee accepting as it rings.
struct CallPair {
    explicit CallPair(unsigned limitSeconds = 30)
        : caller(relay.Port(), kCaller, kCallee, true, kRed, limitSeconds),
          callee(relay.Port(), kCallee, kCaller, false, kGreen, limitSeconds)
    {
    }
    bool Connect()
    {
        if (!callee.WaitForLine("ringing")) return false;
        callee.Tell("accept");
        return caller.WaitForLine("connected") && callee.WaitForLine("connected");
    }
    CallRelay relay;
    Host caller, callee;
};

TEST(CallBetweenTwoHosts, ConnectsAdaptsAndHangsUp)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    // The same call twice at once: one link capped from the start, one clean. Only the capped
    // one may step down; the clean one keeps its level through both decisions.
    CallPair capped, clean;
    ASSERT_NE(capped.relay.Port(), 0);
    ASSERT_NE(clean.relay.Port(), 0);
    capped.relay.CapBandwidth(100);
    ASSERT_TRUE(capped.Connect()) << capped.caller.Lines() << capped.callee.Lines();
    ASSERT_TRUE(clean.Connect()) << clean.caller.Lines() << clean.callee.Lines();
    EXPECT_TRUE(clean.caller.WaitFor(ShowsColour(kGreen))) << clean.caller.Lines();
    EXPECT_TRUE(clean.callee.WaitFor(ShowsColour(kRed))) << clean.callee.Lines();
    CallRelay& relay = clean.relay;
    for (int i = 0; i < 600 && (relay.CommandsFrom(kCaller, 257) < 2 || relay.CommandsFrom(kCallee, 257) < 2); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_GE(relay.CommandsFrom(kCaller, 257), 2u);
    EXPECT_GE(relay.CommandsFrom(kCallee, 257), 2u);

    // Under the cap the caller's video drops to the lowest level (CIF), and climbs again once it
    // lifts (to W432P or a wide HD level, as far as the measured rate carries). A call that
    // stepped up early (the first key frames) and then down holds both steps for 180 of the
    // profile's one-second ticks, which a loaded machine stretches: the climb gets longer.
    EXPECT_TRUE(capped.caller.WaitForLine("local-resolution 14", 180)) << capped.caller.Lines();
    capped.relay.CapBandwidth(0);
    EXPECT_TRUE(capped.caller.WaitFor(
        [](const std::string& l) { return l == "local-resolution 0" || l == "local-resolution 16"; }, 360,
        capped.caller.Count()))
        << capped.caller.Lines();
    EXPECT_GT(capped.relay.DroppedFrames(), 0u);
    EXPECT_FALSE(HasLine(clean.caller, "local-resolution 14")) << clean.caller.Lines();
    EXPECT_FALSE(HasLine(clean.callee, "local-resolution 14")) << clean.callee.Lines();
    EXPECT_EQ(clean.relay.DroppedFrames(), 0u);

    for (CallPair* pair : {&capped, &clean})
        pair->caller.Tell("hangup");
    for (CallPair* pair : {&capped, &clean}) {
        EXPECT_TRUE(pair->caller.WaitForLine("closed 0")) << pair->caller.Lines();
        EXPECT_TRUE(pair->callee.WaitForLine("closed 1")) << pair->callee.Lines();
        EXPECT_TRUE(pair->caller.WaitForLine("end"));
        EXPECT_TRUE(pair->callee.WaitForLine("end"));
        EXPECT_EQ(pair->caller.Exit(), 0);
        EXPECT_EQ(pair->callee.Exit(), 0);
    }
    CheckReport(clean.caller, kCaller, kCallee, true);
    CheckReport(clean.callee, kCallee, kCaller, false);
}

// What ends a call in progress: a hang-up from either side, or either process killed. The
// other side closes too, and both processes end on their own.
TEST(CallBetweenTwoHosts, EndsOnEitherSidesHangUpOrDeath)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    struct Case {
        const char* name;
        bool byCaller;
        bool killed;
    };
    for (const Case& c : {Case{"caller hangs up", true, false}, Case{"callee hangs up", false, false},
                          Case{"caller killed", true, true}, Case{"callee killed", false, true}}) {
        SCOPED_TRACE(c.name);
        CallPair pair;
        ASSERT_TRUE(pair.Connect()) << pair.caller.Lines() << pair.callee.Lines();
        Host& actor = c.byCaller ? pair.caller : pair.callee;
        Host& other = c.byCaller ? pair.callee : pair.caller;
        if (c.killed) {
            actor.Signal(SIGKILL);
            actor.Exit();
        } else {
            actor.Tell("hangup");
            EXPECT_TRUE(actor.WaitForLine("closed 0")) << actor.Lines();
            EXPECT_TRUE(actor.WaitForLine("end"));
            EXPECT_EQ(actor.Exit(), 0);
        }
        EXPECT_TRUE(other.WaitFor([](const std::string& l) { return l.rfind("closed ", 0) == 0; }, 60))
            << other.Lines();
        EXPECT_TRUE(other.WaitForLine("end", 60)) << other.Lines();
        EXPECT_EQ(other.Exit(), 0);
    }
}

// Before the call exists: each way the asking can end leaves neither side waiting.
TEST(CallBetweenTwoHosts, RefusalCancelOrSilenceEndsBothSidesBeforeTheCall)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    struct Case {
        const char* name;
        const char* calleeSays;  // while ringing; null: nothing
        const char* callerSays;  // while the callee rings; null: nothing
        unsigned calleeLimit;
        const char* callerSees;
        const char* calleeSees;
    };
    for (const Case& c : {
             Case{"refused", "refuse", nullptr, 30, "refused", "refusing"},
             Case{"callee hangs up while ringing", "hangup", nullptr, 30, "refused", "refusing"},
             Case{"caller cancels", nullptr, "hangup", 30, "cancelling", "cancelled"},
             Case{"nobody answers", nullptr, nullptr, 2, "refused", "gave-up ringing"},
         }) {
        SCOPED_TRACE(c.name);
        CallRelay relay;
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 30);
        ASSERT_TRUE(WaitsAtTheRelay(relay, kCaller)) << caller.Lines();
        Host callee(relay.Port(), kCallee, kCaller, false, kGreen, c.calleeLimit);
        ASSERT_TRUE(callee.WaitForLine("ringing")) << callee.Lines();
        if (c.calleeSays != nullptr) callee.Tell(c.calleeSays);
        if (c.callerSays != nullptr) caller.Tell(c.callerSays);
        EXPECT_TRUE(caller.WaitForLine(c.callerSees, 60)) << caller.Lines();
        EXPECT_TRUE(callee.WaitForLine(c.calleeSees, 60)) << callee.Lines();
        for (Host* host : {&caller, &callee}) {
            EXPECT_TRUE(host->WaitForLine("end", 60)) << host->Lines();
            EXPECT_EQ(host->Exit(), 0);
            EXPECT_FALSE(HasLine(*host, "connected"));
        }
    }
}

// A callee that is slow to take its messages finds the session's start and the caller's query
// waiting together (here it is stopped while both arrive): it rings all the same. Whether both
// reach it in one turn of its loop is up to its threads, so the meeting is tried a few times.
TEST(CallBetweenTwoHosts, RingsWhenTheQueryArrivesWithTheSession)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        CallRelay relay;
        Host callee(relay.Port(), kCallee, kCaller, false, kGreen, 30);
        ASSERT_TRUE(WaitsAtTheRelay(relay, kCallee)) << callee.Lines();
        callee.Signal(SIGSTOP);
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 30);
        constexpr std::uint16_t kQuery = 1;
        for (int i = 0; i < 1200 && relay.HostMessagesFrom(kCaller, kQuery) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const bool asked = relay.HostMessagesFrom(kCaller, kQuery) == 1;
        callee.Signal(SIGCONT);
        ASSERT_TRUE(asked) << caller.Lines();
        ASSERT_TRUE(callee.WaitForLine("ringing", 60)) << callee.Lines();
        callee.Tell("refuse");
        EXPECT_TRUE(caller.WaitForLine("refused", 60)) << caller.Lines();
        for (Host* host : {&caller, &callee}) {
            EXPECT_TRUE(host->WaitForLine("end", 60)) << host->Lines();
            EXPECT_EQ(host->Exit(), 0);
        }
    }
}

// A peer that never comes, vanishes while the other waits, or stalls after the session is up:
// the waiting side gives up after its limit or at the connection's end.
TEST(CallBetweenTwoHosts, GivesUpOnAMissingVanishedOrStalledPeer)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    {
        SCOPED_TRACE("no callee");
        CallRelay relay;
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 2);
        EXPECT_TRUE(caller.WaitForLine("gave-up session", 60)) << caller.Lines();
        EXPECT_TRUE(caller.WaitForLine("end", 60));
        EXPECT_EQ(caller.Exit(), 0);
    }
    for (bool killCaller : {false, true}) {
        SCOPED_TRACE(killCaller ? "caller killed while the callee rings" : "callee killed while ringing");
        CallRelay relay;
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 30);
        Host callee(relay.Port(), kCallee, kCaller, false, kGreen, 30);
        ASSERT_TRUE(callee.WaitForLine("ringing")) << callee.Lines();
        Host& victim = killCaller ? caller : callee;
        Host& survivor = killCaller ? callee : caller;
        victim.Signal(SIGKILL);
        victim.Exit();
        EXPECT_TRUE(survivor.WaitForLine("peer-gone", 60)) << survivor.Lines();
        EXPECT_TRUE(survivor.WaitForLine("end", 60));
        EXPECT_EQ(survivor.Exit(), 0);
    }
    {
        SCOPED_TRACE("callee stalls after ready");
        CallRelay relay;
        Host callee(relay.Port(), kCallee, kCaller, false, kGreen, 30);
        ASSERT_TRUE(WaitsAtTheRelay(relay, kCallee)) << callee.Lines();
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 2);
        ASSERT_TRUE(callee.WaitForLine("ready")) << callee.Lines();
        callee.Signal(SIGSTOP);
        EXPECT_TRUE(caller.WaitForLine("gave-up answer", 60)) << caller.Lines();
        EXPECT_TRUE(caller.WaitForLine("end", 60));
        EXPECT_EQ(caller.Exit(), 0);
        callee.Signal(SIGCONT);
    }
}

// A snapshot of the peer's video goes where the host's settings say (the user's documents),
// and the event names that file. The hosts' time limit is for the steps before the call (long
// enough for them on a busy machine): a connected call outlasts it.
TEST(CallBetweenTwoHosts, SnapshotIsSavedWhereTheSettingsSay)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    constexpr unsigned kLimitSeconds = 15;
    CallPair pair(kLimitSeconds);
    ASSERT_TRUE(pair.Connect()) << pair.caller.Lines() << pair.callee.Lines();
    const auto pastTheLimit = std::chrono::steady_clock::now() + std::chrono::seconds(kLimitSeconds + 2);
    ASSERT_TRUE(pair.caller.WaitFor(ShowsColour(kGreen))) << pair.caller.Lines();
    pair.caller.Tell("snapshot");
    std::string file;
    ASSERT_TRUE(pair.caller.WaitFor([&](const std::string& l) {
        if (l.rfind("snapshot 1 ", 0) != 0) return false;
        file = l.substr(11);
        return true;
    })) << pair.caller.Lines();
    EXPECT_NE(file.find("\\Documents\\Vemi Snapshots\\1001\\Snapshot 1.png"), std::string::npos) << file;
    const std::string png = root.ReadFile(std::u16string(file.begin(), file.end()));
    ASSERT_GE(png.size(), 8u) << file;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // Past the limit, still in the call: its status goes on.
    EXPECT_TRUE(pair.caller.WaitFor(
        [&](const std::string& l) {
            return std::chrono::steady_clock::now() > pastTheLimit && l.rfind("status colour=", 0) == 0;
        },
        120, pair.caller.Count()))
        << pair.caller.Lines();
    for (Host* host : {&pair.caller, &pair.callee})
        EXPECT_FALSE(host->WaitFor([](const std::string& l) { return l.rfind("gave-up", 0) == 0; }, 0))
            << host->Lines();
    pair.caller.Tell("hangup");
    EXPECT_TRUE(pair.callee.WaitForLine("closed 1")) << pair.callee.Lines();
    EXPECT_EQ(pair.caller.Exit(), 0);
    EXPECT_EQ(pair.callee.Exit(), 0);
}


struct Rect {
    long left = 0, top = 0, right = 0, bottom = 0;
    int hidden = 1;
};

// Where the host says an element of its call window lies on the screen.
Rect Where(Host& host, const std::string& element)
{
    const std::size_t from = host.Count();
    host.Tell("where " + element);
    Rect r;
    const std::string prefix = "where " + element + " ";
    EXPECT_TRUE(host.WaitFor(
        [&](const std::string& l) {
            return l.rfind(prefix, 0) == 0 && std::sscanf(l.c_str() + prefix.size(), "%ld %ld %ld %ld %d", &r.left,
                                                          &r.top, &r.right, &r.bottom, &r.hidden) == 5;
        },
        30, from))
        << host.Lines();
    return r;
}

// The call in the chat windows of both hosts, used as a person would: full screen from its
// button with the toolbar on the screen and Esc back to where the window was, the videos
// switched, the call window floating in a window of the host's and docked back, and the screen
// captured in full screen and floating.
TEST(CallBetweenTwoHosts, TheCallWindowInFullScreenSwitchedAndPoppedOut)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    CallPair pair;
    ASSERT_TRUE(pair.Connect()) << pair.caller.Lines() << pair.callee.Lines();
    Host& caller = pair.caller;
    ASSERT_TRUE(caller.WaitFor(ShowsColour(kGreen))) << caller.Lines();
    const Rect docked = Where(caller, "ClarivueWin");
    EXPECT_EQ(docked.hidden, 0);

    caller.Tell("click FullScreen");
    Rect full;
    for (int i = 0; i < 100 && (full.left != 0 || full.top != 0 || full.right <= docked.right - docked.left); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        full = Where(caller, "ClarivueWin");
    }
    ASSERT_EQ(full.left, 0) << "full screen: " << caller.Lines();
    ASSERT_EQ(full.top, 0);
    const Rect toolbar = Where(caller, "BottomToolbarFrame");
    EXPECT_EQ(toolbar.hidden, 0);
    EXPECT_EQ(toolbar.bottom, full.bottom) << "the toolbar at the foot of the screen";
    EXPECT_GT(toolbar.top, full.top);
    const Rect hangUp = Where(caller, "Close");
    EXPECT_TRUE(hangUp.top >= toolbar.top && hangUp.bottom <= full.bottom && hangUp.right <= full.right);
    caller.Tell("capture C:\\full.png");
    EXPECT_TRUE(caller.WaitForLine("captured C:\\full.png", 30)) << caller.Lines();
    EXPECT_EQ(root.ReadFile(u"C:\\full.png").substr(1, 3), "PNG");

    caller.Tell("key escape");
    Rect back;
    for (int i = 0; i < 100 && back.left != docked.left; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        back = Where(caller, "ClarivueWin");
    }
    EXPECT_EQ(back.left, docked.left) << "Esc right after the button's click, back in place";
    EXPECT_EQ(back.top, docked.top);

    // Switched, the large window shows the caller's own camera.
    caller.Tell("click ShiftVideoScreen");
    EXPECT_TRUE(caller.WaitFor(ShowsColour(kRed), 60, caller.Count())) << caller.Lines();
    caller.Tell("click ShiftVideoScreen");
    EXPECT_TRUE(caller.WaitFor(ShowsColour(kGreen), 60, caller.Count())) << caller.Lines();

    caller.Tell("click PopupMe");
    ASSERT_TRUE(caller.WaitForLine("popped-out", 30, caller.Count())) << caller.Lines();
    const Rect floating = Where(caller, "ClarivueWin");
    EXPECT_EQ(floating.hidden, 0);
    EXPECT_NE(floating.left, docked.left) << "out of the chat window";
    const Rect floatingToolbar = Where(caller, "BottomToolbarFrame");
    EXPECT_EQ(floatingToolbar.hidden, 0);
    EXPECT_LE(floatingToolbar.bottom, floating.bottom);
    caller.Tell("capture C:\\popout.png");
    EXPECT_TRUE(caller.WaitForLine("captured C:\\popout.png", 30)) << caller.Lines();
    EXPECT_EQ(root.ReadFile(u"C:\\popout.png").substr(1, 3), "PNG");
    caller.Tell("click PopupMe");
    EXPECT_TRUE(caller.WaitForLine("docked", 30, caller.Count())) << caller.Lines();
    EXPECT_TRUE(caller.WaitFor(ShowsColour(kGreen), 60, caller.Count())) << "the call goes on docked";

    caller.Tell("hangup");
    EXPECT_EQ(caller.Exit(), 0);
    EXPECT_EQ(pair.callee.Exit(), 0);
}

// The relay between the hosts: a second call of the same pair meets again once the first has
// ended; lost media leave the hosts' own messages alone; a call holds over latency and loss.
TEST(CallRelayBetweenHosts, MeetsAgainSparesTheExchangeAndCarriesLatencyAndLoss)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("Clarivue.dll"), kModule);
    CallRelay relay;
    relay.DropEveryNth(1);  // no media at all, but the asking goes through
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first call" : "second call of the same pair");
        Host caller(relay.Port(), kCaller, kCallee, true, kRed, 30);
        Host callee(relay.Port(), kCallee, kCaller, false, kGreen, 30);
        ASSERT_TRUE(callee.WaitForLine("ringing")) << callee.Lines();
        callee.Tell("refuse");
        EXPECT_TRUE(caller.WaitForLine("refused")) << caller.Lines();
        for (Host* host : {&caller, &callee}) {
            EXPECT_TRUE(host->WaitForLine("end"));
            EXPECT_EQ(host->Exit(), 0);
        }
    }

    CallPair pair;
    pair.relay.Delay(150);
    pair.relay.DropEveryNth(20);
    ASSERT_TRUE(pair.Connect()) << pair.caller.Lines() << pair.callee.Lines();
    EXPECT_TRUE(pair.caller.WaitFor(ShowsColour(kGreen))) << pair.caller.Lines();
    EXPECT_TRUE(pair.callee.WaitFor(ShowsColour(kRed))) << pair.callee.Lines();
    pair.caller.Tell("hangup");
    EXPECT_TRUE(pair.callee.WaitForLine("closed 1")) << pair.callee.Lines();
    EXPECT_EQ(pair.caller.Exit(), 0);
    EXPECT_EQ(pair.callee.Exit(), 0);
    EXPECT_GT(pair.relay.DroppedFrames(), 0u);
}

}  // namespace
