// The removal of older generations and the guarded deletes, on fixture installations in a
// machine root of their own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "envir_conf.h"
#include "folder_delete.h"
#include "install_report.h"
#include "installer_driver.h"
#include "old_versions.h"
#include "post_install.h"
#include "setup_state.h"
#include "setup_steps.h"
#include "testing/temp_root.h"

namespace {

bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void SetString(HKEY root, const std::u16string& subKey, LPCWSTR name, const std::u16string& value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(key);
}

bool KeyExists(HKEY root, LPCWSTR subKey)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class OldVersions : public ::testing::Test {
protected:
    void SetUp() override
    {
        OldUninstallKey[0] = u'\0';
        Version2009[0] = u'\0';
        MusicSharesFolder = 0;
    }
    vemi::testing::TempRoot root;
};

}  // namespace

TEST_F(OldVersions, ProtectedFoldersAreNeverDeleted)
{
    root.WriteFile(u"C:\\Windows\\keep.txt", "k");
    root.WriteFile(u"C:\\Program Files\\keep.txt", "k");
    root.WriteFile(u"C:\\Tools\\keep.txt", "k");
    for (const char16_t* folder : {u"C:\\", u"C:", u"C:\\Windows", u"C:\\Program Files\\", u"C:\\Program Files/",
                                   u"C:\\Tools\\..\\Windows", u"Windows", u""}) {
        SCOPED_TRACE(std::string(folder, folder + lstrlenW(folder)));
        EXPECT_TRUE(IsProtectedFolder(folder));
        EXPECT_FALSE(DeleteFolderTree(folder));
    }
    WCHAR profile[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE));
    EXPECT_TRUE(IsProtectedFolder(profile));
    const std::u16string above(profile, wcsrchr(profile, u'\\'));  // the folder of all profiles
    EXPECT_TRUE(IsProtectedFolder(above.c_str()));
    EXPECT_FALSE(IsProtectedFolder(u"C:\\Program Files\\Morvale\\Vemi"));
    EXPECT_EQ(root.ReadFile(u"C:\\Windows\\keep.txt"), "k");
    EXPECT_EQ(root.ReadFile(u"C:\\Program Files\\keep.txt"), "k");
}

TEST_F(OldVersions, ATreeDeleteRemovesLinksButNeverWhatTheyPointAt)
{
    root.WriteFile(u"C:\\Elsewhere\\keep.txt", "k");
    root.WriteFile(u"C:\\Elsewhere\\locked.txt", "l");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Elsewhere\\locked.txt", FILE_ATTRIBUTE_READONLY));
    root.WriteFile(u"C:\\Old\\Bin\\Vemi.exe", "x");
    ASSERT_EQ(symlink(root.Host(u"C:\\Elsewhere").c_str(), root.Host(u"C:\\Old\\Bin\\folder-link").c_str()), 0);
    ASSERT_EQ(symlink(root.Host(u"C:\\Elsewhere\\locked.txt").c_str(), root.Host(u"C:\\Old\\file-link").c_str()), 0);
    EXPECT_TRUE(DeleteFolderTree(u"C:\\Old"));
    EXPECT_FALSE(Exists(u"C:\\Old"));
    EXPECT_EQ(root.ReadFile(u"C:\\Elsewhere\\keep.txt"), "k");
    EXPECT_EQ(GetFileAttributesW(u"C:\\Elsewhere\\locked.txt"), FILE_ATTRIBUTE_READONLY);
}

TEST_F(OldVersions, RegistryTreesWithSeveralSubkeysAreDeletedCompletely)
{
    for (const char16_t* sub : {u"A\\x", u"A\\y\\deep", u"B", u"C\\z"})
        SetString(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Tree\\") + sub, u"v", u"1");
    SetString(HKEY_LOCAL_MACHINE, u"Software\\Sibling", u"v", u"1");
    EXPECT_TRUE(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Tree"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Tree"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Sibling"));
    EXPECT_FALSE(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u""));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Sibling"));
}

TEST_F(OldVersions, The2009GenerationIsRemovedOnlyUpToItsLastVersion)
{
    struct Case {
        const char16_t* version;
        bool removed;
    } cases[] = {{u"1.5.255.255", true}, {u"1.2.0.7", true}, {u"1.6.0.0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version, c.version + lstrlenW(c.version)));
        Version2009[0] = u'\0';
        root.WriteFile(u"C:\\Program Files\\Morvale\\Vemi2009\\Bin\\Vemi.exe", "exe");
        SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install",
                  u"C:\\Program Files\\Morvale\\Vemi2009\\");
        SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"version", c.version);
        SetString(HKEY_CLASSES_ROOT, u"Morvale\\shell", u"v", u"1");
        EXPECT_EQ(CleanUp2009Generation(), 1);
        EXPECT_EQ(Exists(u"C:\\Program Files\\Morvale\\Vemi2009"), !c.removed);
        EXPECT_EQ(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009"), !c.removed);
        EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, u"Morvale"), !c.removed);
        EXPECT_EQ(std::u16string(Version2009), c.removed ? std::u16string(c.version) : std::u16string());
        DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009");
    }
}

