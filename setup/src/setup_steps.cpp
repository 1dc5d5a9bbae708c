#include "setup_steps.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_line.h"
#include "environment_checks.h"
#include "firewall.h"
#include "in_use_check.h"
#include "install_log.h"
#include "install_report.h"
#include "installer_driver.h"
#include "installer_service.h"
#include "location_checks.h"
#include "message_box.h"
#include "old_versions.h"
#include "pal/machine.h"
#include "post_install.h"
#include "prepare.h"
#include "setup_state.h"
#include "silent_upgrade.h"

namespace {

SilentUpgradeSteps defaultSteps;
SetupSteps* current = &defaultSteps;

// A step of the wizard reached in the silent upgrade: the flow is broken, and going on would
// install without what that step decides.
[[noreturn]] void WizardStepInSilentUpgrade(const char16_t* step)
{
    const std::u16string line = std::u16string(u"升级:向导步骤") + step + u"不属于静默升级\r\n";
    WriteInstallLog(line.c_str());
    std::fprintf(stderr, "setup: the wizard's step %s was reached in the silent upgrade\n",
                 pal::Utf16ToUtf8(step).c_str());
    std::abort();
}

}  // namespace

int SilentUpgradeSteps::MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook look)
{
    if (look == BoxLook::System) return MessageBoxW(owner, text, caption, type | MB_SYSTEMMODAL);
    const int answer = DefaultAnswer(type);
    WCHAR line[1100];
    if (swprintf_s(line, 1100, u"%s: %s (%d)\r\n", caption, text, answer) >= 0) WriteInstallLog(line);
    return answer;
}
void SilentUpgradeSteps::StartUi() { WizardStepInSilentUpgrade(u"StartUi"); }
void SilentUpgradeSteps::StopUi() { WizardStepInSilentUpgrade(u"StopUi"); }
void SilentUpgradeSteps::ShowFirstPage() { WizardStepInSilentUpgrade(u"ShowFirstPage"); }
void SilentUpgradeSteps::CreateWizardPages() { WizardStepInSilentUpgrade(u"CreateWizardPages"); }
void SilentUpgradeSteps::InstallerErrorBox(HWND, UINT code)
{
    WCHAR line[64];
    if (swprintf_s(line, 64, u"升级:安装错误%u\r\n", code) >= 0) WriteInstallLog(line);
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
void SetupSteps::RestoreMovedClientFiles()
{
    if (InstallFolder[0] != u'\0') ::RestoreMovedClientFiles(InstallFolder);
}
void SetupSteps::AddFirewallException(LPCWSTR path, LPCWSTR name) { ::AddFirewallException(path, name); }

void SetupSteps::ReadInstallFacts()
{
    GetPackageInfo(PackageInfo);
    ReadPreviousChoices(0);
    GetInstalledProductInfo(InstalledProductInfo);
    FindInstallFolder();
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

bool SetupSteps::EnsureInstallerService() { return ::EnsureInstallerService() == 1; }
void SetupSteps::FindOldClientFolder() { ReadOldestClientFolder(OldClientFolder, MAX_PATH); }
bool SetupSteps::InstalledVersionKnown() { return ::InstalledVersionKnown(); }
void SetupSteps::LoadUserDataFolder() { ::LoadUserDataFolder(); }
void SetupSteps::ReadPreviousChoices(int all) { ::ReadPreviousChoices(all); }
void SetupSteps::ClearRunChoices() { RunNowChoice = ShowNewFeaturesChoice = 0; }
void SetupSteps::MigrateDefaultInstallPath(LPWSTR path) { ::MigrateDefaultInstallPath(path); }
void SetupSteps::FindInstallFolder() { ::FindInstallFolder(); }
void SetupSteps::ReplaceInUseFile(LPCWSTR path) { ::ReplaceInUseFile(path); }
void SetupSteps::RunPostInstall(bool threaded, int inlineArgument, HWND window)
{
    ::RunPostInstall(threaded ? 1 : 0, inlineArgument, window);
}
void SetupSteps::FinishInstall(int upgrade) { ::FinishInstall(upgrade); }

int SetupSteps::CheckFilesInUse(HWND owner, LPCWSTR folder, int force, int skipProbes)
{
    return ::CheckFilesInUse(owner, folder, force, skipProbes);
}

InstallChoices SetupSteps::Choices()
{
    const InUseProbes probes = LastInUseProbes();
    InstallChoices choices;
    choices.plazioMusicOld = probes.plazioMusicOld;
    choices.vemiMusicOld = probes.vemiMusicOld;
    choices.otherMusicUpdate = probes.musicUpdate;
    choices.p2pCoreNewer = probes.p2pCoreNewer;
    choices.payCertNewer = probes.payCertNewer;
    choices.payEditNewer = probes.payEditNewer;
    // What the machine already has of the maker's shared components.
    const auto missing = [](const char16_t* component) {
        return pal::MachineProfileValue(u"Components", component, u"missing") != u"present";
    };
    choices.photoNeeded = missing(u"VemiPhoto");
    choices.uploadControlNeeded = missing(u"UploadControl");
    return choices;
}

SetupSteps& Steps() { return *current; }

void UseSetupSteps(SetupSteps* steps) { current = steps != nullptr ? steps : &defaultSteps; }
