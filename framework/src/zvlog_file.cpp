#include "zvlog_file.h"

#include "tessel/zvlog.h"

namespace {

ULONGLONG FileTimeValue(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

bool Exists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

ZvLogFile::~ZvLogFile() { Close(); }

void ZvLogFile::Close()
{
    if (file_ == INVALID_HANDLE_VALUE) return;
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
}

bool ZvLogFile::Open(LPCWSTR path)
{
    Close();
    // Other writers may open it too: appending alone, each batch lands whole at the end
    // whoever else appends at the same time.
    auto open = [&] {
        file_ = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        return file_ != INVALID_HANDLE_VALUE;
    };
    bool opened = open();
    if (!opened) {
        const DWORD attributes = GetFileAttributesW(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
            SetFileAttributesW(path, attributes & ~FILE_ATTRIBUTE_READONLY))
            opened = open();
    }
    for (int retry = 0; !opened && retry < 3; ++retry) {
        Sleep(30);
        opened = open();
    }
    return opened;
}

LONGLONG ZvLogFile::Size()
{
    // The end as the file pointer finds it (an append-only handle may move it freely): one
    // light call for every unbuffered record, where asking for the size reads the inode.
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file_, LARGE_INTEGER{}, &end, FILE_END)) return -1;
    return end.QuadPart;
}

std::size_t ZvLogFile::Append(const BYTE* bytes, std::size_t size)
{
    if (size == 0) return 0;
    DWORD written = 0;
    WriteFile(file_, bytes, static_cast<DWORD>(size), &written, nullptr);
    return written;
}

bool ZvLogFile::CutTorn(LPCWSTR path, std::size_t torn)
{
    // The append left the handle's file pointer behind the bytes that landed.
    LARGE_INTEGER end{};
    if (!SetFilePointerEx(file_, LARGE_INTEGER{}, &end, FILE_CURRENT)) return false;
    // An append-only handle cannot cut: a writing handle of the same file does, under the
    // file's lock, and never to a size above the file's, so that of two writers that cut
    // at once the later does not grow the file again behind the other's cut. Whatever was
    // appended behind the torn bytes meanwhile (only a disk that found room again lets
    // that happen) goes with them.
    HANDLE writer = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writer == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION open{}, named{};
    OVERLAPPED whole{};
    bool cut = false;
    if (GetFileInformationByHandle(file_, &open) && GetFileInformationByHandle(writer, &named) &&
        open.dwVolumeSerialNumber == named.dwVolumeSerialNumber && open.nFileIndexHigh == named.nFileIndexHigh &&
        open.nFileIndexLow == named.nFileIndexLow &&
        LockFileEx(writer, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        LARGE_INTEGER size{}, to{};
        to.QuadPart = end.QuadPart - static_cast<LONGLONG>(torn);
        cut = GetFileSizeEx(writer, &size) &&
              (size.QuadPart <= to.QuadPart ||
               (SetFilePointerEx(writer, to, nullptr, FILE_BEGIN) && SetEndOfFile(writer)));
        UnlockFileEx(writer, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CloseHandle(writer);
    return cut;
}

bool ZvLogFile::BuildPath(LPWSTR path, std::size_t n)
{
    WCHAR folder[MAX_PATH];
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE)) return false;
    SafeStrCopyW(path, n, folder);
    const std::size_t length = wcslen(path);
    if (length == 0 || path[length - 1] != u'\\') SafeStrCatW(path, n, u"\\");
    SafeStrCatW(path, n, u"Morvale\\");
    CreateDirectoryW(path, nullptr);
    SafeStrCatW(path, n, u"Logs\\");
    CreateDirectoryW(path, nullptr);
    SafeStrCatW(path, n, u"Vemi2010.tlg");
    // A path cut by the buffer would name another file.
    return wcslen(path) >= wcslen(u"Vemi2010.tlg") &&
           wcscmp(path + wcslen(path) - wcslen(u"Vemi2010.tlg"), u"Vemi2010.tlg") == 0;
}

void ZvLogFile::Rotate(LPCWSTR path, LONGLONG limit)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data)) return;
    const LONGLONG size = static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    if (size <= limit) return;
    WCHAR first[MAX_PATH + 2];
    WCHAR second[MAX_PATH + 2];
    SafeStrCopyW(first, MAX_PATH + 2, path);
    SafeStrCatW(first, MAX_PATH + 2, u".1");
    SafeStrCopyW(second, MAX_PATH + 2, path);
    SafeStrCatW(second, MAX_PATH + 2, u".2");
    for (int attempt = 0; attempt < 3 && Exists(second) && !DeleteFileW(second); ++attempt)
        if (attempt < 2) Sleep(40);
    MoveFileW(first, second);
    // The file itself is only renamed: when that fails it stays, records and all, for the
    // next start.
    MoveFileW(path, first);
}

DWORD ZvLogFile::MillisecondsSinceProcessStart()
{
    FILETIME creation{}, exit{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG from = FileTimeValue(creation);
    const ULONGLONG to = FileTimeValue(now);
    return to > from ? static_cast<DWORD>((to - from) / 10000) : 0;
}
