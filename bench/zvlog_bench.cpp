// Records per second into the record file, buffered (the default batch of 1000 records) and
// unbuffered ("/logbuf:1"), against the peer: the same record bytes appended with plain
// fwrite to a host file. Prints each mode's time relative to fwrite.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "pal/windows.h"
#include "run_times.h"
#include "tessel/zvlog.h"
#include "testing/temp_root.h"

namespace {

constexpr int kRecords = 10000;
const LPCWSTR kFile = u"C:\\Vemi2010.tlg";

vemi::testing::TempRoot& Root()
{
    static vemi::testing::TempRoot root;
    return root;
}

void Trace(CZvLogger& logger, int i)
{
    tagLogObj context{};
    context.nLevel = 2;
    context.nLine = 10;
    context.pszFile = u"file";
    context.pszFunction = u"func";
    context.dwThreadId = GetCurrentThreadId();
    context.pReturnAddress = reinterpret_cast<void*>(&Trace);
    logger.Log(&context, u"bench", u"record %d of the benchmark", pal::MakeFormatArgs(i));
}

void LogRecords(benchmark::State& state, LPCWSTR commandLine)
{
    for (auto _ : state) {
        DeleteFileW(kFile);
        CZvLogger logger(commandLine, kFile);
        for (int i = 0; i < kRecords; ++i)
            Trace(logger, i);
        logger.Shutdown();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Log_Buffered(benchmark::State& state) { LogRecords(state, u"bench"); }
void BM_Log_Unbuffered(benchmark::State& state) { LogRecords(state, u"bench /logbuf:1"); }

// The peer writes exactly the bytes the logger wrote.
void BM_Log_Fwrite(benchmark::State& state)
{
    {
        CZvLogger logger(u"bench /logbuf:1", kFile);
        DeleteFileW(kFile);
        for (int i = 0; i < kRecords; ++i)
            Trace(logger, i);
    }
    const std::string bytes = Root().ReadFile(kFile);
    const std::string host = Root().Host(u"C:\\fwrite.tlg");
    const std::size_t recordSize = bytes.size() / kRecords;  // the records differ by a few bytes at most
    for (auto _ : state) {
        std::remove(host.c_str());
        FILE* out = std::fopen(host.c_str(), "ab");
        for (std::size_t at = 0; at < bytes.size(); at += recordSize)
            std::fwrite(bytes.data() + at, 1, std::min(recordSize, bytes.size() - at), out);
        std::fclose(out);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Log_Buffered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Log_Unbuffered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Log_Fwrite)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    Root();
    benchmark::Initialize(&argc, argv);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    for (const char* mode : {"Buffered", "Unbuffered"}) {
        const double ratio = times.Ratio(std::string("BM_Log_") + mode + "/real_time", "BM_Log_Fwrite/real_time");
        if (ratio > 0) std::printf("%s logger / fwrite = %.2f\n", mode, ratio);
    }
    benchmark::Shutdown();
    return 0;
}
