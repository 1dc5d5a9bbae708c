#include <gtest/gtest.h>

#include "pipewell/disk_path.h"

namespace {

using Stowa::DiskUtil::IsFileNameValid;
using Stowa::DiskUtil::IsPathValid;

struct Case {
    std::u16string text;
    int valid;
};

TEST(DiskUtil, IsFileNameValidFollowsTheNameRules)
{
    const Case cases[] = {
        {u"a", 1},
        {u"report 2011.doc", 1},
        {u"\u6587\u4ef6", 1},
        {u"\xd83d\xde00.png", 1},  // a surrogate pair
        {u".hidden", 1},
        {std::u16string(255, u'x'), 1},
        {std::u16string(256, u'x'), 0},
        {u"", 0},
        {u".", 0},
        {u"..", 0},
        {u"name.", 0},
        {u"name ", 0},
        {u"a\\b", 0},
        {u"a/b", 0},
        {u"c:", 0},
        {u"a*", 0},
        {u"a?", 0},
        {u"\"a\"", 0},
        {u"<a>", 0},
        {u"a|b", 0},
        {u"tab\there", 0},
        {std::u16string(u"nul\0x", 5), 0},
        {u"\xd83d", 0},   // a lone high surrogate
        {u"a\xde00", 0},  // a lone low surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsFileNameValid(CZvStringW(c.text.data(), static_cast<int>(c.text.size()))), c.valid)
            << std::string(c.text.begin(), c.text.end());
    }
}

TEST(DiskUtil, IsPathValidTakesDiskAndLocalPathsOfValidNames)
{
    const Case cases[] = {
        {u"\\", 1},
        {u"\\a", 1},
        {u"\\docs\\2011\\report.doc", 1},
        {u"C:\\", 1},
        {u"c:\\Users\\me\\file.txt", 1},
        {u"\\" + std::u16string(255, u'x'), 1},
        {u"\\" + std::u16string(200, u'x') + u"\\" + std::u16string(57, u'y'), 1},  // 259 units
        {u"\\" + std::u16string(200, u'x') + u"\\" + std::u16string(58, u'y'), 0},  // 260
        {u"", 0},
        {u"a", 0},
        {u"a\\b", 0},
        {u"C:", 0},
        {u"C:a", 0},
        {u"1:\\a", 0},
        {u"\\\\a", 0},
        {u"\\a\\\\b", 0},
        {u"\\a\\", 0},
        {u"\\a\\..\\b", 0},
        {u"\\a\\.", 0},
        {u"\\a/b", 0},
        {u"\\a?", 0},
        {u"C:\\a\\b.", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsPathValid(CZvStringW(c.text.data(), static_cast<int>(c.text.size()))), c.valid)
            << std::string(c.text.begin(), c.text.end());
    }
}

}  // namespace
