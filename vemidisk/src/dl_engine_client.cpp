// The download-engine client: a worker thread fed by a command queue makes every engine call;
// the engine's events come back through CDownloadDispatcher (the engine's callback, and the
// target of the local server's event sink) and go to the notification sink translated.
//
// Ids: the client task id (the caller's), the dispatcher id (the key of a kept record, stable
// across reconnects) and the engine id (the engine's own, learnt from its "created" event).
//
// Locks, never nested: the command queue's; the task list's (with the client-id map); the
// dispatcher's (its maps and kept records). No lock is held during an engine call or a sink call.
#include "vemidisk/dl_engine_client.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dlengine/engine.h"
#include "dlengine/records.h"
#include "pal/codepage.h"
#include "pal/file.h"
#include "pal/handle.h"
#include "pal/process.h"
#include "pal/registry.h"
#include "pal/shell.h"
#include "pal/sync.h"
#include "pal/text.h"
#include "pal/thread.h"
#include "pipewell/disk_path.h"
#include "vemidisk/transfer_mgr.h"
#include "vemidisk/vemidisk_log.h"

namespace Download {
namespace {

constexpr DWORD kCheckInterval = 1500;
constexpr DWORD kStopWait = 5000;
constexpr DWORD kInstallWait = 5000;
constexpr int kServerConnectAttempts = 2;  // reconnects through the server before the in-process engine

enum Command { kConnect = 1, kStop, kAdd, kRemoveById, kRemoveByUrl, kOption1, kOption2, kOption3, kConfig };

struct CommandItem {
    explicit CommandItem(Command k) : kind(k) {}
    Command kind;
    DownloadTaskInfo info;
    ULONG id = 0;
    CZvStringW url;
    LONG value = 0;
    DownloadConfig config;
};

std::u16string Lower(std::u16string text)
{
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

// The engine's records carry texts in UTF-8, so that every name a file may have on the disk
// reaches the engine and comes back unchanged.
std::string RecordText(const CZvStringW& text)
{
    return pal::Utf16ToUtf8({text.GetString(), static_cast<size_t>(text.GetLength())});
}

CZvStringW FromRecordText(const std::string& text)
{
    const std::u16string wide = pal::Utf8ToUtf16(text);
    return CZvStringW(wide.c_str(), static_cast<int>(wide.size()));
}

bool PutWide(std::vector<BYTE>& record, size_t at, size_t size, const CZvStringW& text)
{
    return dlengine::PutText(record.data() + at, size, RecordText(text));
}

bool HasLineBreak(const CZvStringW& text)
{
    return text.Find(u"\r") >= 0 || text.Find(u"\n") >= 0;
}

template <class T>
void PutValue(std::vector<BYTE>& record, size_t at, T value)
{
    std::memcpy(record.data() + at, &value, sizeof value);
}

// The engine's task record; false when a text does not fit its field or cannot be carried.
bool BuildTaskRecord(const DownloadTaskInfo& info, DWORD clientId, std::vector<BYTE>& record)
{
    namespace t = dlengine::task;
    record.assign(t::kSize, 0);
    if (HasLineBreak(info.cookie) || HasLineBreak(info.referer)) return false;
    if (!PutWide(record, t::kUrl, t::kUrlSize, info.url) ||
        !PutWide(record, t::kLocalPath, t::kLocalPathSize, info.localPath) ||
        !PutWide(record, t::kReferer, t::kRefererSize, info.referer) ||
        !PutWide(record, t::kCookie, t::kCookieSize, info.cookie) ||
        !PutWide(record, t::kFifthText, t::kFifthTextSize, info.fifthText) ||
        !PutWide(record, t::kSixthText, t::kSixthTextSize, info.sixthText))
        return false;
    PutValue<DWORD>(record, t::kLastValue, info.lastValue);
    PutValue<DWORD>(record, t::kFive, 5);
    PutValue<DWORD>(record, t::kThirtyTwo, 32);
    const bool small = info.forceSmallFile != 0 || (info.fileSize != 0 && info.fileSize < t::kSmallFileLimit);
    record[t::kSmallFile] = small ? 1 : 0;
    record[t::kOne1] = 1;
    record[t::kSecondFlag] = info.secondFlag;
    record[t::kFirstFlag] = info.firstFlag;
    record[t::kOne2] = 1;
    PutValue<DWORD>(record, t::kFirstValue, info.firstValue);
    PutValue<DWORD>(record, t::kClientId, clientId);
    PutValue<ULONGLONG>(record, t::kFileSize, info.fileSize);
    std::memcpy(record.data() + t::kSha1, info.sha1, t::kSha1Size);
    return true;
}

bool BuildConfigRecord(const DownloadConfig& config, std::vector<BYTE>& record)
{
    namespace c = dlengine::config;
    record.assign(c::kSize, 0);
    PutValue<DWORD>(record, c::kValue, config.value);
    PutValue<WORD>(record, c::kShort, config.shortValue);
    return PutWide(record, c::kText1, c::kText1Size, config.text1) &&
           PutWide(record, c::kText2, c::kText2Size, config.text2) &&
           PutWide(record, c::kText3, c::kText3Size, config.text3) &&
           PutWide(record, c::kText4, c::kText4Size, config.text4);
}

// A BSTR over raw bytes, freed after the call.
class ByteBstr {
public:
    ByteBstr(const void* bytes, size_t size) : text_(SysAllocStringLen(nullptr, static_cast<UINT>((size + 1) / 2)))
    {
        if (text_ != nullptr) std::memcpy(text_, bytes, size);
    }
    ~ByteBstr() { SysFreeString(text_); }
    ByteBstr(const ByteBstr&) = delete;
    ByteBstr& operator=(const ByteBstr&) = delete;
    BSTR* operator&() { return &text_; }

private:
    BSTR text_;
};

std::u16string RegisteredLocalServer(REFCLSID clsid)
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
    path.erase(std::remove(path.begin(), path.end(), u'"'), path.end());
    return path;
}

bool FileExists(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Codes whose value the in-process engine passes itself instead of its address.
bool PassesValue(int code)
{
    static constexpr int codes[] = {64, 73, 74, 83, 84, 86, 87, dlengine::kEventOther};
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// The client's side of engine results.
int ClientResult(DWORD engineResult)
{
    switch (engineResult) {
    case dlengine::kResultOk: return 0;
    case dlengine::kResultNetwork:
    case dlengine::kResultRefused: return 2;
    case dlengine::kResultLocalFile: return 3;
    case dlengine::kResultSha1Mismatch: return 4;
    default: return 1;
    }
}

class CDownloadDispatcher;

// The events the dispatcher passes to the client, by dispatcher id.
class DispatcherEvents {
public:
    virtual void OnDispatcherEvent(ULONG dispatcherId, int code, const void* data) = 0;
    virtual void OnReAddFailed(ULONG dispatcherId) = 0;

protected:
    ~DispatcherEvents() = default;
};

// The local server's event sink: passes Invoke(1) on to its dispatcher while it knows it.
class CDownloadSink final : public IDispatch {
public:
    explicit CDownloadSink(Lorimer::DlCallBack* dispatcher) : dispatcher_(dispatcher) {}
    void Forget() { dispatcher_ = nullptr; }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == DIID__IDownloaderEvents) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG Release() override
    {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Lorimer::DlCallBack* dispatcher = dispatcher_;
        if (id != 1 || dispatcher == nullptr || params == nullptr || params->cArgs != 3) return S_OK;
        const VARIANT* args = params->rgvarg;
        if (args[2].vt != VT_I4 || args[1].vt != VT_UI4 || args[0].vt != (VT_BYREF | VT_UI8) ||
            args[0].pullVal == nullptr)
            return S_OK;
        dispatcher->OnEvent(args[2].lVal, args[1].ulVal, static_cast<ULONG_PTR>(*args[0].pullVal));
        return S_OK;
    }

private:
    ~CDownloadSink() = default;
    LONG references_ = 0;
    std::atomic<Lorimer::DlCallBack*> dispatcher_;
};

// The connection to the engine; used by the worker thread, and by the engine's event threads
// through OnEvent.
class CDownloadDispatcher final : public Lorimer::DlCallBack {
public:
    CDownloadDispatcher(DispatcherEvents& client, std::u16string folder, DWORD clientId)
        : client_(client), folder_(std::move(folder)), clientId_(clientId)
    {
    }
    ~CDownloadDispatcher() { Disconnect(); }
    CDownloadDispatcher(const CDownloadDispatcher&) = delete;
    CDownloadDispatcher& operator=(const CDownloadDispatcher&) = delete;

    // Connects (the server when a usable one is registered, else in process) and sends the
    // settings given while there was no connection.
    bool Connect()
    {
        if (server_ != nullptr || brantoc_ != nullptr) return true;
        if (!((CheckInstall(), IsServerUsable() && ConnectServer()) || LoadInProcess())) return false;
        SendSettings();
        AddKeptAgain();  // after a failed reconnect
        return true;
    }
    bool InProcess() const { return brantoc_ != nullptr; }
    LONG Option1() const { return option1_; }

    // Disconnects and connects again (through the server the first times, then in process),
    // sends the remembered settings and adds every unfinished kept task again.
    bool Reconnect()
    {
        Disconnect();
        ++reconnects_;
        const bool connected = reconnects_ <= kServerConnectAttempts ? ConnectServer() || LoadInProcess()
                                                                      : LoadInProcess();
        if (!connected) return false;
        SendSettings();
        AddKeptAgain();
        return true;
    }

    // Option 1 doubles as the check that the server still answers.
    HRESULT SendOption1(LONG value)
    {
        option1_ = value;
        return server_ != nullptr ? server_->SetOption1(value) : brantoc_ != nullptr ? brantoc_->SetOption1(value) : E_FAIL;
    }
    HRESULT SendOption2(LONG value)
    {
        option2_ = value;
        return server_ != nullptr ? server_->SetOption2(value) : brantoc_ != nullptr ? brantoc_->SetOption2(0, value) : E_FAIL;
    }
    HRESULT SendOption3(LONG value)
    {
        option3_ = value;
        return server_ != nullptr     ? server_->SetOption3(value)
               : brantoc_ != nullptr ? brantoc_->SetOption3(static_cast<BYTE>(value & 0xFF))
                                     : E_FAIL;
    }
    HRESULT SendConfig(const std::vector<BYTE>& record)
    {
        HRESULT hr = E_FAIL;
        if (server_ != nullptr) {
            ByteBstr text(record.data(), record.size());
            hr = server_->SetConfig(&text);
        } else if (brantoc_ != nullptr) {
            hr = brantoc_->SetConfig(record.data());
        }
        if (SUCCEEDED(hr)) config_ = record;
        return hr;
    }

    // Keeps a new task under its dispatcher id, not yet sent; 0 when its address is kept.
    ULONG Keep(std::vector<BYTE> record, const std::string& url)
    {
        std::lock_guard lock(lock_);
        for (const auto& [keptId, kept] : kept_)
            if (kept.url == url) return 0;
        const ULONG id = nextId_++;
        kept_[id] = {std::move(record), url, false};
        return id;
    }
    // Sends a kept task to the engine; one the engine refuses is forgotten.
    bool Send(ULONG id)
    {
        std::string url;
        {
            std::lock_guard lock(lock_);
            auto it = kept_.find(id);
            if (it == kept_.end()) return false;
            url = it->second.url;
        }
        if (FAILED(SendToEngine(id, url))) {
            Forget(id);
            return false;
        }
        return true;
    }
    void Remove(ULONG id)
    {
        std::string url;
        {
            std::lock_guard lock(lock_);
            auto it = kept_.find(id);
            if (it == kept_.end()) return;
            url = it->second.url;
        }
        Forget(id);
        RemoveFromEngine(url);
    }
    void RemoveByUrl(const std::string& url)
    {
        ULONG id = 0;
        {
            std::lock_guard lock(lock_);
            for (const auto& [keptId, kept] : kept_)
                if (kept.url == url) id = keptId;
        }
        if (id != 0) Forget(id);
        RemoveFromEngine(url);
    }

    void OnEvent(int code, ULONG engineId, ULONG_PTR data) override
    {
        ULONG id = 0;
        ULONG value = 0;
        const void* payload = reinterpret_cast<const void*>(data);
        if (inProcess_ && PassesValue(code)) {
            value = static_cast<ULONG>(data);
            payload = &value;
        }
        {
            std::lock_guard lock(lock_);
            if (code == dlengine::kEventTaskCreated) {
                if (payload == nullptr) return;
                const std::string url(static_cast<const char*>(payload));
                for (auto& [keptId, kept] : kept_)
                    if (kept.url == url) engineToDispatcher_[engineId] = keptId;
                return;
            }
            auto found = engineToDispatcher_.find(engineId);
            if (found == engineToDispatcher_.end()) return;
            id = found->second;
            auto kept = kept_.find(id);
            if (kept != kept_.end()) {
                if (code == dlengine::kEventFinished) kept->second.finished = true;
                if (code == dlengine::kEventFileName && payload != nullptr) Rename(kept->second.record, payload);
            }
        }
        client_.OnDispatcherEvent(id, code, payload);
    }

private:
    // Every unfinished kept task goes to the (new) engine under its old dispatcher id; one that
    // cannot is reported finished with result 1.
    void AddKeptAgain()
    {
        std::vector<std::pair<ULONG, std::string>> tasks;
        {
            std::lock_guard lock(lock_);
            for (const auto& [id, kept] : kept_)
                if (!kept.finished) tasks.emplace_back(id, kept.url);
        }
        if (tasks.empty()) return;
        Stowa::VdLog(u"VemiDisk", u"ReloadDownloadtask_begin");
        for (const auto& [id, url] : tasks)
            if (FAILED(SendToEngine(id, url))) {
                Forget(id);
                client_.OnReAddFailed(id);
            }
        Stowa::VdLog(u"VemiDisk", u"ReloadDownloadtask_end");
    }

    void SendSettings()
    {
        SendOption1(option1_);
        if (option2_) SendOption2(*option2_);
        if (!config_.empty()) SendConfig(config_);
        if (option3_) SendOption3(*option3_);
    }

    struct Kept {
        std::vector<BYTE> record;
        std::string url;
        bool finished;
    };

    // The kept record's local path takes the engine's new name, so that a re-add finds the file;
    // a name that would leave the task's folder is no new name.
    static void Rename(std::vector<BYTE>& record, const void* name)
    {
        namespace t = dlengine::task;
        std::string path;
        if (!Stowa::DiskUtil::IsFileNameValid(FromRecordText(static_cast<const char*>(name))) ||
            !dlengine::GetText(record.data() + t::kLocalPath, t::kLocalPathSize, path))
            return;
        const std::string renamed = path.substr(0, path.rfind('\\') + 1) + static_cast<const char*>(name);
        std::vector<BYTE> field(t::kLocalPathSize);
        if (dlengine::PutText(field.data(), field.size(), renamed))
            std::memcpy(record.data() + t::kLocalPath, field.data(), field.size());
    }

    void Forget(ULONG id)
    {
        std::lock_guard lock(lock_);
        for (auto it = engineToDispatcher_.begin(); it != engineToDispatcher_.end();)
            it = it->second == id ? engineToDispatcher_.erase(it) : std::next(it);
        kept_.erase(id);
    }

    HRESULT SendToEngine(ULONG id, const std::string& url)
    {
        std::vector<BYTE> record;
        {
            std::lock_guard lock(lock_);
            auto it = kept_.find(id);
            if (it == kept_.end()) return E_FAIL;
            record = it->second.record;
        }
        if (server_ != nullptr) {
            ByteBstr text(record.data(), record.size());
            return server_->AddTask(&text);
        }
        if (brantoc_ == nullptr) return E_FAIL;
        ULONG engineId = 0;
        HRESULT hr = brantoc_->AddTask(record.data(), &engineId);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard lock(lock_);
            engineToDispatcher_[engineId] = id;
        }
        hr = brantoc_->StartTask(url.c_str());
        if (FAILED(hr)) brantoc_->RemoveTask(url.c_str());
        return hr;
    }
    void RemoveFromEngine(const std::string& url)
    {
        if (server_ != nullptr) {
            ByteBstr text(url.c_str(), url.size() + 1);
            server_->RemoveTask(&text);
        } else if (brantoc_ != nullptr) {
            brantoc_->RemoveTask(url.c_str());
        }
    }

    std::u16string Executable() const { return folder_ + u"Morvaledl.exe"; }
    std::u16string ProductFolder() const
    {
        WCHAR common[MAX_PATH] = {};
        if (!SHGetSpecialFolderPathW(nullptr, common, CSIDL_PROGRAM_FILES_COMMON, FALSE)) return {};
        return Lower(std::u16string(common) + u"\\Morvale\\VemiDownload");
    }
    bool Acceptable(const std::u16string& registered) const
    {
        if (registered.empty()) return false;
        const std::u16string lower = Lower(registered), product = ProductFolder();
        return (!product.empty() && lower.find(product) != std::u16string::npos) || lower == Lower(Executable());
    }

    // Registers the engine folder's server unless a usable one is registered.
    void CheckInstall()
    {
        CLSID clsid{};
        const std::u16string exe = Executable();
        if (!FileExists(exe)) return;
        if (SUCCEEDED(CLSIDFromProgID(kDlEngineProgId, &clsid))) {
            const std::u16string registered = RegisteredLocalServer(clsid);
            if (FileExists(registered) && Acceptable(registered)) return;
        }
        std::u16string line = u"\"" + exe + u"\" -install";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(), &startup,
                            &process))
            return;
        // Until the registration is written, not a fixed pause that a loaded machine outlasts.
        WaitForSingleObject(process.hProcess, kInstallWait);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    bool IsServerUsable() const
    {
        CLSID clsid{};
        return SUCCEEDED(CLSIDFromProgID(kDlEngineProgId, &clsid)) && Acceptable(RegisteredLocalServer(clsid));
    }

