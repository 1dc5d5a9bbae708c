// The setup's payload extraction from its own resources against libarchive's own extractor
// (archive_read_extract into the same kind of folder) and the 7z tool, both on the same archive
// file, in one run; prints the setup's time over each peer's.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "resource_archive.h"
#include "run_times.h"
#include "testing/temp_root.h"

namespace {

vemi::testing::TempRoot* root = nullptr;

// Every run writes into an empty folder, as a first installation does: the files of the run
// before are removed untimed, so that no side pays for freeing the blocks of its last run (the
// file system frees them, with discards, inside whichever call truncates or unlinks).
void EmptyUntimed(benchmark::State& state, const std::string& folder)
{
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
}

void BM_Payload_Setup(benchmark::State& state)
{
    const std::string folder = root->Host(u"C:\\bench\\setup");
    for (auto _ : state) {
        EmptyUntimed(state, folder);
        if (ExtractResourceArchive(nullptr, kPayloadArchive, u"C:\\bench\\setup") != 0) state.SkipWithError("failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ArchiveTotalSize));
}

// Opens the file itself and writes every entry through its disk writer, as its own tools do.
bool LibraryExtract(const std::string& archiveFile, const std::string& folder)
{
    struct archive* in = archive_read_new();
    archive_read_support_format_7zip(in);
    struct archive* out = archive_write_disk_new();
    archive_write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                            ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    bool ok = archive_read_open_filename(in, archiveFile.c_str(), 1 << 20) == ARCHIVE_OK;
    struct archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while (ok && (status = archive_read_next_header(in, &entry)) == ARCHIVE_OK) {
        const std::string path = folder + "/" + archive_entry_pathname(entry);
        archive_entry_set_pathname(entry, path.c_str());
        ok = archive_read_extract2(in, entry, out) == ARCHIVE_OK;
    }
    ok = ok && status == ARCHIVE_EOF;
    archive_read_free(in);
    archive_write_free(out);
    return ok;
}

void BM_Payload_Library(benchmark::State& state)
{
    const std::string folder = root->Host(u"C:\\bench\\library");
    const std::string archiveFile = std::string(SETUP_ARCHIVES) + "/payload.7z";
    for (auto _ : state) {
        EmptyUntimed(state, folder);
        if (!LibraryExtract(archiveFile, folder)) state.SkipWithError("libarchive failed");
    }
}

void BM_Payload_Tool(benchmark::State& state)
{
    const std::string folder = root->Host(u"C:\\bench\\tool");
    const std::string command =
        std::string(SEVEN_ZIP) + " x -y -bso0 -bsp0 '-o" + folder + "' '" + SETUP_ARCHIVES + "/payload.7z'";
    for (auto _ : state) {
        EmptyUntimed(state, folder);
        if (std::system(command.c_str()) != 0) state.SkipWithError("7z failed");
    }
}

BENCHMARK(BM_Payload_Setup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Payload_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Payload_Tool)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    vemi::testing::TempRoot temp;
    root = &temp;
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    std::printf("\npayload, %llu bytes:\n", static_cast<unsigned long long>(ArchiveTotalSize));
    for (const char* peer : {"Library", "Tool"}) {
        const double ratio = times.Ratio("BM_Payload_Setup", std::string("BM_Payload_") + peer);
        if (ratio > 0) std::printf("  setup time / %s time: %.3f\n", peer[0] == 'L' ? "libarchive" : "7z", ratio);
    }
    return 0;
}
