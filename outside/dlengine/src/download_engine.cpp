#include "download_engine.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "dlengine/engine.h"
#include "dlengine/hand_off.h"
#include "dlengine/records.h"
#include "pal/codepage.h"
#include "pal/error.h"
#include "pal/file.h"
#include "pal/handle.h"
#include "pal/quick_wait.h"

namespace dlengine {

struct DownloadEngine::Task {
    ULONG id = 0;
    std::string address;  // as the record gives it, the table's key
    std::string url;      // percent-encoded
    std::string referer, cookie;
    std::u16string target;  // Windows path
    BYTE sha1[task::kSha1Size] = {};
    bool checkSha1 = false;
    bool small = false;  // flagged small by the client
    std::atomic<bool> stop{false};
    bool started = false;  // under the engine's lock
    bool ended = false;    // its run is over; under the engine's lock
};

struct DownloadEngine::TaskThread {
    std::thread thread;
    std::shared_ptr<Task> next;        // handed to it and not yet taken; under the engine's lock
    bool quit = false;                 // it is to end when parked; under the engine's lock
    bool exited = false;               // it ended and waits to be joined; under the engine's lock
    std::condition_variable handed;    // next or quit changed
    std::atomic<bool> hasNext{false};  // next is set; looked at awake, without the lock
    pal::QuickWait park{kHandOffSpin};  // the thread's own
};

namespace {

// Transfer handles and parked task threads kept for the next tasks: enough for the tasks a
// client runs at once.
constexpr size_t kIdleHandles = 8;
constexpr size_t kParkedThreads = 8;
// What libcurl reads from the socket at once and hands to the file: a big file then takes a
// sixteenth of the writes and callbacks of libcurl's default 16 KiB.
constexpr long kReceiveBuffer = 256 * 1024;

std::u16string Wide(UINT codePage, const std::string& text)
{
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

bool IsAbsoluteWindowsPath(const std::u16string& path)
{
    return path.size() > 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
           path[1] == u':' && path[2] == u'\\' && path.back() != u'\\';
}

std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.rfind(u'\\') + 1); }

// The folders of a target that do not exist yet (a folder's download brings its tree).
void MakeFolders(const std::u16string& path)
{
    for (size_t at = path.find(u'\\', 3); at != std::u16string::npos; at = path.find(u'\\', at + 1))
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
}

// The name a server gives with Content-Disposition: filename="x" or filename=x.
std::string DispositionName(const std::string& header)
{
    std::string lower = header;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find("filename=");
    if (at == std::string::npos || lower.compare(at > 0 ? at - 1 : 0, 1, "*") == 0) return {};
    std::string value = header.substr(at + 9);
    if (!value.empty() && value[0] == '"') {
        const size_t end = value.find('"', 1);
        return end == std::string::npos ? std::string() : value.substr(1, end - 1);
    }
    return value.substr(0, value.find_first_of(";\r\n"));
}

// The partial file, with the file pointer kept track of, so that going on where it stands
// costs no seek. A small file's is unnamed where no partial file is there already: it takes
// the target's name once whole and leaves nothing behind when the download ends before (a
// small file is fetched again at less cost than a resume saves), and it costs the folder no
// entry of its own to make and move.
class File {
public:
    ~File() { Close(); }
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // An unnamed file, refused (not open) when a file of that path is there to go on with or
    // the host has no unnamed files, with the last error of pal::CreateUnnamedFileW.
    void OpenUnnamed(const std::u16string& path, DWORD access)
    {
        Close();
        position_ = 0;
        handle_ = pal::CreateUnnamedFileW(path.c_str(), access, FILE_SHARE_READ);
        made_ = unnamed_ = handle_ != INVALID_HANDLE_VALUE;
    }
    // The file as it is, made when there is none (OPEN_ALWAYS). A new file is asked for first:
    // the usual partial file is new, and its open then costs no look for an existing one. A
    // file made by this open is known to be empty, and until it is written or cut its size
    // costs no query.
    void OpenAlways(const std::u16string& path, DWORD access)
    {
        Close();
        position_ = 0;
        unnamed_ = false;
        // A file that goes between the two opens is made again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
            made_ = handle_ != INVALID_HANDLE_VALUE;
            if (made_ || GetLastError() != ERROR_FILE_EXISTS) return;
            handle_ = CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (handle_ != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) return;
        }
    }
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool Unnamed() const { return unnamed_; }
    // An unnamed file's bytes go with it.
    void Close()
    {
        if (Open()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // Closes the whole file under the target's name: an unnamed one takes it when it is free,
    // else (a replace) it is named as the partial file, which is then moved onto the target.
    bool CloseAs(const std::u16string& partialPath, const std::u16string& target)
    {
        if (unnamed_ && pal::NameFileW(handle_, target.c_str())) {
            Close();
            return true;
        }
        const bool partialNamed =
            !unnamed_ || (GetLastError() == ERROR_ALREADY_EXISTS && pal::NameFileW(handle_, partialPath.c_str()));
        Close();
        return partialNamed && MoveFileExW(partialPath.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    ULONGLONG Size() const
    {
        if (made_) return 0;
        LARGE_INTEGER s{};
        return GetFileSizeEx(handle_, &s) ? static_cast<ULONGLONG>(s.QuadPart) : 0;
    }
    // Goes on at offset, with the file cut there unless told otherwise.
    bool Restart(ULONGLONG offset, bool cut = true)
    {
        if (offset != position_) {
            LARGE_INTEGER at{};
            at.QuadPart = static_cast<LONGLONG>(offset);
            if (!SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN)) return false;
            position_ = offset;
        }
        if (!cut) return true;
        made_ = false;
        return SetEndOfFile(handle_);
    }
    bool Write(const char* data, size_t size)
    {
        DWORD wrote = 0;
        const bool done = WriteFile(handle_, data, static_cast<DWORD>(size), &wrote, nullptr) && wrote == size;
        position_ += wrote;
        made_ = made_ && wrote == 0;
        return done;
    }
    long Read(char* buffer, DWORD size)
    {
        DWORD got = 0;
        if (!ReadFile(handle_, buffer, size, &got, nullptr)) return -1;
        position_ += got;
        return static_cast<long>(got);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool made_ = false;
    bool unnamed_ = false;
    ULONGLONG position_ = 0;
};

// The SHA-1 of the partial file's bytes, taken as they are written, so that the check costs no
// second read of the file.
class Digest {
public:
    Digest() : context_(EVP_MD_CTX_new()) {}
    ~Digest() { EVP_MD_CTX_free(context_); }
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    bool Restart() { return context_ != nullptr && EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) == 1; }
    bool Add(const void* data, size_t size) { return EVP_DigestUpdate(context_, data, size) == 1; }
    // Begins again over the first length bytes the file holds already (a resumed download).
    bool RestartOver(File& file, ULONGLONG length)
    {
        if (!Restart() || !file.Restart(0, false)) return false;
        std::vector<char> buffer(1 << 16);
        while (length > 0) {
            const long got = file.Read(buffer.data(), static_cast<DWORD>(std::min<ULONGLONG>(length, buffer.size())));
            if (got <= 0 || !Add(buffer.data(), static_cast<size_t>(got))) return false;
            length -= static_cast<ULONGLONG>(got);
        }
        return true;
    }
    bool Matches(const BYTE* expected)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned size = 0;
        return EVP_DigestFinal_ex(context_, digest, &size) == 1 && size == task::kSha1Size &&
               std::memcmp(digest, expected, size) == 0;
    }

private:
    EVP_MD_CTX* context_;
};

// One transfer's state, shared by libcurl's callbacks.
struct Transfer {
    DownloadEngine::Task* task;
    std::function<void(int, const void*, size_t)> report;
    File* partial;
    Digest* digest;    // null when the task gives no SHA-1
    ULONGLONG offset;  // bytes the partial file held when the request went out
    ULONGLONG held;    // bytes it held before this transfer wrote
    bool begun = false, writeFailed = false, sizeSent = false;
    ULONGLONG total = 0, written = 0;
    std::string disposition;
    std::chrono::steady_clock::time_point lastProgress{};
    ULONGLONG lastDone = 0;
    CURL* curl = nullptr;
};

void SendProgress(Transfer& t, ULONGLONG done, DWORD speed)
{
    BYTE data[kProgressSize] = {};
    const DWORD perMille = t.total == 0 ? 0 : static_cast<DWORD>(std::min<ULONGLONG>(done * 1000 / t.total, 1000));
    std::memcpy(data + kProgressSpeed, &speed, 4);
    std::memcpy(data + kProgressPerMille, &perMille, 4);
    t.report(kEventProgress, data, sizeof data);
}

size_t OnHeader(char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*>(context);
    const std::string line(data, size * count);
    if (line.size() > 20 && strncasecmp(line.c_str(), "content-disposition:", 20) == 0)
        t.disposition = DispositionName(line.substr(20));
    // A new response (after a redirect) starts its headers again.
    if (line.rfind("HTTP/", 0) == 0) t.disposition.clear();
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* context)
{
    auto& t = *static_cast<Transfer*>(context);
    const size_t bytes = size * count;
    if (t.task->stop) return 0;
    if (!t.begun) {
        t.begun = true;
        long status = 0;
        curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 300) return bytes;  // an error page: read, never stored
        if (status != 206) t.offset = 0;   // the server sent the whole file
        const bool hashed = t.digest == nullptr ||
                            (t.offset > 0 ? t.digest->RestartOver(*t.partial, t.offset) : t.digest->Restart());
        // A cut only where there is something to cut: a new file's empty one would still have
        // the file system write it out at close, as it does for a file replaced by truncation.
        if (!hashed || !t.partial->Restart(t.offset, t.held > t.offset)) {
            t.writeFailed = true;
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.total = length >= 0 ? t.offset + static_cast<ULONGLONG>(length) : 0;
        const ULONGLONG sizeValue = t.total;
        t.report(kEventSize, &sizeValue, sizeof sizeValue);
        t.sizeSent = true;
        t.lastProgress = std::chrono::steady_clock::now();
        t.lastDone = t.offset;
    }
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300) return bytes;
    if (!t.partial->Write(data, bytes) || (t.digest != nullptr && !t.digest->Add(data, bytes))) {
        t.writeFailed = true;
        return 0;
    }
    t.written += bytes;
    const ULONGLONG done = t.offset + t.written;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.lastProgress).count();
    if (elapsed >= 1000) {
        SendProgress(t, done, static_cast<DWORD>((done - t.lastDone) * 1000 / static_cast<ULONGLONG>(elapsed)));
        t.lastProgress = now;
        t.lastDone = done;
    }
    return bytes;
}

int OnCurlProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Transfer*>(context)->task->stop ? 1 : 0;
}

}  // namespace

bool EncodeAddress(const std::string& address, std::string& encoded)
{
    const auto starts = [&](const char* scheme) { return strncasecmp(address.c_str(), scheme, std::strlen(scheme)) == 0; };
    if (!starts("http://") && !starts("https://")) return false;
    static constexpr char digits[] = "0123456789ABCDEF";
    encoded.clear();
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F) return false;
        if (c < 0x80) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 15];
        }
    }
    return true;
}

bool IsHeaderText(const std::string& text)
{
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

bool IsSafeFileName(const std::u16string& name)
{
    if (name.empty() || name.size() > 255 || name == u"." || name == u"..") return false;
    if (name.back() == u' ' || name.back() == u'.') return false;
    for (char16_t c : name)
        if (c < 0x20 || std::u16string_view(u"\\/:*?\"<>|").find(c) != std::u16string_view::npos) return false;
    return true;
}

DownloadEngine::DownloadEngine(EngineEvents& events, EngineTuning tuning) : events_(events), tuning_(tuning)
{
    static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)ready;
}

DownloadEngine::~DownloadEngine()
{
    StopAll();
    for (void* handle : idleHandles_) curl_easy_cleanup(handle);
}