TEST_F(OldVersions, A2009InstallFolderThatIsNotTheClientsIsLeftAlone)
{
    root.WriteFile(u"C:\\Data\\precious.doc", "mine");
    for (const char16_t* install : {u"C:\\", u"C:\\Data"}) {
        SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install", install);
        SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"version", u"1.0.0.0");
        EXPECT_EQ(CleanUp2009Generation(), 1);
        EXPECT_EQ(root.ReadFile(u"C:\\Data\\precious.doc"), "mine");
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009"));
    }
}

TEST_F(OldVersions, TheOldestGenerationIsRemovedAndItsUninstallEntryWithIt)
{
    const std::u16string old = u"C:\\Old\\Vemi";
    for (const char16_t* file : {u"\\Vemi.exe", u"\\uninst.exe", u"\\Some.dll", u"\\Face\\a.gif", u"\\ChatRoom.exe",
                                 u"\\Chat\\x", u"\\a.tmp", u"\\User\\notes.txt"})
        root.WriteFile(old + file, "x");
    lstrcpynW(OldUninstallKey, u"Vemi", MAX_PATH);
    const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"Vemi\\Components\\SectionVemi", u"Installed", u"1");
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"Other", u"DisplayName", u"other");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi", u"version", u"3.1.0");
    SetString(HKEY_CLASSES_ROOT, u".cfc", u"", u"CFC.Package");
    // The old client's per-install folders in the user's and the common application data.
    std::vector<std::u16string> perInstall;
    for (bool common : {false, true}) {
        perInstall.push_back(GetOldEnvirConfFolder(old.c_str(), common));
        ASSERT_FALSE(perInstall.back().empty());
        root.WriteFile(perInstall.back() + u"EnvirConf.ini", "[Envir]");
    }

    RemoveOldVersionInFolder((old + u"\\").c_str());
    EXPECT_EQ(OldVersionRemoved, 1);
    for (const std::u16string& folder : perInstall)
        EXPECT_FALSE(Exists(folder)) << pal::Utf16ToUtf8(folder);
    for (const char16_t* gone :
         {u"\\Vemi.exe", u"\\uninst.exe", u"\\Some.dll", u"\\Face", u"\\ChatRoom.exe", u"\\Chat", u"\\a.tmp"})
        EXPECT_FALSE(Exists(old + gone)) << std::string(gone, gone + lstrlenW(gone));
    EXPECT_EQ(root.ReadFile(old + u"\\User\\notes.txt"), "x");
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, (uninstall + u"Vemi").c_str()));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, (uninstall + u"Other").c_str()));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u".cfc"));
}

TEST_F(OldVersions, TheOldestGenerationsShortcutsGoAndOtherShortcutsStay)
{
    const auto special = [](int csidl) {
        WCHAR path[MAX_PATH] = {};
        EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, csidl, TRUE));
        return std::u16string(path);
    };
    const std::u16string old = u"C:\\Old";
    for (const char16_t* file : {u"\\Vemi.exe", u"\\uninst.exe", u"\\VemiHangReport.lnk"})
        root.WriteFile(old + file, "x");
    std::vector<std::u16string> gone{old + u"\\VemiHangReport.lnk"}, kept;
    for (int csidl : {CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_DESKTOPDIRECTORY, CSIDL_STARTUP, CSIDL_COMMON_STARTUP}) {
        gone.push_back(special(csidl) + u"\\MorvaleVemi.lnk");
        kept.push_back(special(csidl) + u"\\Other.lnk");
    }
    // The program groups in both spellings: the simplified one keeps another link, so it stays.
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
        gone.push_back(special(csidl) + u"\\Morvale软件\\MorvaleVemi.lnk");
        gone.push_back(special(csidl) + u"\\Morvale軟體\\MorvaleVemi.lnk");
        kept.push_back(special(csidl) + u"\\Morvale软件\\Other.lnk");
    }
    for (const std::u16string& link : gone)
        root.WriteFile(link, "link");
    for (const std::u16string& link : kept)
        root.WriteFile(link, "link");

    RemoveOldVersionInFolder(old.c_str());
    ASSERT_EQ(OldVersionRemoved, 1);
    for (const std::u16string& link : gone)
        EXPECT_FALSE(Exists(link)) << pal::Utf16ToUtf8(link);
    for (const std::u16string& link : kept)
        EXPECT_TRUE(Exists(link)) << pal::Utf16ToUtf8(link);
    for (int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS})
        EXPECT_FALSE(Exists(special(csidl) + u"\\Morvale軟體")) << "an emptied group goes";
}

