// Creating a file through the layer's CreateFileW (a Windows path resolved without case in the
// machine root) against a plain open(O_CREAT | O_EXCL) of the same host path, in folders that
// already hold 100, 1,000 and 5,000 files. Each iteration creates one new file, closes it and
// deletes it again, so the folder keeps its size. Prints the ratio per folder size: it should
// stay flat as the folder grows. Then the per-record file work of a log, through the layer and
// through the host calls: opening, locking and appending to a file each time, and appending
// through a handle kept open for appending only. And a download's file work: a partial file
// made, written and moved into place, beside the host calls doing the same, and the unnamed
// file that a small download writes instead.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "pal/windows.h"
#include "run_times.h"
#include "testing/temp_root.h"

namespace {

std::unique_ptr<vemi::testing::TempRoot> g_root;

// The folder of that many files, made once per size.
std::u16string Folder(int files)
{
    const std::u16string folder = u"C:\\Files" + pal::Utf8ToUtf16(std::to_string(files));
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
        const std::string host = g_root->Host(folder);
        for (int i = 0; i < files; ++i)
            std::ofstream(host + "/Existing File " + std::to_string(i) + ".dat") << "x";
    }
    return folder;
}

void BM_Create_Layer(benchmark::State& state)
{
    const std::u16string folder = Folder(static_cast<int>(state.range(0)));
    long i = 0;
    for (auto _ : state) {
        const std::u16string path = folder + u"\\New File " + pal::Utf8ToUtf16(std::to_string(i++)) + u".dat";
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            state.SkipWithError("CreateFileW failed");
            return;
        }
        CloseHandle(file);
        DeleteFileW(path.c_str());
    }
}
BENCHMARK(BM_Create_Layer)->Arg(100)->Arg(1000)->Arg(5000)->UseRealTime();

void BM_Create_Plain(benchmark::State& state)
{
    const std::string folder = g_root->Host(Folder(static_cast<int>(state.range(0))));
    long i = 0;
    for (auto _ : state) {
        const std::string path = folder + "/New File " + std::to_string(i++) + ".dat";
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        close(fd);
        unlink(path.c_str());
    }
}
BENCHMARK(BM_Create_Plain)->Arg(100)->Arg(1000)->Arg(5000)->UseRealTime();

// A download's file work in a folder of 1,000 files: write(target, bytes) puts a target's file
// in place, whole; the target is then deleted, so that the folder keeps its size.
template <class Write>
void DownloadedFiles(benchmark::State& state, Write write)
{
    const std::u16string folder = Folder(1000);
    const std::string data(4096, 'x');
    long i = 0;
    for (auto _ : state) {
        const std::u16string target = folder + u"\\Downloaded " + pal::Utf8ToUtf16(std::to_string(i++)) + u".dat";
        if (!write(target, data)) {
            state.SkipWithError("the file could not be written");
            return;
        }
        state.PauseTiming();
        DeleteFileW(target.c_str());
        state.ResumeTiming();
    }
}

// A partial file made, written, closed and moved onto the target's name.
void BM_PartialFile_Layer(benchmark::State& state)
{
    DownloadedFiles(state, [](const std::u16string& target, const std::string& data) {
        const std::u16string partial = target + u".part";
        HANDLE file = CreateFileW(partial.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
        DWORD wrote = 0;
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool written = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr);
        CloseHandle(file);
        return written && MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
    });
}
BENCHMARK(BM_PartialFile_Layer)->UseRealTime();

// The same file written unnamed and named once whole, as a small download's is.
void BM_UnnamedFile_Layer(benchmark::State& state)
{
    DownloadedFiles(state, [](const std::u16string& target, const std::string& data) {
        HANDLE file = pal::CreateUnnamedFileW((target + u".part").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
        DWORD wrote = 0;
        if (file == INVALID_HANDLE_VALUE) return false;
        const bool named = WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &wrote, nullptr) &&
                           pal::NameFileW(file, target.c_str());
        CloseHandle(file);
        return named;
    });
}
BENCHMARK(BM_UnnamedFile_Layer)->UseRealTime();

