#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

TEST(MachineRoot, DefaultProfileAnswersWhatWindowsWould)
{
    TempRoot root;
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)));
    EXPECT_EQ(version.dwMajorVersion, 6u);
    EXPECT_EQ(version.dwMinorVersion, 1u);
    EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_EQ(std::u16string(version.szCSDVersion), u"Service Pack 1");
    EXPECT_EQ(version.wServicePackMajor, 1);
    EXPECT_TRUE(IsUserAnAdmin());
    EXPECT_EQ(GetACP(), 936u);
    EXPECT_EQ(GetUserDefaultLangID(), 2052);

    WCHAR name[64];
    DWORD size = 64;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(std::u16string(name), u"user");
    EXPECT_EQ(size, 5u) << "GetUserNameW counts the terminator";
    size = 2;
    EXPECT_FALSE(GetUserNameW(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 5u);
}

TEST(MachineRoot, ProfileChangesAreSeenAtOnce)
{
    TempRoot root;
    root.SetProfile(u"System", u"MajorVersion", u"5");
    root.SetProfile(u"System", u"ServicePack", u"Service Pack 2");
    root.SetProfile(u"System", u"Administrator", u"0");
    root.SetProfile(u"System", u"AnsiCodePage", u"1252");
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwMajorVersion, 5u);
    EXPECT_EQ(std::u16string(version.szCSDVersion), u"Service Pack 2");
    EXPECT_FALSE(IsUserAnAdmin());
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(pal::Utf16ToMultiByte(CP_ACP, u"\u00e9"), "\xe9");
}

TEST(MachineRoot, VersionStructureOfUnknownSizeIsRefused)
{
    TempRoot root;
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&version));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(MachineRoot, OnlyAnInteractiveRootMapsTheHostAsZ)
{
    {
        TempRoot test;
        EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
        EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_NO_ROOT_DIR);
    }
    pal::MachineRootOptions options;
    options.interactive = true;
    TempRoot interactive(options);
    EXPECT_EQ(GetDriveTypeW(u"Z:\\"), DRIVE_FIXED);
    std::string host;
    ASSERT_TRUE(pal::HostPathOf(u"Z:\\etc\\hostname", host));
    EXPECT_EQ(host, "/etc/hostname");
    EXPECT_EQ(pal::WindowsPathOf(interactive.Host(u"C:\\Windows")), u"C:\\Windows")
        << "the closest drive names a host path";
}

TEST(MachineRoot, RootFoldersArePrivate)
{
    TempRoot root;
    struct stat st {};
    ASSERT_EQ(stat(root.Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((root.Folder() + "/machine.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SpecialFolders, ComeFromTheProfileInsideTheRoot)
{
    TempRoot root;
    const struct {
        int csidl;
        const char16_t* path;
    } cases[] = {
        {CSIDL_APPDATA, u"C:\\Users\\user\\AppData\\Roaming"},
        {CSIDL_LOCAL_APPDATA, u"C:\\Users\\user\\AppData\\Local"},
        {CSIDL_PERSONAL, u"C:\\Users\\user\\Documents"},
        {CSIDL_COMMON_DOCUMENTS, u"C:\\Users\\Public\\Documents"},
        {CSIDL_PROGRAM_FILES, u"C:\\Program Files"},
        {CSIDL_PROGRAM_FILES_COMMON, u"C:\\Program Files\\Common Files"},
        {CSIDL_SYSTEM, u"C:\\Windows\\system32"},
        {CSIDL_DESKTOPDIRECTORY, u"C:\\Users\\user\\Desktop"},
    };
    for (const auto& c : cases) {
        WCHAR path[MAX_PATH];
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, c.csidl, FALSE)) << c.csidl;
        EXPECT_EQ(std::u16string(path), c.path);
        const DWORD attributes = GetFileAttributesW(path);
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            << "made with the root";
    }
    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);
}

TEST(SpecialFolders, MissingFolderIsMadeOnlyWhenAsked)
{
    TempRoot root;
    root.SetProfile(u"Folders", u"AppData", u"C:\\Elsewhere\\Roaming");
    WCHAR path[MAX_PATH];
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::u16string(path), u"C:\\Elsewhere\\Roaming");
    struct stat st {};
    ASSERT_EQ(stat(root.Host(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Environment, RootVariablesAndCaseInsensitiveNames)
{
    TempRoot root;
    WCHAR value[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableW(u"appdata", value, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(value), u"C:\\Users\\user\\AppData\\Roaming");
    ASSERT_TRUE(SetEnvironmentVariableW(u"Vemi_Test", u"one"));
    ASSERT_GT(GetEnvironmentVariableW(u"VEMI_TEST", value, MAX_PATH), 0u);
    EXPECT_EQ(std::u16string(value), u"one");
    EXPECT_EQ(GetEnvironmentVariableW(u"VEMI_TEST", value, 2), 4u) << "needed size with the terminator";
    WCHAR expanded[MAX_PATH];
    const DWORD n = ExpandEnvironmentStringsW(u"%vemi_test%\\%NoSuchVariable%\\100%", expanded, MAX_PATH);
    EXPECT_EQ(std::u16string(expanded), u"one\\%NoSuchVariable%\\100%");
    EXPECT_EQ(n, std::u16string(expanded).size() + 1);
    ASSERT_TRUE(SetEnvironmentVariableW(u"VEMI_TEST", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(u"vemi_test", value, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

}  // namespace