    bool ConnectServer()
    {
        CLSID clsid{};
        if (FAILED(CLSIDFromProgID(kDlEngineProgId, &clsid)) || !Acceptable(RegisteredLocalServer(clsid))) return false;
        IMorvaleDownloader* server = nullptr;
        if (FAILED(DlEngineCreateInstance(clsid, IID_IMorvaleDownloader, reinterpret_cast<void**>(&server))))
            return false;
        IConnectionPointContainer* container = nullptr;
        IConnectionPoint* point = nullptr;
        auto* sink = new CDownloadSink(this);
        sink->AddRef();
        DWORD cookie = 0;
        bool done = SUCCEEDED(server->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) &&
                    SUCCEEDED(container->FindConnectionPoint(DIID__IDownloaderEvents, &point)) &&
                    SUCCEEDED(point->Advise(sink, &cookie));
        if (container != nullptr) container->Release();
        if (done) {
            BYTE block[dlengine::registration::kSize] = {};
            const DWORD pid = GetCurrentProcessId();
            std::memcpy(block + dlengine::registration::kProcessId, &pid, 4);
            std::memcpy(block + dlengine::registration::kClientId, &clientId_, 4);
            ByteBstr text(block, sizeof block);
            done = SUCCEEDED(server->RegisterClient(&text));
            if (!done) point->Unadvise(cookie);
        }
        if (!done) {
            sink->Forget();
            sink->Release();
            if (point != nullptr) point->Release();
            server->Release();
            return false;
        }
        server_ = server;
        point_ = point;
        cookie_ = cookie;
        sink_ = sink;
        return true;
    }

