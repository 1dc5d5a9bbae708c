#include "silent_upgrade.h"

#include "command_line.h"
#include "environment_checks.h"
#include "install_log.h"
#include "post_install.h"
#include "installer_driver.h"
#include "resource_archive.h"
#include "setup_state.h"
#include "setup_steps.h"

namespace {

void LogStep(LPCWSTR format, LPCWSTR detail = u"")
{
    WCHAR line[2 * MAX_PATH];
    if (swprintf_s(line, 2 * MAX_PATH, format, detail) >= 0) WriteInstallLog(line);
}

int Fail(LPCWSTR what)
{
    LogStep(u"升级失败:%s\r\n", what);
    NotifyCaller(kCallerFailed, 0);
    CloseInstallLog();
    return -1;
}

bool Extract(WORD archive)
{
    LogStep(u"升级:解压资源包到%s\r\n", PackageFolder);
    return ExtractResourceArchive(SetupInstance, archive, PackageFolder) == 0;
}

void StripTrailingSeparator(LPWSTR path)
{
    const int length = lstrlenW(path);
    if (length > 0 && (path[length - 1] == u'\\' || path[length - 1] == u'/')) path[length - 1] = u'\0';
}

// The documents folder with "Morvale Files\" (kind 1).
void DocumentsUserDataFolder()
{
    WCHAR documents[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, documents);
    const int length = lstrlenW(documents);
    swprintf_s(UserDataFolder, MAX_PATH, u"%s%sMorvale Files\\", documents,
               length > 0 && documents[length - 1] == u'\\' ? u"" : u"\\");
}

using RunAsUserFn = int (*)(const WCHAR*, const WCHAR*);

// The library's function from the system folder, else the current folder; null when the
// library is not there (the silent upgrade never places it).
RunAsUserFn FindRunAsUser()
{
    WCHAR folder[MAX_PATH], path[MAX_PATH];
    for (int where = 0; where < 2; ++where) {
        if (where == 0 ? GetSystemDirectoryW(folder, MAX_PATH) == 0 : GetCurrentDirectoryW(MAX_PATH, folder) == 0)
            continue;
        swprintf_s(path, MAX_PATH, u"%s\\Liftwright.dll", folder);
        if (GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES) continue;
        HMODULE library = LoadLibraryW(path);
        if (library == nullptr) continue;
        if (FARPROC function = GetProcAddress(library, "RunAsUser")) return reinterpret_cast<RunAsUserFn>(function);
        FreeLibrary(library);
    }
    return nullptr;
}

}  // namespace

BOOL RunAsLoggedOnUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder)
{
    WCHAR commandLine[3 * MAX_PATH];
    if (swprintf_s(commandLine, 3 * MAX_PATH, u"\"%s\" %s", program, arguments) < 0) return FALSE;
    if (RunAsUserFn runAsUser = FindRunAsUser()) {
        WCHAR programCopy[MAX_PATH], argumentsCopy[2 * MAX_PATH];
        lstrcpynW(programCopy, program, MAX_PATH);
        lstrcpynW(argumentsCopy, arguments, 2 * MAX_PATH);
        const bool started = runAsUser(programCopy, argumentsCopy) != 0;
        LogProgramRun(started, program, arguments, started ? 0 : GetLastError());
        return started;
    }
    return RunAndLog(program, commandLine, folder, false);
}

void LoadUpgradeUserDataFolder()
{
    UserDataFolder[0] = u'\0';
    WCHAR common[MAX_PATH] = {}, file[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, common);
    const int length = lstrlenW(common);
    swprintf_s(file, MAX_PATH, u"%s%sMorvale\\Vemi\\UserDataInfo.ini", common,
               length > 0 && common[length - 1] == u'\\' ? u"" : u"\\");
    if (GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES) {
        UserDataFolderKind = IsVistaOrLaterFlag != 0 ? 1 : 0;
        if (UserDataFolderKind == 1)
            DocumentsUserDataFolder();
        else
            swprintf_s(UserDataFolder, MAX_PATH, u"%s\\Users\\", InstallFolder);
        return;
    }
    UserDataFolderKind = static_cast<int>(GetPrivateProfileIntW(u"UserDataSet", u"UserDataSavePathType", 0, file));
    if (UserDataFolderKind == 0) {
        swprintf_s(UserDataFolder, MAX_PATH, u"%s\\Users\\", InstallFolder);
    } else if (UserDataFolderKind == 1) {
        DocumentsUserDataFolder();
    } else if (UserDataFolderKind == 2) {
        WCHAR chosen[520] = {};
        GetPrivateProfileStringW(u"UserDataSet", u"UserDataSavePath", u"", chosen, 520, file);
        const int chosenLength = lstrlenW(chosen);
        // A path that cannot take a separator or does not fit stays empty: no folder is better
        // than a cut one.
        if (chosenLength < static_cast<int>(MAX_PATH) - 1) {
            lstrcpynW(UserDataFolder, chosen, MAX_PATH);
            if (chosenLength > 0 && chosen[chosenLength - 1] != u'\\')
                lstrcpynW(UserDataFolder + chosenLength, u"\\", 2);
        }
    }
}

