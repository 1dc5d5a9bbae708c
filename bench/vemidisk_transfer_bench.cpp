// The network disk's transfers against the test service over loopback, beside libcurl's easy
// interface moving the same bytes to the same endpoints (PUT to the upload slot, GET of the
// download address with its ticket cookie). One big file and a folder of small files, each way,
// along two paths of ours:
//   Core      the whole core as a person runs it: the host program started in the machine root
//             beside the installed components, and the disk's user interface adding an upload
//             or a download task (one folder task for the small files), timed until the task
//             leaves the task list; the core's own exchanges with the service (pre-upload,
//             pre-download, folder listing and creation) count.
//   BackEnds  the task manager's back-ends (CTransferMgr with the upload component and the
//             download engine), given slots and tickets made beforehand, a folder file after
//             file as a folder task's children go.
// curl gets its slots and tickets beforehand too and reuses one connection for a folder's
// files, and downloads the files the back-ends download. Like ours, it reads each upload from
// its local file and writes each download into a file of its own (opened, written, closed). Every upload batch goes to a user of
// its own: the service's work per upload grows with the user's tree, and so stays alike for each
// side. Prints each path's speed over curl's.
//
//   vemidisk_transfer_bench [--file_mb=200] [--files=2000] [--small_kb=4] [benchmark flags]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "disk_host.h"
#include "pal/quick_wait.h"
#include "run_times.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"
#include "vemidisk/transfer_mgr.h"

namespace {

using nlohmann::json;
using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

size_t g_fileBytes = 200u * 1024 * 1024;
int g_files = 2000;
size_t g_smallBytes = 4 * 1024;

constexpr unsigned long kCoreUin = 7301;
constexpr int kTaskComplete = 3, kTaskFailed = 4;  // a listed task's states

CZvStringW Wide(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    return CZvStringW(wide.c_str(), static_cast<int>(wide.size()));
}

std::u16string Windows(const std::string& path) { return std::u16string(path.begin(), path.end()); }

// The service and one machine root for the whole run, with the components and the host program
// installed and a string bundle for both paths.
struct Place {
    Place() : hostProgram(vemidisk_e2e::InstallHost(root))
    {
        vemidisk_e2e::WriteBundle(root, service.Port(), vemidisk_transfer::kDownloadBundleLines);
        Roomy(1);  // the user of every download ticket
        std::filesystem::create_directories(root.Host(u"C:\\down"));  // a folder's download target lies in it
    }
    // Room on the service for any batch the options ask for.
    void Roomy(unsigned long uin) const
    {
        service.Control("POST", "/users/" + std::to_string(uin) + "/config",
                        json{{"max_file_count", 0xFFFF}, {"total_space", 1ull << 42}}.dump());
    }
    unsigned long NewUser()
    {
        Roomy(++users);
        return users;
    }
    // A name no other file of the run has.
    std::string NewName(const std::string& prefix) { return prefix + std::to_string(++names); }

    vemi::testing::DiskService service;
    vemi::testing::TempRoot root;
    const std::string hostProgram;
    int names = 0;
    unsigned long users = 9000;
};

Place& ThePlace()
{
    static Place place;
    return place;
}

// Runs job(i) for every i below count on four threads: each slot and ticket comes from a helper
// program of the service, which would make a big batch's setup take minutes one after another.
void ForEach(int count, const std::function<void(int)>& job)
{
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) job(i);
        });
    for (std::thread& t : workers) t.join();
}

json ServiceTree(unsigned long uin)
{
    const std::string answer = ThePlace().service.Control("GET", "/users/" + std::to_string(uin) + "/tree");
    const size_t body = answer.find("\r\n\r\n");
    return body == std::string::npos ? json() : json::parse(answer.substr(body + 4), nullptr, false);
}

// Whether the service holds each file complete, with the SHA-1 of its bytes, in the user's
// folder of that name (the root when empty).
bool OnService(unsigned long uin, const std::string& folder, const std::vector<std::string>& names,
               const std::vector<std::string>& bytes)
{
    const json tree = ServiceTree(uin);
    if (!tree.is_object()) return false;
    json at = tree["root"];
    if (!folder.empty()) {
        json found;
        for (const json& c : at["children"])
            if (c["name"] == folder) found = c;
        at = found;
    }
    if (!at.is_object()) return false;
    std::map<std::string, const json*> children;
    for (const json& c : at["children"]) children[c["name"]] = &c;
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = children.find(names[i]);
        if (it == children.end()) return false;
        const json& c = *it->second;
        if (c.value("completed", std::uint64_t{0}) != bytes[i].size() || c.value("sha1", "") != Sha1Hex(bytes[i]))
            return false;
    }
    return true;
}

