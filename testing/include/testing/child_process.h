// A program of a test in a child process of its own, with its standard input and the lines of
// its standard output (and error), and the libraries it has mapped:
//
//   vemi::testing::ChildProcess host({program, "--ipc", name});
//   ASSERT_TRUE(host.WaitForLine([](const std::string& l) { return l.find("ready") == 0; }));
//   host.Tell("quit");
//   EXPECT_EQ(host.Exit(), 0);
//
// The child dies with the test process, so a failed test leaves nothing running.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemi::testing {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& arguments);
    // Kills a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // One line to its standard input.
    void Tell(const std::string& line);
    // Closes its standard input.
    void CloseInput();
    // Whether a line from the from-th on satisfying match came within seconds (a generous limit:
    // no timing).
    bool WaitForLine(const std::function<bool(const std::string&)>& match, int seconds = 120, std::size_t from = 0);
    // Every line so far, one per line.
    std::string Output();
    std::vector<std::string> Lines();
    // The files of its mapped libraries and program, from /proc (empty once it has ended).
    std::vector<std::string> MappedFiles() const;
    // Waits for its end: its exit code, -1 when it did not exit normally.
    int Exit();
    // SIGTERM, then Exit().
    int Stop();

private:
    void Read();

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    bool exited_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

}  // namespace vemi::testing
