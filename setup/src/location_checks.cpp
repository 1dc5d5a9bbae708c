#include "location_checks.h"

#include <string>

#include "command_line.h"
#include "environment_checks.h"
#include "file_checks.h"
#include "install_pages.h"
#include "install_report.h"
#include "installer_driver.h"
#include "message_box.h"
#include "old_versions.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "wizard.h"

std::atomic<int> OldFolderUninstallState{0};

namespace {

constexpr const char16_t* kForbidden = u"/:*?\"<>|";
constexpr const char16_t* kNoRights = u"个人文件夹保存位置无效，您没有权限在此位置写入数据。请重新选择。";
constexpr const char16_t* kSubfolder = u"个人文件夹保存位置无效。新的保存位置不能是原位置的子文件夹。请重新选择。";

// Appends a backslash to a folder of MAX_PATH characters when it has none and there is room.
void AddBackslash(LPWSTR folder)
{
    const int length = lstrlenW(folder);
    if (length > 0 && folder[length - 1] != u'\\' && length < static_cast<int>(MAX_PATH) - 1) {
        folder[length] = u'\\';
        folder[length + 1] = 0;
    }
}

std::u16string Special(int csidl)
{
    WCHAR path[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE);
    return path;
}

std::u16string WithBackslash(std::u16string folder)
{
    if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
    return folder;
}

// 0 valid; -1 no root or a refused drive kind; else the index of the first forbidden character.
int CheckPath(LPWSTR path, bool personal)
{
    if (path == nullptr || lstrlenW(path) < 2 || path[1] != u':' ||
        !((path[0] | 0x20) >= u'a' && (path[0] | 0x20) <= u'z'))
        return -1;
    const WCHAR root[4] = {path[0], u':', u'\\', 0};
    const UINT kind = GetDriveTypeW(root);
    if (personal) {
        if (kind != DRIVE_FIXED && kind != DRIVE_REMOVABLE && kind != DRIVE_REMOTE && kind != DRIVE_CDROM &&
            kind != DRIVE_RAMDISK)
            return -1;
    } else {
        if (kind != DRIVE_FIXED && kind != DRIVE_REMOTE) return -1;
        InstallOnNetworkDrive = kind == DRIVE_REMOTE ? 1 : 0;
        const std::u16string windows = Special(CSIDL_WINDOWS);
        InstallDriveKind = kind == DRIVE_REMOTE                                          ? 4
                           : !windows.empty() && (windows[0] | 0x20) == (path[0] | 0x20) ? 1
                                                                                         : 2;
    }
    // Runs of backslashes after the root become one.
    std::u16string rest;
    for (int i = 2; path[i] != 0; ++i)
        if (!(path[i] == u'\\' && !rest.empty() && rest.back() == u'\\')) rest += path[i];
    lstrcpynW(path + 2, rest.c_str(), static_cast<int>(rest.size()) + 1);
    for (int i = 2; path[i] != 0; ++i)
        for (const char16_t* f = kForbidden; *f != 0; ++f)
            if (path[i] == *f) return i;
    return 0;
}

int CheckEdit(HWND page, int id, LPWSTR out, bool personal)
{
    GetDlgItemTextW(page, id, out, MAX_PATH);
    if (out[0] == u'\0' || CheckPath(out, personal) != 0) return 0;
    if (out[2] != u'\\') return 0;  // drive-relative, such as C:abc
    SetDlgItemTextW(page, id, out);
    return 1;
}

std::u16string MyDocumentsFolder(const char16_t* name) { return WithBackslash(Special(CSIDL_PERSONAL)) + name; }

bool IsEmptyFolder(const std::u16string& folder)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WithBackslash(folder) + u"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool empty = true;
    do {
        if (lstrcmpW(data.cFileName, u".") != 0 && lstrcmpW(data.cFileName, u"..") != 0) empty = false;
    } while (empty && FindNextFileW(find, &data));
    FindClose(find);
    return empty;
}

DWORD OldFolderUninstallThread(LPVOID parameter)
{
    auto page = static_cast<HWND>(parameter);
    EnterCriticalSection(&SetupLock);
    SetStatusText(u"正在卸载已安装版本...");
    SetProgressBarPos(4);
    EnableWindow(GetDlgItem(page, 2), FALSE);
    EnableWindow(GetDlgItem(page, 8), FALSE);
    Steps().RemoveOldVersionInFolder(InstallFolder);
    SetWizardProgress(1, 1, 0);
    OldFolderUninstallState = 2;
    LeaveCriticalSection(&SetupLock);
    EnableWindow(GetDlgItem(page, 2), TRUE);
    EnableWindow(GetDlgItem(page, 8), TRUE);
    return 0;
}

}  // namespace

bool InstalledVersionKnown() { return InstalledProductInfo[0][0] != u'\0' || Version2009[0] != u'\0'; }

int GetUserDataInfoPath(LPWSTR out)
{
    const std::u16string documents = Special(CSIDL_COMMON_DOCUMENTS);
    if (documents.empty()) return 0;
    return swprintf_s(out, MAX_PATH, u"%s\\Morvale\\Vemi\\UserDataInfo.ini", documents.c_str()) >= 0 ? 1 : 0;
}