// The files of one run: their bytes, and their upload slots (for a user of the batch's own) or
// download tickets.
struct Batch {
    unsigned long uin = 1;
    std::vector<std::string> names, bytes;
    std::vector<vemi::testing::UploadSlot> slots;
    std::vector<vemi::testing::DownloadTicket> tickets;
    std::vector<std::u16string> locals;
};

Batch Make(int count, size_t size, bool forDownload)
{
    Place& p = ThePlace();
    Batch b;
    if (!forDownload) b.uin = p.NewUser();
    b.names.resize(count);
    b.bytes.resize(count);
    b.locals.resize(count);
    if (forDownload) b.tickets.resize(count);
    else b.slots.resize(count);
    for (int i = 0; i < count; ++i) {
        b.names[i] = p.NewName("f") + ".bin";
        b.locals[i] = u"C:\\data\\" + Windows(b.names[i]);
    }
    ForEach(count, [&](int i) {
        b.bytes[i] = RandomBytes(size, static_cast<unsigned>(std::hash<std::string>{}(b.names[i])));
        if (forDownload) {
            b.tickets[i] = vemidisk_transfer::PutOnService(p.service, p.root, b.locals[i], b.bytes[i], b.names[i]);
        } else {
            p.root.WriteFile(b.locals[i], b.bytes[i]);
            b.slots[i] = p.service.Slot(p.root.Host(b.locals[i]), b.names[i], b.uin);
        }
    });
    return b;
}

// The files to download: made once for each count and size, so that the back-ends and curl
// fetch the same files (and the slow setup is not done twice).
const Batch& Downloads(int count, size_t size)
{
    static std::map<std::pair<int, size_t>, Batch> made;
    auto it = made.find({count, size});
    if (it == made.end()) it = made.emplace(std::pair{count, size}, Make(count, size, true)).first;
    return it->second;
}

// A batch of new files to upload, or the batch to download.
Batch Files(int count, size_t size, bool download)
{
    return download ? Downloads(count, size) : Make(count, size, false);
}

void SetBytes(benchmark::State& state, int count, size_t size)
{
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count) * static_cast<int64_t>(size));
}

// ---- the whole core, through the host program and the user interface ----

// A file or folder the core has uploaded: its disk path (under the root) and its files.
struct OnDisk {
    std::string path;
    std::vector<std::string> names, bytes;
};

// One user's host program beside the installed components, and the user interface connected
// to it; what the core has uploaded, for the downloads.
struct Core {
    Core() : ipc(vemidisk_e2e::UniqueIpcName("bench"))
    {
        ThePlace().Roomy(kCoreUin);
        host.emplace(ipc, kCoreUin, ThePlace().hostProgram);
        ready = ui.Connect(ipc) && ui.Final("userInfo") == 200;
    }

    // Adds a task (6 upload, 5 download) and polls the task list until the task leaves it, at
    // once when a notification shows the task ended, else every 10 ms; false when it was
    // refused or failed, with the answer or the task's last listing on stderr.
    bool Run(int action, const std::string& path, const std::string& local)
    {
        const json added = ui.Call("diskTask", {{"action", action}, {"path", path}, {"localPath", local}});
        if (added.is_null() || added["code"] != 0) return Failed(added);
        const auto ended = [&path](const json& f) {
            for (const json& t : f.value("tasks", json::array()))
                if (t.value("path", "") == path && (t.value("state", 0) == kTaskComplete || t.value("state", 0) == kTaskFailed))
                    return true;
            return false;
        };
        for (;;) {
            const json list = ui.Call("diskTask", {{"action", 1}, {"path", ""}, {"localPath", ""}});
            // The end may have been told while the list was asked for.
            const bool told = !ui.Note("diskTask", ended, 0).is_null();
            ui.DropBacklog();
            if (list.is_null()) return Failed(list);
            const json* task = nullptr;
            for (const json& t : list["tasks"])
                if (t["path"] == path) task = &t;
            if (task == nullptr) return true;
            if ((*task)["state"] == kTaskFailed) return Failed(*task);
            if (!told) ui.Note("diskTask", ended, 10);
        }
    }
    bool Failed(const json& shown) const
    {
        std::fprintf(stderr, "the task failed: %s\n", shown.dump().c_str());
        for (const json& f : ui.Seen())
            if (f.value("type", "") == "diskTask" && !f.contains("id") && f.value("code", 0) != 200)
                std::fprintf(stderr, "  notified: %s\n", f.dump().c_str());
        return false;
    }