void BM_PartialFile_Plain(benchmark::State& state)
{
    const std::string folder = g_root->Host(Folder(1000));
    const std::string data(4096, 'x');
    long i = 0;
    for (auto _ : state) {
        const std::string target = folder + "/Plain Downloaded " + std::to_string(i++) + ".dat";
        const std::string partial = target + ".part";
        const int fd = open(partial.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            state.SkipWithError("open or write failed");
            return;
        }
        close(fd);
        if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            state.SkipWithError("renameat2 failed");
            return;
        }
        state.PauseTiming();
        unlink(target.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PartialFile_Plain)->UseRealTime();

// What an unbuffered logger does for each record of a file that other processes read and
// rotate: open the existing file by its Windows path (sharing reading and writing), lock it,
// append at its end, unlock, close. The peer does the same on the host path with open,
// flock and write(O_APPEND).
void BM_OpenAppend_Layer(benchmark::State& state)
{
    const LPCWSTR path = u"C:\\Logs\\Record File.tlg";
    CreateDirectoryW(u"C:\\Logs", nullptr);
    const char record[64] = "one record of the log, written whole while the file is locked";
    for (auto _ : state) {
        HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole{};
        if (file == INVALID_HANDLE_VALUE || !LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
            state.SkipWithError("CreateFileW or LockFileEx failed");
            return;
        }
        LARGE_INTEGER end{};
        SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END);
        DWORD written = 0;
        WriteFile(file, record, sizeof record, &written, nullptr);
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(file);
    }
}
BENCHMARK(BM_OpenAppend_Layer)->UseRealTime();

void BM_OpenAppend_Plain(benchmark::State& state)
{
    CreateDirectoryW(u"C:\\Logs", nullptr);
    const std::string path = g_root->Host(u"C:\\Logs") + "/Plain Record File.tlg";
    const char record[64] = "one record of the log, written whole while the file is locked";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            state.SkipWithError("open or flock failed");
            return;
        }
        if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record)) state.SkipWithError("write failed");
        flock(fd, LOCK_UN);
        close(fd);
    }
}
BENCHMARK(BM_OpenAppend_Plain)->UseRealTime();

// What the logger does now for each record: one append through a handle kept open with
// FILE_APPEND_DATA alone, which lands whole at the end whoever else appends. The peer is a
// write on a host descriptor opened with O_APPEND.
void BM_KeptAppend_Layer(benchmark::State& state)
{
    CreateDirectoryW(u"C:\\Logs", nullptr);
    DeleteFileW(u"C:\\Logs\\Appended.tlg");
    HANDLE file = CreateFileW(u"C:\\Logs\\Appended.tlg", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        state.SkipWithError("CreateFileW failed");
        return;
    }
    const char record[64] = "one record of the log, appended whole through a kept handle";
    for (auto _ : state) {
        DWORD written = 0;
        if (!WriteFile(file, record, sizeof record, &written, nullptr)) state.SkipWithError("WriteFile failed");
    }
    CloseHandle(file);
}
BENCHMARK(BM_KeptAppend_Layer)->UseRealTime();

void BM_KeptAppend_Plain(benchmark::State& state)
{
    CreateDirectoryW(u"C:\\Logs", nullptr);
    const std::string path = g_root->Host(u"C:\\Logs") + "/Plain Appended.tlg";
    std::remove(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        state.SkipWithError("open failed");
        return;
    }
    const char record[64] = "one record of the log, appended whole through a kept handle";
    for (auto _ : state) {
        if (write(fd, record, sizeof record) != static_cast<ssize_t>(sizeof record))
            state.SkipWithError("write failed");
    }
    close(fd);
}
BENCHMARK(BM_KeptAppend_Plain)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    g_root = std::make_unique<vemi::testing::TempRoot>();
    vemi::bench::RunTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    for (const char* files : {"100", "1000", "5000"}) {
        const double ratio = times.Ratio(std::string("BM_Create_Layer/") + files + "/real_time",
                                         std::string("BM_Create_Plain/") + files + "/real_time");
        if (ratio > 0) std::printf("create in a folder of %s files: CreateFileW / open = %.2f\n", files, ratio);
    }
    for (const char* layer : {"BM_PartialFile_Layer", "BM_UnnamedFile_Layer"}) {
        const double ratio = times.Ratio(std::string(layer) + "/real_time", "BM_PartialFile_Plain/real_time");
        if (ratio > 0) std::printf("a download's file, %s / the host calls' partial file = %.2f\n", layer + 3, ratio);
    }
    const double append = times.Ratio("BM_OpenAppend_Layer/real_time", "BM_OpenAppend_Plain/real_time");
    if (append > 0) std::printf("open, lock, append, close an existing file: the layer / the host calls = %.2f\n", append);
    const double kept = times.Ratio("BM_KeptAppend_Layer/real_time", "BM_KeptAppend_Plain/real_time");
    if (kept > 0) std::printf("append through a kept append-only handle: WriteFile / write = %.2f\n", kept);
    g_root.reset();
    benchmark::Shutdown();
    return 0;
}
