/*
 * Checks how texts are looked up by a "bundle:name" key in a file of sections, and how kept texts
 * give way when that file changes. Each test puts its files into a fresh temporary root before it
 * looks anything up. The lookups are static calls with no object to reset, so a file chosen by one
 * test has to be undone before the next, and the age of the file's stamp decides which lookups
 * must wait first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tessel/zvstringbundle.h"
#include "testing/temp_root.h"

namespace {

std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

// An hour ago: a bundle file last written then has its texts kept.
const std::filesystem::file_time_type kHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);

// Past the time for which one look at the file's stamp stands: the next lookup looks again.
void AfterRecheck() { std::this_thread::sleep_for(std::chrono::milliseconds(ZvStringBundle::kRecheckMs + 20)); }

// The bundle file with one text, last written an hour ago.
void WriteSettled(const vemi::testing::TempRoot& root, const std::string& value)
{
    root.WriteFile(ZvStringBundle::kDefaultFile, "[platform]\r\nName=" + value + "\r\n");
    // Must follow the write, which would otherwise leave the stamp at the present time. The one
    // shared constant gives files from separate calls an identical stamp.
    std::filesystem::last_write_time(root.Host(ZvStringBundle::kDefaultFile), kHourAgo);
}

TEST(StringBundle, LooksUpBundleAndNameInTheBundleFile)
{
    vemi::testing::TempRoot root;
    root.WriteFile(ZvStringBundle::kDefaultFile,
                   "[platform]\r\nVemi_DISK_HOST=disk.example.test:8080\r\n"
                   "[Clarivue]\r\nHD_Title_Hint=HD video\r\nWeird:Name=colon in the name\r\n");
    // The value holds a colon too and comes back with its port: only the key is split.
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
    // Null goes back to the default file, which this root lacks, so the key finds nothing. Without
    // the reset, later tests in the same process would look in the other file.
    ZvStringBundle::SetFile(nullptr);
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"b:k")), u"");
}

TEST(StringBundle, SeesAnEditOrAnotherRootAfterItsTextsWereKept)
{
    {
        vemi::testing::TempRoot root;
        WriteSettled(root, "first");
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"first");
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"first") << "kept";
        // Same size, written now: the new time stamp tells.
        root.WriteFile(ZvStringBundle::kDefaultFile, "[platform]\r\nName=other\r\n");
        // Within the recheck time a lookup may still answer "first" from the kept texts.
        AfterRecheck();
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"other");
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"other") << "read again, not kept";
        WriteSettled(root, "third");
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"third") << "the last text was not kept";
        std::filesystem::remove(root.Host(ZvStringBundle::kDefaultFile));
        // "third" was old enough to be kept, so only a new look at the file finds it gone.
        AfterRecheck();
        EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"") << "the file went";
    }
    vemi::testing::TempRoot another;
    WriteSettled(another, "third");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"third");
    vemi::testing::TempRoot last;
    // "third" and "fifth" each make a 24-byte file with the same stamp, so only the root tells
    // them apart.
    WriteSettled(last, "fifth");
    EXPECT_EQ(Text(ZvStringBundle::LoadStringW(u"platform:Name")), u"fifth")
        << "the same path, size and time stamp in another root";
}

}  // namespace
