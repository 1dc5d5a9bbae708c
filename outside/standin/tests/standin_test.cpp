// The system's regsvr32 and the stand-ins of the outside programs and libraries, run as the
// setup runs them: from the root's system folder (where vemiroot init puts regsvr32 with the
// platform layer) and from folders where no library of the build lies beside them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pal/windows.h"
#include "testing/installed.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::BuiltProgram;
using vemi::testing::ClassesDefault;
using vemi::testing::RunInRoot;

constexpr const char16_t* kBin = u"C:\\Client\\Bin";
constexpr const char16_t* kRegsvr32 = u"C:\\Windows\\System32\\regsvr32.exe";

std::u16string Quoted(const std::u16string& text) { return u"\"" + text + u"\""; }

class StandIns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing the stand-ins load may come from the build's folder.
        unsetenv("LD_LIBRARY_PATH");
        const std::string init = "'" + BuiltProgram("vemiroot") + "' init '" + root.Folder() + "'";
        ASSERT_EQ(std::system(init.c_str()), 0);
        for (const char16_t* name : {u"Cordlet.dll", u"Trialpack.dll", u"Yarrowmod.dll"})
            root.InstallProgram(BuiltProgram("StandinModule.dll"), std::u16string(kBin) + u"\\" + name);
        root.InstallProgram(BuiltProgram("Taskprobe.dll"), std::u16string(kBin) + u"\\Plain.dll");
    }

    // The CLSID key named after a file, empty when none is registered.
    static std::u16string ClassKeyNamed(const std::u16string& fileName)
    {
        HKEY classes = nullptr;
        std::u16string found;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS) return found;
        for (DWORD i = 0; found.empty(); ++i) {
            WCHAR id[64];
            DWORD length = 64;
            if (RegEnumKeyExW(classes, i, id, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            if (ClassesDefault(std::u16string(u"CLSID\\") + id) == fileName) found = std::u16string(u"CLSID\\") + id;
        }
        RegCloseKey(classes);
        return found;
    }

    vemi::testing::TempRoot root;
};

}  // namespace

TEST_F(StandIns, Regsvr32RegistersAndRemovesTheModulesItIsGiven)
{
    const std::u16string bin = kBin;
    // Relative names come from the current folder, as the setup passes them.
    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s Cordlet.dll", bin), 0);
    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s " + Quoted(bin + u"\\Trialpack.dll"), u"C:\\"), 0);
    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s Yarrowmod", bin), 0) << "a name without an extension is a .dll";
    for (const char16_t* name : {u"Cordlet.dll", u"Trialpack.dll", u"Yarrowmod.dll"}) {
        const std::u16string key = ClassKeyNamed(name);
        ASSERT_FALSE(key.empty()) << pal::Utf16ToUtf8(name);
        EXPECT_EQ(ClassesDefault(key + u"\\InprocServer32"), bin + u"\\" + name);
    }
    const std::u16string cordlet = ClassKeyNamed(u"Cordlet.dll");
    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s Cordlet.dll", bin), 0) << "again: the same class";
    EXPECT_EQ(ClassKeyNamed(u"Cordlet.dll"), cordlet);

    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s /u Cordlet.dll", bin), 0);
    EXPECT_TRUE(ClassKeyNamed(u"Cordlet.dll").empty());
    EXPECT_FALSE(ClassKeyNamed(u"Trialpack.dll").empty()) << "only the one module's class goes";
}

TEST_F(StandIns, Regsvr32ExitsWithTheSystemsCodes)
{
    const struct {
        const char16_t* arguments;
        long code;
    } cases[] = {
        {u" /s Missing.dll", 3},       // the module does not load
        {u" /s Plain.dll", 4},         // no DllRegisterServer
        {u" /s /u Plain.dll", 4},      // no DllUnregisterServer
        {u" /s", 1},                   // no module
        {u" /s /x Cordlet.dll", 1},    // an unknown switch
        {u" /s Cordlet.dll Plain.dll", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunInRoot(kRegsvr32, c.arguments, kBin), c.code) << pal::Utf16ToUtf8(c.arguments);
    EXPECT_TRUE(ClassKeyNamed(u"Cordlet.dll").empty()) << "a refused command line registers nothing";

    // Without administrator rights the class keys are refused, and so is the registration.
    root.SetProfile(u"System", u"Administrator", u"0");
    EXPECT_EQ(RunInRoot(kRegsvr32, u" /s Cordlet.dll", kBin), 5);
    root.InstallProgram(BuiltProgram("StandinProgram.exe"), std::u16string(kBin) + u"\\Renwa.exe");
    EXPECT_EQ(RunInRoot(std::u16string(kBin) + u"\\Renwa.exe", u" /regserver", kBin), 1);
}

TEST_F(StandIns, ProgramRegistersItselfAsALocalServerAndChecksThePathsItIsGiven)
{
    // Under the name the setup runs, in a temporary folder with no library beside it.
    const std::u16string program = u"C:\\pkg\\SysDir\\Bindwell.exe";
    root.InstallProgram(BuiltProgram("StandinProgram.exe"), program);
    EXPECT_EQ(RunInRoot(program, u"  /regserver", u"C:\\pkg"), 0);
    const std::u16string key = ClassKeyNamed(u"Bindwell.exe");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(ClassesDefault(key + u"\\LocalServer32"), program);
    EXPECT_EQ(RunInRoot(program, u" /unregserver", u"C:\\pkg"), 0);
    EXPECT_TRUE(ClassKeyNamed(u"Bindwell.exe").empty());

    EXPECT_EQ(RunInRoot(program, u" \"C:\\pkg\\SysDir\" \"" + program + u"\" \"4242\"", u"C:\\pkg"), 0);
    EXPECT_EQ(RunInRoot(program, u" \"C:\\pkg\\SysDir\" \"C:\\Client\\Bin\\Vemi.exe\" \"4242\"", u"C:\\pkg"), 2)
        << "a path it is given is missing";
}
