#include "temp_folders.h"

#include "setup_state.h"

namespace {

bool Exists(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

// The first "<base>\<prefix>~N" that does not exist or could be deleted.
void ChooseFolder(LPCWSTR base, LPCWSTR prefix, LPWSTR folder)
{
    for (int n = 0;; ++n) {
        swprintf_s(folder, MAX_PATH, u"%s\\%s~%d", base, prefix, n);
        if (!Exists(folder) || DeleteFolderTree(folder)) return;
    }
}

}  // namespace

BOOL DeleteFolderTree(LPCWSTR folder)
{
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
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ok = DeleteFolderTree(child) && ok;
            else {
                // A shell delete removes read-only files too.
                if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(child, FILE_ATTRIBUTE_NORMAL);
                ok = DeleteFileW(child) && ok;
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    return ok && RemoveDirectoryW(folder);
}

int PrepareTempFolders()
{
    WCHAR appData[MAX_PATH];
    WCHAR base[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
    swprintf_s(base, MAX_PATH, u"%s\\Morvale\\Vemi\\STemp", appData);
    ChooseFolder(base, u"~ZvVemi2052", PackageFolder);
    WCHAR stale[MAX_PATH];
    for (int n = 0;; ++n) {
        swprintf_s(stale, MAX_PATH, u"%s\\SetupEx~%d", base, n);
        if (!Exists(stale)) break;
        DeleteFolderTree(stale);
    }
    ChooseFolder(base, u"SetupEx", ExtensionFolder);
    return 1;
}
