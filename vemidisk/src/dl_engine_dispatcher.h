// The connection to the download engine: through its local server when one is registered and
// runs, else the in-process engine; it keeps the record of every task it added, so that a
// reconnect adds them again, and passes the engine's events to the client by its own ids.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "dl_engine_sink.h"
#include "dl_engine_text.h"
#include "dlengine/engine.h"
#include "dlengine/records.h"
#include "pal/file.h"
#include "pal/handle.h"
#include "pal/process.h"
#include "pal/registry.h"
#include "pal/shell.h"
#include "pal/sync.h"
#include "pal/text.h"
#include "pal/thread.h"
#include "pipewell/disk_path.h"
#include "vemidisk/dl_engine_client.h"
#include "vemidisk/vemidisk_log.h"

namespace Download {

// The events the dispatcher passes to the client, by dispatcher id.
class DispatcherEvents {
public:
    virtual void OnDispatcherEvent(ULONG dispatcherId, int code, const void* data) = 0;
    virtual void OnReAddFailed(ULONG dispatcherId) = 0;

protected:
    ~DispatcherEvents() = default;
};

// The connection to the engine; used by the worker thread, and by the engine's event threads
// through OnEvent.
class CDownloadDispatcher final : public Lorimer::DlCallBack {
    // What the connection finds its engine with.
    static constexpr DWORD kInstallWait = 5000;
    static constexpr int kServerConnectAttempts = 2;  // reconnects through the server before the in-process engine

    static std::u16string Lower(std::u16string text)
    {
        CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
        return text;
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

    static std::u16string RegisteredLocalServer(REFCLSID clsid)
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

    static bool FileExists(const std::u16string& path)
    {
        const DWORD attributes = GetFileAttributesW(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    // Codes whose value the in-process engine passes itself instead of its address.
    static bool PassesValue(int code)
    {
        static constexpr int codes[] = {64, 73, 74, 83, 84, 86, 87, dlengine::kEventOther};
        return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
    }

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
        if (keptByUrl_.count(url) != 0) return 0;
        const ULONG id = nextId_++;
        kept_[id] = {std::move(record), url, false, {}};
        keptByUrl_[url] = id;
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
            auto it = keptByUrl_.find(url);
            if (it != keptByUrl_.end()) id = it->second;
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
                auto it = keptByUrl_.find(static_cast<const char*>(payload));
                if (it != keptByUrl_.end()) MapEngineId(engineId, it->second);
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
        std::vector<ULONG> engineIds;  // every engine id it was given (one for each connection)
    };

    // Under lock_.
    void MapEngineId(ULONG engineId, ULONG id)
    {
        engineToDispatcher_[engineId] = id;
        auto kept = kept_.find(id);
        if (kept != kept_.end()) kept->second.engineIds.push_back(engineId);
    }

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
        auto kept = kept_.find(id);
        if (kept == kept_.end()) return;
        // An engine id of an earlier connection may name another task by now.
        for (ULONG engineId : kept->second.engineIds) {
            auto it = engineToDispatcher_.find(engineId);
            if (it != engineToDispatcher_.end() && it->second == id) engineToDispatcher_.erase(it);
        }
        keptByUrl_.erase(kept->second.url);
        kept_.erase(kept);
    }

    HRESULT SendToEngine(ULONG id, const std::string& url)
    {
        // The record as the call takes it, copied once out of the kept one.
        std::optional<ByteBstr> text;
        std::vector<BYTE> record;
        {
            std::lock_guard lock(lock_);
            auto it = kept_.find(id);
            if (it == kept_.end()) return E_FAIL;
            if (server_ != nullptr) text.emplace(it->second.record.data(), it->second.record.size());
            else record = it->second.record;
        }
        if (text) return server_->AddTask(&*text);
        if (brantoc_ == nullptr) return E_FAIL;
        ULONG engineId = 0;
        HRESULT hr = brantoc_->AddTask(record.data(), &engineId);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard lock(lock_);
            MapEngineId(engineId, id);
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
        for (auto& [id, kept] : kept_)
            kept.engineIds.clear();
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
    std::unordered_map<std::string, ULONG> keptByUrl_;  // kept_'s ids by URL
    std::unordered_map<ULONG, ULONG> engineToDispatcher_;
    ULONG nextId_ = 1;
};

}  // namespace Download
