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

#include "dl_engine_dispatcher.h"
#include "dl_engine_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dlengine/engine.h"
#include "dlengine/hand_off.h"
#include "dlengine/records.h"
#include "pal/handle.h"
#include "pal/process.h"
#include "pal/quick_wait.h"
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

// The task list: one entry per URL, found by URL or by client id without a walk of the list,
// which keeps every task it was given (finished ones too) for the client's life. Entries stay
// where they are (a deque), so that the indexes hold their addresses.
class TaskList {
public:
    DownloadTaskEntry* ByUrl(const CZvStringW& url)
    {
        auto it = byUrl_.find(Key(url));
        return it == byUrl_.end() ? nullptr : it->second;
    }
    DownloadTaskEntry* ByClientId(ULONG id)
    {
        auto it = byClientId_.find(id);
        return it == byClientId_.end() ? nullptr : it->second;
    }
    // The entry of the URL (a removed one is reused) or a new one, cleared, under its new id.
    DownloadTaskEntry& Place(const CZvStringW& url, ULONG clientId)
    {
        DownloadTaskEntry*& at = byUrl_[Key(url)];
        if (at == nullptr) at = &entries_.emplace_back();
        byClientId_.erase(at->clientId);
        *at = {};
        at->clientId = clientId;
        at->url = url;
        byClientId_[clientId] = at;
        return *at;
    }
    void Clear()
    {
        byUrl_.clear();
        byClientId_.clear();
        entries_.clear();
    }

private:
    static std::u16string Key(const CZvStringW& url) { return {url.GetString(), static_cast<size_t>(url.GetLength())}; }

    std::deque<DownloadTaskEntry> entries_;
    std::unordered_map<std::u16string, DownloadTaskEntry*> byUrl_;
    std::unordered_map<ULONG, DownloadTaskEntry*> byClientId_;
};

// Client id -> dispatcher id (0 until the engine has the task), and back, so that an event
// finds its client id at once.
class IdMap {
public:
    bool Has(ULONG clientId) const { return toDispatcher_.count(clientId) != 0; }
    // 0 for none.
    ULONG DispatcherOf(ULONG clientId) const
    {
        auto it = toDispatcher_.find(clientId);
        return it == toDispatcher_.end() ? 0 : it->second;
    }
    ULONG ClientOf(ULONG dispatcherId) const
    {
        auto it = toClient_.find(dispatcherId);
        return it == toClient_.end() ? 0 : it->second;
    }
    // A client id that is no longer mapped stays so.
    void Set(ULONG clientId, ULONG dispatcherId)
    {
        auto it = toDispatcher_.find(clientId);
        if (it == toDispatcher_.end()) return;
        if (it->second != 0) toClient_.erase(it->second);
        it->second = dispatcherId;
        if (dispatcherId != 0) toClient_[dispatcherId] = clientId;
    }
    void Add(ULONG clientId) { toDispatcher_.emplace(clientId, 0); }
    void Erase(ULONG clientId)
    {
        auto it = toDispatcher_.find(clientId);
        if (it == toDispatcher_.end()) return;
        if (it->second != 0) toClient_.erase(it->second);
        toDispatcher_.erase(it);
    }
    void Clear()
    {
        toDispatcher_.clear();
        toClient_.clear();
    }

private:
    std::unordered_map<ULONG, ULONG> toDispatcher_, toClient_;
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
            idMap_.Add(id);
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
        const DownloadTaskEntry* e = url != nullptr ? tasks_.ByUrl(*url) : tasks_.ByClientId(id);
        if (e == nullptr) return 0;
        out = *e;
        return 1;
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
            queued_ = queue_.size();
        }
        SetEvent(commandEvent_);
    }

    void Work()
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD interval = kCheckInterval;
        bool stopping = false;
        while (!stopping) {
            // A command that follows the last one closely is taken awake; the event is looked at
            // only once the queue holds one, and is then set or about to be.
            DWORD waited = WAIT_OBJECT_0;
            commandWait_.Wait(
                [&] { return queued_.load() > 0 && WaitForSingleObject(commandEvent_, 0) == WAIT_OBJECT_0; },
                [&] { waited = WaitForSingleObject(commandEvent_, interval); });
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
                    queued_ = queue_.size();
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
            tasks_.Clear();
            idMap_.Clear();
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
                dispatcherId = idMap_.DispatcherOf(item.id);
                idMap_.Erase(item.id);
                if (DownloadTaskEntry* e = tasks_.ByClientId(item.id)) e->removed = true;
            }
            if (dispatcher_ && dispatcherId != 0) dispatcher_->Remove(dispatcherId);
            break;
        }
        case kRemoveByUrl: {
            if (dispatcher_) dispatcher_->RemoveByUrl(RecordText(item.url));
            std::lock_guard lock(listLock_);
            DownloadTaskEntry* e = tasks_.ByUrl(item.url);
            if (e != nullptr && !e->removed) {
                e->removed = true;
                idMap_.Erase(e->clientId);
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
            if (!idMap_.Has(item.id)) return true;  // removed before it was added
            const DownloadTaskEntry* live = tasks_.ByUrl(info.url);
            if (live != nullptr && !live->removed) return false;
            DownloadTaskEntry& entry = tasks_.Place(info.url, item.id);
            entry.userData = static_cast<DWORD>(item.value);
            entry.localPath = info.localPath;
        }
        // Mapped before the engine has it: a short download can finish before the add returns.
        const ULONG dispatcherId = dispatcher_->Keep(std::move(record), url);
        {
            std::lock_guard lock(listLock_);
            if (dispatcherId != 0) idMap_.Set(item.id, dispatcherId);
        }
        if (dispatcherId != 0 && dispatcher_->Send(dispatcherId)) return true;
        std::lock_guard lock(listLock_);
        idMap_.Set(item.id, 0);
        if (DownloadTaskEntry* e = tasks_.ByClientId(item.id)) e->removed = true;
        return false;
    }

    void Finish(ULONG clientTaskId, int result)
    {
        std::lock_guard lock(listLock_);
        if (DownloadTaskEntry* e = tasks_.ByClientId(clientTaskId)) {
            e->finished = true;
            e->result = result;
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
        return idMap_.ClientOf(dispatcherId);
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
            id = idMap_.ClientOf(dispatcherId);
            if (id == 0 || (!connected_ && code != dlengine::kEventFinished)) return;
            DownloadTaskEntry* entry = tasks_.ByClientId(id);
            if (entry == nullptr || entry->removed) return;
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
    std::deque<CommandItem> queue_;  // under queueLock_
    std::atomic<size_t> queued_{0};  // queue_.size(), looked at awake without the lock
    pal::QuickWait commandWait_{dlengine::kHandOffSpin};  // the worker's

    std::mutex listLock_;  // guards what follows
    TaskList tasks_;
    IdMap idMap_;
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