int CheckInstallPath(LPWSTR path) { return CheckPath(path, false); }
int CheckPersonalPath(LPWSTR path) { return CheckPath(path, true); }
int CheckInstallFolderEdit(HWND page) { return CheckEdit(page, 1040, InstallFolder, false); }

int WriteTest(LPCWSTR folder)
{
    if (folder == nullptr || folder[0] == u'\0') return 0;
    const std::u16string test = WithBackslash(folder) + u"temp09vemitest\\";
    if (!MakeFolderPath(test.c_str())) return 0;
    RemoveDirectoryW(test.c_str());
    return 1;
}

void CollapseBackslashes(LPWSTR path)
{
    if (path == nullptr || path[0] == 0) return;
    int out = 1;
    for (int i = 1; path[i] != 0; ++i)
        if (!(path[i] == u'\\' && path[out - 1] == u'\\')) path[out++] = path[i];
    path[out] = 0;
}

int ReadPersonalFolderChoice(HWND page)
{
    if (IsDlgButtonChecked(page, 1000) == BST_CHECKED) {
        UserDataFolderKind = 0;
        swprintf_s(UserDataFolder, MAX_PATH, u"%s\\Users\\", InstallFolder);
        return 1;
    }
    if (IsDlgButtonChecked(page, 1002) == BST_CHECKED) {
        UserDataFolderKind = 1;
        lstrcpynW(UserDataFolder, WithBackslash(MyDocumentsFolder(u"Morvale Files")).c_str(), MAX_PATH);
        return 1;
    }
    UserDataFolderKind = 2;
    WCHAR folder[MAX_PATH] = {};
    if (!CheckEdit(page, 1044, folder, true)) {
        SkinMessageBox(page, u"您选择的个人文件夹的保存路径无效，请重新选择。", kSetupCaption, MB_ICONERROR);
        return 0;
    }
    AddBackslash(folder);
    lstrcpynW(UserDataFolder, folder, MAX_PATH);
    return 1;
}

int LoadUserDataFolder()
{
    OldUserDataFolder[0] = u'\0';
    WCHAR ini[MAX_PATH];
    if (!GetUserDataInfoPath(ini)) return 0;
    const std::u16string oldDefault = WithBackslash(MyDocumentsFolder(u"Vemi Files"));
    auto useOldDefault = [&] {
        if (!Exists(oldDefault)) return 0;
        lstrcpynW(OldUserDataFolder, oldDefault.c_str(), MAX_PATH);
        return 1;
    };
    if (!Exists(ini)) return InstalledVersionKnown() ? useOldDefault() : 0;
    if (SilentUpgrade) {
        const LPCWSTR version = InstalledProductInfo[0][0] != u'\0' ? InstalledProductInfo[0] : Version2009;
        if (version[0] != u'\0' && CompareVersions(version, u"20.65.0.0.264") <= 0) return useOldDefault();
    }
    WCHAR path[MAX_PATH] = {};
    GetPrivateProfileStringW(u"UserDataSet", u"UserDataSavePath", u"", path, MAX_PATH - 1, ini);
    if (path[0] == u'\0') return 0;
    WCHAR kind[11] = {};
    GetPrivateProfileStringW(u"UserDataSet", u"UserDataSavePathType", u"", kind, 11, ini);
    const std::u16string documents = WithBackslash(MyDocumentsFolder(u"Morvale Files"));
    if (lstrcmpW(kind, u"1") == 0 && Exists(documents)) lstrcpynW(path, documents.c_str(), MAX_PATH);
    CollapseBackslashes(path);
    AddBackslash(path);
    lstrcpynW(OldUserDataFolder, path, MAX_PATH);
    return 1;
}

bool SameFolder(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(WithBackslash(a).c_str(), WithBackslash(b).c_str()) == 0; }

bool IsPathUnder(LPCWSTR base, LPCWSTR path)
{
    const std::u16string b = WithBackslash(base), p = WithBackslash(path);
    return p.size() > b.size() && lstrcmpiW(p.substr(0, b.size()).c_str(), b.c_str()) == 0;
}

int CheckPersonalFolderAllowed(HWND page)
{
    if (!WriteTest(UserDataFolder)) {
        SkinMessageBox(page, kNoRights, kSetupCaption, MB_ICONERROR);
        return 0;
    }
    if (IsVistaOrLaterFlag && (IsPathUnder(Special(CSIDL_PROGRAM_FILES).c_str(), UserDataFolder) ||
                               IsPathUnder(Special(CSIDL_WINDOWS).c_str(), UserDataFolder))) {
        SkinMessageBox(page, kNoRights, kSetupCaption, MB_ICONERROR);
        return 0;
    }
    if (OldUserDataFolder[0] == u'\0') return 1;
    WCHAR ini[MAX_PATH];
    if (!GetUserDataInfoPath(ini)) return 0;
    const bool under = IsPathUnder(OldUserDataFolder, UserDataFolder);
    const bool refused = Exists(ini) ? under : under || SameFolder(OldUserDataFolder, UserDataFolder);
    if (refused) {
        SkinMessageBox(page, kSubfolder, kSetupCaption, MB_ICONERROR);
        return 0;
    }
    return 1;
}

