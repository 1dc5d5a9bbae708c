// CZvStringW against std::u16string on the same work: copy, assignment, append, Format and
// destruction. Prints each time and the ratio of CZvStringW to std::u16string.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pal/format.h"
#include "run_times.h"
#include "tessel/zvstring.h"

namespace {

// 16 characters come from the pools, 200 from the heap.
std::u16string Sample(std::int64_t length) { return std::u16string(static_cast<std::size_t>(length), u'x'); }

template <class T>
T Make(const std::u16string& text)
{
    return T(text.c_str());
}

// A copy, with the copy's destruction; a CZvStringW copy shares the block.
template <class T>
void Copy(benchmark::State& state)
{
    const T source = Make<T>(Sample(state.range(0)));
    for (auto _ : state) {
        T copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

template <class T>
void Assign(benchmark::State& state)
{
    const T first = Make<T>(Sample(state.range(0)));
    const T second = Make<T>(Sample(state.range(0) + 1));
    T target;
    for (auto _ : state) {
        target = first;
        benchmark::DoNotOptimize(target);
        target = second;
        benchmark::DoNotOptimize(target);
    }
}

// Builds a text of range(0) pieces of 8 characters from an empty string.
template <class T>
void Append(benchmark::State& state)
{
    const std::u16string piece = u"segment/";
    for (auto _ : state) {
        T text;
        for (std::int64_t i = 0; i < state.range(0); ++i)
            text += piece.c_str();
        benchmark::DoNotOptimize(text);
    }
}

void FormatInto(CZvStringW& out, const CZvStringW& name, int value) { out.Format(u"%s=%d (%s)", name, value, u"unit"); }
void FormatInto(std::u16string& out, const std::u16string& name, int value)
{
    out.clear();
    pal::FormatAppend(out, u"%s=%d (%s)", pal::MakeFormatArgs(name, value, u"unit"));
}

template <class T>
void Format(benchmark::State& state)
{
    const T name = Make<T>(Sample(state.range(0)));
    T out;
    int value = 0;
    for (auto _ : state) {
        FormatInto(out, name, ++value);
        benchmark::DoNotOptimize(out);
    }
}

// Destruction of private strings, timed over batches of 1000.
template <class T>
void Destroy(benchmark::State& state)
{
    const std::u16string text = Sample(state.range(0));
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        auto* batch = new std::vector<T>;
        batch->reserve(kBatch);
        for (int i = 0; i < kBatch; ++i)
            batch->push_back(Make<T>(text));
        state.ResumeTiming();
        delete batch;
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

#define STRING_BENCH(name)                                                                         \
    BENCHMARK_TEMPLATE(name, CZvStringW)->Name(#name "/CZvStringW")->Arg(16)->Arg(200)->Arg(1000); \
    BENCHMARK_TEMPLATE(name, std::u16string)->Name(#name "/u16string")->Arg(16)->Arg(200)->Arg(1000)

STRING_BENCH(Copy);
STRING_BENCH(Assign);
STRING_BENCH(Append);
STRING_BENCH(Format);
STRING_BENCH(Destroy);

// "--second_thread" runs the benchmarks beside an idle thread, as in a client's processes,
// which all have several: the strings' counts are interlocked from the second thread's start,
// and plain before it.
bool TakeSecondThreadSwitch(int& argc, char** argv)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--second_thread") == 0)
            found = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return found;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool secondThread = TakeSecondThreadSwitch(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::promise<void> finished;
    std::thread idle;
    if (secondThread) {
        idle = std::thread([done = finished.get_future()] { done.wait(); });
        std::printf("With a second, idle thread: every string count is interlocked.\n");
    }
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    if (idle.joinable()) {
        finished.set_value();
        idle.join();
    }
    std::printf("\nCZvStringW / std::u16string (time ratio, below 1 is faster)\n");
    for (const auto& [name, time] : times.Times()) {
        const auto at = name.find("/CZvStringW");
        if (at == std::string::npos) continue;
        std::string peer = name;
        peer.replace(at, 11, "/u16string");
        const double ratio = times.Ratio(name, peer);
        if (ratio > 0) std::printf("  %-28s %6.2f\n", name.c_str(), ratio);
    }
    benchmark::Shutdown();
    return 0;
}
