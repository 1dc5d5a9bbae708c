// The network disk's transfers against the test service over loopback: the task manager with
// the real back-ends (upload component, download engine server and engine installed in a
// machine root) against libcurl's easy interface moving the same bytes to the same endpoints
// (PUT to the upload slot, GET of the download address with its ticket cookie). One big file
// and a folder of small files, each way; a folder goes file after file, as a folder task's
// children do, and curl reuses one connection for it. Prints each pair's ratio.
//
//   vemidisk_transfer_bench [--file_mb=200] [--files=2000] [--small_kb=4] [benchmark flags]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "run_times.h"
#include "testing/disk_service.h"
#include "testing/temp_root.h"
#include "transfer_fixture.h"
#include "vemidisk/transfer_mgr.h"

namespace {

using vemi::testing::DiskService;
using vemi::testing::RandomBytes;
using vemi::testing::Sha1Hex;

size_t g_fileBytes = 200u * 1024 * 1024;
int g_files = 2000;
size_t g_smallBytes = 4 * 1024;

CZvStringW Wide(const std::string& text)
{
    const std::u16string wide(text.begin(), text.end());
    return CZvStringW(wide.c_str(), static_cast<int>(wide.size()));
}

// Counts the back-ends' completions; a transfer is waited for before the next one starts.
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
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, std::chrono::minutes(10), [&] { return done_ >= count; }) && ok_;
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
    long done_ = 0;
    bool ok_ = true;
};

// One machine root with the components, one service, one task manager for the whole run.
struct World {
    World()
    {
        vemidisk_transfer::InstallComponents(root);
        root.InstallProgram(vemi::testing::BuiltProgram("Morvaledl"),
                            std::u16string(vemidisk_transfer::kComponentFolder) + u"\\Morvaledl.exe");
        ready = service.Port() != 0 && manager.Initialize(completions, completions, vemidisk_transfer::kComponentFolder) == 1;
    }
    DiskService service;
    vemi::testing::TempRoot root;
    Completions completions;
    Stowa::CTransferMgr manager;
    long expected = 0;
    bool ready = false;
    int names = 0;  // every upload goes to a new name: a slot is retired once its file completes
};

World& TheWorld()
{
    static World world;
    return world;
}

// The files of one run, written locally, with their upload slots or download tickets.
struct Batch {
    std::vector<std::string> names, bytes;
    std::vector<vemi::testing::UploadSlot> slots;
    std::vector<vemi::testing::DownloadTicket> tickets;
    std::vector<std::u16string> locals;
};

Batch Make(int count, size_t size, bool forDownload)
{
    World& w = TheWorld();
    Batch b;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(++w.names) + ".bin";
        const std::u16string local = u"C:\\data\\" + std::u16string(name.begin(), name.end());
        std::string bytes = RandomBytes(size, static_cast<unsigned>(w.names));
        if (forDownload) {
            b.tickets.push_back(vemidisk_transfer::PutOnService(w.service, w.root, local, bytes, name));
        } else {
            w.root.WriteFile(local, bytes);
            b.slots.push_back(w.service.Slot(w.root.Host(local), name));
        }
        b.names.push_back(name);
        b.locals.push_back(local);
        b.bytes.push_back(std::move(bytes));
    }
    return b;
}

Stowa::TransferTask Task(const Batch& b, size_t i, BYTE type)
{
    Stowa::TransferTask task;
    task.type = type;
    task.remotePath = Wide("\\" + b.names[i]);
    task.fileRemotePath = task.remotePath;
    task.localPath = type == 5 ? Wide("C:\\down\\" + b.names[i]) : CZvStringW(b.locals[i].c_str());
    task.shaText = Wide(Sha1Hex(b.bytes[i]));
    task.size = b.bytes[i].size();
    return task;
}

// Every file of the batch through the task manager, one after another.
void RunManager(benchmark::State& state, int count, size_t size, bool download)
{
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError("the service or the back-ends did not start");
    for (auto _ : state) {
        state.PauseTiming();
        const Batch b = Make(count, size, download);
        std::vector<Stowa::tagPreUploadData> slots;
        std::vector<Stowa::tagPreDownloadData> tickets;
        for (const auto& s : b.slots)
            slots.push_back(vemidisk_transfer::SlotData(s, w.service.Port()));
        for (const auto& t : b.tickets)
            tickets.push_back(vemidisk_transfer::TicketData(t, w.service.Port()));
        state.ResumeTiming();
        for (size_t i = 0; i < b.names.size(); ++i) {
            Stowa::TransferTask task = Task(b, i, download ? 5 : 6);
            if (download) task.download = &tickets[i];
            else task.upload = &slots[i];
            ULONG id = 0;
            if (w.manager.Transfer(task, id) != 1 || !w.completions.WaitFor(++w.expected))
                return state.SkipWithError("a transfer failed");
        }
        state.PauseTiming();
        for (size_t i = 0; i < b.names.size(); ++i) {
            const bool same = download ? w.root.ReadFile(u"C:\\down\\" + std::u16string(b.names[i].begin(), b.names[i].end())) == b.bytes[i]
                                       : w.service.Stored(b.slots[i].fileKey) == b.bytes[i];
            if (!same) return state.SkipWithError("the bytes differ");
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count) * static_cast<int64_t>(size));
}

