// Sequential requests over one kept-alive loopback connection: the HTTP client with its
// channel (request handed to the worker, answer back as a message to this thread) against
// libcurl's easy interface doing the same POSTs with the same headers to the same peer, an
// nginx of the run's own in a process of its own. Prints requests per second of each and their
// ratio. The client writes its log lines, as it does in the product.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "run_times.h"
#include "server/http_channel.h"
#include "testing/temp_root.h"

extern char** environ;

namespace {

// A request body and an answer of the sizes a folder operation has.
const std::string kBody(200, 'q');
const std::string kAnswerBody(600, 'a');
constexpr const char* kNginx = "/usr/sbin/nginx";

// nginx answering every POST with the body and the service's status header, one worker, no
// log of requests, everything in a folder of its own; stopped when the run ends.
class Nginx {
public:
    Nginx()
    {
        char folder[] = "/tmp/http-bench-XXXXXX";
        if (access(kNginx, X_OK) != 0 || mkdtemp(folder) == nullptr) return;
        folder_ = folder;
        port_ = FreePort();
        const std::string conf = folder_ + "/nginx.conf";
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << folder_
                            << "/nginx.pid;\nerror_log " << folder_ << "/error.log;\nevents { worker_connections 64; }\n"
                            << "http {\n  access_log off;\n  client_body_temp_path " << folder_ << "/body;\n"
                            << "  proxy_temp_path " << folder_ << "/proxy;\n  fastcgi_temp_path " << folder_
                            << "/fastcgi;\n  uwsgi_temp_path " << folder_ << "/uwsgi;\n  scgi_temp_path " << folder_
                            << "/scgi;\n  keepalive_requests 1000000000;\n  keepalive_timeout 600s;\n"
                            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    location / {\n"
                            << "      add_header X-Velkrin-Message-Status 200 always;\n      return 200 \""
                            << kAnswerBody << "\";\n    }\n  }\n}\n";
        const std::string prefix = folder_ + "/";
        const char* argv[] = {kNginx, "-p", prefix.c_str(), "-c", conf.c_str(), nullptr};
        if (posix_spawn(&pid_, kNginx, nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        for (int i = 0; i < 500 && pid_ != 0 && !Accepts(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ready_ = pid_ != 0 && Accepts();
    }
    ~Nginx()
    {
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    bool Ready() const { return ready_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    static int FreePort()
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        close(fd);
        return ntohs(address.sin_port);
    }
    bool Accepts() const
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        return connected;
    }

    std::string folder_;
    int port_ = 0;
    pid_t pid_ = 0;
    bool ready_ = false;
};

Nginx& Peer()
{
    static Nginx peer;
    return peer;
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
    if (!Peer().Ready()) return state.SkipWithError("nginx did not start (scripts/bootstrap installs nginx-light)");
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
    if (!Peer().Ready()) return state.SkipWithError("nginx did not start (scripts/bootstrap installs nginx-light)");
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
