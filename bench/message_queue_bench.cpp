// The thread message queue against its peer, a plain std::mutex + std::condition_variable
// queue, on the same work: a round trip (post to a thread that posts back) and a stream of
// posts from eight threads to one. In the stream both queues hold at most 10000 messages
// and a sender whose post is refused yields and tries again, so that both pay the same for
// back pressure. Prints each pair's ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pal/windows.h"
#include "run_times.h"

namespace {

constexpr UINT kPing = WM_USER;
// Posts refused because the queue was full, shown per run beside the time.
std::atomic<long> g_refused{0};
constexpr int kStreamSenders = 8;
constexpr int kStreamPerSender = 20000;

// The peer: what a thread message queue would be without the layer.
class PlainQueue {
public:
    bool Post(UINT message, WPARAM wParam)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (items_.size() >= pal::kPostedMessageLimit) return false;
            items_.push_back({message, wParam});
        }
        changed_.notify_one();
        return true;
    }
    std::pair<UINT, WPARAM> Get()
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return !items_.empty(); });
        auto item = items_.front();
        items_.pop_front();
        return item;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<UINT, WPARAM>> items_;
};

// A thread with a queue that posts every message back to its sender, until WM_QUIT.
class Echo {
public:
    Echo()
    {
        ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &Echo::Main, this, 0, &id_);
        WaitForSingleObject(ready_, INFINITE);
    }
    ~Echo()
    {
        PostThreadMessageW(id_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(ready_);
    }
    DWORD Id() const { return id_; }

private:
    static DWORD Main(LPVOID self)
    {
        auto* echo = static_cast<Echo*>(self);
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        SetEvent(echo->ready_);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            PostThreadMessageW(static_cast<DWORD>(msg.wParam), msg.message, 0, msg.lParam);
        return 0;
    }
    HANDLE ready_;
    HANDLE thread_;
    DWORD id_ = 0;
};

void BM_RoundTrip_Layer(benchmark::State& state)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    Echo echo;
    const DWORD self = GetCurrentThreadId();
    for (auto _ : state) {
        PostThreadMessageW(echo.Id(), kPing, self, 0);
        GetMessageW(&msg, nullptr, 0, 0);
    }
}
BENCHMARK(BM_RoundTrip_Layer)->UseRealTime();

void BM_RoundTrip_Plain(benchmark::State& state)
{
    PlainQueue there;
    PlainQueue back;
    std::thread echo([&] {
        for (;;) {
            auto [message, wParam] = there.Get();
            if (message == WM_QUIT) return;
            back.Post(message, wParam);
        }
    });
    for (auto _ : state) {
        there.Post(kPing, 0);
        back.Get();
    }
    there.Post(WM_QUIT, 0);
    echo.join();
}
BENCHMARK(BM_RoundTrip_Plain)->UseRealTime();

// Eight senders post kStreamPerSender messages each; the timed thread receives them all.
void BM_Stream_Layer(benchmark::State& state)
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    const DWORD self = GetCurrentThreadId();
    for (auto _ : state) {
        std::vector<std::thread> senders;
        for (int s = 0; s < kStreamSenders; ++s)
            senders.emplace_back([self] {
                for (int i = 0; i < kStreamPerSender; ++i)
                    while (!PostThreadMessageW(self, kPing, 0, i)) {
                        g_refused.fetch_add(1, std::memory_order_relaxed);
                        Sleep(0);  // the queue is full
                    }
            });
        for (int n = 0; n < kStreamSenders * kStreamPerSender; ++n)
            GetMessageW(&msg, nullptr, 0, 0);
        for (auto& t : senders)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * kStreamSenders * kStreamPerSender);
    state.counters["refused"] = static_cast<double>(g_refused.exchange(0)) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Stream_Layer)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Stream_Plain(benchmark::State& state)
{
    for (auto _ : state) {
        PlainQueue queue;
        std::vector<std::thread> senders;
        for (int s = 0; s < kStreamSenders; ++s)
            senders.emplace_back([&queue] {
                for (int i = 0; i < kStreamPerSender; ++i)
                    while (!queue.Post(kPing, static_cast<WPARAM>(i))) {
                        g_refused.fetch_add(1, std::memory_order_relaxed);
                        std::this_thread::yield();
                    }
            });
        for (int n = 0; n < kStreamSenders * kStreamPerSender; ++n)
            queue.Get();
        for (auto& t : senders)
            t.join();
    }
    state.SetItemsProcessed(state.iterations() * kStreamSenders * kStreamPerSender);
    state.counters["refused"] = static_cast<double>(g_refused.exchange(0)) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Stream_Plain)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    for (const char* work : {"RoundTrip", "Stream"}) {
        const double ratio =
            times.Ratio(std::string("BM_") + work + "_Layer/real_time", std::string("BM_") + work + "_Plain/real_time");
        if (ratio > 0) std::printf("%s: thread message queue / mutex+condition variable queue = %.2f\n", work, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
