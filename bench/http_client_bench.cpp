// Sequential requests over one kept-alive loopback connection: the HTTP client with its
// channel (request handed to the worker, answer back as a message to this thread) against
// libcurl's easy interface doing the same POSTs with the same headers on the same peer.
// Prints requests per second of each and their ratio. The client writes its log lines, as it
// does in the product.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <string>

#include "run_times.h"
#include "server/http_channel.h"
#include "testing/http_peer.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::HttpPeer;

// A request body and an answer of the sizes a folder operation has.
const std::string kBody(200, 'q');
const std::string kAnswerBody(600, 'a');

HttpPeer& Peer()
{
    static HttpPeer* peer = [] {
        auto* p = new HttpPeer;
        p->AnswerEveryRequest(HttpPeer::Ok(kAnswerBody, 200));
        return p;
    }();
    return *peer;
}

class Counter : public Stowa::CHttpChannelCallback {
public:
    void OnResponse(const unsigned char*, int length, int result) override
    {
        ok = ok && result == 200 && length == static_cast<int>(kAnswerBody.size());
        ++answers;
    }
    long answers = 0;
    bool ok = true;
};

void BM_Request_Client(benchmark::State& state)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const std::string url = Peer().Url();
    Stowa::CHttpChannel::SetHost(CZvStringW(std::u16string(url.begin(), url.end()).c_str()), 4242);
    Counter counter;
    Stowa::CHttpChannel channel(&counter);
    for (auto _ : state) {
        const long before = counter.answers;
        channel.Request(reinterpret_cast<const unsigned char*>(kBody.data()), static_cast<int>(kBody.size()));
        while (counter.answers == before && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.message == Stowa::kStowaMessage) channel.DispatchMessageW(msg.wParam, msg.lParam);
        }
    }
    if (!counter.ok) state.SkipWithError("an answer went wrong");
    state.SetItemsProcessed(state.iterations());
    Stowa::CHttpChannel::Cleanup();
}
BENCHMARK(BM_Request_Client)->UseRealTime();

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

void BM_Request_Curl(benchmark::State& state)
{
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    for (const char* line :
         {"Accept: */*", "Accept-Language: zh-cn", "Accept-Encoding: gzip, deflate", "User-Agent: Vemi_Folder_Client",
          "Content-Type: applation/octet-stream;", "Content-Transfe-Encoding: BINARY", "Connection: Keep-Alive",
          "Cache-Control: no-cache", "X-Velkrin-Message-Signature: ", "X-Velkrin-Vemi-Main-Version: 1",
          "X-Velkrin-Vemi-Sub-Version: 1", "X-Velkrin-Message-From: 4242", "X-Velkrin-Message-ET: 0",
          "X-Velkrin-Message-Request-Length: 200", "Expect:"}) {
        headers = curl_slist_append(headers, line);
    }
    std::string answer;
    const std::string url = Peer().Url() + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(kBody.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    bool ok = true;
    for (auto _ : state) {
        answer.clear();
        ok = ok && curl_easy_perform(curl) == CURLE_OK && answer.size() == kAnswerBody.size();
    }
    if (!ok) state.SkipWithError("an answer went wrong");
    state.SetItemsProcessed(state.iterations());
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
BENCHMARK(BM_Request_Curl)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    // The client's log goes into a machine root of the run's own. It is made before the
    // logger, so that it is removed after the logger's last flush at exit.
    static vemi::testing::TempRoot root;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double ratio = times.Ratio("BM_Request_Curl/real_time", "BM_Request_Client/real_time");
    if (ratio > 0) std::printf("requests per second: HTTP client / libcurl = %.2f\n", ratio);
    benchmark::Shutdown();
    curl_global_cleanup();
    return 0;
}
