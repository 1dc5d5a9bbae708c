// The setup's payload extraction from its own resources against the 7z tool extracting the same
// archive file, in one run; prints the setup's time over the tool's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "resource_archive.h"
#include "run_times.h"
#include "testing/temp_root.h"

namespace {

vemi::testing::TempRoot* root = nullptr;

void BM_Payload_Setup(benchmark::State& state)
{
    for (auto _ : state)
        if (ExtractResourceArchive(nullptr, kPayloadArchive, u"C:\\bench\\setup") != 0) state.SkipWithError("failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ArchiveTotalSize));
}

void BM_Payload_Tool(benchmark::State& state)
{
    const std::string command = std::string(SEVEN_ZIP) + " x -y -bso0 -bsp0 '-o" + root->Host(u"C:\\bench\\tool") +
                                "' '" + SETUP_ARCHIVES + "/payload.7z'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("7z failed");
}

BENCHMARK(BM_Payload_Setup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Payload_Tool)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vemi::testing::TempRoot temp;
    root = &temp;
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    const double ratio = times.Ratio("BM_Payload_Setup", "BM_Payload_Tool");
    if (ratio > 0)
        std::printf("\nsetup time / 7z time (payload, %llu bytes): %.3f\n",
                    static_cast<unsigned long long>(ArchiveTotalSize), ratio);
    return 0;
}
