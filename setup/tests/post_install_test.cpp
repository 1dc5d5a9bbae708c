// The work after the Installer: the registrations as the journal of started programs shows
// them, the data-report choice file, the registry entries and the moved-aside files, each in a
// machine root of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "environment_checks.h"
#include "install_log.h"
#include "installer_driver.h"
#include "old_versions.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "testing/temp_root.h"

namespace {

constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi2011";

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class PostInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        lstrcpynW(InstallFolder, kClient, MAX_PATH);
        lstrcpynW(PackageFolder, u"C:\\pkg", MAX_PATH);
        lstrcpynW(ExtensionFolder, u"C:\\ext", MAX_PATH);
    }
    // Every program the registrations name, as the recording stand-in.
    void InstallPrograms()
    {
        const std::string started = vemi::testing::BuiltProgram("vemi_started");
        const std::u16string bin = std::u16string(kClient) + u"\\Bin";
        for (const std::u16string& program :
             {std::u16string(u"C:\\pkg\\SysDir\\Bindwell.exe"), bin + u"\\ZiVurezodo.exe",
              std::u16string(kClient) + u"\\Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic\\PlazioMusic.exe",
              std::u16string(u"C:\\Windows\\System32\\regsvr32.exe"),
              std::u16string(kClient) + u"\\Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Morvaledl.exe"})
            root.InstallProgram(started, program);
        for (const char16_t* folder : {u"\\Plugin\\Com.Morvale.Clarivue\\bin\\x", u"\\Bin\\x"})
            root.WriteFile(std::u16string(kClient) + folder, "");
    }

    vemi::testing::TempRoot root;
};

}  // namespace

TEST_F(PostInstall, RegistrationsRunInOrderWithTheirExactCommandLines)
{
    InstallPrograms();
    root.WriteFile(u"C:\\ext\\VemiSetupEx.exe", "extension");
    root.WriteFile(u"C:\\ext\\vvemisdl.dll", "library");
    root.WriteFile(std::u16string(kClient) + u"\\Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Strata.dll", "strata");
    ASSERT_EQ(RegisterComponents(0, reinterpret_cast<HWND>(static_cast<INT_PTR>(4242))), 1);
    Sleep(300);  // the download engine's registration is started without a wait

    const std::string p = "C:\\Program Files\\Morvale\\Vemi2011", bin = p + "\\Bin",
                      r = "C:\\Windows\\system32\\regsvr32.exe";
    const std::string music = p + "\\Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic",
                      video = p + "\\Plugin\\Com.Morvale.Clarivue\\bin";
    const auto line = [](const std::string& program, const std::string& arguments, const std::string& folder) {
        return program + "\t\"" + program + "\"" + arguments + "\t" + folder + "\r\n";
    };
    std::string expected =
        "C:\\pkg\\SysDir\\Bindwell.exe\t \"C:\\pkg\\SysDir\" \"" + bin + "\\Vemi.exe\" \"4242\"\tC:\\pkg\r\n";
    expected += line(bin + "\\ZiVurezodo.exe", "  /regserver", bin);
    expected += line(music + "\\PlazioMusic.exe", "  /regserver", music);
    expected += line(r, " /s PlazioMusic.dll", music);
    expected += line(r, " /s VemiMusicPlayer.dll", music);
    expected += line(r, " /s \"" + music + "\\Fonoplace.dll\"", music);
    for (const char* name : {"Clipwing.dll", "qpcodecsink.ax", "QpCodecSrc.ax", "qicdemux.ax", "qlcolorcvt.ax",
                             "NyroColorCvt.ax", "PLIDualFmtDemux.ax", "PzVideoCtrlPlugin.ax"})
        expected += line(r, std::string(" /s ") + name, video);
    for (const char* name :
         {"Cordlet.dll", "Tessel", "Trialpack.dll", "Marrowlib.dll", "ZvPFProxy.dll", "Quillaid.dll", "Yarrowmod.dll"})
        expected += line(r, " /s \"" + bin + "\\" + name + "\"", bin);
    expected += line(r, " /s Nuvex.dll", bin);
    const std::string disk = p + "\\Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\\Morvaledl.exe";
    expected += disk + "\t\"" + disk + "\" /install\t" + p + "\\Plugin\\Com.Morvale.Stowa\\Bin\\VemiDisk\\Bin\r\n";
    EXPECT_EQ(root.ReadFile(u"C:\\started.txt"), expected);

    EXPECT_EQ(root.ReadFile(std::u16string(kClient) + u"\\Bin\\SetupEx\\VemiSetupEx.exe"), "extension");
    EXPECT_EQ(root.ReadFile(std::u16string(kClient) + u"\\Plugin\\Com.Morvale.Stowa\\Bin\\Strata.dll"), "strata");
}

