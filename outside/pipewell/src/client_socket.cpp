/*
 * The client end of the IPC socket: it connects by IPC name, checks that the server runs under the
 * same user id, writes framed bodies and cuts the answers back into bodies. Connect comes first;
 * Send and Next then share one descriptor. Close drops that descriptor together with half-read
 * input, so the object can connect again.
 */
#include "pipewell/client_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Stowa::IPC::Wire {

ClientSocket::~ClientSocket() { Close(); }

void ClientSocket::Close()
{
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // A new reader, so that bytes of an unfinished frame, or a broken state, do not carry over
    // into the next connection.
    reader_ = FrameReader(kMaxAnswerBody);
}

bool ClientSocket::Connect(std::u16string_view name, std::string& error)
{
    Close();
    std::string path;
    if (!SocketPath(name, path, error)) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Built before Close, which may change errno.
        error = path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        error = path + ": the server runs as another user";
        Close();
        return false;
    }
    return true;
}

bool ClientSocket::SendBytes(std::string_view bytes)
{
    for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool ClientSocket::Send(std::string_view body) { return SendBytes(EncodeFrame(body)); }

int ClientSocket::Next(std::string& body, int timeoutMs)
{
    while (true) {
        // Buffered frames come first: one recv may bring several, and those need no wait.
        // timeoutMs bounds each poll, so a frame arriving in pieces can take longer.
        const int next = reader_.Next(body);
        if (next != 0) return next;
        if (fd_ < 0) return -1;
        pollfd p{fd_, POLLIN, 0};
        const int ready = poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return 0;
        char chunk[65536];
        const ssize_t n = ready < 0 ? -1 : recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Close();
            return -1;
        }
        reader_.Append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace Stowa::IPC::Wire
