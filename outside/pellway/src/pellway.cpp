// The upload component's object: scans and uploads, each on a worker thread of its own.
#include "pellway/pellway.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pal/codepage.h"
#include "pal/file.h"
#include "pal/handle.h"

namespace {

std::atomic<long> g_liveObjects{0};

std::string Utf8(LPCWSTR text)
{
    if (text == nullptr || *text == 0) return {};
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
    if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    return out;
}

std::u16string Hex(const unsigned char* bytes, unsigned size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::u16string out;
    for (unsigned i = 0; i < size; ++i) {
        out += static_cast<char16_t>(digits[bytes[i] >> 4]);
        out += static_cast<char16_t>(digits[bytes[i] & 15]);
    }
    return out;
}

// Keys go into the address: hex text only, so that nothing else reaches the request line.
bool IsHexText(const std::string& text)
{
    if (text.empty() || text.size() % 2 != 0) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool IsHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253) return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
    return true;
}

// A local file read through the layer, closed with the object.
class LocalFile {
public:
    explicit LocalFile(LPCWSTR path)
        : handle_(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
    {
    }
    ~LocalFile()
    {
        if (Open()) CloseHandle(handle_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Size(ULONGLONG& size) const
    {
        LARGE_INTEGER s{};
        if (!GetFileSizeEx(handle_, &s)) return false;
        size = static_cast<ULONGLONG>(s.QuadPart);
        return true;
    }
    bool Seek(ULONGLONG offset) const
    {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != FALSE;
    }
    // Bytes read (0 at the end), -1 on an error.
    long Read(void* buffer, DWORD size) const
    {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, size, &got, nullptr)) return -1;
        return static_cast<long>(got);
    }

private:
    HANDLE handle_;
};

// Whether a field of the server's JSON answer is true.
bool IsTrue(const std::string& json, const std::string& name)
{
    return json.find("\"" + name + "\": true") != std::string::npos ||
           json.find("\"" + name + "\":true") != std::string::npos;
}

// What the server holds of an upload, from its JSON answer; false when it cannot be read.
bool ReadHeld(const std::string& json, ULONGLONG& received, bool& complete)
{
    const size_t at = json.find("\"received\":");
    if (at == std::string::npos) return false;
    const char* p = json.c_str() + at + 11;
    while (*p == ' ')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    received = std::strtoull(p, nullptr, 10);
    complete = IsTrue(json, "complete");
    return true;
}

size_t CollectText(char* data, size_t size, size_t count, void* out)
{
    auto* text = static_cast<std::string*>(out);
    if (text->size() < 64 * 1024) text->append(data, size * count);
    return size * count;
}

struct UploadJob {
    std::string url;  // http://host:port/upload/<server key>
    std::u16string localPath;
    std::u16string fileKey;
    ULONGLONG hint = 0;
};

class PellwayUpload;

// One running scan or upload.
struct Transfer {
    std::thread worker;
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
};

class PellwayUpload final : public IPellwayUpload {
public:
    PellwayUpload() { ++g_liveObjects; }

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IPellwayUpload) {
            *object = static_cast<IPellwayUpload*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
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
    HRESULT Reserved() override { return E_NOTIMPL; }

    HRESULT ScanFile(BSTR localPath, ULONG* id) override
    {
        if (localPath == nullptr || *localPath == 0 || id == nullptr) return E_INVALIDARG;
        std::u16string path(localPath);
        return Start(id, [this, path](ULONG transferId, Transfer& t) { Scan(transferId, t, path); });
    }

    HRESULT SetCallback(VARIANT callback) override
    {
        if (callback.vt != VT_BYREF) return DISP_E_TYPEMISMATCH;
        std::unique_lock lock(callbackLock_);
        callback_ = static_cast<IYarvCallback*>(callback.byref);
        return S_OK;
    }

    HRESULT UploadFile(BSTR host, USHORT port, BSTR serverKey, BSTR sha1, BSTR fileKey, BSTR localPath,
                       ULONG* id) override
    {
        return ResumeUpload(host, port, serverKey, sha1, fileKey, localPath, 0, id);
    }

    HRESULT ResumeUpload(BSTR host, USHORT port, BSTR serverKey, BSTR, BSTR fileKey, BSTR localPath, ULONG uploaded,
                         ULONG* id) override
    {
        if (id == nullptr || localPath == nullptr || *localPath == 0 || port == 0) return E_INVALIDARG;
        const std::string hostText = Utf8(host), key = Utf8(serverKey);
        if (!IsHostName(hostText) || !IsHexText(key)) return E_INVALIDARG;
        UploadJob job;
        job.url = "http://" + hostText + ":" + std::to_string(port) + "/upload/" + key;
        job.localPath = localPath;
        job.fileKey = fileKey != nullptr ? fileKey : u"";
        job.hint = uploaded;
        return Start(id, [this, job](ULONG transferId, Transfer& t) { Upload(transferId, t, job); });
    }

    HRESULT StopTransfer(ULONG id, int* result) override
    {
        if (result == nullptr) return E_POINTER;
        std::shared_ptr<Transfer> t;
        {
            std::lock_guard lock(transfersLock_);
            if (id == 0 || id >= nextId_) {
                *result = 1;
                return S_OK;
            }
            auto it = transfers_.find(id);
            if (it != transfers_.end()) t = it->second;
        }
        *result = 0;
        if (!t) return S_OK;
        t->stop = true;
        // A callback that stops its own transfer cannot wait for itself: its thread ends after
        // the callback and is joined later.
        if (t->worker.get_id() == std::this_thread::get_id()) return S_OK;
        if (t->worker.joinable()) t->worker.join();
        std::lock_guard lock(transfersLock_);
        transfers_.erase(id);
        return S_OK;
    }

private:
    // Workers hold no reference: the last Release stops and waits for them, so that no thread
    // runs the library's code once the object is gone. It must not come from a callback.
    ~PellwayUpload()
    {
        for (auto& [id, t] : transfers_)
            t->stop = true;
        for (auto& [id, t] : transfers_)
            if (t->worker.joinable()) t->worker.join();
        for (CURL* handle : idleHandles_) curl_easy_cleanup(handle);
        --g_liveObjects;
    }

    template <typename Work>
    HRESULT Start(ULONG* id, Work work)
    {
        auto t = std::make_shared<Transfer>();
        std::lock_guard lock(transfersLock_);
        const ULONG transferId = nextId_++;
        // Ended transfers go with the next start, so the table keeps only live ones.
        for (auto it = transfers_.begin(); it != transfers_.end();) {
            if (it->second->ended) {
                it->second->worker.join();
                it = transfers_.erase(it);
            } else {
                ++it;
            }
        }
        transfers_[transferId] = t;
        t->worker = std::thread([t, transferId, work] {
            work(transferId, *t);
            t->ended = true;
        });
        *id = transferId;
        return S_OK;
    }

    // Calls the callback unless the transfer was stopped; SetCallback waits for it.
    template <typename Call>
    void Report(const Transfer& t, Call call)
    {
        std::shared_lock lock(callbackLock_);
        if (callback_ != nullptr && !t.stop) call(*callback_);
    }

    void Scan(ULONG id, Transfer& t, const std::u16string& path)
    {
        unsigned char md5[EVP_MAX_MD_SIZE], sha1[EVP_MAX_MD_SIZE];
        unsigned md5Size = 0, sha1Size = 0;
        int result = kPellwayOk;
        LocalFile file(path.c_str());
        EVP_MD_CTX* md5Context = EVP_MD_CTX_new();
        EVP_MD_CTX* sha1Context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(md5Context, EVP_md5(), nullptr);
        EVP_DigestInit_ex(sha1Context, EVP_sha1(), nullptr);
        if (!file.Open()) result = kPellwayLocalFile;
        std::unique_ptr<char[]> buffer(new char[1 << 16]);
        while (result == kPellwayOk && !t.stop) {
            const long got = file.Read(buffer.get(), 1 << 16);
            if (got < 0) result = kPellwayLocalFile;
            if (got <= 0) break;
            EVP_DigestUpdate(md5Context, buffer.get(), static_cast<size_t>(got));
            EVP_DigestUpdate(sha1Context, buffer.get(), static_cast<size_t>(got));
        }
        EVP_DigestFinal_ex(md5Context, md5, &md5Size);
        EVP_DigestFinal_ex(sha1Context, sha1, &sha1Size);
        EVP_MD_CTX_free(md5Context);
        EVP_MD_CTX_free(sha1Context);
        const std::u16string md5Text = result == kPellwayOk ? Hex(md5, md5Size) : u"";
        const std::u16string sha1Text = result == kPellwayOk ? Hex(sha1, sha1Size) : u"";
        Report(t, [&](IYarvCallback& c) { c.OnScanComplete(id, path.c_str(), md5Text.c_str(), sha1Text.c_str(), result); });
    }

    struct Sending {
        PellwayUpload* self;
        Transfer* transfer;
        ULONG id;
        LocalFile* file;
        ULONGLONG offset, total, left;
        std::chrono::steady_clock::time_point lastProgress;
        bool readFailed = false;
    };

    static size_t ReadBody(char* buffer, size_t size, size_t count, void* context)
    {
        auto* s = static_cast<Sending*>(context);
        if (s->transfer->stop) return CURL_READFUNC_ABORT;
        const size_t want = static_cast<size_t>(std::min<ULONGLONG>(s->left, size * count));
        if (want == 0) return 0;
        const long got = s->file->Read(buffer, static_cast<DWORD>(want));
        if (got <= 0) {
            s->readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        s->left -= static_cast<ULONGLONG>(got);
        return static_cast<size_t>(got);
    }

    // Sockets that no program started meanwhile inherits: a copy held elsewhere would keep the
    // connection open after a stop, and the server would wait for the rest of that upload
    // and refuse the next one as a second upload of the file.
    static curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address)
    {
        return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // A small send buffer: what the kernel queues would still reach the server after a stop.
    static int SmallSendBuffer(void*, curl_socket_t socket, curlsocktype)
    {
        const int size = 64 * 1024;
        setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        return CURL_SOCKOPT_OK;
    }

    // How long an upload waits for the server to finish an earlier upload of the same file.
    static constexpr int kBusyWaitSeconds = 60;

    static int OnCurlProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
    {
        auto* s = static_cast<Sending*>(context);
        if (s->transfer->stop) return 1;
        const auto now = std::chrono::steady_clock::now();
        if (now - s->lastProgress >= std::chrono::seconds(1) && sent > 0) {
            s->lastProgress = now;
            const ULONGLONG done = s->offset + static_cast<ULONGLONG>(sent);
            s->self->Report(*s->transfer, [&](IYarvCallback& c) { c.OnProgress(s->id, 0, done, s->total); });
        }
        return 0;
    }

    // GET of what the server holds and whether an upload of the file runs there; false when it
    // cannot tell.
    bool AskHeld(const std::string& url, ULONGLONG& received, bool& complete, bool& busy, long& status)
    {
        CURL* curl = TakeHandle();
        if (curl == nullptr) return false;
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
        const CURLcode code = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        GiveBack(curl);
        busy = IsTrue(body, "busy");
        return code == CURLE_OK && status == 200 && ReadHeld(body, received, complete);
    }

    int SendRest(ULONG id, Transfer& t, const UploadJob& job)
    {
        LocalFile file(job.localPath.c_str());
        ULONGLONG size = 0;
        if (!file.Open() || !file.Size(size)) return kPellwayLocalFile;
        ULONGLONG held = 0;
        bool complete = false, busy = false;
        long status = 0;
        // An upload of this file that was just stopped (a pause, a failed try) runs on at the
        // server until it has taken the bytes already on their way, and the server refuses a
        // second one meanwhile: the rest goes once they are in, from where they end.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(kBusyWaitSeconds);
        while (true) {
            if (!AskHeld(job.url, held, complete, busy, status)) return status == 0 ? kPellwayNetwork : kPellwayRefused;
            if (!busy || complete || t.stop || std::chrono::steady_clock::now() > patience) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        if (t.stop) return kPellwayNetwork;
        if (complete) return kPellwayOk;
        if (held > size) return kPellwayLocalFile;
        if (!file.Seek(held)) return kPellwayLocalFile;

        Sending s{this, &t, id, &file, held, size, size - held, std::chrono::steady_clock::now()};
        std::string answer;
        CURL* curl = TakeHandle();
        if (curl == nullptr) return kPellwayNetwork;
        const std::string url = job.url + "?offset=" + std::to_string(held);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size - held));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &s);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectText);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnCurlProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &s);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
        // A stalled server ends the upload instead of holding its thread forever.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
        const CURLcode code = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        GiveBack(curl);
        if (s.readFailed) return kPellwayLocalFile;
        if (code != CURLE_OK) return kPellwayNetwork;
        if (status != 200) return kPellwayRefused;
        Report(t, [&](IYarvCallback& c) { c.OnProgress(id, 0, size, size); });
        if (!ReadHeld(answer, held, complete)) return kPellwayRefused;
        return complete ? kPellwayOk : kPellwayIncomplete;
    }

    // A transfer handle: an ended request's, with its open connection, so that the question of
    // what the server holds, the upload after it and the files of a folder one after another go
    // over one connection; else a new one. Every connection is made with the small send buffer.
    CURL* TakeHandle()
    {
        CURL* handle = nullptr;
        {
            std::lock_guard lock(handlesLock_);
            if (!idleHandles_.empty()) {
                handle = idleHandles_.back();
                idleHandles_.pop_back();
            }
        }
        if (handle == nullptr) handle = curl_easy_init();
        if (handle == nullptr) return nullptr;
        // Every option back to its default; the open connections stay.
        curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, SmallSendBuffer);
        return handle;
    }

    void GiveBack(CURL* handle)
    {
        {
            std::lock_guard lock(handlesLock_);
            if (idleHandles_.size() < kIdleHandles) {
                idleHandles_.push_back(handle);
                return;
            }
        }
        curl_easy_cleanup(handle);
    }

    // Enough for the uploads a client runs at once.
    static constexpr size_t kIdleHandles = 8;

    void Upload(ULONG id, Transfer& t, const UploadJob& job)
    {
        const int result = SendRest(id, t, job);
        const BYTE unused[16] = {};
        Report(t, [&](IYarvCallback& c) { c.OnUploadComplete(id, job.fileKey.c_str(), unused, result); });
    }

    std::atomic<ULONG> references_{1};
    std::mutex transfersLock_;
    ULONG nextId_ = 1;                                       // under transfersLock_
    std::map<ULONG, std::shared_ptr<Transfer>> transfers_;  // under transfersLock_
    std::shared_mutex callbackLock_;
    IYarvCallback* callback_ = nullptr;  // under callbackLock_
    std::mutex handlesLock_;
    std::vector<CURL*> idleHandles_;  // under handlesLock_
};

pal::ModuleClassFactory<PellwayUpload> g_factory{&g_liveObjects};

}  // namespace

#define PELLWAY_EXPORT extern "C" __attribute__((visibility("default")))

PELLWAY_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_Pellway) return CLASS_E_CLASSNOTAVAILABLE;
    static const CURLcode curlReady = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (curlReady != CURLE_OK) return E_FAIL;
    return g_factory.QueryInterface(iid, object);
}

PELLWAY_EXPORT HRESULT DllCanUnloadNow() { return g_liveObjects == 0 ? S_OK : S_FALSE; }
