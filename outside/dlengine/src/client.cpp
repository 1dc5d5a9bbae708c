// The client side of the local server: finds or starts the registered server and gives an
// object that turns the interface's calls into requests and the server's events into Invoke
// calls on the advised sinks.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "dlengine/engine.h"
#include "dlengine/hand_off.h"
#include "pal/error.h"
#include "pal/file.h"
#include "pal/handle.h"
#include "pal/process.h"
#include "pal/quick_wait.h"
#include "pal/registry.h"
#include "wire.h"

namespace {

namespace wire = dlengine::wire;

// The registered server's path, without quotes and arguments; empty when none is registered.
std::u16string RegisteredServer(REFCLSID clsid)
{
    OLECHAR text[39];
    StringFromGUID2(clsid, text, 39);
    const std::u16string subKey = std::u16string(u"CLSID\\") + text + u"\\LocalServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    WCHAR value[MAX_PATH + 2] = {};
    DWORD type = 0, size = sizeof value - sizeof(WCHAR);
    const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return {};
    std::u16string path(value);
    if (!path.empty() && path[0] == u'"') path = path.substr(1, path.find(u'"', 1) - 1);
    return path;
}

int ConnectToServer()
{
    sockaddr_un address{};
    if (!wire::SocketAddress(address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || !wire::PeerIsSameUser(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool StartServer(const std::u16string& path)
{
    std::u16string line = u"\"" + path + u"\" -Embedding";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

class EngineProxy final : public IMorvaleDownloader, public IConnectionPointContainer, public IConnectionPoint {
public:
    explicit EngineProxy(int fd) : fd_(fd)
    {
        reader_ = std::thread([this] { Read(); });
        dispatcher_ = std::thread([this] { Dispatch(); });
    }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMorvaleDownloader)
            *object = static_cast<IMorvaleDownloader*>(this);
        else if (iid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (iid == IID_IConnectionPoint)
            *object = static_cast<IConnectionPoint*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count != nullptr) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    HRESULT RegisterClient(BSTR* block) override { return SendBytes(wire::kRegister, block); }
    HRESULT UnregisterClient() override { return Call(wire::kUnregister, nullptr, 0); }
    HRESULT AddTask(BSTR* record) override { return SendBytes(wire::kAddTask, record); }
    HRESULT RemoveTask(BSTR* url) override { return SendBytes(wire::kRemoveTask, url); }
    HRESULT SetConfig(BSTR* record) override { return SendBytes(wire::kConfig, record); }
    HRESULT SetOption1(LONG value) override { return SendValue(wire::kOption1, value); }
    HRESULT SetOption2(LONG value) override { return SendValue(wire::kOption2, value); }
    HRESULT SetOption3(LONG value) override { return SendValue(wire::kOption3, value); }

    HRESULT EnumConnectionPoints(IEnumConnectionPoints**) override { return E_NOTIMPL; }
    HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override
    {
        if (point == nullptr) return E_POINTER;
        *point = nullptr;
        if (iid != DIID__IDownloaderEvents) return CONNECT_E_NOCONNECTION;
        *point = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }

    HRESULT GetConnectionInterface(IID* iid) override
    {
        if (iid == nullptr) return E_POINTER;
        *iid = DIID__IDownloaderEvents;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        if (container == nullptr) return E_POINTER;
        *container = static_cast<IConnectionPointContainer*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override
    {
        if (sink == nullptr || cookie == nullptr) return E_POINTER;
        IDispatch* events = nullptr;
        if (FAILED(sink->QueryInterface(DIID__IDownloaderEvents, reinterpret_cast<void**>(&events))) &&
            FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&events))))
            return CONNECT_E_CANNOTCONNECT;
        std::lock_guard lock(sinksLock_);
        *cookie = nextCookie_++;
        sinks_[*cookie] = events;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override
    {
        IDispatch* events = nullptr;
        {
            // Waits for an event being delivered, so that the sink gets none afterwards.
            std::lock_guard lock(sinksLock_);
            auto it = sinks_.find(cookie);
            if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
            events = it->second;
            sinks_.erase(it);
        }
        events->Release();
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

private:
    ~EngineProxy()
    {
        shutdown(fd_, SHUT_RDWR);
        reader_.join();
        {
            std::lock_guard lock(stateLock_);
            closing_ = true;
        }
        queued_.notify_all();
        dispatcher_.join();
        for (auto& [cookie, events] : sinks_)
            events->Release();
        close(fd_);
    }

    HRESULT SendBytes(DWORD kind, BSTR* bytes)
    {
        if (bytes == nullptr || *bytes == nullptr) return E_POINTER;
        // Sent from the caller's string itself: a task record is some 13 KB.
        return Call(kind, *bytes, SysStringByteLen(*bytes));
    }
    HRESULT SendValue(DWORD kind, LONG value)
    {
        return Call(kind, &value, sizeof value);
    }

    // One request and its answer; calls from several threads take turns.
    HRESULT Call(DWORD kind, const void* payload, size_t size)
    {
        std::lock_guard turn(callLock_);
        std::unique_lock lock(stateLock_);
        if (broken_) return DLENGINE_E_DISCONNECTED;
        answer_.reset();
        hasAnswer_ = false;
        lock.unlock();
        if (!wire::SendFrame(fd_, kind, payload, size)) return DLENGINE_E_DISCONNECTED;
        const auto done = [&] { return answer_.has_value() || broken_; };
        answerWait_.Wait([&] { return hasAnswer_.load(); }, [&] {
            std::unique_lock blocked(stateLock_);
            answered_.wait(blocked, done);
        });
        lock.lock();
        answered_.wait(lock, done);
        return answer_.has_value() ? *answer_ : DLENGINE_E_DISCONNECTED;
    }

    void Read()
    {
        DWORD kind = 0;
        std::string_view payload;
        wire::FrameReader frames(fd_);
        // Each frame wakes only the thread it is for, once the lock is free for it.
        while (frames.Next(kind, payload)) {
            std::unique_lock lock(stateLock_);
            if (kind == wire::kAnswer && payload.size() == sizeof(HRESULT)) {
                HRESULT hr = 0;
                std::memcpy(&hr, payload.data(), sizeof hr);
                answer_ = hr;
                hasAnswer_ = true;
                lock.unlock();
                answered_.notify_one();
            } else if (kind == wire::kEvent && payload.size() >= 8) {
                events_.emplace_back(payload);
                queuedEvents_ = events_.size();
                lock.unlock();
                queued_.notify_one();
            } else {
                break;
            }
        }
        {
            std::lock_guard lock(stateLock_);
            broken_ = true;
        }
        answered_.notify_all();
        queued_.notify_all();
    }

    // Events are delivered on a thread of their own, so that a sink that calls the engine
    // from inside an event does not wait for an answer that the reader would have to read.
    void Dispatch()
    {
        const auto due = [&] { return !events_.empty() || closing_; };
        std::unique_lock lock(stateLock_);
        for (;;) {
            if (!due()) {
                lock.unlock();
                dispatchWait_.Wait([&] { return queuedEvents_.load() > 0; }, [&] {
                    std::unique_lock blocked(stateLock_);
                    queued_.wait(blocked, due);
                });
                lock.lock();
                queued_.wait(lock, due);
            }
            if (events_.empty()) return;
            std::string event = std::move(events_.front());
            events_.pop_front();
            queuedEvents_ = events_.size();
            lock.unlock();
            Deliver(event);
            lock.lock();
        }
    }

    void Deliver(std::string& event)
    {
        LONG code = 0;
        ULONG engineId = 0;
        std::memcpy(&code, event.data(), 4);
        std::memcpy(&engineId, event.data() + 4, 4);
        event.push_back('\0');  // text data stays terminated even when the server sent none
        ULONGLONG data = reinterpret_cast<ULONG_PTR>(event.data() + 8);
        VARIANT args[3] = {};
        args[2].vt = VT_I4;
        args[2].lVal = code;
        args[1].vt = VT_UI4;
        args[1].ulVal = engineId;
        args[0].vt = VT_BYREF | VT_UI8;
        args[0].pullVal = &data;
        DISPPARAMS params{args, nullptr, 3, 0};
        std::lock_guard lock(sinksLock_);
        for (auto& [cookie, sink] : sinks_)
            sink->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    }

    const int fd_;
    std::atomic<ULONG> references_{1};
    std::mutex callLock_;
    std::mutex stateLock_;
    std::condition_variable answered_;  // an answer came, or the connection broke
    std::condition_variable queued_;    // an event came, or the proxy closes
    std::optional<HRESULT> answer_;  // under stateLock_
    std::deque<std::string> events_;  // under stateLock_
    // What the waiters look at awake, without the lock: answer_ is set; events_.size().
    std::atomic<bool> hasAnswer_{false};
    std::atomic<size_t> queuedEvents_{0};
    pal::QuickWait answerWait_;  // the calls' (they take turns); an answer comes at once
    pal::QuickWait dispatchWait_{dlengine::kHandOffSpin};  // the event thread's
    bool broken_ = false;             // under stateLock_
    bool closing_ = false;            // under stateLock_
    std::recursive_mutex sinksLock_;  // a sink may unadvise from inside an event
    DWORD nextCookie_ = 1;
    std::map<DWORD, IDispatch*> sinks_;
    std::thread reader_, dispatcher_;
};

}  // namespace

HRESULT DlEngineCreateInstance(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_MorvaleDownloader) return REGDB_E_CLASSNOTREG;
    const std::u16string server = RegisteredServer(clsid);
    if (server.empty()) return REGDB_E_CLASSNOTREG;
    // Only an absolute path names one program; a bare name would be looked up.
    const bool absolute = server.size() > 3 && server[1] == u':' && server[2] == u'\\';
    if (!absolute || GetFileAttributesW(server.c_str()) == INVALID_FILE_ATTRIBUTES) return CO_E_APPNOTFOUND;
    int fd = ConnectToServer();
    if (fd < 0) {
        if (!StartServer(server)) return CO_E_SERVER_EXEC_FAILURE;
        // The server listens a few milliseconds after its start: look again soon, then less
        // often, so that a slow start does not cost a busy loop.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto pause = std::chrono::milliseconds(1);
        while ((fd = ConnectToServer()) < 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(pause);
            pause = std::min(2 * pause, std::chrono::milliseconds(20));
        }
        if (fd < 0) return CO_E_SERVER_EXEC_FAILURE;
    }
    auto* proxy = new EngineProxy(fd);
    const HRESULT hr = proxy->QueryInterface(iid, object);
    proxy->Release();
    return hr;
}
