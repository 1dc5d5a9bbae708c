/*
 * Tests the text form of data reports in both directions. TwoBlockCodec declares the fields of
 * each block type, a Bag supplies values under the same keys, and Encode turns the two into a
 * "DR1&cType=" line that DecodeDataReport reads back into a DRReport. The fixture gives each test
 * its own codec and bag, while the decoder test feeds hand-written lines and compares the exact
 * error text.
 */
#include <gtest/gtest.h>

#include <functional>

#include "marrowlib/drcodec.h"
#include "pal/bstr.h"

namespace {

// A codec with two blocks, in the shape real reports take: numbers of every width, texts,
// and placeholder keys declared more than once.
class TwoBlockCodec : public CDRStrCodecBase {
protected:
    // Each Declare ties a field number and a width to a bag key. A type without a branch here,
    // such as 3, declares nothing, and the tests expect Encode to refuse it.
    void DeclareFields(BYTE type) override
    {
        if (type == 1) {
            Declare(1, DR_DWORD, u"[comm][0x01]dwSelfUin");
            Declare(5, DR_WORD, u"[comm][0x05]wSelfImVer");
            Declare(9, DR_BYTE, u"[comm][0x09]cProtocal(1.TCP;2.UDP)");
        } else if (type == 2) {
            Declare(1, DR_BYTE, u"[0x01][*]cVideoResult(3.Clarivue)");
            // Fields 2 and 3 share one key, which is accepted as long as the numbers differ; no
            // test sets it, so both are written as b0.
            Declare(2, DR_BYTE, u"byte_not_used");
            Declare(3, DR_BYTE, u"byte_not_used");
            Declare(17, DR_STRING, u"[0x11][*]szVideoDevInfo");
            Declare(20, DR_STRING, u"str_not_used");
            // 16 comes after 20, which shows that the output follows declaration order and not the
            // numbers: f16 ends the line.
            Declare(16, DR_DWORD, u"dword_not_used");
        } else if (type == 7) {
            Declare(1, DR_BYTE, u"a");
            Declare(1, DR_BYTE, u"b");  // twice: a faulty codec
        }
    }
};

struct Bag {
    // ZvCreateData leaves a reference in data, which the destructor gives back, so a Bag must not
    // be copied.
    Bag() { ZvCreateData(&data); }
    ~Bag() { data->Release(); }
    IZvData* data = nullptr;
};

// Hands back the text as a string and the result through hr. The BSTR is copied by its own length
// before it is freed, and a null one becomes an empty string.
std::u16string Encode(IDRStrCodec* codec, IZvData* bag, HRESULT* hr)
{
    BSTR text = nullptr;
    *hr = codec->Encode(bag, &text);
    std::u16string out = text != nullptr ? std::u16string(text, SysStringLen(text)) : u"";
    SysFreeString(text);
    return out;
}

class DataReportCodec : public ::testing::Test {
protected:
    ~DataReportCodec() override { codec->Release(); }
    IDRStrCodec* codec = new TwoBlockCodec;
    Bag bag;
};

TEST_F(DataReportCodec, WritesTheDeclaredFieldsOfTheBlockInTheBagInDeclarationOrder)
{
    bag.data->SetByte(u"cType", 1);
    bag.data->SetDWord(u"[comm][0x01]dwSelfUin", 4294967295u);
    bag.data->SetWord(u"[comm][0x05]wSelfImVer", 302);
    bag.data->SetByte(u"[comm][0x09]cProtocal(1.TCP;2.UDP)", 2);
    bag.data->SetByte(u"[0x01][*]cVideoResult(3.Clarivue)", 3);  // of block 2: not written
    HRESULT hr;
    EXPECT_EQ(Encode(codec, bag.data, &hr), u"DR1&cType=1&f1=d4294967295&f5=w302&f9=b2");
    EXPECT_EQ(hr, S_OK);
}

TEST_F(DataReportCodec, FillsPlaceholdersAndEscapesTextsAndReadsThemBack)
{
    bag.data->SetByte(u"cType", 2);
    bag.data->SetByte(u"[0x01][*]cVideoResult(3.Clarivue)", 3);
    // Mixes plain characters with ones the format escapes: the space becomes %20, '|' %7C, '&'
    // %26, and 高 its three UTF-8 bytes %E9%AB%98.
    const std::u16string device = u"SN 01|1.2.3&x=%|高清";
    bag.data->SetString(u"[0x11][*]szVideoDevInfo", device.c_str());
    HRESULT hr;
    const std::u16string text = Encode(codec, bag.data, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(text,
              u"DR1&cType=2&f1=b3&f2=b0&f3=b0&f17=sSN%2001%7C1.2.3%26x%3D%25%7C%E9%AB%98%E6%B8%85&f20=snull&f16=d0");

    DRReport report;
    std::string error;
    ASSERT_TRUE(DecodeDataReport(text, &report, &error)) << error;
    EXPECT_EQ(report.type, 2);
    ASSERT_EQ(report.fields.size(), 6u);
    EXPECT_EQ(report.Find(17)->text, device);
    // An unset text is written as snull, so it reads back as the word null and not as an empty
    // text.
    EXPECT_EQ(report.Find(20)->text, u"null");
    EXPECT_EQ(report.Find(1)->type, DR_BYTE);
    EXPECT_EQ(report.Find(1)->value, 3u);
    EXPECT_EQ(report.Find(16)->type, DR_DWORD);
    EXPECT_EQ(report.Find(99), nullptr);
}

TEST_F(DataReportCodec, RefusesBagsItCannotEncodeFaithfully)
{
    struct Case {
        const char* what;
        std::function<void(IZvData*)> fill;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no block type", [](IZvData*) {}, E_INVALIDARG},
        {"block type of another type", [](IZvData* b) { b->SetInt(u"cType", 1); }, E_INVALIDARG},
        {"a block the codec does not know", [](IZvData* b) { b->SetByte(u"cType", 3); }, E_INVALIDARG},
        {"a field number declared twice", [](IZvData* b) { b->SetByte(u"cType", 7); }, E_INVALIDARG},
        {"a value of another width",
         [](IZvData* b) {
             b->SetByte(u"cType", 1);
             b->SetByte(u"[comm][0x01]dwSelfUin", 1);
         },
         DISP_E_TYPEMISMATCH},
    };
    for (const Case& c : cases) {
        // A new bag per case keeps the values of one case out of the next.
        Bag fresh;
        c.fill(fresh.data);
        HRESULT hr;
        EXPECT_EQ(Encode(codec, fresh.data, &hr), u"") << c.what;
        EXPECT_EQ(hr, c.expected) << c.what;
    }
    BSTR text = nullptr;
    EXPECT_EQ(codec->Encode(nullptr, &text), E_POINTER);
    EXPECT_EQ(codec->Encode(bag.data, nullptr), E_POINTER);
}

TEST_F(DataReportCodec, IsReachedThroughItsInterface)
{
    IDRStrCodec* same = nullptr;
    ASSERT_EQ(codec->QueryInterface(IID_IDRStrCodec, reinterpret_cast<void**>(&same)), S_OK);
    EXPECT_EQ(same, codec);
    // QueryInterface added a reference; the fixture still holds its own.
    same->Release();
}

TEST(DataReportDecoder, NamesTheFirstBrokenRule)
{
    struct Case {
        std::u16string text;
        const char* error;
    };
    // The number after "field" is the position in the line, not the field number: the second f1 is
    // reported as field 2. In the last case "DR1&cType=1&f1=s" is 16 characters long, so the bad
    // character stands at 16.
    const Case cases[] = {
        {u"", "text does not begin with \"DR1&cType=\""},
        {u"DR2&cType=1&f1=b1", "text does not begin with \"DR1&cType=\""},
        {u"DR1&cType=256", "block type is not a number 0..255"},
        {u"DR1&cType=01", "block type is not a number 0..255"},
        {u"DR1&cType=1&g1=b1", "field 1: not of the form f<number>=<kind><value>"},
        {u"DR1&cType=1&f1=", "field 1: not of the form f<number>=<kind><value>"},
        {u"DR1&cType=1&f0=b1", "field 1: field number is not 1..65535"},
        {u"DR1&cType=1&f65536=b1", "field 1: field number is not 1..65535"},
        {u"DR1&cType=1&f1=b1&f1=b2", "field 2: field number 1 appears twice"},
        {u"DR1&cType=1&f1=x1", "field 1: unknown kind 'x'"},
        {u"DR1&cType=1&f1=b256", "field 1: value is not a number within its width"},
        {u"DR1&cType=1&f1=w-1", "field 1: value is not a number within its width"},
        {u"DR1&cType=1&f1=d4294967296", "field 1: value is not a number within its width"},
        {u"DR1&cType=1&f1=sab%2", "field 1: broken escape or unescaped character in text"},
        {u"DR1&cType=1&f1=sa%2g", "field 1: broken escape or unescaped character in text"},
        {u"DR1&cType=1&f1=sa|b", "field 1: broken escape or unescaped character in text"},
        {u"DR1&cType=1&f1=s%FF", "field 1: text is not UTF-8"},
        {u"DR1&cType=1&f1=s\u9ad8", "character outside printable ASCII at 16"},
    };
    for (const Case& c : cases) {
        DRReport report;
        // Preset so that the check below shows that a failed decode resets the type.
        report.type = 9;
        std::string error;
        EXPECT_FALSE(DecodeDataReport(c.text, &report, &error)) << c.error;
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(report.type, 0);
        EXPECT_TRUE(report.fields.empty());
    }
    DRReport report;
    // A block without fields is valid, and the error pointer may be null.
    EXPECT_TRUE(DecodeDataReport(u"DR1&cType=0", &report, nullptr));
    EXPECT_TRUE(report.fields.empty());
}

}  // namespace
