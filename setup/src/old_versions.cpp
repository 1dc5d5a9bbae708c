#include "old_versions.h"

#include <string>

#include "envir_conf.h"
#include "folder_delete.h"
#include "install_report.h"
#include "installer_driver.h"
#include "post_install.h"
#include "setup_steps.h"

WCHAR Version2009[MAX_PATH] = {};
WCHAR OldUninstallKey[MAX_PATH] = {};
int MusicSharesFolder = 0;

namespace {

constexpr const char16_t* kUninstallRoot = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const char16_t* kSections[] = {u"SectionVemi", u"SectionWendra",       u"SectionDovra",
                                         u"SectionGame", u"SectionVemiDownload", u"SectionVexo"};

// Files of the oldest generation; the music player's own ones only when it does not share the folder.
constexpr const char16_t* kOldFiles[] = {
    u"Vemi.exe",         u"VemiUpdate.exe",      u"VemiHangReport.exe", u"VemiPlayerSvr.exe",
    u"VemiIEHelper.dll", u"VemiPlayerProxy.dll", u"Vemi.ini",           u"VemiUser.dat",
    u"VemiLog.txt",      u"License.txt",         u"VemiCtrl.ocx",       u"VemiLogo.bmp",
    u"VemiCodec.dll",    u"VemiHelp.htm",
};
constexpr const char16_t* kMusicFiles[] = {u"PlazioMusic.exe", u"PlazioMusicUpdate.exe", u"PlazioCrashReport.exe"};
constexpr const char16_t* kMusicLibraries[] = {u"PlazioMusic.dll", u"PlazioMediaTools.dll", u"PlazioDecoder.dll"};
constexpr const char16_t* kOldPatterns[] = {u"*.ocx", u"*.dll", u"*.htm", u"*.smp", u"*.gif"};
constexpr const char16_t* kDataFolders[] = {u"Dat", u"Face", u"SceneFace", u"VemiAddrDat"};
constexpr const char16_t* kOldFolders[] = {u"Skin", u"Scene", u"Plugin", u"Plazio", u"Games", u"Emotion"};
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

std::u16string ReadString(HKEY root, LPCWSTR subKey, LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    WCHAR value[MAX_PATH] = {};
    DWORD size = sizeof value - sizeof(WCHAR), type = 0;
    const bool read =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    RegCloseKey(key);
    return read ? std::u16string(value) : std::u16string();
}

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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
    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTUP, CSIDL_COMMON_STARTUP})
        for (LPCWSTR link : {u"MorvaleVemi.lnk", u"Morvale Vemi.lnk"})
            DeleteFileW((Special(csidl) + u"\\" + link).c_str());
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
    const std::u16string install = ReadString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install");
    const std::u16string version = ReadString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"version");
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
        sum += _wtoi(ReadString(HKEY_LOCAL_MACHINE, path.c_str(), u"Installed").c_str());
    }
    return sum == 0 ? 1 : 0;
}

int RemoveOldVersion(LPCWSTR folderPath)
{
    const int major = _wtoi(ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi", u"version").c_str());
    if (major != 0) OldClientMajorVersion = major;
    const std::u16string folder = WithoutSeparator(folderPath != nullptr ? folderPath : u"");
    // The folder may come from the registry: only a folder that holds the client is cleaned.
    if (folder.empty() || !IsClientInstallation(folder.c_str())) return 1;
    const std::u16string music = ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\VemiMusic", u"Install");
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
    for (LPCWSTR file : {u"\\bin\\VemiMusic.dll", u"\\Bundle.rdb", u"\\plugin.tpc.txd"})
        DeleteFileW((plugins + u"\\Com.Morvale.VemiMusic" + file).c_str());
}