    std::string ipc;
    std::optional<vemidisk_e2e::HostProcess> host;
    vemidisk_e2e::Ui ui;
    bool ready = false;
    std::optional<OnDisk> file, folder;
};

Core& TheCore()
{
    static Core core;
    return core;
}

// Local files to upload: one file at C:\data\<name>, or a folder of that name holding them.
OnDisk WriteLocal(int count, size_t size, bool folder)
{
    Place& p = ThePlace();
    OnDisk d;
    d.path = "\\" + p.NewName(folder ? "core-folder" : "core-file");
    for (int i = 0; i < count; ++i) {
        d.names.push_back(folder ? "s" + std::to_string(i) + ".bin" : d.path.substr(1));
        d.bytes.push_back(RandomBytes(size, static_cast<unsigned>(p.names * 7919 + i)));
        p.root.WriteFile(Windows("C:\\data" + (folder ? d.path + "\\" : std::string("\\")) + d.names.back()),
                         d.bytes.back());
    }
    return d;
}

bool UploadThroughCore(Core& core, const OnDisk& d) { return core.Run(6, d.path, "C:\\data" + d.path); }

void RunCoreUpload(benchmark::State& state, int count, size_t size, bool folder)
{
    Core& core = TheCore();
    if (!core.ready) return state.SkipWithError("the service or the host program did not start");
    for (auto _ : state) {
        state.PauseTiming();
        const OnDisk d = WriteLocal(count, size, folder);
        state.ResumeTiming();
        if (!UploadThroughCore(core, d)) return state.SkipWithError("the upload task failed");
        state.PauseTiming();
        if (!OnService(kCoreUin, folder ? d.path.substr(1) : "", d.names, d.bytes))
            return state.SkipWithError("the service does not hold the bytes");
        (folder ? core.folder : core.file) = d;
        state.ResumeTiming();
    }
    SetBytes(state, count, size);
}

void RunCoreDownload(benchmark::State& state, int count, size_t size, bool folder)
{
    Core& core = TheCore();
    if (!core.ready) return state.SkipWithError("the service or the host program did not start");
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<OnDisk>& uploaded = folder ? core.folder : core.file;
        if (!uploaded) {
            const OnDisk d = WriteLocal(count, size, folder);
            if (!UploadThroughCore(core, d)) return state.SkipWithError("the upload before the download failed");
            uploaded = d;
        }
        const std::string target = "C:\\down\\" + ThePlace().NewName("core");
        state.ResumeTiming();
        if (!core.Run(5, uploaded->path, target)) return state.SkipWithError("the download task failed");
        state.PauseTiming();
        for (size_t i = 0; i < uploaded->names.size(); ++i) {
            const std::string local = folder ? target + "\\" + uploaded->names[i] : target;
            if (ThePlace().root.ReadFile(Windows(local)) != uploaded->bytes[i])
                return state.SkipWithError("the bytes differ");
        }
        state.ResumeTiming();
    }
    SetBytes(state, count, size);
}

// ---- the task manager's back-ends in this process ----

// Counts the back-ends' completions; a transfer is waited for before the next one starts.
// The wait looks awake first, as the loop beside it waits for curl without a sleep: a sleeping
// thread's wake (tens of microseconds on a busy virtual machine) would be the bench's own cost,
// not the back-ends'.
class Completions final : public Stowa::IUploadCallBack, public Stowa::IDownloadCallBack {
public:
    void OnUploadComplete(const CZvStringW&, const CZvStringW&, int code) override { Add(code == 0); }
    void OnUploadProgress(const CZvStringW&, ULONGLONG, ULONGLONG) override {}
    void OnScanComplete(const CZvStringW&, const CZvStringW&, const CZvStringW&, const CZvStringW&, int) override {}
    void OnDownloadComplete(const CZvStringW&, int code) override { Add(code == 200); }
    void OnDownloadSize(const CZvStringW&, ULONGLONG) override {}
    void OnDownloadProgress(const CZvStringW&, ULONG, ULONG) override {}
    void OnDownloadFileName(const CZvStringW&, const CZvStringW&) override {}

