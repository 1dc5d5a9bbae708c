#include "temp_folders.h"

#include "file_checks.h"
#include "setup_state.h"

namespace {

// The first "<base>\<prefix>~N" that does not exist or could be deleted.
void ChooseFolder(LPCWSTR base, LPCWSTR prefix, LPWSTR folder)
{
    for (int n = 0;; ++n) {
        swprintf_s(folder, MAX_PATH, u"%s\\%s~%d", base, prefix, n);
        if (!Exists(folder) || DeleteFolderTree(folder)) return;
    }
}

}  // namespace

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
