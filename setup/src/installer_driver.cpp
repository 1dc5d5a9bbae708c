#include "installer_driver.h"

#include <algorithm>
#include <climits>

#include "environment_checks.h"
#include "msi.h"
#include "pal/shell.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "temp_folders.h"

WCHAR PackageInfo[3][MAX_PATH] = {};
WCHAR InstalledProductInfo[3][MAX_PATH] = {};
int InstalledVersionCode = 0;
HWND InstallerUiWindow = nullptr;
HWND InstallerProgressControl = nullptr;
int InstallerInstalling = 0;
volatile int InstallCancelRequested = 0;
int UpgradeUninstall = 0;
DWORD ProgressTotal = 0, ProgressDone = 0;
int ProgressForward = 1, ActionDataEnabled = 0, ScriptInProgress = 0;
int ProgressField1 = 0, ProgressField2 = 0, ProgressField3 = 0, ProgressField4 = 0;
WORD InstallerLanguage = 0;
int FilesInUseCheckPending = 1;
int SsoInstallerPresent = 0;
std::atomic<int> UninstallState{0};
UINT UninstallStateError = 0;
int UninstallRequested = 0, UninstallOutcome = 0;
UINT UninstallError = 0;
int NewerVersionAsked = 0, NewerVersionAnswer = 0;

namespace {

constexpr int kInstallPropertiesSize = 780;
constexpr const char16_t* kUninstallFromUpgrade =
    u"REMOVE=\"ALL\" YP_SHOW_MSGBOX=\"No\" YP_CHECK_VEMIDOVRA_RUN=\"Yes\" YP_DELETE_AUTO_RUN=\"No\" "
    u"YP_UNINSTALL_FROM=\"upgrade\"";
constexpr const char16_t* kUninstallFromSetup =
    u"REMOVE=\"ALL\" YP_SHOW_MSGBOX=\"No\" YP_CHECK_VEMIDOVRA_RUN=\"Yes\" YP_DELETE_AUTO_RUN=\"No\" "
    u"YP_UNINSTALL_FROM=\"setupexe\"";
constexpr const char16_t* kInstallFormat =
    u"INSTALLDIR=\"%s\" YP_SHOW_MSGBOX=\"No\" UI_PRODUCT_NAME=\"%s\" YC_SHOURTCUT_DESKTOP=\"%s\" "
    u"YC_SHOURTCUT_QUICKLAUNCH=\"%s\" YC_PLAZIOMUSIC=\"%s\" YC_VEMIMUSIC=\"%s\" YC_OTHERVEMIMUSIC=\"%s\" "
    u"YC_VEMIMUSIC_P2P=\"%s\" YC_VEMIPHOTO=\"%s\" YP_INSTALL_ZvFNT=\"%s\" YC_PAY_VEMICERT=\"%s\" "
    u"YC_PAY_VEMIEDIT=\"%s\" YP_INSTALL_SSOPlatform=\"%s\" YP_INSTALL_SSOCommon=\"%s\" "
    u"YP_INSTALL_SSOAxCtrlForPortcall=\"%s\" YP_INSTALL_SSOLUIControl=\"%s\" %s";
constexpr const char16_t* kCacheFolder = u"%s\\Morvale\\Vemi\\STemp\\Uninstall\\%s";
constexpr const char16_t* kCacheFile = u"%s\\Morvale\\Vemi\\STemp\\Uninstall\\%s\\%s";
constexpr DWORD kLogMode = 0x3CFF;

LONGLONG TimingFrequency = 0, TimingStart = 0;

const char16_t* YesNo(bool yes) { return yes ? u"Yes" : u"No"; }

void AppData(LPWSTR folder) { SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE); }

bool ProductCode(LPWSTR code) { return QueryPackageProperty(u"ProductCode", code) == 1; }

