// The Installer stand-in on packages built with wixl (and changed with msibuild where wixl
// writes no such row or refuses the value): which features and components a run installs,
// what the Registry table's values become, packages with hostile values, and the package
// copies of two products.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "msi.h"
#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

// Ends in a backslash, so file names are appended directly; the "folder" registry value is
// compared with it as well.
constexpr const char16_t* kFolder = u"C:\\Program Files\\Probe\\";
constexpr const char16_t* kKey = u"SOFTWARE\\Probe";

// Makes one shell word of a path with spaces; the text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Googletest makes a new fixture for each test, so every test has a root of its own, while the
// cases looped over inside one test share it. Tests build a package, install it through the Msi
// calls, and look at the outcome through the file and registry helpers here.
class InstallerTables : public ::testing::Test {
protected:
    // The probe package at a Windows path, with the SQL statements applied to it.
    std::u16string Package(const std::u16string& name, const std::vector<std::string>& statements = {})
    {
        const std::u16string path = u"C:\\pkg\\" + name;
        const std::string host = root.Host(path);
        root.WriteFile(path, "");
        const std::string source = INSTALLER_TESTS_SOURCE;
        // The source file is named relatively, so the shell first changes to the tests' folder.
        std::string build = "cd " + Quoted(source) + " && " + WIXL + " -a x86 -o " + Quoted(host) + " probe.wxs";
        // A non-fatal check, because ASSERT_EQ works only in functions that return void and this
        // one returns the path.
        EXPECT_EQ(std::system(build.c_str()), 0) << build;
        // All statements go to one msibuild run in the order given, so a CREATE TABLE has to stand
        // before the INSERT that fills it.
        std::string change = std::string(MSIBUILD) + " " + Quoted(host);
        for (const std::string& statement : statements)
            change += " -q \"" + statement + "\"";
        if (!statements.empty()) {
            EXPECT_EQ(std::system(change.c_str()), 0) << change;
        }
        return path;
    }
    // The Condition table with its rows; wixl writes none.
    static std::string ConditionTable()
    {
        // Feature and level together form the key, so one feature may have several conditions,
        // each with a level of its own.
        return "CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` "
               "CHAR(255) PRIMARY KEY `Feature_`, `Level`)";
    }
    static std::string Sql(std::string text)
    {
        // The statements are passed in double quotes to the shell.
        std::string escaped;
        // Inside double quotes the shell still acts on these four characters: an unescaped
        // backtick around a table name would start a command substitution. A single backslash in
        // the SQL is doubled here, and the shell turns it back into one.
        for (char c : text) {
            if (c == '"' || c == '`' || c == '\\' || c == '$') escaped += '\\';
            escaped += c;
        }
        return escaped;
    }
    static bool Exists(const std::u16string& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Gives a value in a form the tests can compare: a DWORD as "#" and its unsigned decimal
    // digits, anything else as the text up to its first null. A missing key and a missing value
    // have different marks, so a test can tell that the key was never made.
    static std::u16string Text(const std::u16string& name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
        WCHAR value[512] = {};
        // The last character is withheld from the call and the buffer starts zeroed, so the text
        // is terminated even if the stored data is not.
        DWORD type = 0, size = sizeof value - sizeof(WCHAR);
        const LSTATUS read = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
        RegCloseKey(key);
        if (read != ERROR_SUCCESS) return u"<none>";
        if (type == REG_DWORD) {
            DWORD number = 0;
            std::memcpy(&number, value, sizeof number);
            return u"#" + pal::Utf8ToUtf16(std::to_string(number));
        }
        return value;
    }
    // The path of the package copy kept for a product code, or an empty string when the query
    // fails, as it does for a product that is not installed.
    static std::u16string LocalPackage(const char16_t* product)
    {
        WCHAR path[MAX_PATH] = {};
        DWORD size = MAX_PATH;
        if (MsiGetProductInfoW(product, u"LocalPackage", path, &size) != ERROR_SUCCESS) return {};
        return path;
    }
    // What the Windows folder's Installer folder holds.
    std::vector<std::u16string> CachedPackages()
    {
        std::vector<std::u16string> names;
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW(u"C:\\Windows\\Installer\\*.msi", &found);
        // No match is reported as an invalid handle, which here means an empty list.
        if (search == INVALID_HANDLE_VALUE) return names;
        // The first match arrives with FindFirstFileW itself, so it is stored before the next one
        // is asked for.
        do
            names.emplace_back(found.cFileName);
        while (FindNextFileW(search, &found));
        FindClose(search);
        return names;
    }

    vemi::testing::TempRoot root;
};

TEST_F(InstallerTables, FeaturesAndConditionsChooseTheComponents)
{
    // `=` compares with letter case and `~=` without, which is why EXTRA=YES meets a condition
    // written with "yes". When that condition holds, feature More gets level 1 and is installed;
    // `NOT Installed` is true as each case starts without the product.
    const std::vector<std::string> conditions = {
        Sql("UPDATE `Component` SET `Condition` = 'PHOTO = \"Yes\"' WHERE `Component` = 'Photo'"),
        Sql(ConditionTable()),
        Sql("INSERT INTO `Condition` (`Feature_`, `Level`, `Condition`) VALUES ('More', 1, 'EXTRA ~= \"yes\" AND NOT "
            "Installed')"),
    };
    const std::u16string package = Package(u"probe.msi", conditions);
    const struct {
        const char16_t* commandLine;
        bool photo, extra;
    } cases[] = {
        {u"", false, false},
        {u"PHOTO=Yes", true, false},
        {u"EXTRA=YES", false, true},
        {u"PHOTO=No EXTRA=no", false, false},
        {u"PHOTO=Yes EXTRA=Yes", true, true},
        {u"INSTALLLEVEL=3", false, true},  // the feature's own level is within reach
    };
    // Every case installs and then removes the product in the same root. A case that left it
    // behind would turn the next install into one over an existing product, with Installed true.
    for (const auto& c : cases) {
        SCOPED_TRACE(pal::Utf16ToUtf8(c.commandLine));
        ASSERT_EQ(MsiInstallProductW(package.c_str(), c.commandLine), ERROR_SUCCESS);
        EXPECT_TRUE(Exists(std::u16string(kFolder) + u"core.txt"));
        EXPECT_EQ(Exists(std::u16string(kFolder) + u"photo.txt"), c.photo);
        EXPECT_EQ(Exists(std::u16string(kFolder) + u"extra.txt"), c.extra);
        EXPECT_FALSE(Exists(std::u16string(kFolder) + u"off.txt"));  // a level-0 feature
        // Asked for while the product is still installed, since the removal below runs from this
        // copy.
        const std::u16string local = LocalPackage(u"{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A01}");
        ASSERT_FALSE(local.empty());
        ASSERT_EQ(MsiInstallProductW(local.c_str(), u"REMOVE=ALL"), ERROR_SUCCESS);
        for (const char16_t* name : {u"core.txt", u"photo.txt", u"extra.txt"})
            EXPECT_FALSE(Exists(std::u16string(kFolder) + name)) << pal::Utf16ToUtf8(name);
        // The removal also deletes the cached copy it was started from.
        EXPECT_TRUE(CachedPackages().empty());
    }
}

TEST_F(InstallerTables, RegistryValuesKeepTheirDocumentedKinds)
{
    // Only these three rows are added here; the values hash, number and folder checked below come
    // from the built package itself. Root 2 stands for HKEY_LOCAL_MACHINE, and "[~]" marks the
    // null between the strings of a list.
    const std::u16string package = Package(
        u"values.msi",
        {Sql("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('list', 2, "
             "'SOFTWARE\\Probe', 'list', 'a[~]b[~]c', 'Core')"),
         Sql("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('bytes', 2, "
             "'SOFTWARE\\Probe', 'bytes', '#x0aff', 'Core')"),
         Sql("INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) VALUES ('minus', 2, "
             "'SOFTWARE\\Probe', 'minus', '#-1', 'Core')")});
    ASSERT_EQ(MsiInstallProductW(package.c_str(), u""), ERROR_SUCCESS);
    EXPECT_EQ(Text(u"hash"), u"#hash");  // "##hash": a text that starts with '#'
    EXPECT_EQ(Text(u"number"), u"#42");
    // -1 is stored as the 32 bits 0xFFFFFFFF, which Text prints unsigned.
    EXPECT_EQ(Text(u"minus"), u"#4294967295");
    EXPECT_EQ(Text(u"folder"), kFolder);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    BYTE data[64] = {};
    DWORD type = 0, size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"list", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    // Both strings are built with explicit lengths, as a plain conversion would stop at the first
    // null and compare only "a". The three letters, a null after each and the closing null make 7
    // characters, or 14 bytes.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data), size / sizeof(WCHAR)),
              std::u16string(u"a\0b\0c\0\0", 7));
    // The call before left the list's byte count here, so the full capacity is set again.
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"bytes", nullptr, &type, data, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    // The four hex digits after "#x" give two bytes, in the order written.
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(data[0], 0x0a);
    EXPECT_EQ(data[1], 0xff);
    RegCloseKey(key);
}

