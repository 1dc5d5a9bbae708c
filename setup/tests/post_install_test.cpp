// The work after the Installer: the registrations as the journal of started programs shows
// them, the data-report choice file, the registry entries and the moved-aside files, each in a
// machine root of its own.
#include <gtest/gtest.h>

#include <string>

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
        WCHAR data[1024] = {};
        DWORD type = 0, size = sizeof data;
        RegQueryValueExW(opened, u"ExecutablesToExclude", nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
        RegCloseKey(opened);
        return std::pair{type, std::u16string(data, size / sizeof(WCHAR))};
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
