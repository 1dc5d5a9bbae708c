// 10,000 records into the record file, buffered (the default batch of 1000 records) and
// unbuffered ("/logbuf:1"), against the peer: the same formatted text in records of the same
// size, appended with fwrite (buffered) or fwrite+fflush (unbuffered) to a host file. Prints
// each mode's time relative to its peer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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

// The peer does the same work by hand: each record's message formatted (snprintf) and
// widened into a record of the logger's layout, appended with fwrite; flushed, every record
// reaches the file at once (fflush), as the unbuffered logger's do. Equal durability: the
// records are in the file (not yet on the disk) when the call returns.
void FwriteRecords(benchmark::State& state, bool flushEach)
{
    {
        CZvLogger logger(u"bench /logbuf:1", kFile);
        DeleteFileW(kFile);
        Trace(logger, 0);
    }
    const std::string record = Root().ReadFile(kFile);  // the header and the fixed texts
    std::uint16_t messageOffset = 0;
    std::memcpy(&messageOffset, record.data() + 60, 2);
    const std::string host = Root().Host(u"C:\\fwrite.tlg");
    for (auto _ : state) {
        std::remove(host.c_str());
        FILE* out = std::fopen(host.c_str(), "ab");
        std::string bytes = record;
        for (int i = 0; i < kRecords; ++i) {
            char text[64];
            const int length = std::snprintf(text, sizeof text, "record %d of the benchmark", i);
            for (int at = 0; at < length && messageOffset + 2 * at + 1 < static_cast<int>(bytes.size()); ++at) {
                bytes[messageOffset + 2 * at] = text[at];
                bytes[messageOffset + 2 * at + 1] = 0;
            }
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            if (flushEach) std::fflush(out);
        }
        std::fclose(out);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Log_Fwrite(benchmark::State& state) { FwriteRecords(state, false); }
void BM_Log_FwriteFlush(benchmark::State& state) { FwriteRecords(state, true); }

BENCHMARK(BM_Log_Buffered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Log_Unbuffered)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Log_Fwrite)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Log_FwriteFlush)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    Root();
    benchmark::Initialize(&argc, argv);
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double buffered = times.Ratio("BM_Log_Buffered/real_time", "BM_Log_Fwrite/real_time");
    const double unbuffered = times.Ratio("BM_Log_Unbuffered/real_time", "BM_Log_FwriteFlush/real_time");
    if (buffered > 0) std::printf("buffered logger / fwrite = %.2f\n", buffered);
    if (unbuffered > 0) std::printf("unbuffered logger / fwrite+fflush = %.2f\n", unbuffered);
    benchmark::Shutdown();
    return 0;
}
