/*
 * Covers the registry calls from one process: values and their types, enumeration, deletion,
 * access rights and damage to the stored file. Most checks go through key handles, which the tests
 * close themselves, as RegCloseKey is also what ends a handle's rights. The last test works on the
 * registry file behind the calls: it edits the text with host functions, lets the calls rewrite
 * it, and reads both sides again.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

// The registry counts bytes and the stored string includes its terminator, so "1.0" is passed as
// (3 + 1) * 2 = 8 bytes.
LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& value)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2));
}

// Building the result from the buffer relies on the terminator that SetString stores. A failure of
// whatever kind gives "<missing>", and so does a value over 512 bytes.
std::u16string GetString(HKEY key, const char16_t* name)
{
    WCHAR buffer[256];
    DWORD size = sizeof buffer, type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return u"<missing>";
    return std::u16string(buffer);
}

TEST(Registry, KeysAndValuesRoundTrip)
{
    TempRoot root;
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Morvale\\Vemi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetString(key, u"Path", u"C:\\Program Files\\Morvale"), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
    const DWORD number = 0x12345678;
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    // A null, a line feed and a blank are among the bytes because the registry is kept as lines of
    // text, where they would split or end a value if written raw.
    const BYTE blob[] = {0, 1, 2, 0xff, '\n', ' '};
    ASSERT_EQ(RegSetValueExW(key, u"blob value", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\morvale\\VEMI", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, u"path"), u"C:\\Program Files\\Morvale");
    EXPECT_EQ(GetString(key, u""), u"default");
    DWORD type = 0, size = 0;
    // With no data buffer the call reports type and size alone. The size it leaves, 4, then serves
    // as the capacity for the next call.
    ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    DWORD read = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Count", nullptr, nullptr, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
    EXPECT_EQ(read, number);
    BYTE small[2];
    size = sizeof small;
    // Two bytes cannot take six, and the call sets size to the six needed. The vector below is
    // sized from that.
    EXPECT_EQ(RegQueryValueExW(key, u"blob value", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof blob);
    std::vector<BYTE> back(size);
    ASSERT_EQ(RegQueryValueExW(key, u"blob value", nullptr, &type, back.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(back, std::vector<BYTE>(blob, blob + sizeof blob));
    EXPECT_EQ(RegQueryValueExW(key, u"missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // The right comes from how the handle was opened, not from who the user is: this same key was
    // writable above.
    EXPECT_EQ(SetString(key, u"x", u"y"), ERROR_ACCESS_DENIED) << "opened for reading only";

    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        // The call replaces length with the name's length without its terminator, so the capacity
        // must be set again before each call.
        DWORD length = 64;
        const LSTATUS status = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(length, std::u16string(name).size());
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Path", u"", u"Count", u"blob value"})) << "in order of creation";
    RegCloseKey(key);
}

TEST(Registry, SubkeysEnumerateInNameOrderAndDeleteLeafFirst)
{
    TempRoot root;
    HKEY parent;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\P", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr),
        ERROR_SUCCESS);
    // "gamma\deep" makes gamma on the way, so the parent ends up with three direct subkeys. Alpha
    // is made after beta but is listed before it.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma\\deep"}) {
        HKEY child;
        ASSERT_EQ(RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(child);
    }
    std::vector<std::u16string> names;
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
        DWORD length = 64;
        if (RegEnumKeyExW(parent, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    // "Alpha" needs 6 characters with its terminator.
    DWORD tiny = 3;
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(RegDeleteKeyW(parent, u"gamma"), ERROR_ACCESS_DENIED) << "it still has a subkey";
    EXPECT_EQ(RegDeleteKeyW(parent, u"gamma\\deep"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"GAMMA"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"gamma"), ERROR_FILE_NOT_FOUND);
    HKEY alpha;
    ASSERT_EQ(RegOpenKeyExW(parent, u"Alpha", 0, KEY_ALL_ACCESS, &alpha), ERROR_SUCCESS);
    // Deleted while alpha is still open. The handle stays valid for closing, but a write through
    // it must report the deletion and not bring the key back.
    ASSERT_EQ(RegDeleteKeyW(parent, u"Alpha"), ERROR_SUCCESS);
    EXPECT_EQ(SetString(alpha, u"v", u"x"), ERROR_KEY_DELETED);
    RegCloseKey(alpha);
    EXPECT_EQ(RegOpenKeyExW(parent, u"Alpha", 0, KEY_READ, &alpha), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetString(parent, u"v", u"x"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"V"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(parent, u"v"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(parent);
    EXPECT_EQ(RegCloseKey(parent), ERROR_INVALID_HANDLE);
}

// Switches the administrator setting off and on again while the process runs. The key is made
// first, while writing is allowed, so that there is something to read once it is not.
TEST(Registry, MachineKeysNeedAnAdministrator)
{
    TempRoot root;
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"version", u"1.0"), ERROR_SUCCESS);
    RegCloseKey(key);

    root.SetProfile(u"System", u"Administrator", u"0");
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"test_vemi_", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    // Refused when opening, so no handle with write access is ever given out. The next line shows
    // that the predefined handle, which needs no opening, is checked as well.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, KEY_WRITE, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetString(HKEY_LOCAL_MACHINE, u"x", u"y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale"), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, u"version"), u"1.0") << "reading stays allowed";
    RegCloseKey(key);
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS)
        << "the user's own keys stay writable";
    RegCloseKey(key);

    root.SetProfile(u"System", u"Administrator", u"1");
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"test_vemi_", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\test_vemi_", 0, KEY_READ, &key), ERROR_SUCCESS)
        << "the classes root is the machine's classes key";
    RegCloseKey(key);
}

std::string ReadHost(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteHost(const std::string& path, const std::string& bytes)
{
    // Beside and renamed over, as a person's editor may: a new file the layer reads afresh.
    std::ofstream(path + ".edit", std::ios::binary) << bytes;
    // The stream above was a temporary, closed at the end of its statement, so the renamed file is
    // complete.
    std::rename((path + ".edit").c_str(), path.c_str());
}

TEST(Registry, ADamagedLineCostsOnlyItselfAtTheNextWrites)
{
    // A damaged entry may span two lines: the value under the unreadable key must stay beside it,
    // as the count below searches for the whole text in one piece.
    const struct {
        const char* what;
        std::string damage;
    } cases[] = {
        {"a key line with a bad escape, and its value", "key HKEY_CURRENT_USER\\Bad%ZZ\nvalue 4 :n 01000000\n"},
        {"a value line with odd hex", "value 1 :Broken abc\n"},
        {"a value line without its name mark", "value 1 Broken 4100\n"},
        {"a line of no kind", "nonsense\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        const std::string file = root.Folder() + "/registry";
        const std::vector<std::u16string> keys = {u"Software\\K1", u"Software\\K2", u"Software\\K3",
                                                  u"Software\\K4", u"Software\\K5", u"Software\\K6"};
        for (const auto& name : keys) {
            HKEY key;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                      nullptr),
                      ERROR_SUCCESS);
            ASSERT_EQ(SetString(key, u"v", name), ERROR_SUCCESS);
            RegCloseKey(key);
        }
        // The damage goes in after the third key's lines.
        std::string text = ReadHost(file);
        std::size_t at = text.find("K4");
        ASSERT_NE(at, std::string::npos);
        // Goes back from "K4" to the line feed before it and one further, the start of that key's
        // line. Without a line feed, npos + 1 wraps to 0, the start of the file.
        at = text.rfind('\n', at) + 1;
        WriteHost(file, text.insert(at, c.damage));

        // The second round starts from a file the layer has already rewritten with the damage in
        // it, where lines kept twice or dropped on the way would show.
        for (int write = 0; write < 2; ++write) {
            HKEY key;
            ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\K1", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            ASSERT_EQ(SetString(key, u"w", u"written"), ERROR_SUCCESS);
            RegCloseKey(key);
            // The content is unchanged, but the file is new, so the checks below see what was
            // stored and not what this process remembers.
            WriteHost(file, ReadHost(file));  // read afresh by the next call
            // Covers the keys on both sides of the damage: K1 to K3 stand before it, K4 to K6
            // after it.
            for (const auto& name : keys) {
                ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS)
                    << pal::Utf16ToUtf8(name) << " after write " << write;
                EXPECT_EQ(GetString(key, u"v"), name);
                RegCloseKey(key);
            }
            const std::string now = ReadHost(file);
            std::size_t copies = 0;
            for (std::size_t p = now.find(c.damage); p != std::string::npos; p = now.find(c.damage, p + 1))
                ++copies;
            EXPECT_EQ(copies, 1u) << "the damaged lines are kept as they stand, once:\n" << now;
        }
    }
}

}  // namespace

