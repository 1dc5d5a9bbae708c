// Stand-in until the layer has files: host paths, flock.
#include "zvlog_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include "pal/codepage.h"
#include "tessel/zvlog.h"

namespace {
std::string Host(LPCWSTR path) { return pal::Utf16ToUtf8(path); }
}  // namespace

ZvLogFile::~ZvLogFile()
{
    if (file_ == INVALID_HANDLE_VALUE) return;
    close(static_cast<int>(reinterpret_cast<LONG_PTR>(file_)));
}

bool ZvLogFile::Open(LPCWSTR path)
{
    const int fd = open(Host(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    flock(fd, LOCK_EX);
    file_ = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(fd));
    return true;
}

bool ZvLogFile::Append(const BYTE* bytes, std::size_t size)
{
    return size == 0 || write(static_cast<int>(reinterpret_cast<LONG_PTR>(file_)), bytes, size) == (ssize_t)size;
}

bool ZvLogFile::BuildPath(LPWSTR, std::size_t) { return false; }

void ZvLogFile::Rotate(LPCWSTR path, LONGLONG limit)
{
    struct stat st;
    if (stat(Host(path).c_str(), &st) != 0 || st.st_size <= limit) return;
    unlink((Host(path) + ".2").c_str());
    rename((Host(path) + ".1").c_str(), (Host(path) + ".2").c_str());
    rename(Host(path).c_str(), (Host(path) + ".1").c_str());
}

DWORD ZvLogFile::MillisecondsSinceProcessStart()
{
    FILETIME creation{}, exit{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    auto value = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return value(now) > value(creation) ? static_cast<DWORD>((value(now) - value(creation)) / 10000) : 0;
}
