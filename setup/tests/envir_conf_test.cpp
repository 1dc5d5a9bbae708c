// EnvirConf.ini: the hash that names the old per-installation folders, the hexadecimal and
// bit codec of the scan option block, and the two readers over files in a machine root.
#include <gtest/gtest.h>

#include <string>

#include "envir_conf.h"
#include "testing/temp_root.h"

namespace {

// The 128 digits of a block that carries `code` at the reader's bit position, built bit by
// bit from the little-endian bytes of the code; `filler` sets every other bit.
std::string ScanBlock(unsigned code, bool filler = true)
{
    bool bits[kScanBlockBytes * 8];
    for (bool& bit : bits)
        bit = filler;
    for (int i = 0; i < 32; ++i)
        bits[kScanCodeBit - 1 + i] = (code >> (i / 8 * 8 + 7 - i % 8) & 1) != 0;
    std::string text;
    for (int byte = 0; byte < kScanBlockBytes; ++byte) {
        int value = 0;
        for (int bit = 0; bit < 8; ++bit)
            value = value << 1 | (bits[byte * 8 + bit] ? 1 : 0);
        text += "0123456789abcdef"[value >> 4];
        text += "0123456789ABCDEF"[value & 15];
    }
    return text;
}

std::string Conf(const std::string& envirType, const std::string& scanOpt)
{
    return "[Option]\r\nEnvirType=" + envirType + "\r\nScanOpt=" + scanOpt + "\r\n";
}

constexpr const char16_t* kOldClient = u"C:\\Program Files\\Morvale\\Vemi";

}  // namespace

TEST(EnvirConfHash, IsTheMd5OfTheLowerCasedFolderWithItsSeparator)
{
    vemi::testing::TempRoot root;
    const std::u16string expected = u"0DBCD32D3779ABAFC29940158ED22066";  // md5 of "c:\program files\morvale\vemi\"
    EXPECT_EQ(HashInstallPath(u"C:\\Program Files\\Morvale\\Vemi"), expected);
    EXPECT_EQ(HashInstallPath(u"c:\\PROGRAM FILES\\morvale\\VEMI\\"), expected);
    EXPECT_EQ(HashInstallPath(nullptr), u"");
}

TEST(EnvirConfHash, ADoubleByteFolderContributesOnlyAPrefixOfItsBytes)
{
    vemi::testing::TempRoot root;
    // "c:\软件\" is 6 characters and 8 bytes in code page 936: the digest of its first 6 bytes.
    EXPECT_EQ(HashInstallPath(u"C:\\软件"), u"B5DBD8DF504F453F25808428FAD7B46E");
}

TEST(EnvirConfCodec, HexadecimalTextRoundTripsAndRefusesMalformedText)
{
    BYTE bytes[4] = {};
    ASSERT_TRUE(HexToBytes(u"0aFf7C10", 8, bytes));
    EXPECT_EQ(BytesToHex(bytes, 4), u"0AFF7C10");
    for (const char16_t* bad : {u"0aF", u"0g", u""})
        EXPECT_FALSE(HexToBytes(bad, static_cast<int>(std::u16string(bad).size()), bytes))
            << std::u16string(bad).size();
}

TEST(EnvirConfCodec, BitRunsKeepTheirOrderAndStayInsideTheBlock)
{
    const BYTE block[2] = {0xA5, 0x0F};
    std::u16string bits;
    ASSERT_TRUE(BitsToText(block, 2, 5, 8, bits));
    EXPECT_EQ(bits, u"01010000");
    EXPECT_FALSE(BitsToText(block, 2, 10, 8, bits));
    EXPECT_FALSE(BitsToText(block, 2, 0, 1, bits));
    BYTE out[2] = {0xFF, 0x00};
    ASSERT_TRUE(TextToBits(u"0x01", out, 2, 7));
    EXPECT_EQ(out[0], 0xFD);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_FALSE(TextToBits(u"111", out, 2, 15));
}

struct CurrentCase {
    const char* name;
    std::string envirType, scanOpt;
    int type, scan;  // from the presets 9, 9
};

TEST(EnvirConfCurrent, MapsTheCodesOfTheCurrentFile)
{
    const CurrentCase cases[] = {
        {"office, fast scan", "28811", ScanBlock(24536), 1, 1},
        {"home, deep scan", "28954", ScanBlock(24402, false), 2, 2},
        {"plain, full scan", "28912", ScanBlock(21530), 0, 3},
        {"unknown codes", "5", ScanBlock(7), 0, 0},
        {"127 digits", "28811", ScanBlock(24536).substr(1), 9, 0},
        {"129 digits", "28811", ScanBlock(24536) + "0", 9, 0},
        {"a non-digit", "28811", "x" + ScanBlock(24536).substr(1), 9, 0},
    };
    for (const CurrentCase& c : cases) {
        vemi::testing::TempRoot root;
        root.WriteFile(GetCurrentEnvirConfPath(), Conf(c.envirType, c.scanOpt));
        int type = 9, scan = 9;
        EXPECT_EQ(ReadCurrentEnvirConf(type, scan), 1) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(scan, c.scan) << c.name;
    }
    vemi::testing::TempRoot root;
    int type = 9, scan = 9;
    EXPECT_EQ(ReadCurrentEnvirConf(type, scan), 0);  // no file
    EXPECT_EQ(type + scan, 18);
}

TEST(EnvirConfOld, ReadsTheFileOfTheInstallationsHashFolder)
{
    struct OldCase {
        const char* name;
        std::string envirType, scanOpt;
        int type, scan;
    };
    const OldCase cases[] = {
        {"known codes", "28954", ScanBlock(24650), 2, 0},
        {"unknown scan code keeps the scan", "28811", ScanBlock(1), 1, 9},
        {"unknown environment code keeps both", "1234", ScanBlock(24536), 9, 9},
        {"undecodable block keeps both", "28811", "zz" + ScanBlock(24536).substr(2), 9, 9},
    };
    for (const OldCase& c : cases) {
        vemi::testing::TempRoot root;
        ASSERT_FALSE(GetOldEnvirConfFolder(kOldClient, false).empty());
        root.WriteFile(GetOldEnvirConfFolder(u"c:\\program files\\morvale\\vemi\\", false) + u"EnvirConf.ini",
                       Conf(c.envirType, c.scanOpt));
        int type = 9, scan = 9;
        EXPECT_EQ(ReadOldEnvirConf(kOldClient, type, scan), 1) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(scan, c.scan) << c.name;
    }
    vemi::testing::TempRoot root;
    int type = 9, scan = 9;
    EXPECT_EQ(ReadOldEnvirConf(kOldClient, type, scan), 0);
}