    // Waits for the count'th completion since the start; false on a failure or after ten minutes.
    bool WaitFor(long count)
    {
        bool reached = true;
        wait_.Wait([&] { return done_.load(std::memory_order_acquire) >= count; },
                   [&] {
                       std::unique_lock lock(lock_);
                       reached = changed_.wait_for(lock, std::chrono::minutes(10), [&] { return done_ >= count; });
                   });
        std::lock_guard lock(lock_);
        return reached && ok_;
    }

private:
    void Add(bool ok)
    {
        std::lock_guard lock(lock_);
        ok_ = ok_ && ok;
        ++done_;
        changed_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::atomic<long> done_{0};
    bool ok_ = true;
    pal::QuickWait wait_{std::chrono::milliseconds(2)};  // a file takes about half a millisecond
};

// One task manager for the whole run.
struct BackEnds {
    BackEnds()
    {
        ready = ThePlace().service.Port() != 0 &&
                manager.Initialize(completions, completions, vemidisk_transfer::kComponentFolder) == 1;
    }
    Completions completions;
    Stowa::CTransferMgr manager;
    long expected = 0;
    bool ready = false;
};

BackEnds& TheBackEnds()
{
    static BackEnds backEnds;
    return backEnds;
}

// A download of the same files again: the name the address carries (the service finds the
// file by its ticket alone) and the local folder are the run's own, so that a repeated run asks
// the task manager for new addresses (it refuses those whose finished tasks it keeps) and writes
// new files, as the first run did.
struct DownloadRun {
    explicit DownloadRun(const char* folder)
        : name(ThePlace().NewName("r")), local(std::string(folder) + "\\" + name)
    {
        std::filesystem::create_directories(ThePlace().root.Host(Windows(local)));
    }
    std::string AddressName(const std::string& file) const { return name + "-" + file; }
    std::string Local(const std::string& file) const { return local + "\\" + file; }

    const std::string name, local;
};

Stowa::TransferTask Task(const Batch& b, size_t i, BYTE type, const DownloadRun* run)
{
    Stowa::TransferTask task;
    task.type = type;
    task.remotePath = Wide("\\" + (run != nullptr ? run->AddressName(b.names[i]) : b.names[i]));
    task.fileRemotePath = task.remotePath;
    task.localPath = run != nullptr ? Wide(run->Local(b.names[i])) : CZvStringW(b.locals[i].c_str());
    task.shaText = Wide(Sha1Hex(b.bytes[i]));
    task.size = b.bytes[i].size();
    return task;
}

// Every file of the batch through the task manager, one after another.
void RunBackEnds(benchmark::State& state, int count, size_t size, bool download)
{
    BackEnds& w = TheBackEnds();
    if (!w.ready) return state.SkipWithError("the service or the back-ends did not start");
    const int port = ThePlace().service.Port();
    for (auto _ : state) {
        state.PauseTiming();
        const Batch b = Files(count, size, download);
        std::vector<Stowa::tagPreUploadData> slots;
        std::vector<Stowa::tagPreDownloadData> tickets;
        for (const auto& s : b.slots) slots.push_back(vemidisk_transfer::SlotData(s, port));
        for (const auto& t : b.tickets) tickets.push_back(vemidisk_transfer::TicketData(t, port));
        std::optional<DownloadRun> run;
        if (download) run.emplace("C:\\down");
        // Made before the clock runs: the task manager finds a file's SHA-1 in its entry, where
        // the bench has to compute it.
        std::vector<Stowa::TransferTask> tasks;
        for (size_t i = 0; i < b.names.size(); ++i) {
            Stowa::TransferTask& task = tasks.emplace_back(Task(b, i, download ? 5 : 6, run ? &*run : nullptr));
            if (download) task.download = &tickets[i];
            else task.upload = &slots[i];
        }
        state.ResumeTiming();
        for (const Stowa::TransferTask& task : tasks) {
            ULONG id = 0;
            if (w.manager.Transfer(task, id) != 1 || !w.completions.WaitFor(++w.expected))
                return state.SkipWithError("a transfer failed");
        }
        state.PauseTiming();
        bool same = download || OnService(b.uin, "", b.names, b.bytes);
        for (size_t i = 0; same && download && i < b.names.size(); ++i)
            same = ThePlace().root.ReadFile(Windows(run->Local(b.names[i]))) == b.bytes[i];
        if (!same) return state.SkipWithError("the bytes differ");
        state.ResumeTiming();
    }
    SetBytes(state, count, size);
}

// ---- libcurl ----

size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The same files with libcurl, over one reused handle: each upload read from its local file,
// each download written to a file. The service answers an upload's last bytes with 200 only
// when their SHA-1 is the slot's.
void RunCurl(benchmark::State& state, int count, size_t size, bool download)
{
    Place& p = ThePlace();
    if (p.service.Port() == 0) return state.SkipWithError("the service did not start");
    const std::string base = "http://127.0.0.1:" + std::to_string(p.service.Port());
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        state.PauseTiming();
        const Batch b = Files(count, size, download);
        std::string answer;
        std::optional<DownloadRun> run;
        if (download) run.emplace("C:\\down-curl");  // beside the back-ends' target folder
        state.ResumeTiming();
        bool ok = true;
        for (size_t i = 0; ok && i < b.names.size(); ++i) {
            curl_easy_reset(curl);
            FILE* file = download ? std::fopen(p.root.Host(Windows(run->Local(b.names[i]))).c_str(), "wb")
                                  : std::fopen(p.root.Host(b.locals[i]).c_str(), "rb");
            if (file == nullptr) {
                ok = false;
                break;
            }
            std::string cookie;
            answer.clear();
            if (download) {
                curl_easy_setopt(curl, CURLOPT_URL,
                                 (base + "/download/" + b.tickets[i].downloadKey + "/" + run->AddressName(b.names[i]) +
                                  "?sha=" + Sha1Hex(b.bytes[i])).c_str());
                cookie = b.tickets[i].cookieName + "=" + b.tickets[i].cookieValue;
                curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);  // the library's own fwrite
            } else {
                curl_easy_setopt(curl, CURLOPT_URL, (base + "/upload/" + b.slots[i].serverKey + "?offset=0").c_str());
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(b.bytes[i].size()));
                curl_easy_setopt(curl, CURLOPT_READDATA, file);  // the library's own fread
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
            }
            long status = 0;
            ok = curl_easy_perform(curl) == CURLE_OK &&
                 curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
            ok = std::fclose(file) == 0 && ok;
        }
        state.PauseTiming();
        for (size_t i = 0; ok && download && i < b.names.size(); ++i)
            ok = p.root.ReadFile(Windows(run->Local(b.names[i]))) == b.bytes[i];
        if (!ok) {
            curl_easy_cleanup(curl);
            return state.SkipWithError("a transfer failed or the bytes differ");
        }
        state.ResumeTiming();
    }
    curl_easy_cleanup(curl);
    SetBytes(state, count, size);
}

