/*
 * Tests the contact, link and object helpers of Util. The contact entries outlive a single call,
 * so tests that set the self entry clear it at their end. The link test compares both the answer
 * of OpenUrlInIM and the lines the shell records under a temporary root, and the last test
 * compares objects reached through two interfaces.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "marrowlib/util.h"
#include "tessel/zvcom.h"
#include "testing/temp_root.h"

namespace {

// Everything the shell has recorded so far, or an empty string while the file does not exist.
std::string Opened(const vemi::testing::TempRoot& root)
{
    std::ifstream in(root.Folder() + "/shell/opened");
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(MarrowlibContacts, AnswerFromWhatTheHostSet)
{
    Util::Contact::SetSelf(10001, u"我");
    Util::Contact::SetContact(20002, u"小明", Util::Contact::kRTypeContact);
    Util::Contact::SetContact(30003, u"", 4);

    EXPECT_EQ(Util::Contact::GetSelfUin(), 10001u);
    EXPECT_EQ(Util::Contact::GetPublicName(10001), u"我");
    EXPECT_EQ(Util::Contact::GetPublicName(20002), u"小明");
    EXPECT_EQ(Util::Contact::GetRTypeByUin(20002), Util::Contact::kRTypeContact);
    EXPECT_EQ(Util::Contact::GetRTypeByUin(30003), 4);
    EXPECT_EQ(Util::Contact::GetPublicName(30003), u"30003");  // no name: the number
    // A number that was never set answers the unknown type and, as its name, its own digits.
    EXPECT_EQ(Util::Contact::GetRTypeByUin(40004), Util::Contact::kRTypeUnknown);
    EXPECT_EQ(Util::Contact::GetPublicName(40004), u"40004");

    Util::Contact::ForgetContact(20002);
    EXPECT_EQ(Util::Contact::GetRTypeByUin(20002), Util::Contact::kRTypeUnknown);
    Util::Contact::SetSelf(0, u"");
    EXPECT_EQ(Util::Contact::GetSelfUin(), 0u);
}

TEST(MarrowlibLinks, OpensWebAddressesThroughTheShellAndRefusesEverythingElse)
{
    // Must exist before the first open, as Opened reads the shell's record from its folder.
    vemi::testing::TempRoot root;
    Util::Contact::SetSelf(10001, u"我");  // never passed on
    struct Case {
        const char16_t* url;
        int level;
        const char16_t* extra;
        HRESULT result;
        const char* opened;  // the line the shell recorded, or null
    };
    // A query goes in front of the fragment: ?x=1#top with from=hd becomes ?x=1&from=hd#top. The
    // refused rows cover other schemes, a bare scheme, spaces and quotes, and levels outside 0..2.
    const Case cases[] = {
        {u"http://hd.example/call", 0, u"", S_OK, "open\thttp://hd.example/call\n"},
        {u"https://hd.example/call", 1, nullptr, S_OK, "open\thttps://hd.example/call\n"},
        {u"HTTPS://hd.example/a?x=1#top", 1, u"from=hd", S_OK, "open\tHTTPS://hd.example/a?x=1&from=hd#top\n"},
        {u"http://hd.example/a", 2, u"from=hd", S_OK, "open\thttp://hd.example/a?from=hd\n"},
        {u"file:///etc/passwd", 0, u"", E_INVALIDARG, nullptr},
        {u"C:\\Windows\\notepad.exe", 0, u"", E_INVALIDARG, nullptr},
        {u"http://", 0, u"", E_INVALIDARG, nullptr},
        {u"http://a b", 0, u"", E_INVALIDARG, nullptr},
        {u"http://a\" /c calc", 0, u"", E_INVALIDARG, nullptr},
        {u"http://a", 0, u"x=1 y", E_INVALIDARG, nullptr},
        {u"http://a", -1, u"", E_INVALIDARG, nullptr},
        {u"http://a", 3, u"", E_INVALIDARG, nullptr},
        {u"", 0, u"", E_INVALIDARG, nullptr},
        {nullptr, 0, u"", E_INVALIDARG, nullptr},
    };
    // The record keeps growing, so expected collects the lines of the accepted cases; a refused
    // case that still reached the shell would show up as an extra line.
    std::string expected;
    for (const Case& c : cases) {
        EXPECT_EQ(Util::URL::OpenUrlInIM(c.url, c.level, c.extra), c.result) << (c.opened ? c.opened : "refused");
        if (c.opened != nullptr) expected += c.opened;
        EXPECT_EQ(Opened(root), expected);
    }
    Util::Contact::SetSelf(0, u"");
}

// An object with two interfaces, as a call window hands itself out through either.
struct IFirst : IUnknown {};
struct ISecond : IUnknown {};
constexpr IID kFirst = pal::MakeGuid("11111111-2222-3333-4444-555555555501");
constexpr IID kSecond = pal::MakeGuid("11111111-2222-3333-4444-555555555502");
class TwoFaces : public CZvComObject<IFirst, ISecond> {
    // The two bases lie at different addresses in the object, so each cast must name its base
    // before the pointer becomes void*.
    void* CastTo(REFIID iid) override
    {
        if (iid == kFirst) return static_cast<IFirst*>(this);
        if (iid == kSecond) return static_cast<ISecond*>(this);
        return nullptr;
    }
};

TEST(MarrowlibData, EqualInterfaceComparesObjectsNotPointers)
{
    auto* one = new TwoFaces;
    auto* other = new TwoFaces;
    IFirst* first = static_cast<IFirst*>(one);
    ISecond* second = static_cast<ISecond*>(one);
    // Without two different pointers the next check would prove nothing.
    ASSERT_NE(static_cast<void*>(first), static_cast<void*>(second));
    EXPECT_TRUE(Util::Data::EqualInterface(first, second));
    EXPECT_TRUE(Util::Data::EqualInterface(first, first));
    EXPECT_FALSE(Util::Data::EqualInterface(first, static_cast<IFirst*>(other)));
    EXPECT_FALSE(Util::Data::EqualInterface(first, nullptr));
    // Two nulls are equal as pointers yet name no object, so the answer is false.
    EXPECT_FALSE(Util::Data::EqualInterface(nullptr, nullptr));
    first->Release();
    static_cast<IFirst*>(other)->Release();
}

}  // namespace
