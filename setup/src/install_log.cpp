#include "install_log.h"

#include <mutex>

#include "resource_archive.h"

namespace {

std::mutex logLock;
HANDLE log = nullptr;

}  // namespace

BOOL GetInstallLogPath(LPWSTR path)
{
    WCHAR appData[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData) != S_OK) return FALSE;
    return swprintf_s(path, MAX_PATH, u"%s\\Morvale\\Logs\\VemiInstall.txt", appData) >= 0;
}

void OpenInstallLog(LPCWSTR path)
{
    std::lock_guard<std::mutex> hold(logLock);
    if (log != nullptr) return;
    WCHAR folder[MAX_PATH];
    if (GetParentPath(path, folder)) CreateFolderPath(folder);
    HANDLE file =
        CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    SetFilePointer(file, 0, nullptr, FILE_END);
    if (!existed) {
        static const BYTE mark[] = {0xFF, 0xFE};
        WriteFileChunked(file, mark, sizeof mark);
    }
    log = file;
}

void WriteInstallLog(LPCWSTR text)
{
    std::lock_guard<std::mutex> hold(logLock);
    if (log != nullptr) WriteFileChunked(log, text, static_cast<ULONGLONG>(lstrlenW(text)) * sizeof(WCHAR));
}

void CloseInstallLog()
{
    std::lock_guard<std::mutex> hold(logLock);
    if (log == nullptr) return;
    CloseHandle(log);
    log = nullptr;
}