void StartInstallTiming()
{
    LARGE_INTEGER frequency{}, now{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    TimingFrequency = frequency.QuadPart;
    TimingStart = now.QuadPart;
}

void StartRun(HWND window, HWND progressControl)
{
    InstallerUiWindow = window;
    InstallerProgressControl = progressControl;
    MsiSetInternalUI(INSTALLUILEVEL_NONE | INSTALLUILEVEL_SOURCERESONLY, nullptr);
    MsiSetExternalUIW(InstallerUiHandler, 0x7fff, const_cast<char16_t*>(u"TEST"));
    InstallCancelRequested = 0;
    StartInstallTiming();
}

// Whether a package file is the one of the product (its ProductCode), before it is run.
bool PackageOfProduct(LPCWSTR path, LPCWSTR productCode)
{
    MSIHANDLE database = 0, view = 0, record = 0;
    bool matches = false;
    if (MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiDatabaseOpenViewW(database, u"SELECT Value FROM Property WHERE Property='ProductCode'", &view) ==
            ERROR_SUCCESS &&
        MsiViewExecute(view, 0) == ERROR_SUCCESS && MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        WCHAR code[MAX_PATH];
        DWORD size = MAX_PATH;
        matches = MsiRecordGetStringW(record, 1, code, &size) == ERROR_SUCCESS && lstrcmpiW(code, productCode) == 0;
    }
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    return matches;
}

void Report(int newStep)
{
    if (Steps().SilentUpgradeRequested())
        Steps().ReportUpgradeProgress(ProgressTotal, ProgressDone, newStep);
    else
        Steps().SetWizardProgress(ProgressTotal, ProgressDone, newStep);
}

void Advance()
{
    ProgressDone += ProgressField2 != 0 ? static_cast<DWORD>(ProgressField2) : ProgressTotal / 800;
    Report(0);
}

// "N: value" with N one digit and value the decimal number up to the next blank (or the end);
// a value that is not a number, or does not fit an int, fails the field.
bool ReadField(LPCWSTR& at, int& number, int& value)
{
    while (*at == u' ')
        ++at;
    if (*at < u'0' || *at > u'9' || at[1] != u':' || at[2] != u' ') return false;
    number = *at - u'0';
    at += 3;
    const bool negative = *at == u'-';
    if (negative) ++at;
    long long read = 0;
    LPCWSTR digits = at;
    for (; *at >= u'0' && *at <= u'9'; ++at) {
        read = read * 10 + (*at - u'0');
        if (read > INT_MAX) return false;
    }
    if (at == digits || (*at != u'\0' && *at != u' ')) return false;
    value = static_cast<int>(negative ? -read : read);
    return true;
}

int Box(LPCWSTR message, UINT type, BoxLook look = BoxLook::Skinned)
{
    return Steps().MessageBox(InstallerUiWindow, message, kSetupCaption, type, look);
}

int HandleActionStart(LPCWSTR message)
{
    if (InstallerInstalling == 0 && FilesInUseCheckPending == 1) {
        HWND page = Steps().CurrentPageWindow();
        if (CheckClientRunning(page, 0) == 0) {
            Steps().ConfirmCancelSetup(false);
            return IDCANCEL;
        }
        if (Steps().CheckFilesInUse(page, InstalledLocation, 1, 1) == 0) {
            Steps().ClickCancel(page);
            return IDCANCEL;
        }
        FilesInUseCheckPending = 0;
    }
    if (InstallerInstalling == 1) {
        const char16_t* text = message;
        for (; *text != u'\0'; ++text)
            if (text[0] == u'.' && text[1] == u' ') break;
        if (*text != u'\0') Steps().SetInstallerStatus(InstallerUiWindow, text + 1);
    }
    return IDOK;
}

void HandleProgress(LPCWSTR message)
{
    if (!ParseProgressFields(message)) return;
    switch (ProgressField1) {
        case 0:
            ProgressTotal = static_cast<DWORD>(ProgressField2);
            ProgressForward = ProgressField3 == 0;
            ProgressDone = 0;
            Report(1);
            ScriptInProgress = ProgressField4 == 1;
            break;
        case 1:
            ActionDataEnabled = ProgressField3 != 0;
            break;
        case 2:
            if (ProgressTotal != 0) Advance();
            break;
        default:
            break;
    }
}

void HandleCommonData(LPCWSTR message)
{
    LPCWSTR at = message;
    int number = 0, type = 0, value = 0;
    if (!ReadField(at, number, type) || number != 1 || !ReadField(at, number, value)) return;
    if (type == 0) InstallerLanguage = static_cast<WORD>(value);
    if (type == 2) Steps().ShowCancelButton(InstallerUiWindow, value != 0);
}

}  // namespace