TEST_F(PostInstall, TheDataReportFileCarriesTheChoicesBigEndian)
{
    StartPageChoice = 1, DesktopShortcutChoice = 1, QuickLaunchChoice = 0, OldVersionRemoved = 1, RunNowChoice = 1;
    ShowNewFeaturesChoice = 0, StartPageOptionHidden = 0, UserDataFolderKind = 1;
    SearchPresent = 1, ToolbarPresent = 0, ToolbarChoice = 1, SearchChoice = 0, ToolbarSearchChoice = 0;
    ASSERT_EQ(WriteDrFile(), 1);
    // choices 0x1|0x2|0x8|0x10 and 0x40 for the system's fixed drive; kind 1 gives 2; record 3:
    // 0x2|0x8|0x10, 0x200|0x800, 0x1000, and 0x1|0x10.
    const std::string expected(
        "\x8C\x00\x40\x06\x00\x04\x01\x02\x00\x5B"
        "\xBC\x00\x50\x01\x00\x04\x06\x02\x00\x02"
        "\x94\x00\x20\x01\x00\x08\x01\x02\x1A\x1A\x02\x02\x00\x11",
        34);
    WCHAR appData[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, FALSE);
    EXPECT_EQ(root.ReadFile(std::u16string(appData) + u"\\Morvale\\Vemi\\DR\\st072500003.dr"), expected);
}

TEST_F(PostInstall, AFileMovedAsideIsCopiedBackBeforeItsMovedCopyGoes)
{
    const std::u16string path = std::u16string(kClient) + u"\\Bin\\Renwa.exe";
    root.WriteFile(path, "program");
    root.WriteFile(path + u"~1", "older");
    EXPECT_EQ(ReplaceInUseFile(path.c_str()), 1);
    EXPECT_EQ(root.ReadFile(path), "program");
    EXPECT_FALSE(Exists(path + u"~1"));
    EXPECT_EQ(ReplaceInUseFile((path + u"x").c_str()), 0);
}

TEST_F(PostInstall, RestoreMovesTheHighestMovedNameBack)
{
    const std::u16string path = std::u16string(kClient) + u"\\Bin\\Vemi.exe";
    root.WriteFile(path + u"~1", "one");
    root.WriteFile(path + u"~2", "two");
    EXPECT_EQ(RestoreMovedFile(path.c_str()), 1);
    EXPECT_EQ(root.ReadFile(path), "two");
    EXPECT_EQ(RestoreMovedFile(path.c_str()), 1);  // present: nothing to do
    PurgeMovedFiles(path.c_str());
    EXPECT_FALSE(Exists(path + u"~1"));
    EXPECT_EQ(RestoreMovedFile((path + u"x").c_str()), 0);
}

