/*
 * Reads and rewrites the list of authorized applications as a whole. NetFwApplications parses the
 * bytes from ReadStore, NetFwItem searches the result, and NetFwAdd and NetFwRemove change a copy
 * in memory and pass it to WriteStore. Nothing is cached between calls, so each call reads the
 * file again.
 */
#include "netfw_store.h"

namespace {

bool SamePath(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

std::string ReadStore()
{
    std::string bytes;
    HANDLE file = CreateFileW(kNetFwStorePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A store that was never written reads as an empty list.
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both conditions are needed.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

HRESULT WriteStore(const std::vector<NetFwApplication>& applications)
{
    std::string bytes;
    for (const NetFwApplication& application : applications)
        bytes += std::string(application.enabled ? "1" : "0") + "\t" + pal::Utf16ToUtf8(application.name) + "\t" +
                 pal::Utf16ToUtf8(application.path) + "\n";
    WCHAR folder[MAX_PATH];
    lstrcpynW(folder, kNetFwStorePath, MAX_PATH);
    // CreateDirectoryW makes one level at a time: two cuts give the System32 folder, one cut gives
    // NetFw below it. The results are ignored, since a folder that already exists also counts as a
    // failure.
    PathRemoveFileSpecW(folder);
    PathRemoveFileSpecW(folder);
    CreateDirectoryW(folder, nullptr);
    lstrcpynW(folder, kNetFwStorePath, MAX_PATH);
    PathRemoveFileSpecW(folder);
    CreateDirectoryW(folder, nullptr);
    const std::u16string temporary = std::u16string(kNetFwStorePath) + u".new";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return E_ACCESSDENIED;
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // Closed before the move, because the handle was opened without sharing and would block the
    // rename.
    CloseHandle(file);
    // Until the move succeeds the old store stays as it was; on failure just the temporary file is
    // deleted.
    if (!wrote || !MoveFileExW(temporary.c_str(), kNetFwStorePath, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        return E_ACCESSDENIED;
    }
    return S_OK;
}

}  // namespace

std::vector<NetFwApplication> NetFwApplications()
{
    std::vector<NetFwApplication> applications;
    const std::string bytes = ReadStore();
    for (size_t start = 0; start < bytes.size();) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(start, end - start);
        start = end + 1;
        // For "1\tApp\tC:\a.exe" tab1 is 1 and tab2 is 5, so the name is the 3 characters from 2
        // and the path starts at 6.
        const size_t tab1 = line.find('\t'), tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;  // not a line of this store
        applications.push_back({pal::Utf8ToUtf16(line.substr(tab2 + 1)),
                                pal::Utf8ToUtf16(line.substr(tab1 + 1, tab2 - tab1 - 1)), line.substr(0, tab1) == "1"});
    }
    return applications;
}

HRESULT NetFwItem(LPCWSTR path, NetFwApplication& found)
{
    if (path == nullptr || path[0] == u'\0') return E_INVALIDARG;
    for (const NetFwApplication& application : NetFwApplications())
        if (SamePath(application.path, path)) {
            found = application;
            return S_OK;
        }
    return E_NOT_FOUND;
}

HRESULT NetFwAdd(const NetFwApplication& application)
{
    if (application.path.empty()) return E_INVALIDARG;
    if (application.name.empty()) return E_OUTOFMEMORY;
    std::vector<NetFwApplication> applications = NetFwApplications();
    // Erasing first keeps one entry per path; a replaced application moves to the end of the list.
    std::erase_if(applications, [&](const NetFwApplication& a) { return SamePath(a.path, application.path); });
    applications.push_back(application);
    return WriteStore(applications);
}

HRESULT NetFwRemove(LPCWSTR path)
{
    if (path == nullptr || path[0] == u'\0') return E_INVALIDARG;
    std::vector<NetFwApplication> applications = NetFwApplications();
    // With nothing erased the file is not rewritten.
    if (std::erase_if(applications, [&](const NetFwApplication& a) { return SamePath(a.path, path); }) == 0)
        return S_OK;
    return WriteStore(applications);
}