int QueryPackageProperty(LPCWSTR property, LPWSTR out)
{
    WCHAR path[MAX_PATH], query[MAX_PATH];
    if (swprintf_s(path, MAX_PATH, u"%s\\%s", PackageFolder, u"Vemi.msi") < 0 ||
        swprintf_s(query, MAX_PATH, u"SELECT Value FROM Property WHERE Property='%s'", property) < 0)
        return 0;
    MSIHANDLE database = 0, view = 0, record = 0;
    int result = 0;
    if (MsiOpenDatabaseW(path, MSIDBOPEN_READONLY, &database) == ERROR_SUCCESS &&
        MsiDatabaseOpenViewW(database, query, &view) == ERROR_SUCCESS && MsiViewExecute(view, 0) == ERROR_SUCCESS &&
        MsiViewFetch(view, &record) == ERROR_SUCCESS) {
        DWORD size = MAX_PATH;
        result = MsiRecordGetStringW(record, 1, out, &size) == ERROR_SUCCESS ? 1 : 0;
    }
    MsiCloseHandle(record);
    MsiCloseHandle(view);
    MsiCloseHandle(database);
    return result;
}

int GetPackageInfo(WCHAR out[3][MAX_PATH])
{
    for (int field = 0; field < 3; ++field)
        out[field][0] = u'\0';
    lstrcpynW(out[0], kSetupVersion, MAX_PATH);
    QueryPackageProperty(u"ProductLanguage", out[1]);
    QueryPackageProperty(u"ProductName", out[2]);
    return 1;
}