void* DownloadEngine::TakeHandle()
{
    void* handle = nullptr;
    {
        std::lock_guard lock(lock_);
        if (!idleHandles_.empty()) {
            handle = idleHandles_.back();
            idleHandles_.pop_back();
        }
    }
    if (handle == nullptr) return curl_easy_init();
    // Every option back to its default; the open connections stay.
    curl_easy_reset(handle);
    return handle;
}

void DownloadEngine::GiveBack(void* handle)
{
    {
        std::lock_guard lock(lock_);
        if (idleHandles_.size() < kIdleHandles) {
            idleHandles_.push_back(handle);
            return;
        }
    }
    curl_easy_cleanup(handle);
}

HRESULT DownloadEngine::Add(const BYTE* record, size_t size, ULONG& engineId)
{
    if (record == nullptr || size < task::kSize) return E_INVALIDARG;
    auto t = std::make_shared<Task>();
    std::string localPath;
    if (!GetText(record + task::kUrl, task::kUrlSize, t->address) ||
        !GetText(record + task::kLocalPath, task::kLocalPathSize, localPath) ||
        !GetText(record + task::kReferer, task::kRefererSize, t->referer) ||
        !GetText(record + task::kCookie, task::kCookieSize, t->cookie))
        return E_INVALIDARG;
    t->target = Wide(CP_UTF8, localPath);
    if (!EncodeAddress(t->address, t->url) || !IsHeaderText(t->referer) || !IsHeaderText(t->cookie) ||
        !IsAbsoluteWindowsPath(t->target) || !IsSafeFileName(t->target.substr(t->target.rfind(u'\\') + 1)))
        return E_INVALIDARG;
    std::memcpy(t->sha1, record + task::kSha1, task::kSha1Size);
    t->checkSha1 = std::any_of(t->sha1, t->sha1 + task::kSha1Size, [](BYTE b) { return b != 0; });
    t->small = record[task::kSmallFile] != 0;

    {
        std::lock_guard lock(lock_);
        auto it = tasks_.find(t->address);
        if (it != tasks_.end()) {
            if (!it->second->ended) return DLENGINE_E_DUPLICATE;
            tasks_.erase(it);  // a finished task of the same address gives way
        }
        t->id = nextId_++;
        tasks_[t->address] = t;
    }
    engineId = t->id;
    Report(*t, kEventTaskCreated, t->address.c_str(), t->address.size() + 1);
    return S_OK;
}

