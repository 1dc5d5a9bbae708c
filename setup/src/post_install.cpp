#include "post_install.h"

#include "browser_start_page.h"
#include "envir_conf.h"
#include "environment_checks.h"
#include "file_checks.h"
#include "firewall.h"
#include "folder_delete.h"
#include "install_log.h"
#include "installer_driver.h"
#include "msi.h"
#include "old_versions.h"
#include "pal/machine.h"
#include "pal/shutdown.h"
#include "setup_state.h"
#include "setup_steps.h"

int EnvironmentType = 0, ScanOption = 0, GameOfferChoice = 1, StartPageChoice = 1, DesktopShortcutChoice = 1;
int QuickLaunchChoice = 1, RunNowChoice = 1, ShowNewFeaturesChoice = 1, AutoStartChoice = 1;
int ToolbarChoice = 0, SearchChoice = 0, ToolbarSearchChoice = 0;
int ToolbarPresent = 0, SearchPresent = 0, MusicPlayerPresent = 0, LiveTvPresent = 0;
int StartPageOptionHidden = 0, OldVersionRemoved = 0;
volatile int PostInstallDone = 0;
WCHAR UserDataFolder[MAX_PATH] = {};
WCHAR OldUserDataFolder[MAX_PATH] = {};
int UserDataFolderKind = 0;

namespace {

constexpr const char16_t* kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::u16string Special(int csidl)
{
    WCHAR folder[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE);
    return folder;
}

std::u16string BinFolder() { return std::u16string(InstallFolder) + u"\\Bin"; }
std::u16string ClientPath() { return BinFolder() + u"\\Vemi.exe"; }

// The folder followed by a relative path with exactly one '\' between them.
std::u16string Below(const std::u16string& folder, const std::u16string& relative)
{
    return !folder.empty() && folder.back() == u'\\' ? folder + relative : folder + u"\\" + relative;
}

bool SetText(HKEY key, LPCWSTR name, const std::u16string& value, DWORD type = REG_SZ)
{
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR))) == ERROR_SUCCESS;
}

bool SetNumber(HKEY key, LPCWSTR name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
           ERROR_SUCCESS;
}

// Opens the key for reading and writing, creating it when it cannot be opened.
HKEY OpenForWriting(HKEY root, const std::u16string& subKey)
{
    HKEY key = nullptr;
    if (subKey.empty()) return nullptr;  // the package named no key: never the root itself
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | KEY_WRITE, &key) == ERROR_SUCCESS) return key;
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS)
        return key;
    return nullptr;
}

