#include "old_versions.h"

#include <iterator>
#include <string>

#include "envir_conf.h"
#include "file_checks.h"
#include "folder_delete.h"
#include "install_report.h"
#include "installer_driver.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"

WCHAR Version2009[MAX_PATH] = {};
WCHAR OldUninstallKey[MAX_PATH] = {};
int MusicSharesFolder = 0;

namespace {

constexpr const char16_t* kUninstallRoot = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kSections[] = {u"SectionVemi", u"SectionWendra",       u"SectionDovra",
                                         u"SectionGame", u"SectionVemiDownload", u"SectionVexo"};

// Files of the oldest generation: programs of the client and of the maker's other products,
// then data, settings, log and licence files, then four further files. The music player's own
// programs go only when it does not share the folder.
constexpr const char16_t* kOldFiles[] = {
    u"Vemi.exe",           u"VemiUpdate.exe",   u"VemiHangReport.exe", u"VemiPlayerSvr.exe", u"VemiGame.exe",
    u"VemiGameUpdate.exe", u"VemiDownload.exe", u"VemiLive.exe",       u"VemiPet.exe",       u"VemiShow.exe",
    u"VemiMail.exe",       u"VemiTray.exe",     u"VemiRegister.exe",   u"VemiRepair.exe",    u"VemiSkinBox.exe",
    u"WendraLauncher.exe", u"Wendrav.exe",      u"DovraLite.exe",      u"VexoSearch.exe",    u"VexoUpdate.exe",
    u"Renwa.exe",          u"Enlistor.exe",     u"Sweepor.exe",        u"Vemi.ini",          u"VemiUser.dat",
    u"VemiLog.txt",        u"License.txt",      u"VemiFriend.dat",     u"VemiGroup.dat",     u"VemiSetting.ini",
    u"VemiSkin.ini",       u"VemiFace.ini",     u"VemiScene.ini",      u"VemiUpdate.ini",    u"VemiUpdate.log",
    u"VemiHang.log",       u"VemiGame.ini",     u"VemiDownload.ini",   u"VemiLive.ini",      u"VemiServer.dat",
    u"VemiNews.dat",       u"VemiAd.dat",       u"Readme.txt",         u"VemiLicense.rtf",   u"VemiCtrl.ocx",
    u"VemiLogo.bmp",       u"VemiCodec.dll",    u"VemiHelp.htm",
};
constexpr const char16_t* kMusicFiles[] = {u"PlazioMusic.exe", u"PlazioMusicUpdate.exe", u"PlazioSocialMusic.exe",
                                           u"PlazioCrashReport.exe"};
static_assert(std::size(kOldFiles) + std::size(kMusicFiles) == 52);
// The music player's libraries, which stay when it shares the folder.
constexpr const char16_t* kMusicLibraries[] = {
    u"PlazioMusic.dll",  u"PlazioMediaTools.dll", u"PlazioDecoder.dll", u"PlazioAudio.dll",  u"PlazioPlayer.dll",
    u"PlazioLyric.dll",  u"PlazioSkin.dll",       u"PlazioNet.dll",     u"PlazioP2P.dll",    u"PlazioCache.dll",
    u"PlazioTag.dll",    u"PlazioEqualizer.dll",  u"PlazioVisual.dll",  u"PlazioRadio.dll",  u"PlazioList.dll",
    u"PlazioSearch.dll", u"PlazioShare.dll",      u"PlazioDesk.dll",    u"PlazioUpdate.dll", u"PlazioCrash.dll",
    u"PlazioLog.dll",    u"PlazioMp3.dll",        u"PlazioWma.dll",     u"PlazioAac.dll",
};
static_assert(std::size(kMusicLibraries) == 24);
constexpr const char16_t* kOldPatterns[] = {u"*.ocx", u"*.dll", u"*.htm", u"*.smp", u"*.gif"};
constexpr const char16_t* kDataFolders[] = {u"Dat", u"Face", u"SceneFace", u"VemiAddrDat"};
// Folders of skins, faces, scenes, plugins and sibling products.
constexpr const char16_t* kOldFolders[] = {
    u"Skin",    u"Scene",    u"Plugin", u"Plazio", u"Games",    u"Emotion",      u"Sound",
    u"Help",    u"Html",     u"Images", u"Update", u"VemiGame", u"VemiDownload", u"VemiLive",
    u"VemiPet", u"VemiShow", u"Wendra", u"Vexo",   u"SuperBag", u"CustomFace",   u"SceneSkin",
    u"Misc",    u"Temp",     u"Log",    u"Ads",    u"News",     u"Mail",         u"Toolbar",
};
static_assert(std::size(kOldFolders) == 28);
constexpr const char16_t* kOldFileTypes[] = {u".cfc",          u"CFC.Package", u"EMOTION.Package",
                                             u".eip",          u".kip",        u"SKIN.Package",
                                             u"QSK",           u"MORVALE",     u".cip",
                                             u"SCENE.Package", u".uip",        u"SUPERBAG.Package"};

std::u16string Special(int csidl)
{
    WCHAR path[MAX_PATH];
    if (!SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) return {};
    return path;
}

std::u16string WithoutSeparator(std::u16string path)
{
    if (!path.empty() && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
    return path;
}

void DeleteFilesMatching(const std::u16string& folder, LPCWSTR pattern)
{
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + u"\\" + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        bool kept = false;
        if (MusicSharesFolder)
            for (LPCWSTR library : kMusicLibraries)
                kept = kept || lstrcmpiW(found.cFileName, library) == 0;
        if (!kept) DeleteFileW((folder + u"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
}

void DeleteOldFiles(const std::u16string& folder)
{
    if (OldUninstallKey[0] != u'\0') DeleteFileW((folder + u"\\" + OldUninstallKey + u".url").c_str());
    for (LPCWSTR name : kOldFiles)
        DeleteFileW((folder + u"\\" + name).c_str());
    if (!MusicSharesFolder)
        for (LPCWSTR name : kMusicFiles)
            DeleteFileW((folder + u"\\" + name).c_str());
    for (LPCWSTR pattern : kOldPatterns)
        DeleteFilesMatching(folder, pattern);
    if (!Exists(folder + u"\\DovraDLLS\\Dovra.exe"))
        for (LPCWSTR name : kDataFolders)
            DeleteFolderTree((folder + u"\\" + name).c_str());
    for (LPCWSTR name : kOldFolders)
        DeleteFolderTree((folder + u"\\" + name).c_str());
}

void DeleteChatRoomFiles(const std::u16string& folder)
{
    DeleteFileW((folder + u"\\ChatRoom.exe").c_str());
    for (LPCWSTR name : {u"Chat", u"ChatSkin", u"ChatRoomDll"})
        DeleteFolderTree((folder + u"\\" + name).c_str());
}

// A link in a program group of both Start menus; the group goes only when it is left empty.
void DeleteGroupLink(LPCWSTR group, LPCWSTR link)
{
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        const std::u16string programs = Special(csidl);
        if (programs.empty()) continue;
        DeleteFileW((programs + u"\\" + group + u"\\" + link).c_str());
        RemoveDirectoryW((programs + u"\\" + group).c_str());
    }
}

void DeleteOldShortcutsAndAssociations(const std::u16string& folder)
{
    DeleteFileW((folder + u"\\VemiHangReport.lnk").c_str());
    // The client's shortcut has one name in both Chinese spellings, and its ANSI form is the
    // same text.
    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTUP, CSIDL_COMMON_STARTUP})
        DeleteFileW((Special(csidl) + u"\\MorvaleVemi.lnk").c_str());
    DeleteGroupLink(u"Morvale软件", u"MorvaleVemi.lnk");
    DeleteGroupLink(u"Morvale軟體", u"MorvaleVemi.lnk");
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi");
    for (LPCWSTR type : kOldFileTypes)
        DeleteRegistryTree(HKEY_CLASSES_ROOT, type);
}

void DeleteOldUpdateFolder(const std::u16string& folder)
{
    std::u16string path = folder;
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += u"VemiUpdateCenter";
    for (char16_t& ch : path)
        if (ch >= u'A' && ch <= u'Z') ch = static_cast<char16_t>(ch - u'A' + u'a');
    const std::u16string hash = HashInstallPath(path.c_str());
    if (hash.empty()) return;
    DeleteFolderTree((Special(CSIDL_APPDATA) + u"\\VemiUpdate\\" + hash + u"\\").c_str());
}

void RemoveOldUninstallEntry(const std::u16string& folder, LPCWSTR key)
{
    DeleteFileW((folder + u"\\uninst.exe").c_str());
    // Without a key name the path would be the whole uninstall list.
    if (key[0] != u'\0') DeleteRegistryTree(HKEY_LOCAL_MACHINE, (std::u16string(kUninstallRoot) + u"\\" + key).c_str());
    DeleteGroupLink(u"Morvale软件", u"卸载Morvale软件.lnk");
    DeleteGroupLink(u"Morvale軟體", u"卸載Morvale軟體.lnk");
    for (bool common : {false, true})
        if (const std::u16string perInstall = GetOldEnvirConfFolder(folder.c_str(), common); !perInstall.empty())
            DeleteFolderTree(perInstall.c_str());
    DeleteFilesMatching(folder, u"*.tmp");
}

void DeleteOldShortcutSet(LPCWSTR link, LPCWSTR uninstallLink, LPCWSTR group)
{
    DeleteFileW((Special(CSIDL_APPDATA) + u"\\Microsoft\\Internet Explorer\\Quick Launch\\" + link).c_str());
    DeleteFileW((Special(CSIDL_COMMON_DESKTOPDIRECTORY) + u"\\" + link).c_str());
    DeleteFileW((Special(CSIDL_COMMON_STARTMENU) + u"\\" + link).c_str());
    const std::u16string programs = Special(CSIDL_COMMON_PROGRAMS);
    if (programs.empty()) return;
    const std::u16string folder = programs + u"\\" + group;
    DeleteFileW((folder + u"\\" + link).c_str());
    DeleteFileW((folder + u"\\" + uninstallLink).c_str());
    DeleteFolderTree(folder.c_str());
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

void Unregister(const std::u16string& program, const std::u16string& arguments, const std::u16string& folder)
{
    RunAndLog(program.c_str(), (Quoted(program) + arguments).c_str(), folder.c_str(), true);
}

}  // namespace

int CleanUp2009Generation()
{
    const std::u16string install = ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install");
    const std::u16string version = ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"version");
    if (install.empty() || version.empty() || CompareVersions(version.c_str(), u"1.5.255.255") > 0) return 1;
    lstrcpynW(Version2009, version.c_str(), MAX_PATH);
    // The folder comes from the registry: only a folder that holds the client goes.
    if (IsClientInstallation(install.c_str())) DeleteFolderTree(WithoutSeparator(install).c_str());
    DeleteRegistryTree(HKEY_CLASSES_ROOT, u"Morvale");
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009");
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_ALL_ACCESS,
                      &run) == ERROR_SUCCESS) {
        RegDeleteValueW(run, u"Vemi2009");
        RegCloseKey(run);
    }
    DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Vemi2009");
    DeleteFolderTree((Special(CSIDL_APPDATA) + u"\\Morvale\\Vemi\\AUTemp").c_str());
    DeleteOldShortcutSet(u"MorvaleVemi2009.lnk", u"卸载MorvaleVemi2009.lnk", u"Morvale软件\\Vemi2009");
    DeleteOldShortcutSet(u"MorvaleVemi2009.lnk", u"卸載MorvaleVemi2009.lnk", u"Morvale軟體\\Vemi2009");
    DeleteOldShortcutSet(u"Morvale Vemi2009.lnk", u"Uninstall Morvale Vemi2009.lnk", u"Morvale Software\\Vemi2009");
    return 1;
}