TEST_F(OldVersions, WithoutAnUninstallKeyTheUninstallListStays)
{
    root.WriteFile(u"C:\\Old\\Vemi.exe", "x");
    root.WriteFile(u"C:\\Old\\uninst.exe", "x");
    SetString(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other", u"v", u"1");
    RemoveOldVersionInFolder(u"C:\\Old");
    EXPECT_EQ(OldVersionRemoved, 1);
    EXPECT_FALSE(Exists(u"C:\\Old\\uninst.exe"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other"));
}

TEST_F(OldVersions, AFolderSharedWithTheMusicPlayerKeepsItsProgramsAndLibraries)
{
    const std::u16string old = u"C:\\Old";
    for (const char16_t* file :
         {u"\\Vemi.exe", u"\\uninst.exe", u"\\PlazioMusic.exe", u"\\PlazioMusic.dll", u"\\Other.dll"})
        root.WriteFile(old + file, "x");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\VemiMusic", u"Install", u"C:\\Old\\");
    RemoveOldVersionInFolder(old.c_str());
    EXPECT_TRUE(Exists(old + u"\\PlazioMusic.exe"));
    EXPECT_TRUE(Exists(old + u"\\PlazioMusic.dll"));
    EXPECT_FALSE(Exists(old + u"\\Other.dll"));
}

TEST_F(OldVersions, AFolderWithoutTheOldUninstallerIsNotTouched)
{
    root.WriteFile(u"C:\\Old\\Vemi.exe", "x");
    RemoveOldVersionInFolder(u"C:\\Old");
    EXPECT_EQ(OldVersionRemoved, 0);
    EXPECT_TRUE(Exists(u"C:\\Old\\Vemi.exe"));
}

TEST_F(OldVersions, CleaningTheInstallFolderKeepsTheTwoRegisteredPlugins)
{
    const std::u16string client = u"C:\\Program Files\\Morvale\\Vemi2011";
    for (const char16_t* file :
         {u"\\Bin\\Vemi.exe", u"\\Bin\\sub\\a.dll", u"\\Plugin\\loose.txt", u"\\Plugin\\Com.Morvale.Stowa\\Bin\\x.dll",
          u"\\Plugin\\Com.Morvale.Plazio\\p.dll", u"\\Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic.dll",
          u"\\Plugin\\Com.Morvale.VemiMusic\\Bundle.rdb", u"\\Plugin\\Com.Morvale.VemiMusic\\keep.txt",
          u"\\Users\\me.dat"})
        root.WriteFile(client + file, "x");
    // The music plugin's registered server keeps its file; the rest of its folder goes.
    const std::u16string server = client + u"\\Plugin\\Com.Morvale.Plazio\\bin\\PlazioCore.dll";
    root.WriteFile(server, "server");
    SetString(HKEY_CLASSES_ROOT, std::u16string(u"CLSID\\") + kPlazioServerClass + u"\\InprocServer32", nullptr,
              server);
    CleanInstallFolder((client + u"\\").c_str());
    EXPECT_FALSE(Exists(client + u"\\Bin"));
    EXPECT_FALSE(Exists(client + u"\\Plugin\\loose.txt"));
    EXPECT_FALSE(Exists(client + u"\\Plugin\\Com.Morvale.Stowa"));
    EXPECT_TRUE(Exists(server));
    EXPECT_FALSE(Exists(client + u"\\Plugin\\Com.Morvale.Plazio\\p.dll"));
    EXPECT_FALSE(Exists(client + u"\\Plugin\\Com.Morvale.VemiMusic\\bin\\VemiMusic.dll"));
    EXPECT_FALSE(Exists(client + u"\\Plugin\\Com.Morvale.VemiMusic\\Bundle.rdb"));
    EXPECT_TRUE(Exists(client + u"\\Plugin\\Com.Morvale.VemiMusic\\keep.txt"));
    EXPECT_TRUE(Exists(client + u"\\Users\\me.dat"));
}

TEST_F(OldVersions, AFolderThatIsNotAClientInstallationIsNotCleaned)
{
    root.WriteFile(u"C:\\Tools\\Bin\\tool.exe", "x");
    root.WriteFile(u"C:\\Tools\\Plugin\\p.dll", "x");
    CleanInstallFolder(u"C:\\Tools");
    EXPECT_TRUE(Exists(u"C:\\Tools\\Bin\\tool.exe"));
    EXPECT_TRUE(Exists(u"C:\\Tools\\Plugin\\p.dll"));
}

TEST_F(OldVersions, TheOldestGenerationsFolderBringsItsUninstallEntry)
{
    const std::u16string uninstall = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"Install", u"C:\\Old\\Vemi\\");
    SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"version", u"3.1.0");
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"OtherVemi", u"DisplayIcon",
              u"C:\\Old\\Vemi\\Vemi.exe");  // not "Vemi..."
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"Vemi2006", u"DisplayIcon", u"C:\\Elsewhere\\Vemi.exe");
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"Vemi2007", u"DisplayIcon", u"c:\\old\\vemi\\VEMI.EXE");
    SetString(HKEY_LOCAL_MACHINE, uninstall + u"Vemi2007", u"DisplayName", u"Vemi 2007");
    OldClientMajorVersion = 0;
    Steps().FindOldClientFolder();
    EXPECT_EQ(std::u16string(OldClientFolder), u"C:\\Old\\Vemi");
    EXPECT_EQ(std::u16string(OldUninstallKey), u"Vemi2007");
    EXPECT_EQ(OldClientMajorVersion, 3);
    WCHAR name[MAX_PATH] = {};
    EXPECT_EQ(FindUninstallDisplayName(name, MAX_PATH, u"C:\\Old\\Vemi\\Vemi.exe"), 1);
    EXPECT_EQ(std::u16string(name), u"Vemi 2007");
    EXPECT_EQ(FindUninstallDisplayName(name, MAX_PATH, u"C:\\None\\Vemi.exe"), 0);
    OldClientFolder[0] = u'\0';
}