void DeleteValue(HKEY root, LPCWSTR subKey, LPCWSTR name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

// A REG_SZ value of an open key; false when it is missing or of another type.
bool ReadText(HKEY key, LPCWSTR name, std::u16string& value)
{
    WCHAR text[MAX_PATH] = {};
    DWORD type = 0, size = sizeof text - sizeof(WCHAR);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return false;
    value = text;
    return true;
}

bool KeyOpens(HKEY root, LPCWSTR subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void ProbeProducts()
{
    HKEY toolbar = nullptr;
    ToolbarPresent = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar", 0, KEY_READ, &toolbar) ==
        ERROR_SUCCESS) {
        ToolbarPresent = RegQueryValueExW(toolbar, u"{89BD612D-EEC1-4111-BC29-A3D4B6EE8BF9}", nullptr, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS;
        RegCloseKey(toolbar);
    }
    SearchPresent = KeyOpens(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vexo");
    MusicPlayerPresent =
        _wtoi(ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MORVALE\\VemiMusic", u"Version").c_str()) >= 730;
    LiveTvPresent = KeyOpens(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MORVALE\\VemiLive");
}

std::u16string FolderOf(const std::u16string& path) { return path.substr(0, path.find_last_of(u'\\')); }

bool IsFolder(const std::u16string& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void DeleteTreeNowOrAtRestart(const std::u16string& folder)
{
    DeleteFolderTree(folder.c_str());
    if (Exists(folder)) MoveFileExW(folder.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

// A registration: the program by its full path, quoted, then the arguments.
void Register(const std::u16string& program, const std::u16string& arguments, const std::u16string& folder)
{
    const std::u16string commandLine = Quoted(program) + arguments;
    RunAndLog(program.c_str(), commandLine.c_str(), folder.c_str(), true);
}

void Progress(DWORD total, DWORD done, int newStep) { Steps().SetWizardProgress(total, done, newStep); }

void PutBig(std::string& out, unsigned value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>(value >> (i * 8) & 0xFF);
}

void PutItem(std::string& out, int id, unsigned value)
{
    PutBig(out, static_cast<unsigned>(id), 1);
    PutBig(out, 2, 1);
    PutBig(out, value, 2);
}

unsigned DriveBits()
{
    if (InstallFolder[0] == u'\0') return 0;
    const WCHAR drive[4] = {InstallFolder[0], u':', u'\\', u'\0'};
    WCHAR windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    switch (GetDriveTypeW(drive)) {
        case DRIVE_REMOVABLE:
            return 0x100;
        case DRIVE_FIXED:
            return (drive[0] | 0x20) == (windows[0] | 0x20) ? 0x40 : 0x80;  // drive letters only
        case DRIVE_REMOTE:
            return 0xC0;
        default:
            return 0;
    }
}

std::u16string MovedName(LPCWSTR path, int n)
{
    return std::u16string(path) + u"~" + pal::Utf8ToUtf16(std::to_string(n));
}

void DeleteNowOrAtRestart(const std::u16string& path)
{
    if (!DeleteFileW(path.c_str())) MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

}  // namespace

std::u16string ReadRegistryText(HKEY root, LPCWSTR subKey, LPCWSTR name)
{
    HKEY key = nullptr;
    std::u16string value;
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return value;
    ReadText(key, name, value);
    RegCloseKey(key);
    return value;
}

std::u16string ClientRegistryKey()
{
    WCHAR key[MAX_PATH] = {};
    QueryPackageProperty(u"YP_FOREXE_REG_PATH", key);
    return key;
}

int WriteInstallRecord()
{
    HKEY key = OpenForWriting(HKEY_LOCAL_MACHINE, ClientRegistryKey());
    if (key == nullptr) return 0;
    const bool client = SetText(key, u"version", kSetupVersion) && SetText(key, u"Install", InstallFolder);
    RegCloseKey(key);
    if (!client) return 0;
    key = OpenForWriting(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\PlatForm_Type_List\\3");
    if (key == nullptr) return 0;
    const bool platform = SetText(key, u"TypeName", u"Vemi2010") && SetText(key, u"TypePath", ClientPath());
    RegCloseKey(key);
    return platform ? 1 : 0;
}

int WriteInstallChoices()
{
    const std::u16string misc = GetMiscFolder();
    MakeFolderPath(misc.c_str());
    WritePrivateProfileStringW(u"Option", u"FirstOpenLoginPanel", u"1", GetCurrentEnvirConfPath().c_str());
    HKEY key = OpenForWriting(HKEY_LOCAL_MACHINE, ClientRegistryKey());
    if (key == nullptr) return 0;
    const DWORD showSo = (SearchPresent ? 0x1u : 0u) | (ToolbarPresent ? 0x2u : 0u) |
                         (SearchChoice && !SearchPresent ? 0x4u : 0u) | (ToolbarChoice && !ToolbarPresent ? 0x8u : 0u);
    const std::pair<LPCWSTR, DWORD> values[] = {
        {u"nUseEnviroment", static_cast<DWORD>(EnvironmentType)},
        {u"nVemiGame", static_cast<DWORD>(GameOfferChoice)},
        {u"nVemiCom", static_cast<DWORD>(StartPageChoice)},
        {u"nShortcutDesktop", static_cast<DWORD>(DesktopShortcutChoice)},
        {u"nShortcutQuickLaunch", static_cast<DWORD>(QuickLaunchChoice)},
        {u"nRunExe", static_cast<DWORD>(RunNowChoice)},
        {u"nShowNewFeature", static_cast<DWORD>(ShowNewFeaturesChoice)},
        {u"nStartRunExe", static_cast<DWORD>(AutoStartChoice)},
        {u"nShowSo", showSo},
    };
    for (const auto& [name, value] : values)
        SetNumber(key, name, value);
    RegCloseKey(key);
    return 1;
}

int RunPostInstall(int threaded, int inlineArgument, HWND window)
{
    if (threaded) {
        PostInstallDone = 0;
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID owner) -> DWORD {
                EnterCriticalSection(&SetupLock);
                RegisterComponents(0, static_cast<HWND>(owner));
                PostInstallDone = 1;
                LeaveCriticalSection(&SetupLock);
                return 0;
            },
            window, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    } else {
        RegisterComponents(inlineArgument, window);
    }
    WriteInstallRecord();
    CachePackage();
    return 1;
}

int RegisterComponents(int, HWND window)
{
    const std::u16string sys = Special(CSIDL_SYSTEM), bin = BinFolder(), regsvr32 = sys + u"\\regsvr32.exe";
    Steps().SetStatusText(u"正在注册组件...");
    Steps().SetProgressBarPos(11);
    Progress(1, 1, 1);
    ExcludeFromCompatibilityAssistant();
    Progress(10, 3, 1);

    WCHAR windowText[32];
    swprintf_s(windowText, 32, u"%d", static_cast<int>(reinterpret_cast<INT_PTR>(window)));
    const std::u16string package = PackageFolder, sysDir = package + u"\\SysDir";
    const std::u16string bindwell = sysDir + u"\\Bindwell.exe";
    const std::u16string bindwellArguments =
        u" " + Quoted(sysDir) + u" " + Quoted(ClientPath()) + u" " + Quoted(windowText);
    RunAndLog(bindwell.c_str(), bindwellArguments.c_str(), package.c_str(), true);

    Register(bin + u"\\ZiVurezodo.exe", u"  /regserver", bin);
    Progress(10, 4, 0);

    const std::u16string music = Below(InstallFolder, u"Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic");
    Register(music + u"\\PlazioMusic.exe", u"  /regserver", music);
    Register(regsvr32, u" /s PlazioMusic.dll", music);
    Register(regsvr32, u" /s VemiMusicPlayer.dll", music);
    Register(regsvr32, u" /s " + Quoted(music + u"\\Fonoplace.dll"), music);

    const std::u16string video = Below(InstallFolder, u"Plugin\\Com.Morvale.Clarivue\\bin");
    for (const char16_t* name : {u"Clipwing.dll", u"qpcodecsink.ax", u"QpCodecSrc.ax", u"qicdemux.ax", u"qlcolorcvt.ax",
                                 u"NyroColorCvt.ax", u"PLIDualFmtDemux.ax", u"PzVideoCtrlPlugin.ax"})
        Register(regsvr32, std::u16string(u" /s ") + name, video);

    const auto inBin = [&](const char16_t* name) { Register(regsvr32, u" /s " + Quoted(bin + u"\\" + name), bin); };
    inBin(u"Cordlet.dll");
    Progress(10, 5, 0);
    for (const char16_t* name : {u"Tessel", u"Trialpack.dll", u"Marrowlib.dll", u"ZvPFProxy.dll"})
        inBin(name);
    Progress(10, 6, 0);
    inBin(u"Quillaid.dll");
    Progress(10, 7, 0);
    inBin(u"Yarrowmod.dll");
    Register(regsvr32, u" /s Nuvex.dll", bin);

    if (Steps().Choices().photoNeeded) {
        const std::u16string photo = Special(CSIDL_PROGRAM_FILES_COMMON) + u"\\Morvale\\VemiPhotoDrawEx";
        Register(regsvr32, u" /s " + Quoted(photo + u"\\VemiPhotoDrawEx.2.27.171.429.dll"), photo);
    }

    const std::u16string setupEx = bin + u"\\SetupEx\\";
    MakeFolderPath(setupEx.c_str());
    for (const char16_t* name : {u"VemiSetupEx.exe", u"vvemisdl.dll"})
        CopyFileW((std::u16string(ExtensionFolder) + u"\\" + name).c_str(), (setupEx + name).c_str(), FALSE);
    Progress(10, 10, 0);

    Progress(4, 1, 1);
    if (IsXpBeforeSp3())
        ShellExecuteW(nullptr, u"open", (package + u"\\WindowsXP-KB899271-v4-x86-CHS.exe").c_str(),
                      u"/quiet /norestart", package.c_str(), SW_HIDE);
    Progress(4, 2, 0);
    InstallDiskLibraries();
    Progress(4, 4, 0);
    return 1;
}

void InstallDiskLibraries()
{
    const std::u16string plugin = Below(InstallFolder, u"Plugin\\Com.Morvale.Stowa\\Bin");
    const std::u16string disk = plugin + u"\\VemiDisk\\Bin";
    for (const char16_t* name : {u"Strata.dll", u"Pipewell.dll", u"Ledgerfs.dll"})
        CopyFileW((disk + u"\\" + name).c_str(), (plugin + u"\\" + name).c_str(), FALSE);
    Progress(4, 3, 0);
    ShellExecuteW(nullptr, u"open", (disk + u"\\Morvaledl.exe").c_str(), u"/install", disk.c_str(), SW_HIDE);
}

void ExcludeFromCompatibilityAssistant()
{
    const std::u16string client = ClientPath();
    HKEY key =
        OpenForWriting(HKEY_LOCAL_MACHINE,
                       u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant");
    if (key == nullptr) return;
    // The size first, then the whole list, however long it has grown: a list that did not fit
    // is not an absent one.
    DWORD type = 0, size = 0;
    LSTATUS found = RegQueryValueExW(key, u"ExecutablesToExclude", nullptr, &type, nullptr, &size);
    std::u16string strings;
    if (found == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        strings.resize(size / sizeof(WCHAR) + 1);
        size = static_cast<DWORD>(strings.size() * sizeof(WCHAR));
        found = RegQueryValueExW(key, u"ExecutablesToExclude", nullptr, &type, reinterpret_cast<LPBYTE>(strings.data()),
                                 &size);
    }
    if (found == ERROR_SUCCESS) {
        if (type != REG_MULTI_SZ) {
            RegCloseKey(key);
            return;
        }
        strings.resize(size / sizeof(WCHAR));
        for (size_t start = 0; start < strings.size();) {
            const size_t end = std::min(strings.find(u'\0', start), strings.size());
            if (strings.substr(start, end - start).find(client) != std::u16string::npos) {
                RegCloseKey(key);
                return;
            }
            start = end + 1;
        }
        while (!strings.empty() && strings.back() == u'\0')  // the old data without its final terminator
            strings.pop_back();
        if (!strings.empty()) strings += u'\0';
    } else if (found != ERROR_FILE_NOT_FOUND) {
        RegCloseKey(key);  // unreadable: leave it rather than write over it
        return;
    }
    strings += client;
    strings += u'\0';
    strings += u'\0';
    RegSetValueExW(key, u"ExecutablesToExclude", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(strings.data()),
                   static_cast<DWORD>(strings.size() * sizeof(WCHAR)));
    RegCloseKey(key);
}

void UpdateRunValue()
{
    if (!AutoStartChoice) {
        DeleteValue(HKEY_CURRENT_USER, kRunKey, u"Vemi2009");
        return;
    }
    HKEY key = OpenForWriting(HKEY_CURRENT_USER, kRunKey);
    if (key == nullptr) return;
    SetText(key, u"Vemi2009", Quoted(ClientPath()) + u" /background");
    RegCloseKey(key);
}

void AddElevationPolicies()
{
    HKEY policies = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy", 0,
                      KEY_ALL_ACCESS, &policies) != ERROR_SUCCESS)
        return;
    for (const auto& [id, name] : {std::pair{u"{33F3B9CC-1B1F-43DE-9190-01F1C9337105}", u"nuvex.exe"},
                                   std::pair{u"{9E60C960-DBA5-4E24-954A-85A4E515AFFE}", u"Vemi.exe"}}) {
        HKEY policy = nullptr;
        if (RegCreateKeyExW(policies, id, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &policy, nullptr) != ERROR_SUCCESS)
            continue;
        SetText(policy, u"AppName", name);
        SetText(policy, u"AppPath", BinFolder(), REG_EXPAND_SZ);
        SetNumber(policy, u"Policy", 3);
        RegCloseKey(policy);
    }
    RegCloseKey(policies);
}

int RegisterUrlProtocol()
{
    const std::u16string link = Below(InstallFolder, u"Plugin\\com.morvale.vemipet\\bin\\VemiPet\\VemiPetURLLink.exe");
    HKEY key = OpenForWriting(HKEY_CLASSES_ROOT, u"VemiPet");
    if (key == nullptr) return 0;
    SetText(key, u"URL Protocol", link);
    RegCloseKey(key);
    key = OpenForWriting(HKEY_CLASSES_ROOT, u"VemiPet\\shell\\open\\command");
    if (key == nullptr) return 0;
    const bool written = SetText(key, nullptr, Quoted(link) + u" \"%1\"");
    RegCloseKey(key);
    return written ? 1 : 0;
}

std::string BuildDrRecords()
{
    unsigned choices = (StartPageChoice ? 0x1u : 0u) | (DesktopShortcutChoice ? 0x2u : 0u) |
                       (QuickLaunchChoice ? 0x4u : 0u) | (OldVersionRemoved ? 0x8u : 0u) | (RunNowChoice ? 0x10u : 0u) |
                       (ShowNewFeaturesChoice ? 0x20u : 0u) | DriveBits();
    unsigned page = StartPageOptionHidden ? 0x1u : 0x2u | (StartPageChoice ? 0x8u : 0x4u);
    page |= 0x10;
    page |= ToolbarPresent ? 0x100u : 0x200u | (ToolbarChoice ? 0x800u : 0x400u);
    page |= !SearchPresent && ToolbarPresent ? 0x2000u | (SearchChoice ? 0x8000u : 0x4000u) : 0x1000u;
    unsigned toolbar = 0x1;
    if (!ToolbarPresent)
        toolbar |= 0x10;
    else if (!SearchPresent)
        toolbar |= 0x20 | (ToolbarSearchChoice ? 0x80u : 0x40u);
    const unsigned kind = UserDataFolderKind >= 0 && UserDataFolderKind <= 2 ? UserDataFolderKind + 1u : 0u;

    std::string out;
    PutBig(out, 0x8C004006u, 4);
    PutBig(out, 4, 2);
    PutItem(out, 1, choices);
    PutBig(out, 0xBC005001u, 4);
    PutBig(out, 4, 2);
    PutItem(out, 6, kind);
    PutBig(out, 0x94002001u, 4);
    PutBig(out, 8, 2);
    PutItem(out, 1, page);
    PutItem(out, 2, toolbar);
    return out;
}

int WriteDrFile()
{
    const std::u16string folder = Special(CSIDL_APPDATA) + u"\\Morvale\\Vemi\\DR";
    MakeFolderPath(folder.c_str());
    const std::u16string path = folder + u"\\st072500003.dr";
    DeleteFileW(path.c_str());
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Steps().MessageBox(nullptr, u"无法写入文件(可以忽略)", u"安装向导", MB_ICONINFORMATION, BoxLook::Skinned);
        return 0;
    }
    const std::string records = BuildDrRecords();
    DWORD written = 0;
    WriteFile(file, records.data(), static_cast<DWORD>(records.size()), &written, nullptr);
    CloseHandle(file);
    return 1;
}

namespace {

// The new-features page of the maker's login site, a setting of the machine.
std::u16string NewFeaturesAddress()
{
    return pal::MachineProfileValue(u"Settings", u"NewFeaturesUrl", u"http://login.morvale.com/2011beta1flash");
}

}  // namespace

void FinishInstall(int upgrade)
{
    if (!upgrade) {
        RemoveFirewallException(ClientExePath, u"");
        AddFirewallException((std::u16string(InstallFolder) + u"\\bin\\Vemi.exe").c_str(), u"MorvaleVemi2011");
        AddFirewallException((BinFolder() + u"\\Renwa.exe").c_str(), u"VemiUpdate");
        AddFirewallException((BinFolder() + u"\\SetupEx\\VemiSetupEx.exe").c_str(), u"SetupEX");
        if (ShowNewFeaturesChoice)
            ShellExecuteW(nullptr, u"open", NewFeaturesAddress().c_str(), nullptr, InstallFolder, SW_SHOWNORMAL);
        if (StartPageChoice) SetStartPage();
        UpdateRunValue();
        if (IsVistaOrLaterFlag) AddElevationPolicies();
        if (!AutoStartChoice) DeleteValue(HKEY_CURRENT_USER, kRunKey, u"Vemi2010");
    }
    WriteUserDataImportInfo();
    HKEY virgin = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Morvale\\Vemi2009", 0, KEY_WRITE, &virgin) == ERROR_SUCCESS) {
        SetNumber(virgin, u"nVirginStart", 1);
        RegCloseKey(virgin);
    }
    if (!upgrade) {
        WriteInstallChoices();
        RegisterUrlProtocol();
        WriteDrFile();
    }
    WCHAR appData[MAX_PATH] = {};
    if (SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE))
        DeleteFolderTree((std::u16string(appData) + u"\\PluginCommon").c_str());
    if (RestartRequired) {
        const std::u16string question =
            WithProductName(u"安装成功，但是需要您重启电脑才能正常运行[ProductName]，是否马上重启电脑？");
        if (Steps().MessageBox(nullptr, question.c_str(), kSetupCaption, MB_YESNO | MB_ICONINFORMATION, BoxLook::Skinned) == IDYES)
            ExitWindowsEx(EWX_REBOOT, 0);
    }
}

std::u16string GetUserDataInfoPath()
{
    WCHAR common[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_DOCUMENTS, nullptr, 0, common)) || common[0] == u'\0') return {};
    return Below(common, u"Morvale\\Vemi\\UserDataInfo.ini");
}

int ReadPreviousChoices(int all)
{
    DetectStartPage();
    ProbeProducts();
    EnvironmentType = 0, ScanOption = 0;
    GameOfferChoice = StartPageChoice = DesktopShortcutChoice = QuickLaunchChoice = 1;
    RunNowChoice = ShowNewFeaturesChoice = AutoStartChoice = 1;
    OldVersionRemoved = 0;
    if (const std::u16string oldest = ReadRegistryText(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"Install");
        !oldest.empty())
        ReadOldEnvirConf(oldest.c_str(), EnvironmentType, ScanOption);
    ReadCurrentEnvirConf(EnvironmentType, ScanOption);
    const std::u16string subKey = ClientRegistryKey();
    HKEY key = nullptr;
    if (subKey.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return 1;
    const auto number = [key](LPCWSTR name, int& choice) {
        DWORD value = 0, type = 0, size = sizeof value;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
            type == REG_DWORD)
            choice = static_cast<int>(value);
    };
    if (all) {
        for (const auto& [name, choice] : {std::pair<LPCWSTR, int*>{u"QuickLaunch", &QuickLaunchChoice},
                                           {u"NewFeature", &ShowNewFeaturesChoice},
                                           {u"RunAtonce", &RunNowChoice}})
            if (std::u16string text; ReadText(key, name, text)) *choice = text == u"1" ? 1 : 0;
        for (const auto& [name, choice] : {std::pair<LPCWSTR, int*>{u"nVemiGame", &GameOfferChoice},
                                           {u"nVemiCom", &StartPageChoice},
                                           {u"nShortcutDesktop", &DesktopShortcutChoice},
                                           {u"nShortcutQuickLaunch", &QuickLaunchChoice},
                                           {u"nRunExe", &RunNowChoice},
                                           {u"nShowNewFeature", &ShowNewFeaturesChoice},
                                           {u"nStartRunExe", &AutoStartChoice}})
            number(name, *choice);
    } else {
        number(u"nShortcutDesktop", DesktopShortcutChoice);
        number(u"nShortcutQuickLaunch", QuickLaunchChoice);
    }
    RegCloseKey(key);
    return 1;
}

void RemoveOldInstallFolder()
{
    const std::u16string old = InstalledLocation;
    if (old.empty() || !IsFolder(old) || lstrcmpiW(old.c_str(), InstallFolder) == 0) return;
    DeleteFolderTree((old + u"\\Plugin").c_str());
    DeleteTreeNowOrAtRestart(old + u"\\Bin");
    if (!IsFolder(old + u"\\Users")) DeleteFolderTree(old.c_str());
    if (Exists(old)) MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
}

void StartClient()
{
    if (RestartRequired) return;
    const std::u16string bin = BinFolder();
    ShellExecuteW(nullptr, u"open", (bin + u"\\Vemi.exe").c_str(), nullptr, bin.c_str(), SW_SHOWNORMAL);
}

void WriteUserDataImportInfo()
{
    PurgeMovedClientFiles(InstallFolder);
    if (InstalledLocation[0] != u'\0' && Exists(InstalledLocation) && lstrcmpiW(InstalledLocation, InstallFolder) != 0)
        PurgeMovedClientFiles(InstalledLocation);
    RemoveOldInstallFolder();

    const std::u16string file = GetUserDataInfoPath();
    if (file.empty()) return;
    MakeFolderPath(FolderOf(file).c_str());
    const bool known = Exists(file);
    WCHAR pathType[10] = u"2", version[100] = {};
    if (known) {
        GetPrivateProfileStringW(u"UserDataSet", u"UserDataSavePathType", u"2", pathType, 10, file.c_str());
        GetPrivateProfileStringW(u"UserDataSet", u"NewVersion", u"", version, 100, file.c_str());
    }
    std::u16string oldVersion = version;
    if (oldVersion.empty()) oldVersion = InstalledProductInfo[0][0] != u'\0' ? InstalledProductInfo[0] : Version2009;
    std::u16string oldInstallPath;
    if (InstalledProductInfo[0][0] == u'\0' && Version2009[0] == u'\0') {
        if (OldClientFolder[0] != u'\0') {
            oldInstallPath = OldClientFolder;
        } else if (oldInstallPath = ReadRegistryText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", u"OldVemiPath");
                   !oldInstallPath.empty()) {
            DeleteValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", u"OldVemiPath");
        }
    }
    const bool needImport = OldUserDataFolder[0] != u'\0' && lstrcmpiW(OldUserDataFolder, UserDataFolder) != 0;
    WCHAR kind[12];
    swprintf_s(kind, 12, u"%d", UserDataFolderKind);
    const std::pair<LPCWSTR, std::u16string> import[] = {{u"NeedImport", needImport ? u"1" : u"0"},
                                                         {u"OldVersion", oldVersion},
                                                         {u"OldVerDataPathType", pathType},
                                                         {u"OldVerDataPath", OldUserDataFolder},
                                                         {u"OldVemiInstallPath", oldInstallPath}};
    for (const auto& [name, value] : import)
        WritePrivateProfileStringW(u"UserDataImportSet", name, value.c_str(), file.c_str());
    WritePrivateProfileStringW(u"UserDataSet", u"UserDataSavePathType", kind, file.c_str());
    WritePrivateProfileStringW(u"UserDataSet", u"UserDataSavePath", UserDataFolder, file.c_str());
    WritePrivateProfileStringW(u"UserDataSet", u"NewVersion", PackageInfo[0], file.c_str());

    if (!needImport) {
        if (RunNowChoice) StartClient();
        return;
    }
    const std::u16string bin = BinFolder(), tool = bin + u"\\Ferrowin.exe";
    const std::u16string arguments = RunNowChoice ? u"-fromVemi -startIM" : u"-fromVemi";
    if (IsVistaOrLaterFlag)
        Steps().RunAsUser(tool.c_str(), arguments.c_str(), bin.c_str());
    else
        RunAndLog(tool.c_str(), (Quoted(tool) + u" " + arguments).c_str(), bin.c_str(), false);
}

int GetComServerVersion(LPCWSTR classId, LPWSTR version, LPWSTR path)
{
    version[0] = path[0] = u'\0';
    const std::u16string server = ReadRegistryText(
        HKEY_CLASSES_ROOT, (u"CLSID\\" + std::u16string(classId) + u"\\InprocServer32").c_str(), nullptr);
    if (server.empty() || !Exists(server)) return 0;
    lstrcpynW(path, server.c_str(), MAX_PATH);
    WCHAR found[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (MsiGetFileVersionW(server.c_str(), found, &size, nullptr, nullptr) != ERROR_SUCCESS) return 0;
    int parts[4] = {};
    LPCWSTR at = found;
    for (int& part : parts) {
        part = _wtoi(at);
        while (*at != u'\0' && *at != u'.')
            ++at;
        if (*at == u'.') ++at;
    }
    swprintf_s(version, MAX_PATH, u"%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
    return 1;
}

int ReplaceInUseFile(LPCWSTR path)
{
    if (!Exists(path)) return 0;
    std::u16string moved;
    for (int n = 1;; ++n) {
        moved = MovedName(path, n);
        if (!Exists(moved) || DeleteFileW(moved.c_str())) break;
    }
    if (!MoveFileExW(path, moved.c_str(), 0)) return 0;
    // The copy goes back before the moved file is deleted, so the file is never lost.
    const BOOL copied = CopyFileW(moved.c_str(), path, FALSE);
    if (!copied) {
        MoveFileExW(moved.c_str(), path, 0);
        return 0;
    }
    DeleteNowOrAtRestart(moved);
    return 1;
}

int JoinAndReplaceInUse(LPCWSTR name, LPCWSTR folder)
{
    return ReplaceInUseFile((std::u16string(folder) + u"\\" + name).c_str());
}

int RestoreMovedFile(LPCWSTR path)
{
    if (Exists(path)) return 1;
    int highest = 0;
    while (Exists(MovedName(path, highest + 1)))
        ++highest;
    return highest > 0 && MoveFileExW(MovedName(path, highest).c_str(), path, 0) ? 1 : 0;
}

int RestoreMovedFileIn(LPCWSTR name, LPCWSTR folder)
{
    return RestoreMovedFile((std::u16string(folder) + u"\\" + name).c_str());
}

void PurgeMovedFiles(LPCWSTR path)
{
    for (int n = 1; n <= 4; ++n)
        if (const std::u16string moved = MovedName(path, n); Exists(moved)) DeleteNowOrAtRestart(moved);
}

void RestoreMovedClientFiles(LPCWSTR folder)
{
    for (const char16_t* name : {u"Bin\\Lx.dll", u"Bin\\Tessel", u"Bin\\Nuvex.dll", u"Bin\\ZiVurezodo.exe",
                                 u"Bin\\ZvPFProxy.dll", u"Bin\\ZvYarvActiveX.dll", u"Bin\\Quillaid.dll"})
        RestoreMovedFileIn(name, folder);
}

void PurgeMovedClientFiles(LPCWSTR folder)
{
    for (const char16_t* name : {u"Bin\\Renwashare.dll", u"Bin\\Renwa.exe", u"Bin\\Enlistor.exe",
                                 u"Bin\\ZiVurezodo.exe", u"Bin\\ZvPFProxy.dll", u"Bin\\ZvYarvActiveX.dll",
                                 u"Bin\\Sweepor.exe", u"Bin\\bugreport.exe", u"Bin\\Nuvex.exe", u"Bin\\SelfUpdate.exe"})
        PurgeMovedFiles((std::u16string(folder) + u"\\" + name).c_str());
}

int RunAndLog(LPCWSTR program, LPCWSTR commandLine, LPCWSTR folder, bool wait)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    std::u16string line(commandLine != nullptr ? commandLine : u"");
    if (CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process)) {
        LogProgramRun(true, program, commandLine, 0);
        if (wait) WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return 1;
    }
    LogProgramRun(false, program, commandLine, GetLastError());
    return 0;
}

std::u16string SystemErrorText(DWORD code)
{
    WCHAR text[512];
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, 512,
                       nullptr) == 0)
        return {};
    std::u16string message = text;
    while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r'))
        message.pop_back();
    return message;
}