TEST_F(PostInstall, CompatibilityExclusionIsAppendedOnceAndLeavesOtherTypes)
{
    const char16_t* key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Compatibility Assistant";
    const auto read = [&] {
        HKEY opened = nullptr;
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened);
        std::u16string data(100000, u'\0');
        DWORD type = 0, size = static_cast<DWORD>(data.size() * sizeof(WCHAR));
        RegQueryValueExW(opened, u"ExecutablesToExclude", nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
        RegCloseKey(opened);
        data.resize(size / sizeof(WCHAR));
        return std::pair{type, data};
    };
    const std::u16string client = std::u16string(kClient) + u"\\Bin\\Vemi.exe";
    ExcludeFromCompatibilityAssistant();
    EXPECT_EQ(read().second, client + std::u16string(2, u'\0'));
    ExcludeFromCompatibilityAssistant();
    EXPECT_EQ(read().second, client + std::u16string(2, u'\0'));
    const auto write = [&](DWORD type, const std::u16string& data) {
        HKEY opened = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(opened, u"ExecutablesToExclude", 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size() * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(opened);
    };
    write(REG_MULTI_SZ, std::u16string(u"C:\\a.exe") + u'\0' + u'\0');
    ExcludeFromCompatibilityAssistant();
    EXPECT_EQ(read().second, std::u16string(u"C:\\a.exe") + u'\0' + client + u'\0' + u'\0');
    // A list longer than 64 KiB keeps every program it had.
    std::u16string longList;
    for (int i = 0; longList.size() * sizeof(WCHAR) <= 70000; ++i)
        longList += u"C:\\Games\\Program" + pal::Utf8ToUtf16(std::to_string(i)) + u".exe" + u'\0';
    write(REG_MULTI_SZ, longList + u'\0');
    ExcludeFromCompatibilityAssistant();
    EXPECT_EQ(read().second, longList + client + u'\0' + u'\0');
    write(REG_SZ, std::u16string(u"x") + u'\0');
    ExcludeFromCompatibilityAssistant();
    EXPECT_EQ(read().first, static_cast<DWORD>(REG_SZ));
}

TEST(ReplaceAllText, ReplacesEveryOccurrenceAndCountsThem)
{
    std::u16string result;
    EXPECT_EQ(ReplaceProductName(result, u"[ProductName] 安装向导 [ProductName]", u"MorvaleVemi2011"), 2);
    EXPECT_EQ(result, u"MorvaleVemi2011 安装向导 MorvaleVemi2011");
    std::u16string text = u"aaa";
    EXPECT_EQ(ReplaceAll(text, u"a", u"aa"), 3);
    EXPECT_EQ(text, u"aaaaaa");
}

namespace {

std::string Journal(const vemi::testing::TempRoot& root, size_t lines)
{
    // Programs started without a wait write their line when they get to it.
    std::string journal;
    for (int waited = 0; waited < 30000; waited += 20) {
        journal = Exists(u"C:\\started.txt") ? root.ReadFile(u"C:\\started.txt") : std::string();
        size_t count = 0;
        for (char ch : journal)
            count += ch == '\n';
        if (count >= lines) break;
        Sleep(20);
    }
    return journal;
}

std::u16string Entry(const std::u16string& file, LPCWSTR section, LPCWSTR key)
{
    WCHAR value[MAX_PATH] = {};
    GetPrivateProfileStringW(section, key, u"(none)", value, MAX_PATH, file.c_str());
    return value;
}

class UserDataImport : public PostInstall {
protected:
    void SetUp() override
    {
        PostInstall::SetUp();
        IsVistaOrLaterFlag = 1;
        RunNowChoice = 1;
        RestartRequired = 0;
        UserDataFolderKind = 1;
        InstalledLocation[0] = OldClientFolder[0] = Version2009[0] = u'\0';
        lstrcpynW(InstalledProductInfo[0], u"22.57.0.0.612", MAX_PATH);
        lstrcpynW(PackageInfo[0], u"33.07.0.2021.220", MAX_PATH);
        lstrcpynW(OldUserDataFolder, u"C:\\Program Files\\Morvale\\Vemi\\Users\\", MAX_PATH);
        lstrcpynW(UserDataFolder, u"C:\\Data\\Morvale Files\\", MAX_PATH);
        const std::string started = vemi::testing::BuiltProgram("vemi_started");
        root.InstallProgram(started, bin + u"\\Ferrowin.exe");
        root.InstallProgram(started, bin + u"\\Vemi.exe");
        WCHAR system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        root.InstallProgram(LIFTWRIGHT_LIBRARY, std::u16string(system) + u"\\Liftwright.dll");
    }
    void TearDown() override { IsVistaOrLaterFlag = 0; }

    const std::u16string bin = std::u16string(kClient) + u"\\Bin";
    const std::string binText = "C:\\Program Files\\Morvale\\Vemi2011\\Bin";
};

}  // namespace

TEST_F(UserDataImport, AMovedPersonalFolderIsImportedByTheToolRunAsTheUser)
{
    WriteUserDataImportInfo();
    const std::string tool = binText + "\\Ferrowin.exe";
    EXPECT_EQ(Journal(root, 1), tool + "\t\"" + tool + "\" -fromVemi -startIM\t" + binText + "\tas user\r\n");

    const std::u16string file = GetUserDataInfoPath();
    ASSERT_FALSE(file.empty());
    const std::pair<LPCWSTR, std::u16string> import[] = {{u"NeedImport", u"1"},
                                                         {u"OldVersion", u"22.57.0.0.612"},
                                                         {u"OldVerDataPathType", u"2"},
                                                         {u"OldVerDataPath", OldUserDataFolder},
                                                         {u"OldVemiInstallPath", u""}};
    for (const auto& [key, value] : import)
        EXPECT_EQ(Entry(file, u"UserDataImportSet", key), value) << pal::Utf16ToUtf8(key);
    EXPECT_EQ(Entry(file, u"UserDataSet", u"UserDataSavePathType"), u"1");
    EXPECT_EQ(Entry(file, u"UserDataSet", u"UserDataSavePath"), UserDataFolder);
    EXPECT_EQ(Entry(file, u"UserDataSet", u"NewVersion"), u"33.07.0.2021.220");

    // The next installation reads its predecessor's version and folder kind from the file.
    WritePrivateProfileStringW(u"UserDataSet", u"NewVersion", u"33.08.0.1.1", file.c_str());
    IsVistaOrLaterFlag = 0;  // before Vista the tool runs directly, without a wait
    RunNowChoice = 0;
    WriteUserDataImportInfo();
    EXPECT_EQ(Entry(file, u"UserDataImportSet", u"OldVersion"), u"33.08.0.1.1");
    EXPECT_EQ(Entry(file, u"UserDataImportSet", u"OldVerDataPathType"), u"1");
    const std::string journal = Journal(root, 2);
    EXPECT_EQ(journal.substr(journal.find("\r\n") + 2), tool + "\t\"" + tool + "\" -fromVemi\t" + binText + "\r\n");
}

TEST_F(UserDataImport, TheSameFolderInAnotherCaseNeedsNoImportAndTheClientStarts)
{
    lstrcpynW(UserDataFolder, u"c:\\program files\\MORVALE\\vemi\\users\\", MAX_PATH);
    InstalledProductInfo[0][0] = u'\0';
    lstrcpynW(OldClientFolder, u"C:\\Vemi", MAX_PATH);
    WriteUserDataImportInfo();
    const std::u16string file = GetUserDataInfoPath();
    EXPECT_EQ(Entry(file, u"UserDataImportSet", u"NeedImport"), u"0");
    EXPECT_EQ(Entry(file, u"UserDataImportSet", u"OldVemiInstallPath"), u"C:\\Vemi");
    const std::string client = binText + "\\Vemi.exe";
    EXPECT_EQ(Journal(root, 1), client + "\t\"" + client + "\"\t" + binText + "\r\n");

    // Without a known older client the folder comes from the registry once, then it is gone.
    OldClientFolder[0] = u'\0';
    RestartRequired = 1;  // and the client waits for the restart
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"OldVemiPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"C:\\Old"), 7 * sizeof(WCHAR));
    WriteUserDataImportInfo();
    EXPECT_EQ(Entry(file, u"UserDataImportSet", u"OldVemiInstallPath"), u"C:\\Old");
    EXPECT_NE(RegQueryValueExW(key, u"OldVemiPath", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    Sleep(300);
    EXPECT_EQ(Journal(root, 1), client + "\t\"" + client + "\"\t" + binText + "\r\n");  // started once only
}

TEST_F(PostInstall, TheOldInstallFolderLosesItsProgramsAndKeepsPersonalData)
{
    struct Case {
        const char* name;
        const char16_t* old;
        bool users, folderStays;
    } cases[] = {{"with personal data", u"C:\\Program Files\\Morvale\\Vemi2010", true, true},
                 {"without", u"C:\\Program Files\\Morvale\\Vemi2009", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string old = c.old;
        for (const char16_t* file : {u"\\Bin\\Vemi.exe", u"\\Plugin\\p\\p.dll", u"\\readme.txt"})
            root.WriteFile(old + file, "x");
        if (c.users) root.WriteFile(old + u"\\Users\\me\\chat.db", "history");
        lstrcpynW(InstalledLocation, old.c_str(), MAX_PATH);
        RemoveOldInstallFolder();
        EXPECT_FALSE(Exists(old + u"\\Bin"));
        EXPECT_FALSE(Exists(old + u"\\Plugin"));
        EXPECT_EQ(Exists(old), c.folderStays);
        if (c.users) {
            EXPECT_EQ(root.ReadFile(old + u"\\Users\\me\\chat.db"), "history");
        }
    }
    lstrcpynW(InstalledLocation, kClient, MAX_PATH);  // the install folder itself stays whole
    root.WriteFile(std::u16string(kClient) + u"\\Bin\\Vemi.exe", "x");
    RemoveOldInstallFolder();
    EXPECT_TRUE(Exists(std::u16string(kClient) + u"\\Bin\\Vemi.exe"));
    InstalledLocation[0] = u'\0';
}

TEST_F(PostInstall, PreviousChoicesAndProductProbesComeFromTheRegistry)
{
    std::ifstream package(SETUP_ARCHIVES "/package/Vemi.msi", std::ios::binary);
    root.WriteFile(u"C:\\pkg\\Vemi.msi", std::string(std::istreambuf_iterator<char>(package), {}));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2011", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD no = 0;
    for (LPCWSTR name : {u"nShortcutDesktop", u"nVemiCom"})
        RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&no), sizeof no);
    RegSetValueExW(key, u"RunAtonce", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"0"), 2 * sizeof(WCHAR));
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MORVALE\\VemiMusic", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"731.2"), 6 * sizeof(WCHAR));
    RegCloseKey(key);

    ReadPreviousChoices(0);  // the preparation: shortcut choices only
    EXPECT_EQ(DesktopShortcutChoice, 0);
    EXPECT_EQ(StartPageChoice, 1);
    EXPECT_EQ(RunNowChoice, 1);
    EXPECT_EQ(MusicPlayerPresent, 1);
    EXPECT_EQ(ToolbarPresent, 0);
    ReadPreviousChoices(1);  // the silent upgrade: all of them
    EXPECT_EQ(StartPageChoice, 0);
    EXPECT_EQ(RunNowChoice, 0);
    EXPECT_EQ(AutoStartChoice, 1);
}

TEST_F(PostInstall, TheRestartQuestionRestartsWhenTheUserSaysYes)
{
    class Answer : public SilentUpgradeSteps {
    public:
        int MessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type, BoxLook) override
        {
            asked = std::u16string(caption) + u"|" + text;
            EXPECT_EQ(type, static_cast<UINT>(MB_YESNO | MB_ICONINFORMATION));
            return answer;
        }
        int answer = IDNO;
        std::u16string asked;
    } steps;
    UseSetupSteps(&steps);
    RestartRequired = 1;
    RunNowChoice = 0;
    const std::string requests = root.Folder() + "/shell/shutdown";
    FinishInstall(1);
    EXPECT_EQ(steps.asked,
              u"MorvaleVemi2011 安装向导|安装成功，但是需要您重启电脑才能正常运行MorvaleVemi2011，是否马上重启电脑？");
    EXPECT_FALSE(std::filesystem::exists(requests));
    steps.answer = IDYES;
    FinishInstall(1);
    EXPECT_TRUE(std::filesystem::exists(requests));
    RestartRequired = 0;
    UseSetupSteps(nullptr);
}

