#include "startup.h"

#include "file_checks.h"
#include "install_log.h"
#include "prepare.h"
#include "resource_archive.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "temp_folders.h"

namespace {

bool FileExists(LPCWSTR folder, LPCWSTR name)
{
    WCHAR path[MAX_PATH];
    return swprintf_s(path, MAX_PATH, u"%s\\%s", folder, name) >= 0 && Exists(path);
}

void HideFile(LPCWSTR folder, LPCWSTR name)
{
    WCHAR path[MAX_PATH];
    swprintf_s(path, MAX_PATH, u"%s\\%s", folder, name);
    SetFileAttributesW(path, FILE_ATTRIBUTE_HIDDEN);
}

// A library the wizard binds late: into the system folder, else (unless it is already there)
// into the current folder, hidden. 0 when it is available, -1 when it cannot be placed.
int PlaceLibrary(WORD archive, LPCWSTR name, bool checkSystemFirst)
{
    WCHAR system[MAX_PATH], current[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    GetCurrentDirectoryW(MAX_PATH, current);
    if (checkSystemFirst && FileExists(system, name)) return 0;
    if (ExtractResourceArchive(SetupInstance, archive, system) == 0) return 0;
    if (FileExists(current, name)) return 0;
    if (ExtractResourceArchive(SetupInstance, archive, current) != 0) return -1;
    HideFile(current, name);
    return 0;
}

// Unknown versions count as needing both libraries.
bool ReadVersion(OSVERSIONINFOW& version)
{
    version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExW(&version) != FALSE;
}

bool IsVistaOrLater()
{
    OSVERSIONINFOW version;
    return !ReadVersion(version) || (version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 6);
}

void RunMessageLoop()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == kSetupExAnnounceMessage && AcceptSetupExWindow(reinterpret_cast<HWND>(msg.lParam)))
            SetupExWindow = reinterpret_cast<HWND>(msg.lParam);
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// What start-up took after the libraries were placed, in the shutdown's order.
void Release(HANDLE singleInstance)
{
    DeleteCriticalSection(&SetupLock);
    DeleteCriticalSection(&InUseCheckLock);
    Steps().StopUi();
    CloseInstallLog();
    if (singleInstance != nullptr) CloseHandle(singleInstance);
}

void Shutdown(HANDLE singleInstance)
{
    Steps().RestoreMovedClientFiles();
    // A payload extraction that runs on after a cancel still uses the lock and the folder.
    WaitForPayloadThread();
    DeleteFolderTree(PackageFolder);
    DeleteFolderTree(ExtensionFolder);
    Release(singleInstance);
    Steps().SendInstallReport();
}

int RunSilentUpgrade(LPCWSTR logPath, LPCWSTR commandLine)
{
    InitializeCriticalSection(&InUseCheckLock);
    OpenInstallLog(logPath);
    WCHAR line[1024];
    if (swprintf_s(line, 1024, u"升级包启动命令行参数:%s", commandLine) >= 0) WriteInstallLog(line);
    swprintf_s(line, 1024, u"升级参数:%d", 1);
    WriteInstallLog(line);
    PrepareTempFolders();
    WriteInstallLog(u"开始Upgrade()\n");
    Steps().Upgrade();
    DeleteCriticalSection(&InUseCheckLock);
    return 0;
}

}  // namespace

DWORD SetupExProcessId = 0;

bool AcceptSetupExWindow(HWND window)
{
    DWORD owner = 0;
    return SetupExProcessId != 0 && GetWindowThreadProcessId(window, &owner) != 0 && owner == SetupExProcessId;
}

int ExtractGdiplus()
{
    OSVERSIONINFOW version;
    const bool needed = !ReadVersion(version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT ||
                        (version.dwMajorVersion == 5 && version.dwMinorVersion == 0);
    return needed ? PlaceLibrary(kGdiplusArchive, u"gdiplus.dll", true) : 0;
}

int ExtractHelperDll() { return IsVistaOrLater() ? PlaceLibrary(kHelperDllArchive, u"Liftwright.dll", false) : 0; }

int LaunchSetupEx()
{
    WCHAR program[MAX_PATH];
    WCHAR commandLine[MAX_PATH + 32];
    swprintf_s(program, MAX_PATH, u"%s\\VemiSetupEx.exe", ExtensionFolder);
    Steps().AddFirewallException(program, u"VemiSetupEX");
    swprintf_s(commandLine, MAX_PATH + 32, u"\"%s\" %lu", program, GetCurrentThreadId());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, ExtensionFolder, &startup, &process))
        return 0;
    SetupExProcessId = process.dwProcessId;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

HANDLE ClaimSingleInstance()
{
    HANDLE mine = CreateMutexW(nullptr, TRUE, kSingleInstanceMutex);
    if (mine != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mine);
        Steps().MessageBox(nullptr, u"MorvaleVemi安装程序已经在运行。", kSetupCaption, MB_ICONEXCLAMATION, BoxLook::Skinned);
        return nullptr;
    }
    // Only a probe: the office messenger's setup holds this name while it runs.
    HANDLE office = CreateMutexW(nullptr, TRUE, kOfficeSetupMutex);
    const bool officeRuns = office != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
    if (office != nullptr) CloseHandle(office);
    if (officeRuns) {
        Steps().MessageBox(nullptr, u"您正在安装Dovra，请先完成或终止Dovra的安装，再安装Vemi。", kSetupCaption,
                           MB_ICONEXCLAMATION, BoxLook::Skinned);
        CloseHandle(mine);
        return nullptr;
    }
    return mine;
}

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int)
{
    SetupInstance = instance;
    SetupSteps& steps = Steps();
    if (!steps.ProbeEnvironment()) return 0;
    WCHAR logPath[MAX_PATH] = {};
    GetInstallLogPath(logPath);
    steps.ParseCommandLine(commandLine);
    if (steps.SilentUpgradeRequested()) return RunSilentUpgrade(logPath, commandLine);

    if (ExtractGdiplus() == -1) {
        steps.MessageBox(nullptr,
                         u"您的操作系统不能支持MorvaleVemi2011，您需要升级到Windows 2000 "
                         u"sp2或以上的操作系统才能使用MorvaleVemi2011。",
                         kSetupCaption, MB_ICONINFORMATION, BoxLook::System);
        SetResult(5, 1);
        steps.SendInstallReport();
        return 0;
    }
    if (ExtractHelperDll() == -1) return 0;

    OpenInstallLog(logPath);
    steps.StartUi();
    InitializeCriticalSection(&SetupLock);
    InitializeCriticalSection(&InUseCheckLock);
    HANDLE singleInstance = ClaimSingleInstance();
    if (singleInstance == nullptr) {
        Release(nullptr);
        return 0;
    }
    const bool checked = steps.CheckSystemRequirements();  // a failing check sets the pair
    if (!checked || !steps.CheckClientNotRunning()) {
        if (checked) SetResult(2, 2);
        Release(singleInstance);
        steps.SendInstallReport();
        return 0;
    }
    steps.KillProcessByName(u"ZiVurezodo.exe");
    PrepareTempFolders();

    EnterCriticalSection(&SetupLock);
    const bool extension = ExtractResourceArchive(SetupInstance, kExtensionArchive, ExtensionFolder) == 0;
    LeaveCriticalSection(&SetupLock);

    if (steps.RunPrepareDialog() == IDOK) {
        steps.ShowFirstPage();
        if (extension) LaunchSetupEx();
        RunMessageLoop();
    }
    Shutdown(singleInstance);
    return 0;
}
