// logview: prints log records as text, one line each:
//   time (UTC)  process  thread  level  [category]  source:line  function: message
//
//   logview FILE [--follow]          the records of a record file, and with --follow those
//                                    appended later, into the new file when the logger
//                                    rotates it (until interrupted); damaged bytes are
//                                    reported and skipped (exit code 2)
//   logview --live [PID] [--count N] registers with the control window of a running
//                                    process of the root (the first found, or that of PID)
//                                    and prints the records it sends, N of them or until
//                                    interrupted
// FILE is a Windows path of the machine root; a host path ("/...") is taken as Z:\... .
#include <cstdio>
#include <string>
#include <vector>

#include "pal/windows.h"
#include "tessel/zvlog.h"
#include "tessel/zvlog_record.h"

namespace {

void Print(const ZvLogRecordFields& r)
{
    SYSTEMTIME t{};
    const ULONGLONG value = static_cast<ULONGLONG>(r.time) * 10000000ULL + 116444736000000000ULL;
    const FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    FileTimeToSystemTime(&time, &t);
    std::u16string line;
    pal::FormatAppend(
        line, u"%04u-%02u-%02u %02u:%02u:%02u %5lu %5lu L%d [%s] %s:%d %s: %s",
        pal::MakeFormatArgs(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, r.processId, r.threadId, r.level,
                            r.category, r.sourceFile, r.line, r.function, r.message));
    std::printf("%s\n", pal::Utf16ToUtf8(line).c_str());
    std::fflush(stdout);
}

// A record that does not read back is reported, never printed as if it were one.
bool PrintRecord(const BYTE* bytes, std::size_t size)
{
    if (ZvLogRecordCheck(bytes, size) != size) {
        std::fprintf(stderr, "logview: a malformed record of %zu bytes\n", size);
        return false;
    }
    Print(ZvLogRecordRead(bytes));
    return true;
}

// The offset of the first whole, well-formed record at or after from, or npos. Any offset:
// behind a torn record the next one starts wherever the torn one ended.
std::size_t NextRecord(const std::vector<BYTE>& bytes, std::size_t from)
{
    for (std::size_t at = from; at + kZvLogHeaderSize <= bytes.size(); ++at)
        if (ZvLogRecordCheck(bytes.data() + at, bytes.size() - at) != 0) return at;
    return std::string::npos;
}

HANDLE OpenRecordFile(const std::u16string& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The file that the path names now, when it is another one than the open file (the logger
// rotated it: the open file became ".1"); else INVALID_HANDLE_VALUE.
HANDLE RotatedTo(const std::u16string& path, HANDLE open)
{
    HANDLE now = OpenRecordFile(path);
    if (now == INVALID_HANDLE_VALUE) return now;
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    if (GetFileInformationByHandle(open, &a) && GetFileInformationByHandle(now, &b) &&
        (a.dwVolumeSerialNumber != b.dwVolumeSerialNumber || a.nFileIndexHigh != b.nFileIndexHigh ||
         a.nFileIndexLow != b.nFileIndexLow))
        return now;
    CloseHandle(now);
    return INVALID_HANDLE_VALUE;
}

// Prints the records of the file; damaged bytes between them (a torn record, a broken size
// field) are reported and skipped up to the next whole record. Exit code 2 when something
// was skipped.
int ReadFileRecords(const std::u16string& path, bool follow)
{
    HANDLE file = OpenRecordFile(path);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "logview: cannot open %s (error %lu)\n", pal::Utf16ToUtf8(path).c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    bool damaged = false;
    std::vector<BYTE> pending;
    unsigned long long pendingOffset = 0;  // of pending's first byte in the file
    // The end of what was read: reports what is left of the file's bytes.
    auto finishFile = [&] {
        if (pending.empty()) return;
        bool incomplete = false;
        ZvLogRecordCheck(pending.data(), pending.size(), &incomplete);
        if (incomplete) {
            std::fprintf(stderr, "logview: the file ends inside a record\n");
        } else {
            std::fprintf(stderr, "logview: %zu damaged bytes at offset %llu skipped\n", pending.size(), pendingOffset);
            damaged = true;
        }
    };
    HANDLE next = INVALID_HANDLE_VALUE;  // the file after a rotation, once the old one is read to its end
    BYTE chunk[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, chunk, sizeof(chunk), &read, nullptr)) break;
        pending.insert(pending.end(), chunk, chunk + read);
        std::size_t at = 0;
        for (;;) {
            const DWORD size = ZvLogRecordCheck(pending.data() + at, pending.size() - at);
            if (size != 0) {
                Print(ZvLogRecordRead(pending.data() + at));
                at += size;
                continue;
            }
            // No record here: damaged bytes when a whole record follows them, else a record
            // that is still being written (or the damaged end of the file).
            const std::size_t resume = NextRecord(pending, at + 1);
            if (resume == std::string::npos) break;
            std::fprintf(stderr, "logview: %zu damaged bytes at offset %llu skipped\n", resume - at,
                         pendingOffset + at);
            damaged = true;
            at = resume;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        pendingOffset += at;
        if (read != 0) continue;
        if (next != INVALID_HANDLE_VALUE) {
            finishFile();
            CloseHandle(file);
            file = next;
            next = INVALID_HANDLE_VALUE;
            pending.clear();
            pendingOffset = 0;
            continue;
        }
        if (!follow) break;
        next = RotatedTo(path, file);
        if (next == INVALID_HANDLE_VALUE) Sleep(200);
    }
    CloseHandle(file);
    finishFile();
    return damaged ? 2 : 0;
}

long g_wanted = -1;
long g_received = 0;

LRESULT ViewerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (copy == nullptr || copy->dwData != kZvLogCopyDataRecord || copy->lpData == nullptr) return FALSE;
    if (PrintRecord(static_cast<const BYTE*>(copy->lpData), copy->cbData) && ++g_received == g_wanted)
        PostQuitMessage(0);
    return TRUE;
}

HWND FindControlWindow(DWORD pid)
{
    for (HWND hwnd = nullptr; (hwnd = FindWindowExW(HWND_MESSAGE, hwnd, kZvLogControlClass, nullptr)) != nullptr;) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != GetCurrentProcessId() && (pid == 0 || owner == pid)) return hwnd;
    }
    return nullptr;
}