TEST_F(OldVersions, TheInstallFolderComesFromTheNewestGenerationFound)
{
    WCHAR programs[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programs, CSIDL_PROGRAM_FILES, FALSE));
    const std::u16string pf = programs;
    EXPECT_EQ(pf, u"C:\\Program Files");
    InstalledProductInfo[0][0] = u'\0';

    FindInstallFolder();  // nothing installed
    EXPECT_EQ(std::u16string(InstallFolder), pf + u"\\Morvale\\Vemi");

    SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi", u"Install", u"C:\\Oldest\\");
    FindInstallFolder();
    EXPECT_EQ(std::u16string(InstallFolder), u"C:\\Oldest");

    // The 2009 generation's default folder moves to the new default; its personal data is found.
    root.WriteFile(pf + u"\\Morvale\\Vemi2009\\Bin\\Vemi.exe", "x");
    SetString(HKEY_LOCAL_MACHINE, u"Software\\Morvale\\Vemi2009", u"Install", pf + u"\\Morvale\\Vemi2009\\");
    FindInstallFolder();
    EXPECT_EQ(std::u16string(InstallFolder), pf + u"\\Morvale\\Vemi");
    EXPECT_EQ(std::u16string(OldUserDataFolder), pf + u"\\Morvale\\Vemi2009\\Users\\");
    OldUserDataFolder[0] = u'\0';
}

TEST_F(OldVersions, AnOlderDefaultFolderMovesOnlyBelowTheVersionThatIntroducedIt)
{
    struct Case {
        const char16_t *path, *installed, *result;
    } cases[] = {
        {u"C:\\Program Files\\Morvale\\Vemi2010\\", u"22.56.9.9.999", u"C:\\Program Files\\Morvale\\Vemi"},
        {u"c:\\program files\\morvale\\VEMI2009", u"", u"C:\\Program Files\\Morvale\\Vemi"},
        {u"C:\\Program Files\\Morvale\\Vemi2010", u"22.57.0.0.612", u"C:\\Program Files\\Morvale\\Vemi2010"},
        {u"C:\\Program Files\\Morvale\\Vemi2010/", u"33.07.0.2021.220", u"C:\\Program Files\\Morvale\\Vemi2010"},
        {u"D:\\Vemi2010\\", u"1.0", u"D:\\Vemi2010"},
    };
    for (const Case& c : cases) {
        WCHAR path[MAX_PATH];
        lstrcpynW(path, c.path, MAX_PATH);
        lstrcpynW(InstalledProductInfo[0], c.installed, MAX_PATH);
        MigrateDefaultInstallPath(path);
        EXPECT_EQ(std::u16string(path), c.result) << pal::Utf16ToUtf8(c.path);
    }
    InstalledProductInfo[0][0] = u'\0';
}