size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Reader {
    const std::string* bytes;
    size_t at = 0;
};
size_t Feed(char* out, size_t size, size_t count, void* in)
{
    auto* r = static_cast<Reader*>(in);
    const size_t n = std::min(size * count, r->bytes->size() - r->at);
    std::memcpy(out, r->bytes->data() + r->at, n);
    r->at += n;
    return n;
}

// The same files with libcurl, over one reused handle.
void RunCurl(benchmark::State& state, int count, size_t size, bool download)
{
    World& w = TheWorld();
    if (!w.ready) return state.SkipWithError("the service did not start");
    const std::string base = "http://127.0.0.1:" + std::to_string(w.service.Port());
    CURL* curl = curl_easy_init();
    for (auto _ : state) {
        state.PauseTiming();
        const Batch b = Make(count, size, download);
        std::vector<std::string> answers(b.names.size());
        state.ResumeTiming();
        bool ok = true;
        for (size_t i = 0; ok && i < b.names.size(); ++i) {
            curl_easy_reset(curl);
            Reader reader{&b.bytes[i]};
            std::string cookie;
            if (download) {
                curl_easy_setopt(curl, CURLOPT_URL,
                                 (base + "/download/" + b.tickets[i].downloadKey + "/" + b.names[i] +
                                  "?sha=" + Sha1Hex(b.bytes[i])).c_str());
                cookie = b.tickets[i].cookieName + "=" + b.tickets[i].cookieValue;
                curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answers[i]);
            } else {
                curl_easy_setopt(curl, CURLOPT_URL, (base + "/upload/" + b.slots[i].serverKey + "?offset=0").c_str());
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(b.bytes[i].size()));
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Feed);
                curl_easy_setopt(curl, CURLOPT_READDATA, &reader);
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
                curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answers[i]);
            }
            long status = 0;
            ok = curl_easy_perform(curl) == CURLE_OK &&
                 curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        }
        state.PauseTiming();
        for (size_t i = 0; ok && i < b.names.size(); ++i)
            ok = download ? answers[i] == b.bytes[i] : w.service.Stored(b.slots[i].fileKey) == b.bytes[i];
        if (!ok) {
            curl_easy_cleanup(curl);
            return state.SkipWithError("a transfer failed or the bytes differ");
        }
        state.ResumeTiming();
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count) * static_cast<int64_t>(size));
}

void BM_UploadFile_Disk(benchmark::State& s) { RunManager(s, 1, g_fileBytes, false); }
void BM_UploadFile_Curl(benchmark::State& s) { RunCurl(s, 1, g_fileBytes, false); }
void BM_DownloadFile_Disk(benchmark::State& s) { RunManager(s, 1, g_fileBytes, true); }
void BM_DownloadFile_Curl(benchmark::State& s) { RunCurl(s, 1, g_fileBytes, true); }
void BM_UploadFolder_Disk(benchmark::State& s) { RunManager(s, g_files, g_smallBytes, false); }
void BM_UploadFolder_Curl(benchmark::State& s) { RunCurl(s, g_files, g_smallBytes, false); }
void BM_DownloadFolder_Disk(benchmark::State& s) { RunManager(s, g_files, g_smallBytes, true); }
void BM_DownloadFolder_Curl(benchmark::State& s) { RunCurl(s, g_files, g_smallBytes, true); }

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
    // Each transfer is long and writes files: one iteration each, in real time.
    for (const auto& [name, run] : std::initializer_list<std::pair<const char*, void (*)(benchmark::State&)>>{
             {"BM_UploadFile_Disk", BM_UploadFile_Disk},
             {"BM_UploadFile_Curl", BM_UploadFile_Curl},
             {"BM_DownloadFile_Disk", BM_DownloadFile_Disk},
             {"BM_DownloadFile_Curl", BM_DownloadFile_Curl},
             {"BM_UploadFolder_Disk", BM_UploadFolder_Disk},
             {"BM_UploadFolder_Curl", BM_UploadFolder_Curl},
             {"BM_DownloadFolder_Disk", BM_DownloadFolder_Disk},
             {"BM_DownloadFolder_Curl", BM_DownloadFolder_Curl}})
        benchmark::RegisterBenchmark(name, run)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    std::printf("file: %zu bytes; folder: %d files of %zu bytes\n", g_fileBytes, g_files, g_smallBytes);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    for (const char* pair : {"UploadFile", "DownloadFile", "UploadFolder", "DownloadFolder"}) {
        const std::string p = std::string("BM_") + pair;
        const double ratio = times.Ratio(p + "_Curl/iterations:1/real_time", p + "_Disk/iterations:1/real_time");
        if (ratio > 0) std::printf("%s speed: network disk / libcurl = %.2f\n", pair, ratio);
    }
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