int GetInstalledProductInfo(WCHAR out[3][MAX_PATH])
{
    for (int field = 0; field < 3; ++field)
        out[field][0] = u'\0';
    WCHAR code[MAX_PATH] = {};
    ProductCode(code);
    DWORD size = MAX_PATH;
    if (MsiGetProductInfoW(code, u"Language", out[1], &size) != ERROR_SUCCESS) return 0;
    size = MAX_PATH;
    if (MsiGetProductInfoW(code, u"ProductName", out[2], &size) != ERROR_SUCCESS) return 0;
    WCHAR keyPath[MAX_PATH] = {};
    HKEY key = nullptr;
    if (QueryPackageProperty(u"YP_FOREXE_REG_PATH", keyPath) == 1 &&
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD type = 0, bytes = (MAX_PATH - 1) * sizeof(WCHAR);
        if (RegQueryValueExW(key, u"version", nullptr, &type, reinterpret_cast<LPBYTE>(out[0]), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            bytes = 0;
        out[0][bytes / sizeof(WCHAR)] = u'\0';
        RegCloseKey(key);
    }
    return 1;
}

int GetInstallLocation(LPWSTR out, DWORD size)
{
    WCHAR code[MAX_PATH] = {};
    ProductCode(code);
    WCHAR location[MAX_PATH];
    DWORD length = MAX_PATH;
    if (MsiGetProductInfoW(code, u"InstallLocation", location, &length) == ERROR_SUCCESS)
        lstrcpynW(out, location, static_cast<int>(size));
    return 1;
}

namespace {

// One dotted part of a version text, read up to its dot; a part without digits, or a missing
// one, counts 0. A part too large for an int counts as the largest int, so differences of
// parts always fit.
int VersionPart(LPCWSTR& at)
{
    int value = 0;
    for (; *at != u'\0' && *at != u'.'; ++at)
        if (*at >= u'0' && *at <= u'9')
            value = value > (INT_MAX - (*at - u'0')) / 10 ? INT_MAX : value * 10 + (*at - u'0');
    if (*at == u'.') ++at;
    return value;
}

}  // namespace

int CompareVersions(LPCWSTR a, LPCWSTR b)
{
    while (*a != u'\0' || *b != u'\0') {
        const int left = VersionPart(a), right = VersionPart(b);
        if (left != right) return left - right;
    }
    return 0;
}

int VersionCode(LPCWSTR version)
{
    const long long major = VersionPart(version), minor = VersionPart(version);
    return static_cast<int>(std::min<long long>(major * 100 + minor, INT_MAX));
}

bool BuildInstallProperties(LPCWSTR installFolder, LPWSTR out, int size)
{
    for (LPCWSTR at = installFolder; *at != u'\0'; ++at)
        if (*at == u'"') return false;
    const InstallChoices choices = Steps().Choices();
    const char16_t* sso = YesNo(SsoInstallerPresent == 1);
    return swprintf_s(out, size, kInstallFormat, installFolder, kProductName, YesNo(choices.desktopShortcut),
                      YesNo(choices.quickLaunch), YesNo(choices.plazioMusicOld), YesNo(choices.vemiMusicOld),
                      YesNo(choices.otherMusicUpdate), YesNo(choices.p2pCoreNewer), YesNo(choices.photoNeeded),
                      YesNo(choices.uploadControlNeeded), YesNo(choices.payCertNewer), YesNo(choices.payEditNewer), sso,
                      sso, sso, sso, u"") >= 0;
}

UINT UninstallProduct(LPCWSTR productCode, HWND window, HWND progressControl)
{
    StartRun(window, progressControl);
    DeleteOldStartMenuGroup();
    WCHAR localPackage[MAX_PATH];
    DWORD size = MAX_PATH;
    if (MsiGetProductInfoW(productCode, u"LocalPackage", localPackage, &size) != ERROR_SUCCESS) return 0;
    if (GetFileAttributesW(localPackage) == INVALID_FILE_ATTRIBUTES) {
        // Only a copy that is the product's own package takes the lost one's place.
        WCHAR cached[MAX_PATH];
        if (FindCachedPackage(cached) == 1 && GetFileAttributesW(cached) != INVALID_FILE_ATTRIBUTES &&
            PackageOfProduct(cached, productCode))
            CopyFileW(cached, localPackage, FALSE);
    }
    InstallerInstalling = 0;
    return MsiInstallProductW(localPackage, UpgradeUninstall != 0 ? kUninstallFromUpgrade : kUninstallFromSetup);
}

UINT InstallProduct(LPCWSTR packagePath, LPCWSTR installFolder, HWND window, HWND progressControl)
{
    StartSsoInstaller(PackageFolder);
    StartRun(window, progressControl);
    EnableInstallerLog();
    Steps().CheckFilesInUse(Steps().CurrentPageWindow(), InstalledLocation, 1, 1);
    WCHAR properties[kInstallPropertiesSize];
    if (!BuildInstallProperties(installFolder, properties, kInstallPropertiesSize)) return ERROR_INVALID_PARAMETER;
    InstallerInstalling = 1;
    return MsiInstallProductW(packagePath, properties);
}

bool ParseProgressFields(LPCWSTR message)
{
    LPCWSTR at = message;
    int* fields[] = {&ProgressField1, &ProgressField2, &ProgressField3, &ProgressField4};
    for (int index = 0; index < 4; ++index) {
        while (*at == u' ')
            ++at;
        if (*at == u'\0') return index > 0;
        int number = 0, value = 0;
        if (!ReadField(at, number, value) || number != index + 1) return false;
        if (index == 0 && (value < 0 || value > 9)) return false;
        *fields[index] = value;
        if (index == 1 && (ProgressField1 == 2 || ProgressField1 == 3)) return true;
        if (index == 2 && ProgressField1 == 1) return true;
    }
    return true;
}

int InstallerUiHandler(LPVOID, UINT messageType, LPCWSTR message)
{
    if (message == nullptr) return 0;
    const UINT kind = messageType & 0xFF000000u;
    const UINT flags = messageType & 0x00FFFFFFu;
    const bool silent = Steps().SilentUpgradeRequested();
    switch (kind) {
        case INSTALLMESSAGE_FATALEXIT:
        case INSTALLMESSAGE_ERROR:
            return silent ? IDOK : Box(message, flags + MB_ICONERROR);
        case INSTALLMESSAGE_WARNING:
            return silent ? IDOK : Box(message, flags + MB_ICONEXCLAMATION);
        case INSTALLMESSAGE_USER:
        case INSTALLMESSAGE_INFO:
        case INSTALLMESSAGE_FILESINUSE:
            return IDOK;
        case INSTALLMESSAGE_RESOLVESOURCE:
            return 0;
        case INSTALLMESSAGE_OUTOFDISKSPACE: {
            // Asked in the silent upgrade too, where no skin exists: there it is the system's box.
            const int answer = Box(message, MB_OKCANCEL | MB_ICONERROR, silent ? BoxLook::System : BoxLook::Skinned);
            if (answer == IDCANCEL) InstallCancelRequested = 1;
            return answer;
        }
        case INSTALLMESSAGE_ACTIONSTART:
            return HandleActionStart(message);
        case INSTALLMESSAGE_ACTIONDATA:
            if (ProgressTotal != 0 && ActionDataEnabled) Advance();
            return IDOK;
        case INSTALLMESSAGE_PROGRESS:
            HandleProgress(message);
            return InstallCancelRequested ? IDCANCEL : IDOK;
        case INSTALLMESSAGE_COMMONDATA:
            HandleCommonData(message);
            return IDOK;
        case INSTALLMESSAGE_INITIALIZE:
        case INSTALLMESSAGE_TERMINATE:
        case INSTALLMESSAGE_SHOWDIALOG:
            return IDOK;
        default:
            return 0;
    }
}

void StartUninstallThread(HWND pageWindow)
{
    UninstallState = 1;
    HANDLE thread = CreateThread(nullptr, 0, UninstallThread, pageWindow, 0, nullptr);
    if (thread == nullptr) {
        UninstallStateError = ERROR_INSTALL_FAILURE;
        UninstallState = 3;
    }
    // The thread's handle is not needed afterwards; closing it here leaves the thread running.
    if (thread != nullptr) CloseHandle(thread);
}

DWORD UninstallThread(LPVOID parameter)
{
    HWND page = static_cast<HWND>(parameter);
    EnterCriticalSection(&SetupLock);
    Steps().SetStatusText(u"正在卸载已安装版本...");
    Steps().SetProgressBarPos(4);
    WCHAR code[MAX_PATH] = {};
    ProductCode(code);
    const UINT result = UninstallProduct(code, page, nullptr);
    if (result == 0 || result == ERROR_SUCCESS_REBOOT_REQUIRED) {
        UninstallStateError = 0;
        UninstallOutcome = 1;
        UninstallState = 2;  // last: the GUI thread reads the values above once it sees this
    } else {
        UninstallError = result;
        if (result != kErrorInstallUserExit) {
            HWND current = Steps().CurrentPageWindow();
            Steps().InstallerErrorBox(current, result);
            if (!Steps().InstallPageCurrent()) Steps().DestroyPage(current);
        }
        UninstallStateError = result;
        if (result == kErrorInstallUserExit) {
            SetResult(2, 7);
            UninstallOutcome = 2;
        } else {
            SetResult(3, static_cast<int>(result));
            UninstallOutcome = 3;
        }
        UninstallState = 3;  // last, as above
    }
    LeaveCriticalSection(&SetupLock);
    return 0;
}

int RemoveInstalledVersion()
{
    UninstallRequested = 2;
    StartUninstallThread(Steps().InstallPageWindow());
    return 1;
}

int DecideVersionConflict(HWND owner)
{
    if (GetInstalledProductInfo(InstalledProductInfo) == 0) return 1;
    if (InstalledProductInfo[0][0] != u'\0') InstalledVersionCode = VersionCode(InstalledProductInfo[0]);
    const bool higher = CompareVersions(InstalledProductInfo[0], PackageInfo[0]) > 0;
    auto ask = [owner](LPCWSTR text) {
        Steps().RemoveTrayIcon(owner, 10);
        return Steps().MessageBox(owner, text, kSetupCaption, MB_YESNO | MB_ICONINFORMATION, BoxLook::SkinnedHideOwner);
    };
    if (higher && lstrcmpiW(InstalledProductInfo[1], PackageInfo[1]) == 0) {
        NewerVersionAsked = 1;
        const int answer = ask(u"您已经安装了较新版本的Vemi，是否使用旧版本替换该新版本？");
        ResultCategory = 6;
        if (answer == IDYES) {
            NewerVersionAnswer = 1;
            RemoveInstalledVersion();
            return 1;
        }
        NewerVersionAnswer = 2;
        return 0;
    }
    if (!higher && wcsncmp(InstalledProductInfo[1], PackageInfo[1], 50) == 0) return RemoveInstalledVersion();
    const int answer =
        ask(higher ? u"您已经安装了不同语言的更高版本。如果继续安装，将覆盖已安装版本。\n\n您要继续安装这个版本吗?"
                   : u"您已经安装了不同语言的版本。如果继续安装，将覆盖已安装版本。\n\n您要继续安装这个版本吗?");
    if (answer == IDYES) return RemoveInstalledVersion();
    ResultCategory = 2;
    return 0;
}

int CachePackage()
{
    WCHAR appData[MAX_PATH], folder[MAX_PATH], copy[MAX_PATH], code[MAX_PATH] = {}, local[MAX_PATH];
    AppData(appData);
    swprintf_s(folder, MAX_PATH, kCacheFolder, appData, kSetupVersion);
    swprintf_s(copy, MAX_PATH, kCacheFile, appData, kSetupVersion, u"Vemi.msi");
    ProductCode(code);
    DWORD size = MAX_PATH;
    if (MsiGetProductInfoW(code, u"LocalPackage", local, &size) != ERROR_SUCCESS) return 0;
    MakeFolderPath(folder);
    return CopyFileW(local, copy, FALSE) ? 1 : 0;
}

int FindCachedPackage(LPWSTR out)
{
    WCHAR keyPath[MAX_PATH] = {}, version[MAX_PATH] = {}, appData[MAX_PATH];
    QueryPackageProperty(u"YP_FOREXE_REG_PATH", keyPath);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    DWORD type = 0, bytes = (MAX_PATH - 1) * sizeof(WCHAR);
    const bool read =
        RegQueryValueExW(key, u"version", nullptr, &type, reinterpret_cast<LPBYTE>(version), &bytes) == ERROR_SUCCESS &&
        type == REG_SZ && bytes >= sizeof(WCHAR);
    RegCloseKey(key);
    if (!read) return 0;
    version[bytes / sizeof(WCHAR)] = u'\0';
    // A version holding a separator would lead the path out of the cache folder.
    for (LPCWSTR at = version; *at != u'\0'; ++at)
        if (*at == u'\\' || *at == u'/' || (at[0] == u'.' && at[1] == u'.')) return 0;
    if (version[0] == u'\0') return 0;
    AppData(appData);
    return swprintf_s(out, MAX_PATH, kCacheFile, appData, version, u"Vemi.msi") >= 0 ? 1 : 0;
}

void EnableInstallerLog()
{
    WCHAR appData[MAX_PATH], file[MAX_PATH];
    AppData(appData);
    swprintf_s(file, MAX_PATH, u"%s\\Morvale\\Logs\\Vemi2010Setup_%s.tlg", appData, kSetupVersion);
    MsiEnableLogW(kLogMode, file, INSTALLLOGATTRIBUTES_APPEND);
}

void StartSsoInstaller(LPCWSTR folder)
{
    WCHAR program[MAX_PATH], parameters[MAX_PATH + 2];
    swprintf_s(program, MAX_PATH, u"%s\\SysDir\\ZvSSO\\InstZvSSO.exe", folder);
    if (GetFileAttributesW(program) == INVALID_FILE_ATTRIBUTES) {
        SsoInstallerPresent = 0;
        return;
    }
    SsoInstallerPresent = 1;
    swprintf_s(parameters, MAX_PATH + 2, u"\"%s\\SysDir\\ZvSSO\\SetupFiles\"", folder);
    ShellExecuteW(nullptr, nullptr, program, parameters, nullptr, SW_SHOW);
    Sleep(20);
}

void DeleteOldStartMenuGroup()
{
    for (int csidl : {CSIDL_STARTMENU, CSIDL_COMMON_STARTMENU}) {
        WCHAR menu[MAX_PATH], group[MAX_PATH];
        if (!SHGetSpecialFolderPathW(nullptr, menu, csidl, FALSE)) continue;
        swprintf_s(group, MAX_PATH, u"%s\\程序\\Morvale软件\\Vemi2010", menu);
        DeleteFolderTree(group);
    }
}

void RequestInstallCancel() { InstallCancelRequested = 1; }