TEST_F(InstallerTables, AHostilePackageFailsAndChangesNothing)
{
    // Each statement spoils one thing in an otherwise valid package, so a refusal can be traced to
    // it. For example, 99999999999 exceeds the 32-bit maximum of 4294967295, and "#x0" has one
    // digit where a byte takes two. In the grandparent case INSTALLDIR and ProgramFilesFolder
    // become each other's parents, so following parents would never reach a root.
    const struct {
        const char* what;
        std::string statement;
    } cases[] = {
        {"number that is none", Sql("UPDATE `Registry` SET `Value` = '#notanumber' WHERE `Name` = 'number'")},
        {"number beyond 32 bits", Sql("UPDATE `Registry` SET `Value` = '#99999999999' WHERE `Name` = 'number'")},
        {"odd hex digits", Sql("UPDATE `Registry` SET `Value` = '#x0' WHERE `Name` = 'number'")},
        {"root that is none", Sql("UPDATE `Registry` SET `Root` = 7 WHERE `Name` = 'number'")},
        {"file name out of its folder",
         Sql("UPDATE `File` SET `FileName` = '..\\..\\..\\Windows\\escaped.txt' WHERE `File` = 'photo'")},
        {"folder name out of its parent", Sql("UPDATE `Directory` SET `DefaultDir` = '..' WHERE `Directory` = "
                                              "'INSTALLDIR'")},
        {"folder that is its own grandparent",
         Sql("UPDATE `Directory` SET `Directory_Parent` = 'INSTALLDIR' WHERE `Directory` = 'ProgramFilesFolder'")},
        {"condition that is not one",
         Sql("UPDATE `Component` SET `Condition` = 'PHOTO = ' WHERE `Component` = 'Photo'")},
        {"component of no folder", Sql("UPDATE `Component` SET `Directory_` = 'Nowhere' WHERE `Component` = 'Photo'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same path is rebuilt for every case, and all cases share one root, so anything a
        // failed install left behind would also show in the cases after it.
        const std::u16string package = Package(u"hostile.msi", {c.statement});
        EXPECT_EQ(MsiInstallProductW(package.c_str(), u""), ERROR_INSTALL_PACKAGE_INVALID);
        // The checks go through each place an install writes to: files, registry, the product's
        // registration and the package cache. Most cases leave the Core component's own rows
        // valid, so a missing core.txt shows that the sound part of the package was not installed
        // either.
        EXPECT_FALSE(Exists(std::u16string(kFolder) + u"core.txt"));
        EXPECT_FALSE(Exists(u"C:\\Windows\\escaped.txt"));
        EXPECT_FALSE(Exists(u"C:\\Program Files\\escaped.txt"));
        EXPECT_EQ(Text(u"hash"), u"<no key>");
        EXPECT_TRUE(LocalPackage(u"{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A01}").empty());
        EXPECT_TRUE(CachedPackages().empty());
    }
}

TEST_F(InstallerTables, EachProductKeepsItsOwnPackageCopy)
{
    const std::u16string first = Package(u"first.msi");
    // A different product code makes this a separate product, and a separate registry key keeps
    // the two from writing the same values.
    const std::u16string second = Package(
        u"second.msi", {Sql("UPDATE `Property` SET `Value` = '{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A99}' WHERE "
                            "`Property` = 'ProductCode'"),
                        Sql("UPDATE `Registry` SET `Key` = 'SOFTWARE\\Probe2'")});
    ASSERT_EQ(MsiInstallProductW(first.c_str(), u""), ERROR_SUCCESS);
    // The quotes delimit the property's value, and the backslash before the closing one belongs to
    // the path: the files are expected under C:\Other.
    ASSERT_EQ(MsiInstallProductW(second.c_str(), u"INSTALLDIR=\"C:\\Other\\\""), ERROR_SUCCESS);
    const std::u16string firstCopy = LocalPackage(u"{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A01}");
    const std::u16string secondCopy = LocalPackage(u"{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A99}");
    ASSERT_FALSE(firstCopy.empty());
    ASSERT_FALSE(secondCopy.empty());
    EXPECT_NE(firstCopy, secondCopy);
    // Would match a copy whose name is nothing but the extension.
    EXPECT_EQ(firstCopy.find(u"\\.msi"), std::u16string::npos);
    EXPECT_EQ(CachedPackages().size(), 2u);

    // Removing the first through its copy leaves the second whole.
    ASSERT_EQ(MsiInstallProductW(firstCopy.c_str(), u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(std::u16string(kFolder) + u"core.txt"));
    EXPECT_TRUE(Exists(u"C:\\Other\\core.txt"));
    // The second product's copy must outlive the first removal, because its own removal below is
    // run from it.
    EXPECT_TRUE(Exists(secondCopy));
    EXPECT_EQ(LocalPackage(u"{5B2E4A10-7C3D-4E8F-9A1B-2C3D4E5F6A99}"), secondCopy);
    ASSERT_EQ(MsiInstallProductW(secondCopy.c_str(), u"REMOVE=ALL"), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(u"C:\\Other\\core.txt"));
    // With the last product gone, no package copy may remain.
    EXPECT_TRUE(CachedPackages().empty());
}

}  // namespace
