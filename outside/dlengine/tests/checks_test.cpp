// The checks that an address, a header text, a peer's file name and a record field pass.
#include <gtest/gtest.h>

#include "dlengine/records.h"
#include "download_engine.h"

namespace dlengine {
namespace {

// Only an accepted row has its output compared. The escape already in "a%20b" must come back
// unchanged and not as "%2520", while each raw byte above ASCII becomes one escape, so the byte C4
// turns into "%C4".
TEST(EngineChecks, AddressesAreHttpOrHttpsAndLeaveEncoded)
{
    struct Case {
        std::string address;
        bool accepted;
        std::string encoded;
    } cases[] = {
        {"http://host:80/download/ab/name.bin?x=1", true, "http://host:80/download/ab/name.bin?x=1"},
        {"HTTPS://host/a%20b", true, "HTTPS://host/a%20b"},
        {"http://host/\xC4\xE3\xBA\xC3.txt", true, "http://host/%C4%E3%BA%C3.txt"},
        {"ftp://host/x", false, ""},
        {"file:///etc/passwd", false, ""},
        {"host/x", false, ""},
        {"http://host/a b", false, ""},
        {"http://host/a\r\nHost: evil", false, ""},
        {"http://host/\x7F", false, ""},
    };
    for (const Case& c : cases) {
        std::string encoded;
        EXPECT_EQ(EncodeAddress(c.address, encoded), c.accepted) << c.address;
        if (c.accepted) {
            EXPECT_EQ(encoded, c.encoded);
        }
    }
}

TEST(EngineChecks, HeaderTextsCarryNoControlCharacters)
{
    EXPECT_TRUE(IsHeaderText("vdticket=ABCDEF0123456789; other=1"));
    EXPECT_TRUE(IsHeaderText(""));
    EXPECT_FALSE(IsHeaderText("a=b\r\nX-Injected: 1"));
    EXPECT_FALSE(IsHeaderText("a=b\n"));
    // The explicit length 3 keeps the NUL inside the string. Built from the bare literal it would
    // end after "a" and pass the check.
    EXPECT_FALSE(IsHeaderText(std::string("a\0b", 3)));
}

TEST(EngineChecks, FileNamesStayOneNameInTheirFolder)
{
    // Both slash kinds, the drive colon and the two dot names are refused, since each could lead
    // out of the folder. 256 letters are refused for length alone.
    struct Case {
        std::u16string name;
        bool safe;
    } cases[] = {
        {u"report.txt", true}, {u"报告 1.doc", true}, {u"..", false},       {u".", false},
        {u"", false},          {u"../x", false},      {u"..\\x", false},     {u"C:x", false},
        {u"a/b", false},       {u"a*b", false},       {u"ends.", false},     {u"ends ", false},
        {u"tab\tname", false}, {std::u16string(256, u'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSafeFileName(c.name), c.safe) << std::string(c.name.begin(), c.name.end());
}

TEST(EngineChecks, RecordFieldsRefuseWhatDoesNotFit)
{
    // Eight bytes hold seven characters and the terminator, so "1234567" is the longest text that
    // fits.
    BYTE field[8];
    EXPECT_TRUE(PutText(field, sizeof field, "1234567"));
    std::string text;
    EXPECT_TRUE(GetText(field, sizeof field, text));
    EXPECT_EQ(text, "1234567");
    EXPECT_FALSE(PutText(field, sizeof field, "12345678")) << "no room for the terminator";
    EXPECT_EQ(field[0], 0) << "a refused text leaves the field empty, never cut";
    // Overwrites all eight bytes, so no terminator is left from the calls above and GetText must
    // stop at the field's size.
    std::memset(field, 'x', sizeof field);
    EXPECT_FALSE(GetText(field, sizeof field, text)) << "a field without a terminator";
}

}  // namespace
}  // namespace dlengine
