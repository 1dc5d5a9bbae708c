#include "folder_delete.h"
#include "file_checks.h"

#include <string>

namespace {

// The path without trailing separators; empty when it is not "X:\..." or has "." or ".." parts.
std::u16string Normalized(LPCWSTR path)
{
    std::u16string text(path != nullptr ? path : u"");
    for (char16_t& ch : text)
        if (ch == u'/') ch = u'\\';
    while (!text.empty() && text.back() == u'\\')
        text.pop_back();
    if (text.size() < 2 || text[1] != u':') return {};
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(u'\\', start);
        if (end == std::u16string::npos) end = text.size();
        const std::u16string part = text.substr(start, end - start);
        if (part == u"." || part == u"..") return {};
        start = end + 1;
    }
    return text;
}

constexpr int kProtectedFolders[] = {
    CSIDL_WINDOWS,
    CSIDL_SYSTEM,
    CSIDL_PROGRAM_FILES,
    CSIDL_PROGRAM_FILES_COMMON,
    CSIDL_PROFILE,
    CSIDL_PERSONAL,
    CSIDL_DESKTOPDIRECTORY,
    CSIDL_COMMON_DESKTOPDIRECTORY,
    CSIDL_APPDATA,
    CSIDL_LOCAL_APPDATA,
    CSIDL_COMMON_APPDATA,
    CSIDL_COMMON_DOCUMENTS,
    CSIDL_STARTMENU,
    CSIDL_COMMON_STARTMENU,
    CSIDL_PROGRAMS,
    CSIDL_COMMON_PROGRAMS,
    CSIDL_STARTUP,
    CSIDL_COMMON_STARTUP,
    CSIDL_FONTS,
};

}  // namespace

bool IsProtectedFolder(LPCWSTR path)
{
    const std::u16string folder = Normalized(path);
    if (folder.size() <= 2) return true;
    for (int csidl : kProtectedFolders) {
        WCHAR special[MAX_PATH];
        if (!SHGetSpecialFolderPathW(nullptr, special, csidl, FALSE)) continue;
        const std::u16string known = Normalized(special);
        if (known.empty()) continue;
        // The folder itself or one of the folders above it.
        if (known.size() >= folder.size() && _wcsnicmp(known.c_str(), folder.c_str(), folder.size()) == 0 &&
            (known.size() == folder.size() || known[folder.size()] == u'\\'))
            return true;
    }
    return false;
}

bool IsClientInstallation(LPCWSTR folder)
{
    const std::u16string base = Normalized(folder);
    if (base.empty() || IsProtectedFolder(folder)) return false;
    return Exists(base + u"\\Vemi.exe") || Exists(base + u"\\Bin\\Vemi.exe");
}

BOOL DeleteFolderTree(LPCWSTR folder)
{
    if (IsProtectedFolder(folder)) return FALSE;
    const DWORD attributes = GetFileAttributesW(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES) return TRUE;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return FALSE;
    WCHAR pattern[MAX_PATH];
    swprintf_s(pattern, MAX_PATH, u"%s\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    bool ok = true;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (lstrcmpW(found.cFileName, u".") == 0 || lstrcmpW(found.cFileName, u"..") == 0) continue;
            WCHAR child[MAX_PATH];
            if (swprintf_s(child, MAX_PATH, u"%s\\%s", folder, found.cFileName) < 0) {
                ok = false;
                continue;
            }
            // A link is removed itself: what it points at may lie outside the folder.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ok = RemoveDirectoryW(child) && ok;
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ok = DeleteFolderTree(child) && ok;
            else {
                // A shell delete removes read-only files too.
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    SetFileAttributesW(child, FILE_ATTRIBUTE_NORMAL);
                ok = DeleteFileW(child) && ok;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return ok && RemoveDirectoryW(folder);
}

BOOL DeleteFolderRecursive(LPCWSTR folder)
{
    // The tree delete already goes file by file and folder by folder, under the same guard.
    return DeleteFolderTree(folder);
}

BOOL DeleteRegistryTree(HKEY root, LPCWSTR subKey)
{
    if (subKey == nullptr || subKey[0] == u'\0') return FALSE;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return FALSE;
    // Always the first subkey: each one deleted moves the next to index 0.
    for (;;) {
        WCHAR name[MAX_PATH];
        DWORD length = MAX_PATH;
        if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (!DeleteRegistryTree(key, name)) {
            RegCloseKey(key);
            return FALSE;
        }
    }
    RegCloseKey(key);
    return RegDeleteKeyW(root, subKey) == ERROR_SUCCESS;
}
