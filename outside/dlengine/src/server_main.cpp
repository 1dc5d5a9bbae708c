// "Morvaledl.exe", the engine as a local server of the machine root.
//   Morvaledl.exe /install   (or -install) registers the class and its ProgID and exits: 0 done, 1 refused
//   Morvaledl.exe [-Embedding] serves clients over the root's engine socket (dlengine/src/wire.h)
//                            until it has had none for kIdleSeconds; one server per root.
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dlengine/engine.h"
#include "download_engine.h"
#include "pal/com.h"
#include "pal/error.h"
#include "pal/module.h"
#include "pal/registry.h"
#include "wire.h"

namespace {

// Runs the shared download engine in a process of its own, or registers that process as the
// class's local server. The main thread takes a per-root file lock, listens on the root's socket
// and gives each accepted client a detached thread with a Session. That thread answers requests
// one by one while the session's engine reports events from its own threads, so both kinds of
// frame go out under one lock. Ten one-second waits in a row without a client end the process.
constexpr int kIdleSeconds = 10;

bool SetClassesValue(const std::u16string& subKey, const std::u16string& value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

int Install()
{
    WCHAR self[MAX_PATH];
    // A path longer than the buffer is cut and still returns a length above 0, so the last error
    // has to tell it from a whole one.
    if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return 1;
    OLECHAR clsid[39];
    StringFromGUID2(CLSID_MorvaleDownloader, clsid, 39);
    const std::u16string classKey = std::u16string(u"CLSID\\") + clsid;
    const bool done = SetClassesValue(std::u16string(kDlEngineProgId) + u"\\CLSID", clsid) &&
                      SetClassesValue(classKey + u"\\ProgID", kDlEngineProgId) &&
                      SetClassesValue(classKey + u"\\LocalServer32", self);
    return done ? 0 : 1;
}

// One connected client: its own engine, whose events go back over its connection.
class Session final : private dlengine::EngineEvents {
public:
    explicit Session(int fd) : fd_(fd), engine_(*this, {}) {}
    ~Session()
    {
        // Task threads send through fd_ until StopAll returns. Closing first would let a late
        // event go to a descriptor number that another connection may have by then.
        engine_.StopAll();
        close(fd_);
    }

    void Serve()
    {
        DWORD kind = 0;
        std::string_view payload;
        dlengine::wire::FrameReader requests(fd_);
        while (requests.Next(kind, payload)) {
            // Runs before writeLock_ is taken: Add reports the created event on this thread, and
            // Remove and StopAll wait for task threads that may be sending. Both take the lock in
            // OnEngineEvent, so holding it here would deadlock.
            const HRESULT hr = Handle(kind, payload);
            std::lock_guard lock(writeLock_);
            if (!dlengine::wire::SendFrame(fd_, dlengine::wire::kAnswer, &hr, sizeof hr)) break;
        }
    }

private:
    HRESULT Handle(DWORD kind, std::string_view payload)
    {
        namespace wire = dlengine::wire;
        const auto* bytes = reinterpret_cast<const BYTE*>(payload.data());
        switch (kind) {
        case wire::kRegister:
            return payload.size() >= dlengine::registration::kSize ? S_OK : E_INVALIDARG;
        case wire::kUnregister:
            engine_.StopAll();
            return S_OK;
        case wire::kAddTask: {
            ULONG id = 0;
            HRESULT hr = engine_.Add(bytes, payload.size(), id);
            std::string address;
            // One request adds and starts. The id is not in the answer, which is only an HRESULT;
            // it reaches the client with the events.
            if (SUCCEEDED(hr) && dlengine::GetText(bytes + dlengine::task::kUrl, dlengine::task::kUrlSize, address))
                hr = engine_.Start(address);
            return hr;
        }
        case wire::kRemoveTask:
            // Without a closing null, find gives npos and substr keeps the whole payload.
            return engine_.Remove(std::string(payload.substr(0, payload.find('\0'))));
        case wire::kConfig:
            return payload.size() >= dlengine::config::kSize ? S_OK : E_INVALIDARG;
        case wire::kOption1:
        case wire::kOption2:
        case wire::kOption3:
            // Accepted; this engine has no setting they change.
            return payload.size() == sizeof(LONG) ? S_OK : E_INVALIDARG;
        default:
            return E_NOTIMPL;
        }
    }

    void OnEngineEvent(int code, ULONG engineId, const void* data, size_t size) override
    {
        // Code at 0, id at 4, data from 8: four bytes of data make a 12-byte payload.
        std::string frame(8 + size, '\0');
        std::memcpy(frame.data(), &code, 4);
        std::memcpy(frame.data() + 4, &engineId, 4);
        std::memcpy(frame.data() + 8, data, size);
        std::lock_guard lock(writeLock_);
        dlengine::wire::SendFrame(fd_, dlengine::wire::kEvent, frame.data(), frame.size());
    }

    const int fd_;
    std::mutex writeLock_;  // answers and events share the connection
    dlengine::DownloadEngine engine_;
};

int Serve()
{
    const std::string folder = dlengine::wire::SocketFolder();
    // The lock file makes the server one per root, also when two clients start it at once.
    const int lockFd = open((folder + "/engine.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock lasts until the process ends, as the descriptor is never closed here. A second
    // server finds it taken and leaves with 0.
    if (lockFd < 0 || flock(lockFd, LOCK_EX | LOCK_NB) != 0) return 0;
    sockaddr_un address{};
    if (!dlengine::wire::SocketAddress(address)) return 1;
    // bind fails on a path that exists, such as the socket of a killed server. With the lock held,
    // no running server of this root is listening there.
    unlink(address.sun_path);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 0777 without 0177 is 0600, so the socket has its narrow mode from the moment bind makes it.
    // The mask is process-wide; no session thread runs yet.
    const mode_t previous = umask(0177);
    const bool bound = listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    umask(previous);
    if (!bound || chmod(address.sun_path, 0600) != 0 || listen(listener, 16) != 0) return 1;

    std::atomic<int> clients{0};
    int idle = 0;
    while (idle < kIdleSeconds) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) {
            idle = clients > 0 ? 0 : idle + 1;
            continue;
        }
        idle = 0;
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (!dlengine::wire::PeerIsSameUser(fd)) {
            close(fd);
            continue;
        }
        // Counted before the thread starts, so that the loop cannot see zero clients while it is
        // starting.
        ++clients;
        std::thread([fd, &clients] {
            {
                // The inner block ends the session, with its StopAll and close, before the count
                // drops; otherwise the process could exit in the middle of that.
                Session session(fd);
                session.Serve();
            }
            --clients;
        }).detach();
    }
    unlink(address.sun_path);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "/install") == 0 || std::strcmp(argv[i], "-install") == 0) return Install();
    return Serve();
}
