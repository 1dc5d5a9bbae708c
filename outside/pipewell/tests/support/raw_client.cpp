#include "raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "pipewell/wire.h"

namespace pipewell_test {

RawClient::~RawClient() { Close(); }

void RawClient::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    reader_ = Stowa::IPC::Wire::FrameReader(Stowa::IPC::Wire::kMaxAnswerBody);
}

bool RawClient::Connect(const std::u16string& name, bool expectHello)
{
    Close();
    std::string path, error;
    if (!Stowa::IPC::Wire::SocketPath(name, path, error)) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    if (!expectHello) return true;
    const auto hello = Next();
    return hello && (*hello)["type"] == Stowa::IPC::Wire::kHello;
}

bool RawClient::SendBytes(const std::string& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool RawClient::Send(const nlohmann::json& frame) { return SendBytes(Stowa::IPC::Wire::EncodeFrame(frame.dump())); }

std::optional<nlohmann::json> RawClient::Next(int timeoutMs)
{
    std::string body;
    while (true) {
        const int next = reader_.Next(body);
        if (next < 0) return std::nullopt;
        if (next == 1) return nlohmann::json::parse(body, nullptr, false);
        if (fd_ < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return std::nullopt;
        reader_.Append(chunk, static_cast<std::size_t>(n));
    }
}

bool RawClient::WaitClosed(int timeoutMs)
{
    while (fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return true;
    }
    return true;
}

}  // namespace pipewell_test
