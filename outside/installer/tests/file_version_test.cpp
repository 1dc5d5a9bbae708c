// File versions as the Installer reports them: from the version resource that the build tool
// appends to a file, in a machine root of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "msi.h"
#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

// Overwrites two bytes in place, so the string must already reach at + 2.
void Put16(std::string& out, std::size_t at, WORD value) { std::memcpy(&out[at], &value, 2); }

// Counts from the start of this string, so the alignment holds in the finished block only if the
// node itself begins there at a multiple of four.
void Pad(std::string& out)
{
    while (out.size() % 4 != 0)
        out += '\0';
}

// One node of a version block: length, value length, type, key, value, children.
std::string Node(const std::u16string& key, WORD type, const std::string& value, WORD valueLength,
                 const std::string& children = {})
{
    // Room for the three leading WORDs, which are filled in last, as the total length is known
    // only then.
    std::string out(6, '\0');
    for (char16_t c : key + u'\0')
        out.append(reinterpret_cast<const char*>(&c), 2);
    // The value must start on a four-byte boundary. For "Translation", 6 header bytes and 24 key
    // bytes make 30, padded to 32; the 4-byte value then gives a node length of 36.
    Pad(out);
    out += value;
    if (!children.empty()) Pad(out);
    out += children;
    Put16(out, 0, static_cast<WORD>(out.size()));
    Put16(out, 2, valueLength);
    Put16(out, 4, type);
    return out;
}

std::string VersionBlock(WORD a, WORD b, WORD c, WORD d, WORD language)
{
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x10000;
    // Two 16-bit parts share each DWORD, the first in the high half: 2 and 27 become 0x0002001B.
    fixed.dwFileVersionMS = (DWORD{a} << 16) | b;
    fixed.dwFileVersionLS = (DWORD{c} << 16) | d;
    const std::string fixedBytes(reinterpret_cast<const char*>(&fixed), sizeof fixed);
    std::string translation(4, '\0');
    Put16(translation, 0, language);
    Put16(translation, 2, 1200);
    std::string var = Node(u"Translation", 0, translation, 4);
    Pad(var);
    return Node(u"VS_VERSION_INFO", 0, fixedBytes, sizeof fixed, Node(u"VarFileInfo", 1, "", 0, var));
}

TEST(FileVersion, ComesFromTheFilesVersionResource)
{
    vemi::testing::TempRoot root;
    const std::u16string program = u"C:\\Music\\PlazioMusic.exe";
    root.WriteFile(program, "a program");
    root.WriteFile(u"C:\\Music\\version.bin", VersionBlock(2, 27, 171, 429, 2052));
    root.WriteFile(u"C:\\Music\\resources.txt", "RT_VERSION 1 0 version.bin\n");
    // The tool runs in the host's shell, so it gets host paths, quoted; both files must have been
    // written by now.
    const std::string append = std::string(VEMIRC) + " '" + root.Host(program) + "' '" +
                               root.Host(u"C:\\Music\\resources.txt") + "'";
    ASSERT_EQ(std::system(append.c_str()), 0) << append;
    root.WriteFile(u"C:\\Music\\Plain.dll", "no resources");

    WCHAR version[64], language[16];
    // Sizes go in as the buffers' capacity in characters and come back as lengths.
    DWORD versionSize = 64, languageSize = 16;
    ASSERT_EQ(MsiGetFileVersionW(program.c_str(), version, &versionSize, language, &languageSize), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(version), u"2.27.171.429");
    EXPECT_EQ(std::u16string(language), u"2052");
    versionSize = 4;  // too short: the length it needs
    EXPECT_EQ(MsiGetFileVersionW(program.c_str(), version, &versionSize, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(versionSize, 12u);
    // The failed call left 12 here, so the capacity is set again.
    versionSize = 64;
    // A file that exists without a version resource and a file that is missing give different
    // errors.
    EXPECT_EQ(MsiGetFileVersionW(u"C:\\Music\\Plain.dll", version, &versionSize, nullptr, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(MsiGetFileVersionW(u"C:\\Music\\None.dll", version, &versionSize, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
}

}  // namespace