// Our own options; what is left goes to the benchmark library.
void TakeOptions(int& argc, char** argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) { return a.rfind(name, 0) == 0 ? std::atof(a.c_str() + std::strlen(name)) : -1.0; };
        if (double v = value("--file_mb="); v > 0) g_fileBytes = static_cast<size_t>(v * 1024 * 1024);
        else if (double n = value("--files="); n > 0) g_files = static_cast<int>(n);
        else if (double k = value("--small_kb="); k > 0) g_smallBytes = static_cast<size_t>(k * 1024);
        else argv[kept++] = argv[i];
    }
    argc = kept;
}

}  // namespace

int main(int argc, char** argv)
{
    TakeOptions(argc, argv);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    using Run = std::function<void(benchmark::State&)>;
    struct Kind {
        const char* name;
        bool folder, download;
    };
    const Kind kinds[] = {{"UploadFile", false, false},
                          {"DownloadFile", false, true},
                          {"UploadFolder", true, false},
                          {"DownloadFolder", true, true}};
    const char* const paths[] = {"Core", "BackEnds"};
    // Each transfer is long and writes files: one iteration each, in real time.
    for (const Kind& k : kinds) {
        const int count = k.folder ? g_files : 1;
        const size_t size = k.folder ? g_smallBytes : g_fileBytes;
        const std::vector<std::pair<std::string, Run>> runs = {
            {"Core",
             [=](benchmark::State& s) {
                 k.download ? RunCoreDownload(s, count, size, k.folder) : RunCoreUpload(s, count, size, k.folder);
             }},
            {"BackEnds", [=](benchmark::State& s) { RunBackEnds(s, count, size, k.download); }},
            {"Curl", [=](benchmark::State& s) { RunCurl(s, count, size, k.download); }}};
        for (const auto& [path, run] : runs)
            benchmark::RegisterBenchmark((std::string("BM_") + k.name + "_" + path).c_str(), run)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    std::printf("file: %zu bytes; folder: %d files of %zu bytes\n", g_fileBytes, g_files, g_smallBytes);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    for (const Kind& k : kinds)
        for (const char* path : paths) {
            const std::string p = std::string("BM_") + k.name + "_";
            const double ratio = times.Ratio(p + "Curl/iterations:1/real_time", p + path + "/iterations:1/real_time");
            if (ratio > 0) std::printf("%s speed: %s / libcurl = %.2f\n", k.name, path, ratio);
        }
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
