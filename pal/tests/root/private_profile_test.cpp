/*
 * Pins down how the private profile calls read and write .ini files: encoding, trimming, quoting,
 * case and deletion. A test places exact bytes with root.WriteFile, reads through the calls,
 * writes through them, and compares the bytes that result. One test parses the same text from
 * memory and from a file to show that both readers agree.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

// The returned length, not the terminator, bounds the result, so a wrong count shows up in the
// comparison. The odd fallback makes a missing key differ from an empty value.
std::u16string Get(const char16_t* section, const char16_t* key, const char16_t* file,
                   const char16_t* fallback = u"<default>")
{
    WCHAR buffer[256];
    const DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer, 256, file);
    return std::u16string(buffer, n);
}

TEST(PrivateProfile, Utf16FileWrittenByTheCallsReadsBackAndStaysUtf16)
{
    TempRoot root;
    // The file holds the UTF-16 byte order mark and nothing else. That alone decides the encoding
    // of later writes, as a file made by the calls themselves is ANSI.
    root.WriteFile(u"C:\\ProgramData\\Morvale\\UserDataInfo.ini", std::string("\xFF\xFE", 2));
    const char16_t* file = u"C:\\ProgramData\\Morvale\\UserDataInfo.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(u"UserDataSet", u"UserDataPath", u"D:\\\u6211\u7684\u6587\u6863\\", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"UserDataSet", u"Kind", u"2", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"x", u"\U0001F600", file));
    EXPECT_EQ(Get(u"userdataset", u"USERDATAPATH", file), u"D:\\\u6211\u7684\u6587\u6863\\");
    EXPECT_EQ(GetPrivateProfileIntW(u"UserDataSet", u"Kind", 9, file), 2u);
    EXPECT_EQ(Get(u"Other", u"x", file), u"\U0001F600") << "UTF-16 keeps what no code page has";
    const std::u16string text =
        u"\uFEFF[UserDataSet]\r\nUserDataPath=D:\\\u6211\u7684\u6587\u6863\\\r\nKind=2\r\n"
        u"[Other]\r\nx=\U0001F600\r\n";
    EXPECT_EQ(root.ReadFile(file), std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
}

TEST(PrivateProfile, HandWrittenAnsiFileReadsAsWindowsReadsIt)
{
    TempRoot root;
    // GBK (code page 936) bytes of 安装 and 路径, blanks, quotes and a comment.
    root.WriteFile(u"C:\\EnvirConf.ini",
                   "; \xb0\xb2\xd7\xb0\n"
                   "[ Setup ]\n"
                   "  Name = \xb0\xb2\xd7\xb0  \n"
                   "Path=\"C:\\\xc2\xb7\xbe\xb6 \"\n"
                   "Quoted='x'\n"
                   "Half=\"x\n"
                   "nUseEnviroment=0x1F\n"
                   "Negative=-3\n"
                   "Text=abc\n"
                   "[setup]\n"
                   "Name=second section is never read\n");
    const char16_t* file = u"C:\\EnvirConf.ini";
    EXPECT_EQ(Get(u"SETUP", u"name", file), u"\u5b89\u88c5");
    // One pair of matching quotes is taken off, and the blank inside it stays. A quote without a
    // partner, as in Half, belongs to the value.
    EXPECT_EQ(Get(u"Setup", u"Path", file), u"C:\\\u8def\u5f84 ");
    EXPECT_EQ(Get(u"Setup", u"Quoted", file), u"x");
    EXPECT_EQ(Get(u"Setup", u"Half", file), u"\"x");
    EXPECT_EQ(Get(u"Setup", u"Missing", file, u"fallback  "), u"fallback");
    EXPECT_EQ(Get(u"Setup", u"Missing", file, nullptr), u"");
    EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"nUseEnviroment", 0, file), 31u);
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(u"Setup", u"Negative", 0, file)), -3);
    // A key that is there but holds no number gives 0. The default, 5, is for a missing key.
    EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"Text", 5, file), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Setup", u"None", 5, file), 5u);

    WCHAR list[64];
    // A null key asks for the section's key names, each ended by a null: 5+5+7+5+15+9+5 = 51
    // characters. Name appears once, as the second [setup] section is not merged in.
    DWORD n = GetPrivateProfileStringW(u"Setup", nullptr, nullptr, list, 64, file);
    EXPECT_EQ(std::u16string(list, n),
              std::u16string(u"Name\0Path\0Quoted\0Half\0nUseEnviroment\0Negative\0Text\0", 51));

    // A change keeps the file ANSI and everything else in it.
    ASSERT_TRUE(WritePrivateProfileStringW(u"Setup", u"Name", u"\u65b0", file));
    const std::string bytes = root.ReadFile(file);
    // The changed line loses the blanks around its parts and ends in CR LF, although the file was
    // written with bare LF.
    EXPECT_NE(bytes.find("Name=\xd0\xc2\r\n"), std::string::npos);
    EXPECT_EQ(bytes.rfind("; \xb0\xb2\xd7\xb0", 0), 0u);
}

TEST(PrivateProfile, TextInMemoryReadsAsAFileDoes)
{
    using Entries = std::vector<std::pair<std::u16string, std::u16string>>;
    // The line ends are mixed: CR alone, LF alone and CR LF must all end a line. "C=" stays as a
    // key with an empty value, while the commented B and the second section's D do not appear.
    const std::u16string_view text =
        u"\xFEFF; comment\r\n[ Plugins ]\rA = one | two \n\n;B=skipped\r\nC=\r\n[plugins]\r\nD=second section\r\n";
    EXPECT_EQ(pal::ReadProfileSection(text, u"PLUGINS"), (Entries{{u"A", u"one | two"}, {u"C", u""}}));
    EXPECT_EQ(pal::ReadProfileSection(text, u"Missing"), Entries{});

    // The same text as a UTF-16 file gives the same keys through the profile calls.
    TempRoot root;
    const std::u16string withoutMark(text.substr(1));
    std::string bytes = "\xFF\xFE";
    bytes.append(reinterpret_cast<const char*>(withoutMark.data()), withoutMark.size() * 2);
    root.WriteFile(u"C:\\memory.ini", bytes);
    WCHAR list[64];
    const DWORD n = GetPrivateProfileStringW(u"Plugins", nullptr, nullptr, list, 64, u"C:\\memory.ini");
    EXPECT_EQ(std::u16string(list, n), std::u16string(u"A\0C\0", 4));
}

TEST(PrivateProfile, WritesDeletesAndSections)
{
    TempRoot root;
    const char16_t* file = u"C:\\new.ini";
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"k1", u"v1", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", u"k2", u"v2", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"k", u"v", file));
    EXPECT_EQ(root.ReadFile(file), "[A]\r\nk1=v1\r\nk2=v2\r\n[B]\r\nk=v\r\n") << "a new file is ANSI";
    // A null value deletes the key, found without regard to case. A null key, further down,
    // deletes the whole section.
    ASSERT_TRUE(WritePrivateProfileStringW(u"a", u"K1", nullptr, file));
    EXPECT_EQ(Get(u"A", u"k1", file), u"<default>");
    ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"x", u"1", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"B", u"y", u"2", file));
    ASSERT_TRUE(WritePrivateProfileStringW(u"A", nullptr, nullptr, file));
    EXPECT_EQ(root.ReadFile(file), "[B]\r\nk=v\r\nx=1\r\ny=2\r\n");
    ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"win.ini"));
    EXPECT_EQ(root.ReadFile(u"C:\\Windows\\win.ini"), "[S]\r\nk=v\r\n") << "a bare name is in the Windows folder";
    // Set after the first write to win.ini, since from here on the folder refuses writes.
    root.SetProfile(u"ReadOnlyFolders", u"W", u"C:\\Windows");
    EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"w", u"win.ini"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