void LogProgramRun(bool started, LPCWSTR program, LPCWSTR commandLine, DWORD error)
{
    const std::u16string name = program != nullptr ? program : u"", line = commandLine != nullptr ? commandLine : u"";
    WCHAR text[2048];
    const int written =
        started ? swprintf_s(text, 2048, u"%s%s执行正确应该注册成功\r\n", name.c_str(), line.c_str())
                : swprintf_s(text, 2048, u"%s%s执行错误了：原因--ErrCode:%d,%s\r\n", name.c_str(), line.c_str(),
                             static_cast<int>(error), SystemErrorText(error).c_str());
    if (written >= 0) WriteInstallLog(text);
}

int MakeFolderPath(LPCWSTR path)
{
    if (path == nullptr || lstrlenW(path) >= static_cast<int>(MAX_PATH)) return 0;
    std::u16string full = path;
    if (full.empty() || full.back() != u'\\') full += u'\\';
    for (size_t at = full.find(u'\\', 3); at != std::u16string::npos; at = full.find(u'\\', at + 1)) {
        const std::u16string part = full.substr(0, at);
        if (!Exists(part) && !CreateDirectoryW(part.c_str(), nullptr)) return 0;
    }
    return 1;
}

int ReplaceAll(std::u16string& text, const std::u16string& from, const std::u16string& to)
{
    if (from.empty()) return 0;
    int count = 0;
    for (size_t at = text.find(from); at != std::u16string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

int ReplaceProductName(std::u16string& result, const std::u16string& text, const std::u16string& name)
{
    result = text;
    return ReplaceAll(result, u"[ProductName]", name);
}

std::u16string WithProductName(const char16_t* text)
{
    std::u16string out;
    ReplaceProductName(out, text, kProductName);
    return out;
}

int IsXpBeforeSp3()
{
    OSVERSIONINFOW info = {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!GetVersionExW(&info)) return 0;
    return info.dwMajorVersion == 5 && info.dwMinorVersion == 1 && lstrcmpW(info.szCSDVersion, u"Service Pack 3") != 0
               ? 1
               : 0;
}
