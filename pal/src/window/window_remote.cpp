// Windows of other processes of the machine root.
//
// A process that has windows listens on a Unix socket named by its process id in the root's
// private folder "run/windows" (0700; sockets 0600). Both ends check that the peer runs as
// the same user. Each connection carries one request and its answer:
//
//   request: u32 kind, u64 hwnd, u32 message, u64 wParam, i64 lParam, u64 dwData,
//            u32 data byte count, the data (WM_COPYDATA's bytes)
//   answer:  u32 Win32 error (0: success), i64 result, u32 owner thread, u32 byte count,
//            the bytes (the window list)
//
// integers little-endian. A window list is a sequence of u64 hwnd, u8 kind, u32 thread,
// u32 class name length, its UTF-16 units, u32 window name length, its units.
//
// Every connection is served on a thread of its own, so a window procedure that sends back
// into the process that is waiting for it finds that process ready: the waiting thread
// serves messages sent to its windows while the exchange runs on a helper thread.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"
#include "pal/error.h"
#include "pal/machine.h"
#include "window_internal.h"

namespace pal {
namespace {

// kLayer carries a request of the layer itself (test input, captures) in the data; it is
// served on the connection's thread, as a person's input arrives from outside the program.
enum RequestKind : DWORD { kQuery = 1, kList = 2, kSend = 3, kPost = 4, kLayer = 5 };

// WM_COPYDATA may carry this much; anything larger is refused before it is read.
constexpr DWORD kDataLimit = 64u << 20;
constexpr std::size_t kRequestHeader = 4 + 8 + 4 + 8 + 8 + 8 + 4;
constexpr std::size_t kAnswerHeader = 4 + 8 + 4 + 4;
// How long an answer to a question about windows (not a sent message) may take.
constexpr int kQueryTimeoutSeconds = 5;

// Where the processes of the current machine root keep their window sockets, with a
// descriptor of it for addresses longer than a socket address holds. It follows the root: a
// process that moves to another root (tests make one each) looks for, and listens to, the
// processes of the new one.
struct SocketPlace {
    std::string folder;
    int folderFd = -1;
};

std::mutex& SocketPlaceLock()
{
    static std::mutex lock;
    return lock;
}

SocketPlace CurrentSocketPlace()
{
    static std::map<std::string, int> made;  // each folder made, and its descriptor
    std::string folder = MachineRootFolder() + "/run/windows";
    std::lock_guard<std::mutex> guard(SocketPlaceLock());
    auto it = made.find(folder);
    if (it == made.end()) {
        MakeHostFolders(folder, 0700);
        chmod(folder.c_str(), 0700);
        it = made.emplace(folder, open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).first;
    }
    return {std::move(folder), it->second};
}

// The socket address of a process in the current root; through /proc/self/fd when the
// folder's path is longer than an address holds.
bool SocketAddress(DWORD pid, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const SocketPlace place = CurrentSocketPlace();
    std::string path = place.folder + "/" + std::to_string(pid);
    if (path.size() >= sizeof(address.sun_path)) {
        if (place.folderFd < 0) return false;
        path = "/proc/self/fd/" + std::to_string(place.folderFd) + "/" + std::to_string(pid);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsSameUser(int fd)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == getuid();
}

void SetReceiveTimeout(int fd, int seconds)
{
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
}

bool WriteAll(int fd, const BYTE* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, BYTE* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = recv(fd, bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

class Writer {
public:
    void U8(BYTE v) { bytes.push_back(v); }
    void U32(DWORD v) { Put(v, 4); }
    void U64(ULONGLONG v) { Put(v, 8); }
    void Text(const std::u16string& text)
    {
        U32(static_cast<DWORD>(text.size()));
        for (char16_t c : text)
            Put(c, 2);
    }
    std::vector<BYTE> bytes;

private:
    void Put(ULONGLONG v, int size)
    {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    }
};

// Reads what Writer wrote; every read past the end fails the reader for good.
class Reader {
public:
    Reader(const BYTE* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool Ok() const { return ok_; }
    bool AtEnd() const { return at_ == size_; }
    BYTE U8() { return static_cast<BYTE>(Get(1)); }
    DWORD U32() { return static_cast<DWORD>(Get(4)); }
    ULONGLONG U64() { return Get(8); }
    std::u16string Text()
    {
        const DWORD length = U32();
        if (!ok_ || length > (size_ - at_) / 2) {
            ok_ = false;
            return {};
        }
        std::u16string text(length, u'\0');
        for (char16_t& c : text)
            c = static_cast<char16_t>(Get(2));
        return text;
    }

private:
    ULONGLONG Get(std::size_t size)
    {
        if (!ok_ || size_ - at_ < size) {
            ok_ = false;
            return 0;
        }
        ULONGLONG v = 0;
        for (std::size_t i = 0; i < size; ++i)
            v |= static_cast<ULONGLONG>(bytes_[at_ + i]) << (8 * i);
        at_ += size;
        return v;
    }
    const BYTE* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

struct Request {
    DWORD kind = 0;
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    ULONG_PTR dwData = 0;
    std::vector<BYTE> data;
};

struct Answer {
    DWORD error = ERROR_SUCCESS;
    LRESULT result = 0;
    DWORD thread = 0;
    std::vector<BYTE> bytes;
};

// One request to the process an HWND (or pid) names; a process that cannot be reached
// answers ERROR_INVALID_WINDOW_HANDLE.
Answer Exchange(DWORD pid, const Request& request)
{
    Answer failed{ERROR_INVALID_WINDOW_HANDLE, 0, 0, {}};
    sockaddr_un address;
    if (!SocketAddress(pid, address)) return failed;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failed;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || !PeerIsSameUser(fd))
        return failed;
    if (request.kind != kSend && request.kind != kLayer) SetReceiveTimeout(fd, kQueryTimeoutSeconds);

    Writer out;
    out.U32(request.kind);
    out.U64(reinterpret_cast<ULONG_PTR>(request.hwnd));
    out.U32(request.message);
    out.U64(request.wParam);
    out.U64(static_cast<ULONGLONG>(request.lParam));
    out.U64(request.dwData);
    out.U32(static_cast<DWORD>(request.data.size()));
    out.bytes.insert(out.bytes.end(), request.data.begin(), request.data.end());
    BYTE header[kAnswerHeader];
    if (!WriteAll(fd, out.bytes.data(), out.bytes.size()) || !ReadAll(fd, header, sizeof(header))) return failed;
    Reader in(header, sizeof(header));
    Answer answer;
    answer.error = in.U32();
    answer.result = static_cast<LRESULT>(in.U64());
    answer.thread = in.U32();
    const DWORD size = in.U32();
    if (size > kDataLimit) return failed;
    answer.bytes.resize(size);
    if (!ReadAll(fd, answer.bytes.data(), size)) return failed;
    return answer;
}

Answer Serve(Request& request)
{
    Answer answer;
    if (request.kind == kList) {
        Writer out;
        for (const WindowEntry& entry : ListOwnWindows()) {
            out.U64(reinterpret_cast<ULONG_PTR>(entry.hwnd));
            out.U8(static_cast<BYTE>(entry.kind));
            out.U32(entry.threadId);
            out.Text(entry.className);
            out.Text(entry.windowName);
        }
        answer.bytes = std::move(out.bytes);
        return answer;
    }
    answer.thread = IsOwnProcessWindow(request.hwnd) ? OwnWindowThread(request.hwnd) : 0;
    if (answer.thread == 0) {
        answer.error = ERROR_INVALID_WINDOW_HANDLE;
        return answer;
    }
    if (request.kind == kLayer) {
        answer.result = ServeLayerRequest(request.data);
    } else if (IsLayerMessage(request.message)) {
        answer.error = ERROR_ACCESS_DENIED;  // the layer's own messages carry pointers
    } else if (request.kind == kSend) {
        COPYDATASTRUCT copy{request.dwData, static_cast<DWORD>(request.data.size()), request.data.data()};
        if (request.message == WM_COPYDATA) request.lParam = reinterpret_cast<LPARAM>(&copy);
        SetLastError(ERROR_SUCCESS);
        answer.result = SendMessageW(request.hwnd, request.message, request.wParam, request.lParam);
        if (answer.result == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE)
            answer.error = ERROR_INVALID_WINDOW_HANDLE;
    } else if (request.kind == kPost) {
        if (!PostMessageW(request.hwnd, request.message, request.wParam, request.lParam)) answer.error = GetLastError();
    }
    return answer;
}

void ServeConnection(int fd)
{
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (!PeerIsSameUser(fd)) return;
    SetReceiveTimeout(fd, kQueryTimeoutSeconds);
    BYTE header[kRequestHeader];
    if (!ReadAll(fd, header, sizeof(header))) return;
    Reader in(header, sizeof(header));
    Request request;
    request.kind = in.U32();
    request.hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(in.U64()));
    request.message = in.U32();
    request.wParam = static_cast<WPARAM>(in.U64());
    request.lParam = static_cast<LPARAM>(in.U64());
    request.dwData = static_cast<ULONG_PTR>(in.U64());
    const DWORD size = in.U32();
    if (size > kDataLimit || request.kind < kQuery || request.kind > kLayer) return;
    request.data.resize(size);
    if (!ReadAll(fd, request.data.data(), size)) return;
    const Answer answer = Serve(request);
    Writer out;
    out.U32(answer.error);
    out.U64(static_cast<ULONGLONG>(answer.result));
    out.U32(answer.thread);
    out.U32(static_cast<DWORD>(answer.bytes.size()));
    out.bytes.insert(out.bytes.end(), answer.bytes.begin(), answer.bytes.end());
    WriteAll(fd, out.bytes.data(), out.bytes.size());
}

DWORD OwnPid() { return static_cast<DWORD>(getpid()); }

// The completion of a send to another process, which a helper thread carries out.
struct RemoteCall : Waitable {
    bool IsSignalled(DWORD) override { return done; }
    bool Acquire(DWORD) override { return false; }
    bool done = false;  // under WaitLock()
    Answer answer;
};

Request MessageRequest(DWORD kind, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    Request request{kind, hwnd, message, wParam, lParam, 0, {}};
    if (message == WM_COPYDATA && lParam != 0) {
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        request.lParam = 0;
        request.dwData = copy->dwData;
        const auto* bytes = static_cast<const BYTE*>(copy->lpData);
        if (bytes != nullptr) request.data.assign(bytes, bytes + copy->cbData);
    }
    return request;
}

}  // namespace

void ListenForOtherProcesses()
{
    // Once per root the process has windows in; each socket goes when the process ends.
    static std::vector<sockaddr_un> bound;
    sockaddr_un address;
    if (!SocketAddress(OwnPid(), address)) return;
    std::lock_guard<std::mutex> guard(SocketPlaceLock());
    for (const sockaddr_un& b : bound)
        if (std::strcmp(b.sun_path, address.sun_path) == 0) return;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(address.sun_path);  // left by an ended process that had this id
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return;
    }
    chmod(address.sun_path, 0600);
    if (bound.empty())
        std::atexit([] {
            for (const sockaddr_un& b : bound) unlink(b.sun_path);
        });
    bound.push_back(address);
    std::thread([fd] {
        for (;;) {
            const int connection = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) continue;
                return;
            }
            std::thread(ServeConnection, connection).detach();
        }
    }).detach();
}

DWORD RemoteWindowThread(HWND hwnd)
{
    const Answer answer = Exchange(WindowProcessId(hwnd), Request{kQuery, hwnd, 0, 0, 0, 0, {}});
    return answer.error == ERROR_SUCCESS ? answer.thread : 0;
}

std::vector<WindowEntry> ListRemoteWindows()
{
    std::vector<DWORD> pids;
    if (DIR* folder = opendir(CurrentSocketPlace().folder.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            char* end = nullptr;
            const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
            if (entry->d_name[0] != 0 && *end == 0 && pid != OwnPid() && pid <= 0xFFFFFFFF)
                pids.push_back(static_cast<DWORD>(pid));
        }
        closedir(folder);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<WindowEntry> entries;
    for (DWORD pid : pids) {
        const Answer answer = Exchange(pid, Request{kList, nullptr, 0, 0, 0, 0, {}});
        Reader in(answer.bytes.data(), answer.bytes.size());
        while (answer.error == ERROR_SUCCESS && !in.AtEnd()) {
            WindowEntry entry;
            entry.hwnd = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(in.U64()));
            const BYTE kind = in.U8();
            entry.threadId = in.U32();
            entry.className = in.Text();
            entry.windowName = in.Text();
            // A process names only its own windows.
            if (!in.Ok() || kind > 1 || WindowProcessId(entry.hwnd) != pid) break;
            entry.kind = static_cast<WindowKind>(kind);
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

bool SendRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, DWORD milliseconds, LRESULT& result)
{
    auto call = std::make_shared<RemoteCall>();
    std::thread helper([call, request = MessageRequest(kSend, hwnd, message, wParam, lParam)] {
        Answer answer = Exchange(WindowProcessId(request.hwnd), request);
        std::lock_guard<std::mutex> guard(WaitLock());
        call->answer = std::move(answer);
        call->done = true;
        NotifyWaiters(*call);
    });
    if (!WaitServingSentMessages(*call, milliseconds)) {
        helper.detach();  // it owns its copy of the request and shares the call
        SetLastError(ERROR_TIMEOUT);
        return false;
    }
    helper.join();
    if (call->answer.error != ERROR_SUCCESS) SetLastError(call->answer.error);
    result = call->answer.result;
    return true;
}

LRESULT SendLayerRequest(HWND hwnd, const std::vector<BYTE>& data)
{
    Request request{kLayer, hwnd, 0, 0, 0, 0, data};
    const Answer answer = Exchange(WindowProcessId(hwnd), request);
    if (answer.error != ERROR_SUCCESS) SetLastError(answer.error);
    return answer.error == ERROR_SUCCESS ? answer.result : 0;
}

DWORD PostRemoteMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return Exchange(WindowProcessId(hwnd), MessageRequest(kPost, hwnd, message, wParam, lParam)).error;
}

}  // namespace pal
