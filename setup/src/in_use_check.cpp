#include "in_use_check.h"

#include <mutex>
#include <string>

#include "file_checks.h"
#include "installer_driver.h"
#include "location_checks.h"
#include "msi.h"
#include "pal/codepage.h"
#include "post_install.h"
#include "setup_state.h"

namespace {

constexpr const char16_t* kMusicServerClass = u"{6D20B27A-4C97-4573-AEF4-2467E3AAA800}";
constexpr const char16_t* kPayServerClass = u"{77E5B0D1-41CF-442C-9070-338C6D7C38E2}";
// A music player process that outlives its end request must not hold the setup forever.
constexpr int kMusicKillRounds = 10;

// Written by the check inside InUseCheckLock, read for the install property string by callers
// that may run outside the setup's flow (where that lock does not exist).
std::mutex probesLock;
InUseProbes probes;

using IsProcRunningFn = int (*)(const char*, DWORD*, int);
using WaitKillProcRunningFn = int (*)(const char*, DWORD);
using IsModuleExistFn = int (*)(const char*, DWORD*, DWORD*);

struct Taskprobe {
    HMODULE library = nullptr;
    IsProcRunningFn isProcRunning = nullptr;
    WaitKillProcRunningFn waitKillProcRunning = nullptr;
    IsModuleExistFn isModuleExist = nullptr;
    bool hasIdKill = false;