HRESULT DownloadEngine::Start(const std::string& address)
{
    std::lock_guard lock(lock_);
    auto it = tasks_.find(address);
    if (it == tasks_.end()) return DLENGINE_E_NOTASK;
    std::shared_ptr<Task> t = it->second;
    if (t->started) return S_FALSE;
    t->started = true;
    // Threads that ended since are joined here, under the lock: they need it no more.
    for (auto w = threads_.begin(); w != threads_.end();) {
        if (!(*w)->exited) {
            ++w;
            continue;
        }
        (*w)->thread.join();
        w = threads_.erase(w);
    }
    TaskThread* runner = nullptr;
    if (!parked_.empty()) {
        runner = parked_.back();
        parked_.pop_back();
    } else {
        runner = threads_.emplace_back(std::make_unique<TaskThread>()).get();
        runner->thread = std::thread([this, runner] { Serve(*runner); });
    }
    runner->next = std::move(t);
    runner->hasNext = true;
    runner->handed.notify_one();
    return S_OK;
}

void DownloadEngine::Serve(TaskThread& self)
{
    const auto handed = [&] { return self.next != nullptr || self.quit; };
    std::unique_lock lock(lock_);
    for (;;) {
        self.handed.wait(lock, handed);
        if (self.next == nullptr) return;  // StopAll joins it
        std::shared_ptr<Task> task = std::move(self.next);
        self.next = nullptr;
        self.hasNext = false;
        lock.unlock();
        Run(*task);
        lock.lock();
        task->ended = true;
        ended_.notify_all();
        task.reset();
        if (self.quit) return;
        if (parked_.size() >= kParkedThreads) {
            self.exited = true;  // the next Start or StopAll joins it
            return;
        }
        parked_.push_back(&self);
        // A folder's next file comes soon after the last: awake for a moment first.
        lock.unlock();
        self.park.Wait([&] { return self.hasNext.load(); }, [&] {
            std::unique_lock blocked(lock_);
            self.handed.wait(blocked, handed);
        });
        lock.lock();
    }
}

void DownloadEngine::WaitEnded(const Task& task)
{
    std::unique_lock lock(lock_);
    ended_.wait(lock, [&] { return !task.started || task.ended; });
}

HRESULT DownloadEngine::Remove(const std::string& address)
{
    std::shared_ptr<Task> t;
    {
        std::lock_guard lock(lock_);
        auto it = tasks_.find(address);
        if (it == tasks_.end()) return DLENGINE_E_NOTASK;
        t = it->second;
        tasks_.erase(it);
    }
    t->stop = true;
    WaitEnded(*t);
    return S_OK;
}

