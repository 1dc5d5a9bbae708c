#include "testing/stats_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vemi::testing {
namespace {

int BindLoopback(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits until fd is readable or the wake pipe fires; false for the latter.
bool WaitReadable(int fd, int wake)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

StatsPeer::StatsPeer(std::vector<Action> script) : script_(std::move(script))
{
    if (script_.empty()) throw std::invalid_argument("empty script");
    listener_ = BindLoopback(port_);
    if (listen(listener_, 8) != 0 || pipe(wake_) != 0) throw std::runtime_error("listen");
    thread_ = std::thread([this] { Serve(); });
}

StatsPeer::~StatsPeer()
{
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::uint16_t StatsPeer::UnusedPort()
{
    std::uint16_t port = 0;
    close(BindLoopback(port));
    return port;
}

int StatsPeer::Connections()
{
    std::lock_guard lock(mutex_);
    return connections_;
}

std::vector<std::string> StatsPeer::Requests()
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool StatsPeer::WaitForRequests(std::size_t count)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return requests_.size() >= count; });
}

void StatsPeer::Serve()
{
    for (std::size_t next = 0;; ++next) {
        if (!WaitReadable(listener_, wake_[0])) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            ++connections_;
        }
        Handle(fd, script_[std::min(next, script_.size() - 1)]);
        close(fd);
        changed_.notify_all();
    }
}

void StatsPeer::Handle(int fd, const Action& action)
{
    if (action.kind == Kind::kClose) return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!WaitReadable(fd, wake_[0])) return;
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
    if (action.kind == Kind::kAnswer) {
        send(fd, action.text.data(), action.text.size(), MSG_NOSIGNAL);
        return;
    }
    while (WaitReadable(fd, wake_[0]) && recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

}  // namespace vemi::testing
