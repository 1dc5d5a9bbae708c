#include <gtest/gtest.h>

#include <string>

#include "tessel/zvstringbundle.h"
#include "testing/temp_root.h"

namespace {

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

TEST(StringBundle, LooksUpBundleAndNameInTheBundleFile)
{
    vemi::testing::TempRoot root;
    root.WriteFile(ZvStringBundle::kDefaultFile,
                   "[platform]\r\nVemi_DISK_HOST=disk.example.test:8080\r\n"
                   "[Clarivue]\r\nHD_Title_Hint=HD video\r\nWeird:Name=colon in the name\r\n");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Vemi_DISK_HOST")), u"disk.example.test:8080");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"Clarivue:HD_Title_Hint")), u"HD video");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"Clarivue:Weird:Name")), u"colon in the name")
        << "the first colon splits";
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"Clarivue:Missing")), u"");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u":HD_Title_Hint")), u"") << "no bundle name";
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"HD_Title_Hint")), u"");
}

TEST(StringBundle, ReadsLongTextsWholeAndAnotherFileWhenNamed)
{
    vemi::testing::TempRoot root;
    const std::string longText(700, 'x');
    root.WriteFile(u"C:\\Other\\bundle.ini", "[b]\r\nk=" + longText + "\r\n");
    ZvStringBundle::SetFile(u"C:\\Other\\bundle.ini");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"b:k")), std::u16string(700, u'x'));
    ZvStringBundle::SetFile(nullptr);
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"b:k")), u"");
}

}  // namespace
