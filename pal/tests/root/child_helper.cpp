// A program the multi-process tests install into their roots and start through
// CreateProcessW. The first argument names what it does; the exit code is its answer.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pal/windows.h"

namespace {

// The process's arguments, copied out of CommandLineToArgvW's block, which is freed at once.
std::vector<std::u16string> Arguments()
{
    int count = 0;
    LPWSTR* block = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::u16string> arguments(block, block + (block != nullptr ? count : 0));
    LocalFree(block);
    return arguments;
}

bool WriteAll(const std::u16string& path, const std::u16string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size() * 2), &written, nullptr);
    CloseHandle(file);
    return ok != FALSE;
}

void WaitForFile(const std::u16string& path)
{
    while (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        usleep(2000);
}

LSTATUS SetString(const std::u16string& subKey, const std::u16string& name, const std::u16string& value)
{
    HKEY key;
    LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * 2));
    RegCloseKey(key);
    return status;
}

}  // namespace

int main()
{
    const std::vector<std::u16string> args = Arguments();
    const auto Arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::u16string(); };
    const std::u16string mode = Arg(1);
    // echo OUT ARGS...: the arguments as this process sees them, NUL-separated, into OUT.
    if (mode == u"echo") {
        std::u16string text;
        for (std::size_t i = 3; i < args.size(); ++i) {
            text += args[i];
            text += u'\0';
        }
        return WriteAll(Arg(2), text) ? 0 : 1;
    }
    // open-fd N: exit code 3 when descriptor N is open in this process, 0 when not.
    if (mode == u"open-fd") {
        const std::u16string n = Arg(2);
        return fcntl(std::stoi(std::string(n.begin(), n.end())), F_GETFD) == -1 ? 0 : 3;
    }
    // hold PATH READY DONE: opens PATH for writing without sharing writes until DONE exists.
    if (mode == u"hold") {
        HANDLE file = CreateFileW(Arg(2).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        WriteAll(Arg(3), u"ready");
        WaitForFile(Arg(4));
        CloseHandle(file);
        return 0;
    }
    // append PATH LETTER N SIZE: N records of SIZE bytes of LETTER through an append-only
    // handle, each after moving the file pointer back to the start; exits 1 on a failed write.
    if (mode == u"append") {
        HANDLE file = CreateFileW(Arg(2).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 1;
        const std::string record(static_cast<std::size_t>(_wtoi(Arg(5).c_str())), static_cast<char>(Arg(3)[0]));
        for (int i = _wtoi(Arg(4).c_str()); i > 0; --i) {
            DWORD written = 0;
            if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 ||
                !WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr))
                return 1;
        }
        CloseHandle(file);
        return 0;
    }
    // hold-mutex NAME READY DONE: holds the named mutex until DONE exists; exits 2 when the
    // name was taken already.
    if (mode == u"hold-mutex") {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, Arg(2).c_str());
        if (mutex == nullptr) return 1;
        if (GetLastError() == ERROR_ALREADY_EXISTS) return 2;
        WriteAll(Arg(3), u"ready");
        WaitForFile(Arg(4));
        CloseHandle(mutex);
        return 0;
    }
    // mutex-count NAME PATH N: N times, under the named mutex, reads the number in PATH and
    // writes it back one higher; exits 1 on a failed step.
    if (mode == u"mutex-count") {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, Arg(2).c_str());
        if (mutex == nullptr) return 1;
        const std::u16string path = Arg(3);
        for (int i = _wtoi(Arg(4).c_str()); i > 0; --i) {
            if (WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 1;
            HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            char16_t digits[16] = {};
            DWORD read = 0;
            const BOOL ok = file != INVALID_HANDLE_VALUE && ReadFile(file, digits, sizeof digits - 2, &read, nullptr);
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            if (!ok) return 1;
            const int next = _wtoi(digits) + 1;
            usleep(100);  // widens the window that a second holder would hit
            if (!WriteAll(path, pal::Utf8ToUtf16(std::to_string(next)))) return 1;
            if (!ReleaseMutex(mutex)) return 1;
        }
        CloseHandle(mutex);
        return 0;
    }
    // event-set NAME: sets another process's event; the Win32 error of the open or set.
    if (mode == u"event-set") {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Arg(2).c_str());
        if (event == nullptr || !SetEvent(event)) return static_cast<int>(GetLastError());
        CloseHandle(event);
        return 0;
    }
    // event-wait NAME: waits up to a minute on another process's event; the wait's result, or
    // 200 + the Win32 error of the open.
    if (mode == u"event-wait") {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, Arg(2).c_str());
        if (event == nullptr) return 200 + static_cast<int>(GetLastError());
        const DWORD result = WaitForSingleObject(event, 60000);
        CloseHandle(event);
        return static_cast<int>(result);
    }
    // open-write PATH: the Win32 error of opening PATH for writing (0 when it opened).
    if (mode == u"open-write") {
        HANDLE file = CreateFileW(Arg(2).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
        CloseHandle(file);
        return 0;
    }
    // reg-set KEY NAME VALUE: a string value under HKEY_CURRENT_USER.
    if (mode == u"reg-set") return SetString(Arg(2), Arg(3), Arg(4));
    // reg-many KEY N: N values under KEY, one change each.
    if (mode == u"reg-many") {
        const int n = _wtoi(Arg(3).c_str());
        for (int i = 0; i < n; ++i) {
            const std::u16string name = u"v" + pal::Utf8ToUtf16(std::to_string(i));
            if (SetString(Arg(2), name, name) != ERROR_SUCCESS) return 1;
        }
        return 0;
    }
    // reg-churn KEY: rewrites one large value of KEY again and again, until killed.
    if (mode == u"reg-churn") {
        for (int i = 0;; ++i) {
            const std::u16string value(200000, static_cast<char16_t>(u'a' + i % 26));
            if (SetString(Arg(2), u"big", value) != ERROR_SUCCESS) return 1;
        }
    }
    // snapshot-has NAME: 0 when a process snapshot of the root lists NAME.
    if (mode == u"snapshot-has") {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
            if (lstrcmpiW(entry.szExeFile, Arg(2).c_str()) == 0) {
                CloseHandle(snapshot);
                return 0;
            }
        }
        CloseHandle(snapshot);
        return 1;
    }
    // sleep: until terminated.
    if (mode == u"sleep") {
        for (;;)
            pause();
    }
    if (mode == u"exit") return _wtoi(Arg(2).c_str());
    return 100;
}
