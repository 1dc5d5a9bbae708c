#include "wire.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pal/machine.h"

namespace dlengine::wire {
namespace {

// The head and the payload in one send where the socket takes them, so that the reader wakes
// once for a frame, not once for its head and again for its payload.
bool WriteAll(int fd, iovec* parts, int count)
{
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t sent = static_cast<size_t>(n);
        for (; count > 0 && sent >= parts->iov_len; --count, ++parts) sent -= parts->iov_len;
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + sent;
            parts->iov_len -= sent;
        }
    }
    return true;
}

}  // namespace

std::string SocketFolder()
{
    const std::string folder = pal::MachineRootFolder() + "/run/dlengine";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    chmod(folder.c_str(), 0700);
    return folder;
}

bool SocketAddress(sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    std::string path = SocketFolder() + "/engine";
    if (path.size() >= sizeof(address.sun_path)) {
        // A long root: the folder through a descriptor kept for the process's life.
        static const int folderFd = open(SocketFolder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0) return false;
        path = "/proc/self/fd/" + std::to_string(folderFd) + "/engine";
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsSameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

bool SendFrame(int fd, DWORD kind, const void* data, size_t size)
{
    if (size > kPayloadLimit) return false;
    char head[8];
    const DWORD length = static_cast<DWORD>(size);
    std::memcpy(head, &kind, 4);
    std::memcpy(head + 4, &length, 4);
    iovec parts[2] = {{head, sizeof head}, {const_cast<void*>(data), size}};
    return WriteAll(fd, parts, 2);
}

FrameReader::FrameReader(int fd) : fd_(fd), buffer_(2 * (8 + kPayloadLimit)) {}

bool FrameReader::Fill()
{
    if (begin_ > 0 && end_ + 8 + kPayloadLimit > buffer_.size()) {
        // Room for a whole frame behind what is left.
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    char* const at = buffer_.data() + end_;
    const size_t room = buffer_.size() - end_;
    ssize_t n = -1;
    // The looks are polls, which read the socket's state without taking its lock; a recv that
    // looks takes the lock that a sender needs to queue its frame, and so slows every send
    // while the reader waits awake (a 13 KB task record took some 4 us longer to arrive).
    const auto look = [&] {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, 0) == 0) return false;
        n = recv(fd_, at, room, MSG_DONTWAIT);
        return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    };
    wait_.Wait(look, [&] {
        while ((n = recv(fd_, at, room, 0)) < 0 && errno == EINTR) {
        }
    });
    if (n <= 0) return false;
    end_ += static_cast<size_t>(n);
    return true;
}

bool FrameReader::Next(DWORD& kind, std::string_view& payload)
{
    while (end_ - begin_ < 8)
        if (!Fill()) return false;
    DWORD length = 0;
    std::memcpy(&kind, buffer_.data() + begin_, 4);
    std::memcpy(&length, buffer_.data() + begin_ + 4, 4);
    if (length > kPayloadLimit) return false;
    while (end_ - begin_ < 8 + length)
        if (!Fill()) return false;
    payload = std::string_view(buffer_.data() + begin_ + 8, length);
    begin_ += 8 + length;
    if (begin_ == end_) begin_ = end_ = 0;
    return true;
}

}  // namespace dlengine::wire
