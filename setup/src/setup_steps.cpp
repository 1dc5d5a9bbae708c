#include "setup_steps.h"

#include <string>

#include "command_line.h"
#include "environment_checks.h"
#include "firewall.h"
#include "install_log.h"
#include "install_report.h"
#include "installer_driver.h"
#include "old_versions.h"
#include "prepare.h"
#include "silent_upgrade.h"

namespace {

SetupSteps defaultSteps;
SetupSteps* current = &defaultSteps;

}  // namespace

int SetupSteps::MessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type, bool)
{
    const std::u16string line = std::u16string(caption) + u": " + text + u"\r\n";
    WriteInstallLog(line.c_str());
    return (type & MB_YESNO) == MB_YESNO ? IDYES : IDOK;
}

void SetupSteps::ParseCommandLine(LPCWSTR commandLine) { ::ParseCommandLine(commandLine); }
bool SetupSteps::SilentUpgradeRequested() { return SilentUpgrade != 0; }
void SetupSteps::ReportUpgradeProgress(DWORD total, DWORD done, int newStep)
{
    ::ReportUpgradeProgress(total, done, newStep);
}
int SetupSteps::Upgrade() { return ::Upgrade(); }
BOOL SetupSteps::RunAsUser(LPCWSTR program, LPCWSTR arguments, LPCWSTR folder)
{
    return RunAsLoggedOnUser(program, arguments, folder);
}
void SetupSteps::SendInstallReport() { ::SendInstallReport(); }
bool SetupSteps::ProbeEnvironment() { return ::ProbeEnvironment() == 1; }
bool SetupSteps::CheckSystemRequirements() { return ::CheckSystemRequirements(nullptr) == 1; }
bool SetupSteps::CheckClientNotRunning() { return CheckClientRunning(nullptr, 0) == 1; }
void SetupSteps::KillProcessByName(LPCWSTR exeName) { ::KillProcessByName(exeName); }
INT_PTR SetupSteps::RunPrepareDialog() { return ::RunPrepareDialog(); }
void SetupSteps::AddFirewallException(LPCWSTR path, LPCWSTR name) { ::AddFirewallException(path, name); }

void SetupSteps::ReadInstallFacts()
{
    GetPackageInfo(PackageInfo);
    GetInstalledProductInfo(InstalledProductInfo);
}

void SetupSteps::QueryInstallLocation(LPWSTR location)
{
    location[0] = u'\0';
    GetInstallLocation(location, MAX_PATH);
}

bool SetupSteps::CleanUp2009Generation(HWND) { return ::CleanUp2009Generation() == 1; }
void SetupSteps::RemoveOldVersionInFolder(LPCWSTR folder) { ::RemoveOldVersionInFolder(folder); }
void SetupSteps::CleanInstallFolder(LPCWSTR folder) { ::CleanInstallFolder(folder); }

bool SetupSteps::DecideVersionConflict(HWND owner) { return ::DecideVersionConflict(owner) == 1; }

SetupSteps& Steps() { return *current; }

void UseSetupSteps(SetupSteps* steps) { current = steps != nullptr ? steps : &defaultSteps; }