int Live(DWORD pid)
{
    HWND control = FindControlWindow(pid);
    if (control == nullptr) {
        std::fprintf(stderr, "logview: no logging process found\n");
        return 1;
    }
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    info.lpfnWndProc = ViewerProc;
    info.hInstance = GetModuleHandleW(nullptr);
    info.lpszClassName = u"LogViewWindow";
    RegisterClassExW(&info);
    HWND self = CreateWindowExW(0, info.lpszClassName, u"logview", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, info.hInstance,
                                nullptr);
    if (self == nullptr || SendMessageW(control, kZvLogControl, kZvLogSetViewer, reinterpret_cast<LPARAM>(self)) != 1) {
        std::fprintf(stderr, "logview: the process did not take the registration\n");
        return 1;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

std::u16string WindowsPath(std::u16string path)
{
    if (path.empty() || path[0] != u'/') return path;
    for (char16_t& c : path)
        if (c == u'/') c = u'\\';
    return u"Z:" + path;
}

int Usage()
{
    std::fprintf(stderr, "usage: logview FILE [--follow] | logview --live [PID] [--count N]\n");
    return 2;
}

}  // namespace

int main()
{
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> a(args + 1, args + count);
    LocalFree(args);
    if (a.empty()) return Usage();
    if (a[0] == u"--live") {
        DWORD pid = 0;
        for (std::size_t i = 1; i < a.size(); ++i) {
            if (a[i] == u"--count" && i + 1 < a.size())
                g_wanted = _wtoi(a[++i].c_str());
            else if (_wtoi(a[i].c_str()) > 0)
                pid = static_cast<DWORD>(_wtoi(a[i].c_str()));
            else
                return Usage();
        }
        return Live(pid);
    }
    if (a.size() > 2 || (a.size() == 2 && a[1] != u"--follow")) return Usage();
    return ReadFileRecords(WindowsPath(a[0]), a.size() == 2);
}