int IsAccountFolderName(LPCWSTR name)
{
    std::u16string text = name != nullptr ? name : u"";
    while (text.size() > 2 && text[0] == u'0')
        text.erase(0, 1);
    if (text.size() < 5 || text.size() > 10) return 2;
    for (char16_t c : text)
        if (c < u'0' || c > u'9') return 1;
    if (text.find_first_not_of(u'0') == std::u16string::npos) return 3;
    if (text.size() == 10 && text[0] > u'3' && text[1] > u'0') return 4;
    return 0;
}

ULONGLONG SumFolderSize(int& budget, LPCWSTR folder)
{
    if (budget <= 0) return 0;
    --budget;
    ULONGLONG total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WithBackslash(folder) + u"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if (lstrcmpW(data.cFileName, u".") == 0 || lstrcmpW(data.cFileName, u"..") == 0) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            total += SumFolderSize(budget, (WithBackslash(folder) + data.cFileName).c_str());
        } else {
            total += (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            --budget;
        }
    } while (budget > 0 && FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

ULONGLONG SumAccountFoldersSize(int& budget, LPCWSTR folder)
{
    ULONGLONG total = 0;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((WithBackslash(folder) + u"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if (IsAccountFolderName(data.cFileName) == 0 || lstrcmpiW(data.cFileName, u"all users") == 0)
            total += SumFolderSize(budget, (WithBackslash(folder) + data.cFileName).c_str());
    } while (budget > 0 && FindNextFileW(find, &data));
    FindClose(find);
    return total;
}

int CheckPersonalFolderSpace(HWND page)
{
    UserDataFolderChanged = lstrcmpiW(OldUserDataFolder, UserDataFolder) != 0 ? 1 : 0;
    if (OldUserDataFolder[0] == u'\0' || !UserDataFolderChanged) return 1;
    const WCHAR root[4] = {UserDataFolder[0], u':', u'\\', 0};
    if (GetDriveTypeW(root) == DRIVE_REMOTE) return 1;
    if (IsEmptyFolder(UserDataFolder)) RemoveDirectoryW(UserDataFolder);
    int budget = 5000;
    const ULONGLONG needed = SumAccountFoldersSize(budget, OldUserDataFolder);
    ULARGE_INTEGER available{}, total{}, free{};
    GetDiskFreeSpaceExW(root, &available, &total, &free);
    ULONGLONG room = available.QuadPart;
    if ((UserDataFolder[0] | 0x20) == (InstallFolder[0] | 0x20)) room = room > PayloadSize ? room - PayloadSize : 0;
    if (room >= needed) return 1;
    WCHAR text[256];
    swprintf_s(text, 256, u"个人文件夹的保存位置无效，磁盘空间不足。请重新选择。(所需磁盘空间：%.1fM)",
               static_cast<double>(needed) / 1048576.0);
    SkinMessageBox(page, text, kSetupCaption, MB_ICONERROR);
    return 0;
}

std::u16string JoinPath(const std::u16string& folder, const std::u16string& name)
{
    if (folder.empty()) return name;
    if (folder.back() == u'\\' || folder.back() == u'/') return folder + name;
    return folder + u"\\" + name;
}

int CheckOldVersionInFolder(HWND page)
{
    std::u16string folder = ItemText(page, 1040);
    if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
    if (!Exists(folder) || IsEmptyFolder(folder)) return 1;
    const std::u16string exe = JoinPath(folder, u"Vemi.exe");
    if (!Exists(exe) || !Exists(JoinPath(folder, u"uninst.exe"))) return 1;
    WCHAR name[MAX_PATH] = {};
    if (!FindUninstallDisplayName(name, MAX_PATH, exe.c_str())) lstrcpynW(name, u"旧版本", MAX_PATH);
    std::u16string question =
        u"您选择的目录安装了[OLD_VERSION]，继续安装新版本将会覆盖旧版本(消息记录等历史数据不会被删除)。\n\n是否继续？";
    ReplaceAll(question, u"[OLD_VERSION]", name);
    if (SkinMessageBox(page, question.c_str(), kSetupCaption, MB_YESNO | MB_ICONINFORMATION) != IDYES) {
        OldFolderVersionAnswer = 2;
        return 0;
    }
    OldFolderVersionAnswer = 1;
    UninstallRequested = 2;
    StartOldFolderUninstallThread(InstallPageWindow);
    return 1;
}

void StartOldFolderUninstallThread(HWND installPage)
{
    OldFolderUninstallState = 1;
    HANDLE thread = CreateThread(nullptr, 0, OldFolderUninstallThread, installPage, 0, nullptr);
    if (thread != nullptr)
        CloseHandle(thread);
    else
        OldFolderUninstallState = 0;
}
