#include "installer_service.h"

#include "setup_steps.h"

DWORD InstallerServicePause = 500;

namespace {

bool Running() { return QueryServiceState(kInstallerServiceName) == SERVICE_RUNNING; }

void SetAutomaticStart(LPCWSTR name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) return;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_CHANGE_CONFIG)) {
        ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_AUTO_START, SERVICE_NO_CHANGE, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
}

// The Installer's own program, by its full path in the system folder.
void RunInstallerProgram(LPCWSTR parameters)
{
    WCHAR system[MAX_PATH] = {}, program[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    if (swprintf_s(program, MAX_PATH, u"%s\\msiexec.exe", system) < 0) return;
    ShellExecuteW(nullptr, u"open", program, parameters, nullptr, SW_SHOWNORMAL);
}

}  // namespace

DWORD QueryServiceState(LPCWSTR name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return SERVICE_STOPPED;
    SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    DWORD state = SERVICE_STOPPED;
    if (service != nullptr) {
        SERVICE_STATUS status{};
        state = QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

int StartServiceByName(LPCWSTR name)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return 0;
    int started = 0;
    if (SC_HANDLE service = OpenServiceW(manager, name, SERVICE_START)) {
        LPCWSTR arguments[] = {name};
        started = StartServiceW(service, 1, arguments) ? 1 : 0;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return started;
}

int EnsureInstallerService()
{
    if (Running() || StartServiceByName(kInstallerServiceName)) return 1;
    SetAutomaticStart(kInstallerServiceName);
    StartServiceByName(kInstallerServiceName);
    Sleep(InstallerServicePause);
    if (Running()) return 1;
    RunInstallerProgram(u"/unregserver");
    Sleep(InstallerServicePause);
    RunInstallerProgram(u"/regserver");
    Sleep(InstallerServicePause);
    StartServiceByName(kInstallerServiceName);
    Sleep(InstallerServicePause);
    if (!Running())
        Steps().MessageBox(nullptr,
                           u"安装失败。\n\nWindows提供的安装服务不可用。建议您参考微软提供的用户帮助来解决此问题，"
                           u"然后再重试安装Vemi。",
                           u"安装失败", MB_ICONERROR, BoxLook::Skinned);
    return 1;
}