int Upgrade()
{
    SetupSteps& steps = Steps();
    IsVistaOrLaterFlag = QueryVistaOrLater();
    UpgradeStep = 0;
    ExtractProgressCallback = ReportUpgradeProgress;
    if (!Extract(kPackageArchive)) return ExtractProgressCallback = nullptr, Fail(u"安装包");
    WCHAR package[MAX_PATH], copy[MAX_PATH];
    swprintf_s(package, MAX_PATH, u"%s\\Vemi.msi", PackageFolder);
    swprintf_s(copy, MAX_PATH, u"%s\\Vemi2010.msi", PackageFolder);
    CopyFileW(package, copy, FALSE);
    if (!Extract(kPayloadArchive)) return ExtractProgressCallback = nullptr, Fail(u"文件包");
    LogStep(u"升级:结束进程%s\r\n", u"ZiVurezodo.exe");
    steps.KillProcessByName(u"ZiVurezodo.exe");
    ExtractProgressCallback = nullptr;

    steps.ReadPreviousChoices(1);
    steps.ClearRunChoices();
    GetInstalledProductInfo(InstalledProductInfo);
    InstalledVersionCode = VersionCode(InstalledProductInfo[0]);
    if (PathArgument[0] != u'\0' && lstrcmpW(PathArgument, u"0") != 0) {
        lstrcpynW(InstallFolder, PathArgument, MAX_PATH);
        steps.MigrateDefaultInstallPath(InstallFolder);
    } else {
        steps.FindInstallFolder();
    }
    LogStep(u"升级:安装目录%s\r\n", InstallFolder);
    InstalledLocation[0] = u'\0';
    GetInstallLocation(InstalledLocation, MAX_PATH);
    StripTrailingSeparator(InstalledLocation);

    if (InstalledLocation[0] != u'\0' && lstrcmpiW(InstalledLocation, InstallFolder) != 0 &&
        steps.CheckFilesInUse(nullptr, InstalledLocation, 1, 1) == 0)
        return Fail(InstalledLocation);
    if (steps.CheckFilesInUse(nullptr, InstallFolder, 0, 0) == 0) return Fail(InstallFolder);
    for (LPCWSTR name : {u"\\Bin\\Renwa.exe", u"\\Bin\\Renwashare.dll", u"\\Bin\\Enlistor.exe"}) {
        WCHAR path[MAX_PATH];
        if (swprintf_s(path, MAX_PATH, u"%s%s", InstallFolder, name) >= 0) steps.ReplaceInUseFile(path);
    }
    steps.CleanUp2009Generation(nullptr);
    ReportUpgradeProgress(1, 1, 1);
    steps.LoadUserDataFolder();
    LoadUpgradeUserDataFolder();

    WCHAR productCode[MAX_PATH] = {};
    QueryPackageProperty(u"ProductCode", productCode);
    UpgradeUninstall = 1;
    LogStep(u"升级:卸载%s\r\n", productCode);
    UINT result = UninstallProduct(productCode, nullptr, nullptr);
    if (result != 0 && result != 3010) return Fail(u"卸载");
    steps.RemoveOldVersionInFolder(InstallFolder);

    swprintf_s(package, MAX_PATH, u"%s\\%s", PackageFolder, u"Vemi.msi");
    GetPackageInfo(PackageInfo);
    const DWORD attributes = GetFileAttributesW(package);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(package);
    steps.CleanInstallFolder(InstallFolder);
    LogStep(u"升级:安装%s\r\n", package);
    result = InstallProduct(package, InstallFolder, nullptr, nullptr);
    if (result != 0 && result != 3010) return Fail(u"安装");
    steps.ClearRunChoices();

    WriteInstallLog(u"开始升级数据上报\n");
    steps.SendInstallReport();
    WriteInstallLog(u"完成升级数据上报\n");
    LogStep(u"升级:%s\r\n", u"安装后配置");
    steps.RunPostInstall(false, 1, CallerWindow);
    steps.FinishInstall(1);
    CloseInstallLog();
    ReportUpgradeProgress(1, 1, 1);
    NotifyCaller(kCallerProgress, kCallerProgressEnd);
    NotifyCaller(kCallerDone, 0);
    return 1;
}