void RecordSectionRemoved(LPCWSTR section, LPCWSTR key)
{
    if (key[0] == u'\0') return;
    const std::u16string path = std::u16string(kUninstallRoot) + u"\\" + key + u"\\Components\\" + section;
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
        ERROR_SUCCESS)
        return;
    RegSetValueExW(handle, u"Installed", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0"), 2 * sizeof(WCHAR));
    RegCloseKey(handle);
}

int SectionsAllRemoved()
{
    if (OldUninstallKey[0] == u'\0') return 1;
    int sum = 0;
    for (LPCWSTR section : kSections) {
        const std::u16string path =
            std::u16string(kUninstallRoot) + u"\\" + OldUninstallKey + u"\\Components\\" + section;
        sum += _wtoi(ReadRegistryText(HKEY_LOCAL_MACHINE, path.c_str(), u"Installed").c_str());
    }
    return sum == 0 ? 1 : 0;
}

int RemoveOldVersion(LPCWSTR folderPath)
{
    const int major = _wtoi(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi", u"version").c_str());
    if (major != 0) OldClientMajorVersion = major;
    const std::u16string folder = WithoutSeparator(folderPath != nullptr ? folderPath : u"");
    // The folder may come from the registry: only a folder that holds the client is cleaned.
    if (folder.empty() || !IsClientInstallation(folder.c_str())) return 1;
    const std::u16string music = ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\VemiMusic", u"Install");
    MusicSharesFolder = !music.empty() && lstrcmpiW(WithoutSeparator(music).c_str(), folder.c_str()) == 0;

    WCHAR system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const std::u16string regsvr32 = std::u16string(system) + u"\\regsvr32.exe";
    if (!MusicSharesFolder) Unregister(folder + u"\\PlazioMusic.exe", u"  /UnregServer", folder);
    Unregister(folder + u"\\VemiPlayerSvr.exe", u"  /UnregServer", folder);
    Steps().SetWizardProgress(5, 1, 0);
    if (!MusicSharesFolder) Unregister(regsvr32, u" /s /u PlazioMusic.dll", folder);
    Unregister(regsvr32, u" /s /u VemiPlayerProxy.dll", folder);
    Unregister(regsvr32, u" /s /u VemiIEHelper.dll", folder);
    Unregister(regsvr32, u" /s /u PlazioMediaTools.ocx", folder + u"\\Plazio");
    Unregister(regsvr32, u" /s /u PhotoUploadCtrl.ocx", folder + u"\\Plazio");

    Steps().SetWizardProgress(5, 2, 0);
    DeleteOldFiles(folder);
    Steps().SetWizardProgress(5, 3, 0);
    DeleteChatRoomFiles(folder);
    DeleteOldShortcutsAndAssociations(folder);
    DeleteOldUpdateFolder(folder);
    RecordSectionRemoved(u"SectionVemi", OldUninstallKey);
    RecordSectionRemoved(u"SectionWendra", OldUninstallKey);
    Steps().SetWizardProgress(5, 4, 0);
    if (SectionsAllRemoved()) RemoveOldUninstallEntry(folder, OldUninstallKey);
    return 1;
}

void RemoveOldVersionInFolder(LPCWSTR folderPath)
{
    OldVersionRemoved = 0;
    const std::u16string folder = WithoutSeparator(folderPath);
    if (Exists(folder + u"\\Vemi.exe") && Exists(folder + u"\\uninst.exe")) {
        RemoveOldVersion(folder.c_str());
        OldVersionRemoved = 1;
    }
}

void CleanInstallFolder(LPCWSTR folderPath)
{
    const std::u16string folder = WithoutSeparator(folderPath);
    if (!IsClientInstallation(folder.c_str())) return;
    DeleteFolderRecursive((folder + u"\\Bin").c_str());
    const std::u16string plugins = folder + u"\\Plugin";
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((plugins + u"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..") continue;
        const std::u16string path = plugins + u"\\" + name;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW(path.c_str());
        else if (name != u"Com.Morvale.Plazio" && name != u"Com.Morvale.VemiMusic")
            DeleteFolderRecursive(path.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
    RemovePluginLeftovers(plugins.c_str(), u"Com.Morvale.Plazio");
    RemovePluginLeftovers(plugins.c_str(), u"Com.Morvale.VemiMusic");
}

void RemovePluginLeftovers(LPCWSTR pluginFolder, LPCWSTR name)
{
    const std::u16string folder = std::u16string(pluginFolder) + u"\\" + name;
    if (lstrcmpW(name, u"Com.Morvale.VemiMusic") == 0) {
        for (LPCWSTR file : {u"\\bin\\VemiMusic.dll", u"\\Bundle.rdb", u"\\plugin.tpc.txd"})
            DeleteFileW((folder + file).c_str());
        return;
    }
    if (lstrcmpW(name, u"Com.Morvale.Plazio") != 0) return;
    // The registered server is held open without sharing, so the delete passes over it and
    // the registration keeps its file.
    WCHAR version[MAX_PATH] = {}, server[MAX_PATH] = {};
    GetComServerVersion(kPlazioServerClass, version, server);
    HANDLE held = server[0] != u'\0' ? CreateFileW(server, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                                     : INVALID_HANDLE_VALUE;
    DeleteFolderTree(folder.c_str());
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
}

int FindUninstallDisplayName(LPWSTR out, int size, LPCWSTR exe)
{
    const int major = _wtoi(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi", u"version").c_str());
    if (major != 0) OldClientMajorVersion = major;
    HKEY list = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallRoot, 0, KEY_READ, &list) != ERROR_SUCCESS) return 0;
    int found = 0;
    WCHAR name[MAX_PATH];
    for (DWORD index = 0, length = MAX_PATH;
         !found && RegEnumKeyExW(list, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, length = MAX_PATH) {
        if (wcsncmp(name, u"Vemi", 4) != 0) continue;
        const std::u16string entry = std::u16string(kUninstallRoot) + u"\\" + name;
        if (lstrcmpiW(ReadRegistryText(HKEY_LOCAL_MACHINE, entry.c_str(), u"DisplayIcon").c_str(), exe) != 0) continue;
        lstrcpynW(out, ReadRegistryText(HKEY_LOCAL_MACHINE, entry.c_str(), u"DisplayName").c_str(), size);
        lstrcpynW(OldUninstallKey, name, MAX_PATH);
        found = 1;
    }
    RegCloseKey(list);
    return found;
}

int ReadOldestClientFolder(LPWSTR out, int size)
{
    const std::u16string folder =
        WithoutSeparator(ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"Install"));
    if (folder.empty()) return 0;
    lstrcpynW(out, folder.c_str(), size);
    WCHAR displayName[MAX_PATH];
    FindUninstallDisplayName(displayName, MAX_PATH, (folder + u"\\Vemi.exe").c_str());
    return 1;
}

void MigrateDefaultInstallPath(LPWSTR path)
{
    const std::u16string folder = WithoutSeparator(path), programs = WithoutSeparator(Special(CSIDL_PROGRAM_FILES));
    lstrcpynW(path, folder.c_str(), MAX_PATH);
    const bool olderDefault = lstrcmpiW(folder.c_str(), (programs + u"\\Morvale\\Vemi2010").c_str()) == 0 ||
                              lstrcmpiW(folder.c_str(), (programs + u"\\Morvale\\Vemi2009").c_str()) == 0;
    if (olderDefault && CompareVersions(InstalledProductInfo[0], u"22.57.0.0.612") < 0)
        lstrcpynW(path, (programs + u"\\Morvale\\Vemi").c_str(), MAX_PATH);
}

void FindInstallFolder()
{
    InstallFolder[0] = u'\0';
    // A found folder brings the personal folder of its client, when the client is there.
    const auto take = [](const std::u16string& folder) {
        lstrcpynW(InstallFolder, folder.c_str(), MAX_PATH);
        const std::u16string base = WithoutSeparator(folder);
        if (Exists(base + u"\\Bin\\Vemi.exe"))
            lstrcpynW(OldUserDataFolder, (base + u"\\Users\\").c_str(), MAX_PATH);
        else
            OldUserDataFolder[0] = u'\0';
    };
    if (const std::u16string folder = ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install");
        !folder.empty())
        take(folder);
    if (InstallFolder[0] == u'\0') {
        WCHAR location[MAX_PATH] = {};
        if (GetInstallLocation(location, MAX_PATH) && location[0] != u'\0') take(location);
    }
    if (InstallFolder[0] != u'\0')
        MigrateDefaultInstallPath(InstallFolder);
    else
        ReadOldestClientFolder(InstallFolder, MAX_PATH);
    if (InstallFolder[0] == u'\0')
        lstrcpynW(InstallFolder, (WithoutSeparator(Special(CSIDL_PROGRAM_FILES)) + u"\\Morvale\\Vemi").c_str(),
                  MAX_PATH);
}