    bool LoadInProcess()
    {
        std::u16string path = folder_ + u"Brantoc.dll";
        HINSTANCE library = CoLoadLibrary(path.data(), FALSE);
        if (library == nullptr) return false;
        auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject"));
        IClassFactory* factory = nullptr;
        IBrantoc* engine = nullptr;
        if (entry != nullptr && SUCCEEDED(entry(CLSID_Brantoc, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
            factory->CreateInstance(nullptr, IID_IBrantoc, reinterpret_cast<void**>(&engine));
            factory->Release();
        }
        std::random_device seed;
        std::mt19937 random(seed());
        BrantocStartup startup{sizeof(BrantocStartup), 0, 0,
                               {static_cast<WORD>(30000 + random() % 1000), static_cast<WORD>(8000 + random() % 1000)},
                               this};
        BYTE second[kBrantocSecondStartupSize] = {};
        second[0] = static_cast<BYTE>(kBrantocSecondStartupSize);
        if (engine != nullptr && SUCCEEDED(engine->Start(&startup)) && SUCCEEDED(engine->StartSecond(second))) {
            library_ = library;
            brantoc_ = engine;
            inProcess_ = true;
            return true;
        }
        if (engine != nullptr) {
            engine->Stop();
            engine->Release();
        }
        ReleaseLibrary(library);
        return false;
    }
    static void ReleaseLibrary(HINSTANCE library)
    {
        if (auto release = reinterpret_cast<LPFNRELEASECOMMLIB>(GetProcAddress(library, "ReleaseCommLib")))
            release();
        FreeLibrary(library);
    }

    void Disconnect()
    {
        if (server_ != nullptr) {
            point_->Unadvise(cookie_);
            point_->Release();
            sink_->Forget();
            sink_->Release();
            server_->UnregisterClient();
            server_->Release();  // waits for the event thread: no event follows
            server_ = nullptr;
            point_ = nullptr;
            sink_ = nullptr;
        }
        if (brantoc_ != nullptr) {
            brantoc_->Stop();
            brantoc_->Release();
            brantoc_ = nullptr;
            inProcess_ = false;
            ReleaseLibrary(library_);
            library_ = nullptr;
        }
        std::lock_guard lock(lock_);
        engineToDispatcher_.clear();
    }

    DispatcherEvents& client_;
    const std::u16string folder_;  // ends with "\"
    const DWORD clientId_;

    // The connection; changed on the worker thread only.
    IMorvaleDownloader* server_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
    CDownloadSink* sink_ = nullptr;
    HINSTANCE library_ = nullptr;
    IBrantoc* brantoc_ = nullptr;
    std::atomic<bool> inProcess_{false};  // read by the event threads
    int reconnects_ = 0;
    LONG option1_ = 0;
    std::optional<LONG> option2_, option3_;
    std::vector<BYTE> config_;  // the last configuration the engine accepted

    std::mutex lock_;  // guards what follows
    std::map<ULONG, Kept> kept_;
    std::map<ULONG, ULONG> engineToDispatcher_;
    ULONG nextId_ = 1;
};

// The client's state, shared by its handle and its worker thread, so that a worker that had to
// be terminated never touches freed state.
class CDownload final : public DispatcherEvents, public std::enable_shared_from_this<CDownload> {
public:
    CDownload(CDownloadNotify* sink, DWORD clientId, std::u16string folder)
        : sink_(sink), clientId_(clientId), folder_(std::move(folder))
    {
    }
    ~CDownload()
    {
        for (HANDLE h : {stopEvent_, exitEvent_, commandEvent_, thread_})
            if (h != nullptr) CloseHandle(h);
    }

    bool Start()
    {
        stopEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        exitEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        commandEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (stopEvent_ == nullptr || exitEvent_ == nullptr || commandEvent_ == nullptr) return false;
        auto* self = new std::shared_ptr<CDownload>(shared_from_this());
        thread_ = CreateThread(nullptr, 0, &CDownload::DownloadWorkerProc, self, 0, nullptr);
        if (thread_ == nullptr) {
            delete self;
            return false;
        }
        Queue(CommandItem(kConnect));
        return true;
    }
    void Stop()
    {
        Queue(CommandItem(kStop));
        SetEvent(stopEvent_);
        SetEvent(commandEvent_);
        if (WaitForSingleObject(exitEvent_, kStopWait) != WAIT_OBJECT_0) {
            TerminateThread(thread_, 1023);
            Stowa::VdLog(u"VemiDisk", u"Uninit::TerminateThread");
        }
    }

    int AddTask(const DownloadTaskInfo& info, ULONG& id)
    {
        CommandItem item(kAdd);
        item.info = info;
        {
            std::lock_guard lock(listLock_);
            item.value = static_cast<LONG>(id);
            item.id = id = nextClientId_++;
            idMap_[id] = 0;
        }
        Queue(std::move(item));
        return 1;
    }
    int RemoveTaskByUrl(const CZvStringW& url)
    {
        CommandItem item(kRemoveByUrl);
        item.url = url.GetLength() > 4096 ? url.Left(4096) : url;
        Queue(std::move(item));
        return 1;
    }
    int RemoveTask(ULONG id)
    {
        CommandItem item(kRemoveById);
        item.id = id;
        Queue(std::move(item));
        return 1;
    }
    int SetValue(Command kind, LONG value)
    {
        CommandItem item(kind);
        item.value = value;
        Queue(std::move(item));
        return 1;
    }
    int SetConfig(const DownloadConfig& config)
    {
        CommandItem item(kConfig);
        item.config = config;
        Queue(std::move(item));
        return 1;
    }
    int IsConnected() const { return connected_ ? 1 : 0; }
    int Find(const CZvStringW* url, ULONG id, DownloadTaskEntry& out)
    {
        std::lock_guard lock(listLock_);
        for (const DownloadTaskEntry& e : tasks_)
            if (url != nullptr ? e.url == *url : e.clientId == id) {
                out = e;
                return 1;
            }
        return 0;
    }

private:
    static DWORD DownloadWorkerProc(LPVOID parameter)
    {
        std::unique_ptr<std::shared_ptr<CDownload>> self(static_cast<std::shared_ptr<CDownload>*>(parameter));
        (*self)->Work();
        return 0;
    }

    void Queue(CommandItem item)
    {
        {
            std::lock_guard lock(queueLock_);
            queue_.push_back(std::move(item));
        }
        SetEvent(commandEvent_);
    }

    void Work()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD interval = kCheckInterval;
        bool stopping = false;
        while (!stopping) {
            const DWORD waited = WaitForSingleObject(commandEvent_, interval);
            if (waited == WAIT_TIMEOUT && connected_) {
                if (dispatcher_->InProcess()) {
                    interval = INFINITE;
                } else if (FAILED(dispatcher_->SendOption1(dispatcher_->Option1()))) {
                    connected_ = false;
                    connected_ = dispatcher_->Reconnect();
                    if (!connected_ || dispatcher_->InProcess()) interval = INFINITE;
                }
            }
            for (;;) {
                CommandItem item(kConnect);
                {
                    std::lock_guard lock(queueLock_);
                    if (queue_.empty()) break;
                    item = std::move(queue_.front());
                    queue_.pop_front();
                }
                if (item.kind == kStop) stopping = true;
                Run(item, interval);
            }
            if (WaitForSingleObject(stopEvent_, 0) == WAIT_OBJECT_0) stopping = true;
        }
        connected_ = false;
        dispatcher_.reset();
        {
            std::lock_guard lock(listLock_);
            tasks_.clear();
            idMap_.clear();
        }
        CoUninitialize();
        SetEvent(exitEvent_);
    }

    // The dispatcher lives until the stop, so that what it remembers survives a failed connect.
    void ConnectEngine(DWORD& interval)
    {
        if (!dispatcher_) dispatcher_ = std::make_unique<CDownloadDispatcher>(*this, folder_, clientId_);
        connected_ = dispatcher_->Connect();
        interval = connected_ && !dispatcher_->InProcess() ? kCheckInterval : INFINITE;
    }

    void Run(const CommandItem& item, DWORD& interval)
    {
        switch (item.kind) {
        case kConnect:
            ConnectEngine(interval);
            break;
        case kStop:
            connected_ = false;
            dispatcher_.reset();
            break;
        case kAdd:
            if (!connected_) ConnectEngine(interval);
            if (!Add(item)) {
                Finish(item.id, 1);
                if (sink_ != nullptr) sink_->OnComplete(item.id, 1);
            }
            break;
        case kRemoveById: {
            ULONG dispatcherId = 0;
            {
                std::lock_guard lock(listLock_);
                auto it = idMap_.find(item.id);
                if (it != idMap_.end()) {
                    dispatcherId = it->second;
                    idMap_.erase(it);
                }
                for (DownloadTaskEntry& e : tasks_)
                    if (e.clientId == item.id) e.removed = true;
            }
            if (dispatcher_ && dispatcherId != 0) dispatcher_->Remove(dispatcherId);
            break;
        }
        case kRemoveByUrl: {
            if (dispatcher_) dispatcher_->RemoveByUrl(RecordText(item.url));
            std::lock_guard lock(listLock_);
            for (DownloadTaskEntry& e : tasks_)
                if (e.url == item.url && !e.removed) {
                    e.removed = true;
                    idMap_.erase(e.clientId);
                }
            break;
        }
        case kOption1:
            if (dispatcher_) dispatcher_->SendOption1(item.value);
            break;
        case kOption2:
            if (dispatcher_) dispatcher_->SendOption2(item.value);
            break;
        case kOption3:
            if (dispatcher_) dispatcher_->SendOption3(item.value);
            break;
        case kConfig: {
            std::vector<BYTE> record;
            if (dispatcher_ && BuildConfigRecord(item.config, record)) dispatcher_->SendConfig(record);
            break;
        }
        }
    }

    // Hands a task to the engine; false when it cannot be added (its entry then counts as
    // removed, so that its address can be used again).
    bool Add(const CommandItem& item)
    {
        const DownloadTaskInfo& info = item.info;
        std::vector<BYTE> record;
        if (!connected_ || info.url.IsEmpty() || info.localPath.IsEmpty() || !BuildTaskRecord(info, clientId_, record))
            return false;
        const std::string url = RecordText(info.url);
        {
            std::lock_guard lock(listLock_);
            if (idMap_.find(item.id) == idMap_.end()) return true;  // removed before it was added
            DownloadTaskEntry* entry = nullptr;
            for (DownloadTaskEntry& e : tasks_)
                if (e.url == info.url) {
                    if (!e.removed) return false;
                    entry = &e;
                }
            if (entry == nullptr) entry = &tasks_.emplace_back();
            *entry = {};
            entry->userData = static_cast<DWORD>(item.value);
            entry->clientId = item.id;
            entry->url = info.url;
            entry->localPath = info.localPath;
        }
        // Mapped before the engine has it: a short download can finish before the add returns.
        const ULONG dispatcherId = dispatcher_->Keep(std::move(record), url);
        {
            std::lock_guard lock(listLock_);
            auto it = idMap_.find(item.id);
            if (dispatcherId != 0 && it != idMap_.end()) it->second = dispatcherId;
        }
        if (dispatcherId != 0 && dispatcher_->Send(dispatcherId)) return true;
        std::lock_guard lock(listLock_);
        auto it = idMap_.find(item.id);
        if (it != idMap_.end()) it->second = 0;
        for (DownloadTaskEntry& e : tasks_)
            if (e.clientId == item.id) e.removed = true;
        return false;
    }

    void Finish(ULONG clientTaskId, int result)
    {
        std::lock_guard lock(listLock_);
        for (DownloadTaskEntry& e : tasks_)
            if (e.clientId == clientTaskId) {
                e.finished = true;
                e.result = result;
            }
    }

    void OnReAddFailed(ULONG dispatcherId) override
    {
        const ULONG id = ClientIdOf(dispatcherId);
        if (id == 0) return;
        Finish(id, 1);
        if (sink_ != nullptr) sink_->OnComplete(id, 1);
    }

    ULONG ClientIdOf(ULONG dispatcherId)
    {
        std::lock_guard lock(listLock_);
        for (const auto& [clientTaskId, mapped] : idMap_)
            if (mapped == dispatcherId) return clientTaskId;
        return 0;
    }

    void OnDispatcherEvent(ULONG dispatcherId, int code, const void* data) override
    {
        if (data == nullptr || sink_ == nullptr) return;
        const auto* bytes = static_cast<const BYTE*>(data);
        CZvStringW path;
        ULONG id = 0, first = 0, second = 0;
        ULONGLONG size = 0;
        int result = 0;
        {
            std::lock_guard lock(listLock_);
            for (const auto& [clientTaskId, mapped] : idMap_)
                if (mapped == dispatcherId) id = clientTaskId;
            if (id == 0 || (!connected_ && code != dlengine::kEventFinished)) return;
            DownloadTaskEntry* entry = nullptr;
            for (DownloadTaskEntry& e : tasks_)
                if (e.clientId == id && !e.removed) entry = &e;
            if (entry == nullptr) return;
            switch (code) {
            case dlengine::kEventFileName: {
                std::string name(reinterpret_cast<const char*>(bytes));
                const CZvStringW wide = FromRecordText(name);
                // A name that would leave the task's folder (or is cut) is no new name.
                if (!Stowa::DiskUtil::IsFileNameValid(wide)) return;
                const int slash = entry->localPath.ReverseFind(u'\\');
                entry->localPath = entry->localPath.Left(slash + 1) + wide;
                path = entry->localPath;
                break;
            }
            case dlengine::kEventFinished: {
                DWORD r = 0;
                std::memcpy(&r, bytes, 4);
                result = ClientResult(r);
                entry->finished = true;
                entry->result = result;
                break;
            }
            case dlengine::kEventProgress:
                std::memcpy(&second, bytes + dlengine::kProgressSpeed, 4);
                std::memcpy(&first, bytes + dlengine::kProgressPerMille, 4);
                entry->speed = second;
                entry->perMille = first;
                break;
            case dlengine::kEventSize:
                std::memcpy(&size, bytes, 8);
                entry->size = size;
                break;
            case dlengine::kEventOther:
                std::memcpy(&first, bytes, 4);
                entry->lastOther = first;
                break;
            default:
                return;
            }
        }
        switch (code) {
        case dlengine::kEventFileName: sink_->OnFileName(id, path); break;
        case dlengine::kEventFinished: sink_->OnComplete(id, result); break;
        case dlengine::kEventProgress: sink_->OnProgress(id, first, second); break;
        case dlengine::kEventSize: sink_->OnSize(id, size); break;
        case dlengine::kEventOther: sink_->OnOther(id, first); break;
        }
    }

    CDownloadNotify* const sink_;
    const DWORD clientId_;
    const std::u16string folder_;
    HANDLE stopEvent_ = nullptr, exitEvent_ = nullptr, commandEvent_ = nullptr, thread_ = nullptr;
    std::atomic<bool> connected_{false};

    // The worker thread's own.
    std::unique_ptr<CDownloadDispatcher> dispatcher_;

    std::mutex queueLock_;
    std::deque<CommandItem> queue_;

    std::mutex listLock_;  // guards what follows
    std::vector<DownloadTaskEntry> tasks_;
    std::map<ULONG, ULONG> idMap_;  // client id -> dispatcher id (0 until the engine has the task)
    ULONG nextClientId_ = 1;
};

// What DestroyDownloadInstance deletes: stops the worker, which owns the state with it.
class CDownloadHandle final : public CIDownload {
public:
    explicit CDownloadHandle(std::shared_ptr<CDownload> client) : client_(std::move(client)) {}
    ~CDownloadHandle() override { client_->Stop(); }

