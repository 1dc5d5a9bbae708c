#include "environment_checks.h"

#include "installer_driver.h"
#include "msi.h"
#include "pal/shell.h"
#include "setup_state.h"
#include "setup_steps.h"

WCHAR ReportSetupVersion[MAX_PATH] = {};
WCHAR OsVersionText[MAX_PATH] = {};
WCHAR InstallerVersionText[MAX_PATH] = {};
int IsVistaOrLaterFlag = 0;
int IsWindows2000 = 0;
volatile int ClientRunningBox = 0;
int RetryPollsClient = 1;

namespace {

constexpr const char16_t* kUnsupported =
    u"您的操作系统不能支持MorvaleVemi2011，您需要升级到Windows 2000 sp2或以上的操作系统才能使用MorvaleVemi2011。";

bool ReadVersion(OSVERSIONINFOEXW& version)
{
    version = {};
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) return true;
    version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    return GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) != FALSE;
}

int Refuse(HWND owner, LPCWSTR text, int category)
{
    Steps().RemoveTrayIcon(owner, 10);
    Steps().MessageBox(owner, text, kSetupCaption, MB_ICONERROR, BoxLook::SkinnedHideOwner);
    SetResult(category, 1);
    return 0;
}

bool AdministratorProbe()
{
    RegDeleteKeyW(HKEY_CLASSES_ROOT, u"test_vemi_");
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, u"test_vemi_", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, u"test_vemi_");
    return true;
}

bool BrowserRecentEnough()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Internet Explorer", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    WCHAR version[MAX_PATH] = {};
    DWORD type = 0, bytes = (MAX_PATH - 1) * sizeof(WCHAR);
    const bool read =
        RegQueryValueExW(key, u"Version", nullptr, &type, reinterpret_cast<LPBYTE>(version), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ;
    RegCloseKey(key);
    return read && CompareVersions(u"6.0.0.0", version) <= 0;
}

bool AskWhileRunning(HWND owner, int hideOwner, LPCWSTR exeName, LPCWSTR text)
{
    if (!FindRunningProcess(exeName)) {
        ClientRunningBox = 0;
        return true;
    }
    Steps().RemoveTrayIcon(owner, 10);
    ClientRunningBox = 1;
    // The plain box and the one that hides its owner are the same seam; the flag says which.
    const int answer =
        Steps().MessageBox(owner, text, kSetupCaption, MB_RETRYCANCEL | MB_ICONEXCLAMATION,
                           hideOwner != 0 ? BoxLook::SkinnedHideOwner : BoxLook::Skinned);
    return answer == IDRETRY;
}

}  // namespace

int ProbeEnvironment()
{
    lstrcpynW(ReportSetupVersion, kSetupVersion, MAX_PATH);
    WCHAR system[MAX_PATH], path[MAX_PATH], version[MAX_PATH];
    if (!SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEM, FALSE)) return 0;
    const int length = lstrlenW(system);
    if (length > 0 && system[length - 1] != u'\\') lstrcpynW(system + length, u"\\", MAX_PATH - length);
    swprintf_s(path, MAX_PATH, u"%smsi.dll", system);
    DWORD size = MAX_PATH;
    if (MsiGetFileVersionW(path, version, &size, nullptr, nullptr) != ERROR_SUCCESS) return 0;
    // Up to the third dot; a version with fewer dots is reported whole.
    int dots = 0;
    for (WCHAR* at = version; *at != u'\0'; ++at)
        if (*at == u'.' && ++dots == 3) *at = u'\0';
    lstrcpynW(InstallerVersionText, version, MAX_PATH);
    OSVERSIONINFOEXW os;
    if (!ReadVersion(os)) return 0;
    if (os.dwPlatformId == 0)
        lstrcpynW(OsVersionText, u"Windows 3.1", MAX_PATH);
    else if (os.dwPlatformId == 1)
        lstrcpynW(OsVersionText, u"Windows 98 or 95", MAX_PATH);
    else if (os.dwPlatformId == VER_PLATFORM_WIN32_NT)
        swprintf_s(OsVersionText, MAX_PATH, u"%d.%d.%d", static_cast<int>(os.dwMajorVersion),
                   static_cast<int>(os.dwMinorVersion), static_cast<int>(os.dwBuildNumber));
    return 1;
}