void DownloadEngine::StopAll()
{
    std::map<std::string, std::shared_ptr<Task>> all;
    {
        std::lock_guard lock(lock_);
        all.swap(tasks_);
    }
    for (auto& [address, t] : all)
        t->stop = true;
    for (auto& [address, t] : all)
        WaitEnded(*t);
    std::vector<std::unique_ptr<TaskThread>> threads;
    {
        std::lock_guard lock(lock_);
        for (auto& w : threads_) {
            w->quit = true;
            w->handed.notify_one();
        }
        threads.swap(threads_);
        parked_.clear();
    }
    for (auto& w : threads)
        w->thread.join();
}

void DownloadEngine::Report(Task& task, int code, const void* data, size_t size)
{
    if (!task.stop) events_.OnEngineEvent(code, task.id, data, size);
}

void DownloadEngine::Run(Task& task)
{
    const auto finish = [&](DWORD result) { Report(task, kEventFinished, &result, sizeof result); };
    const std::u16string partialPath = task.target + u".part";
    File partial;
    const auto open = [&] {
        if (task.small) {
            partial.OpenUnnamed(partialPath, GENERIC_READ | GENERIC_WRITE);
            if (partial.Open() || GetLastError() == ERROR_PATH_NOT_FOUND) return;
        }
        partial.OpenAlways(partialPath, GENERIC_READ | GENERIC_WRITE);
    };
    open();
    if (!partial.Open() && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The first file of a folder brings the folder's tree; the others find it there.
        MakeFolders(task.target);
        open();
    }
    if (!partial.Open()) return finish(kResultLocalFile);

    Digest digest;
    Transfer t;
    t.task = &task;
    t.digest = task.checkSha1 ? &digest : nullptr;
    t.report = [&](int code, const void* data, size_t size) { Report(task, code, data, size); };
    t.partial = &partial;
    t.offset = t.held = partial.Size();
    long status = 0;
    CURLcode code = CURLE_OK;
    // A range the server cannot satisfy (the partial file is longer than the file) starts over once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CURL* curl = TakeHandle();
        if (curl == nullptr) return finish(kResultNetwork);
        t.curl = curl;
        t.begun = false;
        t.written = 0;
        const std::string range = std::to_string(t.offset) + "-";
        curl_easy_setopt(curl, CURLOPT_URL, task.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        if (!task.cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, task.cookie.c_str());
        if (!task.referer.empty()) curl_easy_setopt(curl, CURLOPT_REFERER, task.referer.c_str());
        if (t.offset > 0) curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnCurlProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBuffer);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, tuning_.connectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, tuning_.stallSeconds);
        code = curl_easy_perform(curl);
        status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        GiveBack(curl);
        if (status != 416 || t.offset == 0) break;
        t.offset = 0;
    }
    if (task.stop) return;
    if (t.writeFailed) return finish(kResultLocalFile);
    if (code != CURLE_OK) return finish(kResultNetwork);
    if (status >= 300) return finish(kResultRefused);
    const ULONGLONG done = t.offset + t.written;
    if (!t.sizeSent) {
        // An empty file sends no body: its size and progress still come.
        if (!partial.Restart(0, t.held > 0) || (t.digest != nullptr && !digest.Restart()))
            return finish(kResultLocalFile);
        t.report(kEventSize, &done, sizeof done);
    }
    SendProgress(t, done, 0);

    if (t.digest != nullptr && !digest.Matches(task.sha1)) {
        // Bad bytes are no base for a resume. When the partial file gave the first ones (left
        // by another download of this name), the download runs once more from nothing.
        const bool named = !partial.Unnamed();
        partial.Close();
        const bool deleted = named && DeleteFileW(partialPath.c_str()) != FALSE;
        if (deleted && t.offset > 0) return Run(task);
        return finish(kResultSha1Mismatch);
    }
    std::u16string target = task.target;
    const std::u16string given = Wide(CP_UTF8, t.disposition);
    // A name from the server is used only when it stays one name in the target's folder.
    const bool renamed =
        !given.empty() && IsSafeFileName(given) && given != target.substr(target.rfind(u'\\') + 1);
    if (renamed) target = FolderOf(task.target) + given;
    if (!partial.CloseAs(partialPath, target)) return finish(kResultLocalFile);
    if (renamed) {
        const std::string name = pal::Utf16ToUtf8(given);
        Report(task, kEventFileName, name.c_str(), name.size() + 1);
    }
    finish(kResultOk);
}

}  // namespace dlengine
