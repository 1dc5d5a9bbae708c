#include "wire.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "pal/machine.h"

namespace dlengine::wire {
namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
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
    return WriteAll(fd, head, sizeof head) && WriteAll(fd, static_cast<const char*>(data), size);
}

bool ReadFrame(int fd, DWORD& kind, std::string& payload)
{
    char head[8];
    if (!ReadAll(fd, head, sizeof head)) return false;
    DWORD length = 0;
    std::memcpy(&kind, head, 4);
    std::memcpy(&length, head + 4, 4);
    if (length > kPayloadLimit) return false;
    payload.assign(length, '\0');
    return ReadAll(fd, payload.data(), length);
}

}  // namespace dlengine::wire
