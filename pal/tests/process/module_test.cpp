/*
 * Checks how resources are found in the running program and in a loaded module, and how that
 * module is loaded, named, counted and unloaded. Resource folds a whole lookup into one string,
 * the bytes on success or the last error in angle brackets on failure, so one comparison covers
 * both outcomes. MappedFile leads from an address back to the file it is mapped from, which shows
 * whether resource data was copied. Each test makes its own TempRoot first, and profile values and
 * the module file go in through it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

std::string Resource(HMODULE module, LPCWSTR name, LPCWSTR type)
{
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return "<" + std::to_string(GetLastError()) + ">";
    HGLOBAL loaded = LoadResource(module, found);
    // The size must come from SizeofResource, because the data carries no terminator that could
    // end the string.
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(module, found));
}

// The file a mapping of this process at the address comes from, per /proc/self/maps.
std::string MappedFile(const void* address)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    while (std::getline(maps, line)) {
        std::uintptr_t start = 0, end = 0;
        char dash;
        std::istringstream fields(line);
        // A line begins like "7f10-7f20 r-xp". The hex mode holds for both numbers, and dash takes
        // the hyphen that stops the first one.
        fields >> std::hex >> start >> dash >> end;
        // The end address is exclusive, so an address equal to it belongs to a later mapping.
        if (at < start || at >= end) continue;
        const std::size_t slash = line.find('/');
        // Anonymous mappings have no path and give an empty string, which cannot equal the
        // program's path.
        return slash == std::string::npos ? "" : line.substr(slash);
    }
    return "";
}

TEST(Resources, AppendedByTheBuildToolAndFoundByTypeIdAndLanguage)
{
    TempRoot root;
    EXPECT_EQ(Resource(nullptr, MAKEINTRESOURCEW(2021), RT_RCDATA), "chinese") << "the profile's language first";
    // A name of the form "#2022" stands for the integer id 2022.
    EXPECT_EQ(Resource(nullptr, u"#2022", RT_RCDATA), "neutral");
    EXPECT_EQ(Resource(nullptr, MAKEINTRESOURCEW(2023), RT_RCDATA), "english") << "English when nothing closer";
    EXPECT_EQ(Resource(nullptr, u"logo", u"png"), "\x89PNG\r\n\x1a\nlogo") << "names without case";
    // 1814 says that the type exists but not the name; 1813 below says that the type itself is
    // absent.
    EXPECT_EQ(Resource(nullptr, MAKEINTRESOURCEW(9999), RT_RCDATA), "<1814>");
    EXPECT_EQ(Resource(nullptr, MAKEINTRESOURCEW(2021), RT_BITMAP), "<1813>");

    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC english = FindResourceExW(self, RT_RCDATA, MAKEINTRESOURCEW(2021), 1033);
    ASSERT_NE(english, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(LockResource(LoadResource(self, english))), 7), "english");
    EXPECT_EQ(FindResourceExW(self, RT_RCDATA, MAKEINTRESOURCEW(2021), 1041), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);

    // The language is changed after lookups were already made, so id 2021 must now give "english"
    // where it gave "chinese" before.
    root.SetProfile(u"System", u"Language", u"1033");
    EXPECT_EQ(Resource(nullptr, MAKEINTRESOURCEW(2021), RT_RCDATA), "english");
}

TEST(Resources, AreReadInPlaceFromAMappingOfTheFile)
{
    TempRoot root;
    HRSRC found = FindResourceW(nullptr, u"LOGO", u"PNG");
    ASSERT_NE(found, nullptr);
    const void* first = LockResource(LoadResource(nullptr, found));
    EXPECT_EQ(first, LockResource(LoadResource(nullptr, found))) << "no copy per load";
    char exe[4096] = {};
    // readlink writes no terminator; the zeroed array with one byte held back supplies it.
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(MappedFile(first), exe);
    // FreeResource reports success with FALSE.
    EXPECT_FALSE(FreeResource(LoadResource(nullptr, found)));
}

TEST(Modules, LoadedFromTheRootByAbsolutePath)
{
    TempRoot root;
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_module.so"), u"C:\\Program Files\\Plug\\Test.dll");
    EXPECT_EQ(LoadLibraryW(u"Test.dll"), nullptr) << "no search path";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Plug\\Missing.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    HMODULE module = LoadLibraryW(u"c:\\program files\\plug\\TEST.DLL");
    ASSERT_NE(module, nullptr) << GetLastError();
    // This second load raises the count to two, which is why two FreeLibrary calls are needed
    // before the module's handle is gone.
    EXPECT_EQ(LoadLibraryW(u"C:\\Program Files\\Plug\\Test.dll"), module) << "one module, counted";
    EXPECT_EQ(GetModuleHandleW(u"test"), module);
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestModuleAttachCount"));
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count(), 1) << "DllMain ran once";
    EXPECT_EQ(GetProcAddress(module, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(Resource(module, MAKEINTRESOURCEW(1), RT_RCDATA), "module data");
    WCHAR path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
    // The drive letter is put in upper case, and the rest keeps the spelling of the first load.
    EXPECT_EQ(std::u16string(path), u"C:\\program files\\plug\\TEST.DLL") << "as the first load named it";
    // A buffer of 4 holds "C:\" and the terminator; the result is then the buffer size and not the
    // length of the path.
    EXPECT_EQ(GetModuleFileNameW(module, path, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(path), u"C:\\");
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleW(u"Test.dll"), nullptr);
}

}  // namespace