int CheckSystemRequirements(HWND owner)
{
    OSVERSIONINFOEXW os;
    if (!ReadVersion(os)) return Refuse(owner, u"操作系统版本检测失败，安装无法继续。", 5);
    if (os.dwPlatformId == 0 || os.dwPlatformId == 1) return Refuse(owner, kUnsupported, 5);
    if (os.dwPlatformId != VER_PLATFORM_WIN32_NT) return 0;
    IsVistaOrLaterFlag = os.dwMajorVersion >= 6 ? 1 : 0;
    if (os.dwMajorVersion > 5) return 1;
    if (os.dwMajorVersion <= 4) return Refuse(owner, kUnsupported, 5);
    if (os.dwMinorVersion == 0) {
        IsWindows2000 = 1;
        const bool extended = os.dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
        if (!extended || os.wServicePackMajor < 2) return Refuse(owner, kUnsupported, 5);
    }
    if (!AdministratorProbe()) return Refuse(owner, u"您需要获得系统管理员权限才能安装MorvaleVemi2011。", 4);
    if (!BrowserRecentEnough())
        return Refuse(owner, u"您的IE浏览器版本太低，您需要升级到IE6.0或以上的版本才能使用MorvaleVemi2011。", 7);
    return 1;
}

int CheckClientRunning(HWND owner, int hideOwner)
{
    RetryPollsClient = 1;
    if (!AskWhileRunning(owner, hideOwner, u"Vemi.exe",
                         u"检测到Vemi正在运行，安装无法继续。\n\n请关闭Vemi并单击「重试」，或者单击「取消」退出安装。"))
        return 0;
    RetryPollsClient = 0;
    if (!AskWhileRunning(
            owner, hideOwner, u"Dovra.exe",
            u"检测到Dovra正在运行，安装无法继续。\n\n请关闭Dovra并单击「重试」，或者单击「取消」退出安装。"))
        return 0;
    return 1;
}

void RetryWhenClientEnded(RetryBox& box, int buttonId)
{
    box.EnableButton(buttonId, false);
    const char16_t* program = RetryPollsClient == 1 ? u"Vemi.exe" : u"Dovra.exe";
    for (int poll = 0; poll < 5; ++poll) {
        Sleep(100);
        if (!FindRunningProcess(program)) {
            box.End(buttonId);
            ClientRunningBox = 1;
            return;
        }
    }
    box.EnableButton(buttonId, true);
    box.FocusButton(buttonId);
}

namespace {

// The first process of the snapshot with that executable name; 0 when there is none.
DWORD FindProcessId(LPCWSTR exeName)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE || snapshot == nullptr) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && found == 0; more = Process32NextW(snapshot, &entry))
        if (lstrcmpiW(entry.szExeFile, exeName) == 0) found = entry.th32ProcessID;
    CloseHandle(snapshot);
    return found;
}

}  // namespace

int FindRunningProcess(LPCWSTR exeName) { return FindProcessId(exeName) != 0 ? 1 : 0; }

int KillProcessByName(LPCWSTR exeName)
{
    const DWORD id = FindProcessId(exeName);
    if (id == 0) return 0;
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, id);
    if (process == nullptr) return 0;
    const BOOL ended = TerminateProcess(process, 0);
    CloseHandle(process);
    return ended ? 1 : 0;
}

int QueryVistaOrLater()
{
    static int vista = -1;
    if (vista == -1) {
        OSVERSIONINFOEXW os{};
        os.dwOSVersionInfoSize = sizeof os;
        vista = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&os)) && os.dwMajorVersion >= 6 ? 1 : 0;
    }
    return vista;
}