TEST_F(PostInstall, TheRegisteredServerIsFoundByItsClass)
{
    WCHAR version[MAX_PATH], path[MAX_PATH];
    EXPECT_EQ(GetComServerVersion(u"{00000000-0000-0000-0000-000000000001}", version, path), 0);
    EXPECT_EQ(path[0], u'\0');
    const std::u16string server = u"C:\\Program Files\\Morvale\\Server.dll";
    root.WriteFile(server, "server");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   static_cast<DWORD>((server.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
    GetComServerVersion(u"{00000000-0000-0000-0000-000000000001}", version, path);
    EXPECT_EQ(std::u16string(path), server);  // the file has no version resource: the path alone
}

// A program that cannot start leaves the system's reason in the install log, whatever the code.
TEST_F(PostInstall, AFailedRunLogsTheSystemTextOfItsError)
{
    const std::u16string log = u"C:\\Users\\user\\AppData\\Roaming\\Morvale\\Logs\\VemiInstall.txt";
    OpenInstallLog(log.c_str());
    root.WriteFile(u"C:\\pkg\\NotAProgram.exe", "text, not a program");
    const struct {
        const char16_t* program;
        const char16_t* reason;
    } cases[] = {
        {u"C:\\pkg\\NotAProgram.exe", u"ErrCode:193,%1 不是有效的 Win32 应用程序。\r\n"},
        {u"C:\\pkg\\Missing.exe", u"ErrCode:2,系统找不到指定的文件。\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunAndLog(c.program, u" /s", u"C:\\pkg", true), 0);
    CloseInstallLog();
    const std::string bytes = root.ReadFile(log);
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    for (const auto& c : cases)
        EXPECT_NE(text.find(std::u16string(c.program) + u" /s执行错误了：原因--" + c.reason), std::u16string::npos)
            << pal::Utf16ToUtf8(text);
}