    explicit Taskprobe(const std::u16string& path) : library(LoadLibraryW(path.c_str()))
    {
        if (library == nullptr) return;
        isProcRunning = reinterpret_cast<IsProcRunningFn>(GetProcAddress(library, "IsProcRunning"));
        waitKillProcRunning = reinterpret_cast<WaitKillProcRunningFn>(GetProcAddress(library, "WaitKillProcRunning"));
        isModuleExist = reinterpret_cast<IsModuleExistFn>(GetProcAddress(library, "IsModuleExist"));
        hasIdKill = GetProcAddress(library, "WaitKillProcIDRunning") != nullptr;  // resolved, never called
    }
    ~Taskprobe()
    {
        if (library != nullptr) FreeLibrary(library);
    }
    bool Complete() const
    {
        return isProcRunning != nullptr && waitKillProcRunning != nullptr && isModuleExist != nullptr && hasIdKill;
    }
    bool Loaded(const std::u16string& path) const
    {
        DWORD ids[64] = {};
        DWORD count = 64;
        return isModuleExist(pal::Utf16ToMultiByte(CP_ACP, path).c_str(), &count, ids) != 0;
    }
    bool Running(const std::u16string& path) const
    {
        DWORD id = 0;
        return isProcRunning(pal::Utf16ToMultiByte(CP_ACP, path).c_str(), &id, 1) != 0;
    }
    void End(const std::u16string& path) const
    {
        waitKillProcRunning(pal::Utf16ToMultiByte(CP_ACP, path).c_str(), 2000);
    }
};

std::u16string FileVersion(const std::u16string& file)
{
    WCHAR version[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return MsiGetFileVersionW(file.c_str(), version, &size, nullptr, nullptr) == ERROR_SUCCESS ? version : u"";
}

// The difference of two files' versions (package minus installed); a missing version is 0.
int VersionDifference(const std::u16string& package, const std::u16string& installed)
{
    std::u16string a = FileVersion(package), b = FileVersion(installed);
    if (a.empty()) a = u"0";
    if (b.empty()) b = u"0";
    return CompareVersions(a.c_str(), b.c_str());
}

std::u16string CommonFilesFolder(const char16_t* sub)
{
    WCHAR common[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, common, CSIDL_PROGRAM_FILES_COMMON, FALSE);
    return JoinPath(common, sub);
}

void FreeOrDeleteAtRestart(LPCWSTR path)
{
    if (ReplaceInUseFile(path) == 0) MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

InUseProbes ReadProbes(const std::u16string& musicFolder)
{
    InUseProbes probes;
    const std::u16string plazio = JoinPath(musicFolder, u"PlazioMusic.exe");
    const std::u16string player = JoinPath(musicFolder, u"VemiMusicPlayer.dll");
    probes.plazioMusicOld = !Exists(plazio) || GetFileVersionNumber(plazio.c_str()) < 304;
    probes.vemiMusicOld = !Exists(player) || GetFileVersionNumber(player.c_str()) < 800;
    probes.musicUpdate = probes.plazioMusicOld || probes.vemiMusicOld;
    WCHAR version[MAX_PATH], server[MAX_PATH];
    if (GetComServerVersion(kMusicServerClass, version, server) != 1 || CompareVersions(version, u"2.27.171.429") <= 0)
        if (server[0] != u'\0') FreeOrDeleteAtRestart(server);

    probes.p2pCoreNewer = CheckP2pCoreVersion();
    const std::u16string packagePay = JoinPath(PackageFolder, u"Common\\Morvale\\Coinwick");
    const std::u16string installedPay = CommonFilesFolder(u"Morvale\\Coinwick");
    probes.payCertNewer =
        VersionDifference(JoinPath(packagePay, u"vemicert.dll"), JoinPath(installedPay, u"vemicert.dll")) >= 1;
    probes.payEditNewer =
        VersionDifference(JoinPath(packagePay, u"vemiedit.dll"), JoinPath(installedPay, u"vemiedit.dll")) >= 1;
    probes.payServerOld =
        GetComServerVersion(kPayServerClass, version, server) == 1 && CompareVersions(version, u"1.0.0.13") < 0;
    return probes;
}

void FreeHeldFiles(const Taskprobe& probe, const std::u16string& folder, const std::u16string& musicFolder,
                   const InUseProbes& probes, bool force)
{
    // Without a folder (no earlier installation) nothing of the client's can be held.
    const bool music = !folder.empty() && (probes.musicUpdate || force);
    if (music) {
        probe.Loaded(JoinPath(musicFolder, u"VemiPlayerProxy.dll"));  // asked, nothing follows from it
        if (probe.Loaded(JoinPath(musicFolder, u"PlazioMusic.dll")) && probes.plazioMusicOld)
            ReplaceInUseFile(JoinPath(musicFolder, u"PlazioMusic.exe").c_str());
    }
    for (const char16_t* name : {u"Bin\\Lx.dll", u"Bin\\Tessel", u"Bin\\Nuvex.dll"})
        if (const std::u16string path = JoinPath(folder, name); !folder.empty() && probe.Loaded(path))
            ReplaceInUseFile(path.c_str());
    WCHAR version[MAX_PATH], server[MAX_PATH];
    if (probes.payServerOld && GetComServerVersion(kPayServerClass, version, server) == 1) ReplaceInUseFile(server);
    const std::u16string installedPay = CommonFilesFolder(u"Morvale\\Coinwick");
    const struct {
        const char16_t* name;
        bool newer;
    } payFiles[] = {{u"vemiedit.dll", probes.payEditNewer}, {u"vemicert.dll", probes.payCertNewer}};
    for (const auto& file : payFiles)
        if (const std::u16string path = JoinPath(installedPay, file.name); probe.Loaded(path) && file.newer)
            ReplaceInUseFile(path.c_str());
    if (!music) return;
    const std::u16string programs[] = {JoinPath(musicFolder, u"VemiPlayerSvr.exe"),
                                       JoinPath(musicFolder, u"PlazioMusic.exe")};
    for (int round = 0; round < kMusicKillRounds; ++round) {
        bool anyRunning = false;
        for (const std::u16string& program : programs)
            if (probe.Running(program)) {
                anyRunning = true;
                probe.End(program);
            }
        if (!anyRunning) break;
    }
}

}  // namespace

InUseProbes LastInUseProbes()
{
    std::lock_guard<std::mutex> hold(probesLock);
    return probes;
}

int GetFileVersionNumber(LPCWSTR file)
{
    const std::u16string version = FileVersion(file);
    if (version.empty()) return -1;
    std::u16string::size_type at = 0;
    for (int part = 0; part < 3; ++part) {
        at = version.find(u'.', at);
        if (at == std::u16string::npos) return 0;
        ++at;
    }
    return _wtoi(version.c_str() + at);
}

bool CheckP2pCoreVersion()
{
    return VersionDifference(JoinPath(PackageFolder, u"Common\\Morvale\\VaVARI\\p2pcore.dll"),
                             JoinPath(CommonFilesFolder(u"Morvale\\VaVARI"), u"p2pcore.dll")) > 0;
}

int CheckFilesInUse(HWND, LPCWSTR folder, int force, int skipProbes)
{
    EnterCriticalSection(&InUseCheckLock);
    const std::u16string installed = folder != nullptr ? folder : u"";
    const std::u16string musicFolder = JoinPath(installed, u"Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic");
    if (skipProbes == 0) {
        const InUseProbes found = ReadProbes(musicFolder);
        std::lock_guard<std::mutex> hold(probesLock);
        probes = found;
    }
    {
        const Taskprobe probe(JoinPath(PackageFolder, u"Taskprobe.dll"));
        if (probe.Complete()) FreeHeldFiles(probe, installed, musicFolder, LastInUseProbes(), force != 0);
    }
    LeaveCriticalSection(&InUseCheckLock);
    return 1;
}
