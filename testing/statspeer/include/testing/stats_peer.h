// The install statistics server for the tests: a loopback TCP listener whose connections take
// their behaviour from a script, in order (the last one repeats), and which records every
// request it read.
//
//   vemi::testing::StatsPeer peer({StatsPeer::Answer("RESULT: 1")});
//   ... the report goes to 127.0.0.1:peer.Port() ...
//   peer.WaitForRequests(1);  peer.Requests()[0]
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemi::testing {

class StatsPeer {
public:
    enum class Kind {
        kAnswer,  // reads the request, sends the text, closes
        kSilent,  // reads the request and answers nothing until the caller closes
        kClose,   // closes at once, before reading
    };
    struct Action {
        Kind kind;
        std::string text;
    };
    static Action Answer(std::string text) { return {Kind::kAnswer, std::move(text)}; }
    static Action Silent() { return {Kind::kSilent, {}}; }
    static Action Close() { return {Kind::kClose, {}}; }

    explicit StatsPeer(std::vector<Action> script);
    ~StatsPeer();
    StatsPeer(const StatsPeer&) = delete;
    StatsPeer& operator=(const StatsPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    // The connections accepted so far and the requests read (up to the empty line).
    int Connections();
    std::vector<std::string> Requests();
    // False when fewer arrived within the generous bound.
    bool WaitForRequests(std::size_t count);

    // A loopback port on which nothing listens (connections are refused).
    static std::uint16_t UnusedPort();

private:
    void Serve();
    void Handle(int fd, const Action& action);

    std::vector<Action> script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    int connections_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace vemi::testing
