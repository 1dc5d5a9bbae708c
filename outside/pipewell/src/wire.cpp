#include "pipewell/wire.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pal/machine.h"

namespace Stowa::IPC::Wire {

std::string EncodeFrame(std::string_view body)
{
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string frame;
    frame.reserve(kHeaderBytes + body.size());
    for (int i = 0; i < 4; ++i)
        frame.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    frame.append(body);
    return frame;
}

int FrameReader::Next(std::string& body)
{
    if (broken_) return -1;
    if (buffer_.size() < kHeaderBytes) return 0;
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer_[i])) << (8 * i);
    if (n > maxBody_) {
        broken_ = true;
        buffer_.clear();
        return -1;
    }
    if (buffer_.size() < kHeaderBytes + n) return 0;
    body.assign(buffer_, kHeaderBytes, n);
    buffer_.erase(0, kHeaderBytes + n);
    return 1;
}

bool SocketFolder(std::string& folder, std::string& error)
{
    // Inside the machine root, so that two roots of one user never reach each other's host.
    const std::string run = pal::MachineRootFolder() + "/run";
    folder = run + "/ipc";
    for (const std::string& each : {run, folder}) {
        if (mkdir(each.c_str(), 0700) != 0 && errno != EEXIST) {
            error = each + ": " + std::strerror(errno);
            return false;
        }
    }
    // lstat, so that a planted link is refused rather than followed.
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        error = folder + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        error = folder + " is not a private folder of this user";
        return false;
    }
    return true;
}

bool SocketPath(std::u16string_view name, std::string& path, std::string& error)
{
    if (name.empty()) {
        error = "the IPC name is empty";
        return false;
    }
    std::string folder;
    if (!SocketFolder(folder, error)) return false;
    std::string file;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t u = name[i];
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                           u == u'-' || (u == u'.' && i > 0);
        if (plain) {
            file.push_back(static_cast<char>(u));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "_%04x", static_cast<unsigned>(u));
            file += hex;
        }
    }
    path = folder + "/" + file + ".sock";
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        error = path + ": too long for a socket address (the machine root lies too deep)";
        return false;
    }
    return true;
}

}  // namespace Stowa::IPC::Wire