    int AddTask(const DownloadTaskInfo& info, ULONG& id) override { return client_->AddTask(info, id); }
    int RemoveTaskByUrl(const CZvStringW& url) override { return client_->RemoveTaskByUrl(url); }
    int RemoveTask(ULONG id) override { return client_->RemoveTask(id); }
    int SetOption1(LONG value) override { return client_->SetValue(kOption1, value); }
    int SetOption2(LONG value) override { return client_->SetValue(kOption2, value); }
    int SetOption3(LONG value) override { return client_->SetValue(kOption3, value); }
    int SetConfig(const DownloadConfig& config) override { return client_->SetConfig(config); }
    int IsConnected() override { return client_->IsConnected(); }
    int FindTaskByUrl(const CZvStringW& url, DownloadTaskEntry& out) override { return client_->Find(&url, 0, out); }
    int FindTaskById(ULONG id, DownloadTaskEntry& out) override { return client_->Find(nullptr, id, out); }

private:
    std::shared_ptr<CDownload> client_;
};

}  // namespace
}  // namespace Download

Download::CIDownload* CreateDownloadInstance(Download::CDownloadNotify* sink, DWORD clientId, LPCWSTR engineFolder)
{
    if (sink == nullptr) return nullptr;
    auto client = std::make_shared<Download::CDownload>(
        sink, clientId, Stowa::ComponentFolder(engineFolder != nullptr ? engineFolder : u"").GetString());
    if (!client->Start()) return nullptr;
    return new Download::CDownloadHandle(std::move(client));
}

void DestroyDownloadInstance(Download::CIDownload* client) { delete client; }
