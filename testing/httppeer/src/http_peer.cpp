#include "testing/http_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace vemi::testing {
namespace {

int ListenOnLoopback(int backlog, std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("listen");
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string LoopbackUrl(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

bool WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// The Content-Length of a request head, 0 without one.
std::size_t ContentLength(const std::string& head)
{
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(lower.substr(at + 17));
}

}  // namespace

std::string HttpPeer::Make(const std::string& statusLine, const std::vector<std::string>& headers,
                           const std::string& body)
{
    std::string text = statusLine + "\r\n";
    bool hasLength = false;
    for (const std::string& header : headers) {
        text += header + "\r\n";
        std::string name = header.substr(0, header.find(':'));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        hasLength = hasLength || name == "content-length";
    }
    if (!hasLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string HttpPeer::Ok(const std::string& body, int status)
{
    return Make("HTTP/1.1 200 OK",
                {"Content-Type: application/octet-stream", "X-Velkrin-Message-Status: " + std::to_string(status),
                 "Connection: Keep-Alive"},
                body);
}

HttpPeer::HttpPeer()
{
    listener_ = ListenOnLoopback(16, port_);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpPeer::~HttpPeer()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        for (int fd : open_)
            shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    acceptor_.join();
    for (std::thread& server : servers_)
        server.join();
    close(wake_[0]);
    close(wake_[1]);
}

std::string HttpPeer::Url() const { return LoopbackUrl(port_); }

void HttpPeer::Script(std::vector<Step> steps)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (Step& step : steps)
        script_.push_back(std::move(step));
}

void HttpPeer::Refuse()
{
    std::unique_lock<std::mutex> guard(lock_);
    const char byte = 1;
    (void)!write(wake_[1], &byte, 1);
    changed_.wait(guard, [this] { return listener_ < 0; });
}

std::vector<std::string> HttpPeer::Requests()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}

int HttpPeer::Connections()
{
    std::lock_guard<std::mutex> guard(lock_);
    return connections_;
}

bool HttpPeer::WaitRequests(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

void HttpPeer::AcceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        if (poll(fds, listener_ < 0 ? 1 : 2, -1) < 0) continue;
        if (fds[0].revents != 0) {
            char byte = 0;
            (void)!read(wake_[0], &byte, 1);
            std::lock_guard<std::mutex> guard(lock_);
            if (listener_ >= 0) close(listener_);
            listener_ = -1;
            changed_.notify_all();
            if (byte == 0) return;  // the end; 1 was a refusal
            continue;
        }
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::lock_guard<std::mutex> guard(lock_);
        ++connections_;
        open_.push_back(fd);
        servers_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool HttpPeer::ReadRequest(int fd, std::string& pending, std::string& request)
{
    for (;;) {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            const std::size_t total = headEnd + 4 + ContentLength(pending.substr(0, headEnd + 2));
            if (pending.size() >= total) {
                request = pending.substr(0, total);
                pending.erase(0, total);
                return true;
            }
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

void HttpPeer::AnswerEveryRequest(std::string bytes)
{
    std::lock_guard<std::mutex> guard(lock_);
    everyAnswer_ = std::move(bytes);
}

bool HttpPeer::NextStep(Step& step, bool& record)
{
    std::lock_guard<std::mutex> guard(lock_);
    record = !script_.empty() || everyAnswer_.empty();
    if (script_.empty()) {
        if (everyAnswer_.empty()) return false;
        step = Answer(everyAnswer_);
        return true;
    }
    step = std::move(script_.front());
    script_.pop_front();
    return true;
}

void HttpPeer::Serve(int fd)
{
    std::string pending;
    std::string request;
    while (ReadRequest(fd, pending, request)) {
        Step step;
        bool record = true;
        const bool scripted = NextStep(step, record);
        if (record) {
            std::lock_guard<std::mutex> guard(lock_);
            requests_.push_back(request);
            changed_.notify_all();
        }
        if (!scripted || step.kind == Step::Kind::kClose) break;
        if (step.kind == Step::Kind::kSilent) {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [this] { return stopping_; });
            break;
        }
        bool written = true;
        if (step.byteByByte) {
            for (std::size_t i = 0; written && i < step.bytes.size(); ++i) {
                written = WriteAll(fd, &step.bytes[i], 1);
                std::this_thread::sleep_for(std::chrono::microseconds(step.gapMicroseconds));
            }
        } else {
            written = WriteAll(fd, step.bytes.data(), step.bytes.size());
        }
        if (!written || step.closeAfter) break;
    }
    std::lock_guard<std::mutex> guard(lock_);
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    close(fd);
}

StalledPort::StalledPort()
{
    listener_ = ListenOnLoopback(0, port_);
    // Fills the queue of one.
    queued_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    if (queued_ < 0 || connect(queued_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("connect");
    }
}

StalledPort::~StalledPort()
{
    close(queued_);
    close(listener_);
}

std::string StalledPort::Url() const { return LoopbackUrl(port_); }

}  // namespace vemi::testing
