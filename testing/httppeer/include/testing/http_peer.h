// A scripted HTTP peer on loopback for the tests of the HTTP client, written on plain
// blocking sockets (no code of the client).
//
// It accepts every connection, reads each request whole (head up to the empty line, then
// Content-Length bytes of body), records it and takes the next step of its script, in order
// across connections: answer with the given bytes (at once or one byte per write), close
// before answering, answer and then close, trickle the answer, or stay silent (the connection stays open and
// unread until the peer ends). With no step left it closes the connection.
//
//   HttpPeer peer;
//   peer.Script({HttpPeer::Answer(HttpPeer::Ok("body", 200)), HttpPeer::Close()});
//   ... client requests to peer.Url() ...
//   peer.Requests();   // the bytes of every request, in order
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vemi::testing {

class HttpPeer {
public:
    struct Step {
        enum class Kind { kAnswer, kClose, kSilent };
        Kind kind = Kind::kAnswer;
        std::string bytes;
        bool byteByByte = false;
        bool closeAfter = false;
        // Between two bytes of a byte-by-byte answer.
        int gapMicroseconds = 200;
    };

    static Step Answer(std::string bytes) { return {Step::Kind::kAnswer, std::move(bytes), false, false}; }
    static Step AnswerByteByByte(std::string bytes) { return {Step::Kind::kAnswer, std::move(bytes), true, false}; }
    static Step AnswerAndClose(std::string bytes) { return {Step::Kind::kAnswer, std::move(bytes), false, true}; }
    // One byte every gapMs milliseconds, as a service that trickles.
    static Step Trickle(std::string bytes, int gapMs) { return {Step::Kind::kAnswer, std::move(bytes), true, false, gapMs * 1000}; }
    static Step Close() { return {Step::Kind::kClose, {}, false, false}; }
    static Step Silent() { return {Step::Kind::kSilent, {}, false, false}; }

    // An HTTP 200 answer with the service's status header and the body.
    static std::string Ok(const std::string& body, int status);
    // An answer of that status line and header lines (each without its CR LF), with a
    // Content-Length of the body unless the lines name one.
    static std::string Make(const std::string& statusLine, const std::vector<std::string>& headers,
                            const std::string& body);

    HttpPeer();
    ~HttpPeer();
    HttpPeer(const HttpPeer&) = delete;
    HttpPeer& operator=(const HttpPeer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string Url() const;

    void Script(std::vector<Step> steps);
    // Once the script is used up, every further request gets these bytes and is neither
    // recorded nor counted, so that long runs stay flat.
    void AnswerEveryRequest(std::string bytes);
    // Stops listening: later connects are refused; open connections go on.
    void Refuse();

    std::vector<std::string> Requests();
    int Connections();
    // Waits until n requests were read; false after timeoutMs.
    bool WaitRequests(std::size_t n, int timeoutMs);

private:
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, std::string& pending, std::string& request);
    // false: close the connection.
    bool NextStep(Step& step, bool& record);

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::deque<Step> script_;
    std::string everyAnswer_;
    std::vector<std::string> requests_;
    std::vector<int> open_;
    std::vector<std::thread> servers_;
    int connections_ = 0;
};

// A loopback port whose connects never complete: its listener's queue is full and it never
// accepts, so the system drops every further handshake.
class StalledPort {
public:
    StalledPort();
    ~StalledPort();
    StalledPort(const StalledPort&) = delete;
    StalledPort& operator=(const StalledPort&) = delete;
    std::string Url() const;

private:
    int listener_ = -1;
    int queued_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace vemi::testing
