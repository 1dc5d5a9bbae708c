#include "install_report.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "command_line.h"
#include "environment_checks.h"
#include "installer_driver.h"
#include "pal/machine.h"
#include "setup_state.h"

int OldClientMajorVersion = 0;
int OldFolderVersionAnswer = 0;
int InstallDriveKind = 0;
int InstallFolderBrowsed = 0;
int UserDataFolderChanged = 0;
int AutoStartChosen = 0;
int MusicOfferShown = 0;
DWORD ReportConnectTimeout = 5000;
DWORD ReportReceiveTimeout = 5000;

namespace {

constexpr int kReplySize = 260;
constexpr int kReportTextBytes = 260;

struct ReportServer {
    char address[16] = {};
    WORD port = kReportDefaultPort;
    in_addr binary{};
};

// The profile's setting; false when it is missing or no IPv4 address.
bool ReadReportServer(ReportServer& server)
{
    const std::string text =
        pal::Utf16ToMultiByte(CP_ACP, pal::MachineProfileValue(u"Settings", u"InstallReportServer"));
    const std::string::size_type colon = text.find(':');
    const std::string host = text.substr(0, colon);
    if (host.size() >= sizeof server.address || inet_pton(AF_INET, host.c_str(), &server.binary) != 1) return false;
    std::memcpy(server.address, host.c_str(), host.size() + 1);
    if (colon == std::string::npos) return true;
    char* end = nullptr;
    const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
    server.port = static_cast<WORD>(port);
    return *end == '\0' && port > 0 && port <= 65535;
}

// The ANSI text of at most 259 bytes.
std::string ReportText(LPCWSTR text)
{
    std::string ansi = pal::Utf16ToMultiByte(CP_ACP, text);
    if (ansi.size() >= kReportTextBytes) ansi.resize(kReportTextBytes - 1);
    return ansi;
}

bool WaitFor(int fd, short events, DWORD timeout)
{
    pollfd wanted{fd, events, 0};
    int ready;
    while ((ready = poll(&wanted, 1, static_cast<int>(timeout))) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

// One exchange with the server, each phase bounded by the time limits: the request sent
// whole, then the reply until the buffer is full, the peer closes, an error or the limit.
// The bytes of the reply, or -1 when the request could not be delivered.
int Exchange(const in_addr& address, WORD port, const char* data, int length, char* reply, int replySize)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (fd < 0) return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr = address;
    int result = -1;
    int error = 0;
    socklen_t errorSize = sizeof error;
    if (connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ||
        (errno == EINPROGRESS && WaitFor(fd, POLLOUT, ReportConnectTimeout) &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorSize) == 0 && error == 0)) {
        int sent = 0;
        while (sent < length && WaitFor(fd, POLLOUT, ReportReceiveTimeout)) {
            const ssize_t n = send(fd, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EINTR) break;
            if (n > 0) sent += static_cast<int>(n);
        }
        if (sent == length) {
            result = 0;
            while (result < replySize && WaitFor(fd, POLLIN, ReportReceiveTimeout)) {
                const ssize_t n = recv(fd, reply + result, static_cast<size_t>(replySize - result), 0);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n <= 0) break;
                result += static_cast<int>(n);
            }
        }
    }
    close(fd);
    return result;
}

}  // namespace

std::string BuildInstallReport(const char* address, WORD port)
{
    const std::string setupVersion = ReportText(ReportSetupVersion), os = ReportText(OsVersionText),
                      installer = ReportText(InstallerVersionText);
    // Room for the longest request: three texts of 259 bytes and twenty numbers of 11.
    char request[2048];
    const int length = std::snprintf(request, sizeof request,
                                     "GET  Upload_Data\r\nVERSION: 1 \r\nMODULE_ID: 600 \r\n"
                                     "COMM:%s,%s,%s,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\r\n"
                                     "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows Xp)\r\nHost: %s:%d\r\n"
                                     "Cache-Control: no-cache\r\n\r\n",
                                     setupVersion.c_str(), os.c_str(), installer.c_str(), ResultCategory, ResultDetail,
                                     LaunchMode, OldClientMajorVersion, InstalledVersionCode, OldFolderVersionAnswer,
                                     UninstallRequested, UninstallOutcome, static_cast<int>(UninstallError),
                                     InstallDriveKind, InstallFolderBrowsed, UserDataFolderChanged, AutoStartChosen,
                                     MusicOfferShown, 0, NewerVersionAsked, NewerVersionAnswer, address, port);
    return std::string(request, static_cast<size_t>(std::min<int>(length, sizeof request - 1)));
}

int ReplyConfirms(const char* reply, int length)
{
    char text[kReplySize] = {};
    std::memcpy(text, reply, static_cast<size_t>(std::min(length, kReplySize - 1)));
    const char* found = std::strstr(text, "RESULT:");
    if (found == nullptr) return 0;
    found += 7;
    while (*found == ' ')
        ++found;
    return *found == '1' ? 1 : 0;
}

int PostReport(const char* data, int length)
{
    ReportServer server;
    if (!ReadReportServer(server)) return 0;
    char reply[kReplySize] = {};
    const int got = Exchange(server.binary, server.port, data, length, reply, kReplySize);
    return got < 0 ? 0 : ReplyConfirms(reply, got);
}

void SendInstallReport()
{
    ReportServer server;
    if (!ReadReportServer(server)) return;
    const std::string request = BuildInstallReport(server.address, server.port);
    for (int attempt = 0; attempt < 3; ++attempt)
        if (PostReport(request.data(), static_cast<int>(request.size())) == 1) return;
}
