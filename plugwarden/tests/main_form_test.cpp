// The main window over a machine root with an installed client.
#include <gtest/gtest.h>

#include "pal/display.h"
#include "plugwarden/main_form.h"
#include "testing/temp_root.h"

namespace plugwarden {
namespace {

constexpr const char16_t* kInstall = u"C:\\Vemi";

class MainForm : public ::testing::Test {
protected:
    vemi::testing::TempRoot root;

    void SetUp() override
    {
        root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\pluginList.db", "");
        for (const char16_t* key : {u"Clarivue", u"Albumia", u"Weather"})
            root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\Com.Morvale." + key + u"\\main.dll", "x");
        root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\插件备份\\Com.Morvale.Stowa\\main.dll", "x");
    }

    void Click(TFormMain& form, int x, int y)
    {
        POINT p{form.ListView1.Left + x, form.ListView1.Top + y};
        ClientToScreen(form.Handle(), &p);
        ASSERT_TRUE(pal::InputClick(nullptr, p.x, p.y));
    }
    static std::vector<std::u16string> Captions(TFormMain& form)
    {
        std::vector<std::u16string> out;
        for (int i = 0; i < form.ListView1.Count(); ++i)
            out.push_back(form.ListView1.Item(i).Caption);
        return out;
    }
};

TEST_F(MainForm, ListsThePluginsInTheirGroupsAndSortsAndChecksByTheMouse)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(form.ListView1.Count(), 4);
    EXPECT_EQ(Captions(form), (std::vector<std::u16string>{u"网络相册", u"高清视频", u"网络硬盘", u"天气预报"}));
    const vcl::TListItem& stowa = form.ListView1.Item(2);
    EXPECT_EQ(stowa.GroupID, kDisabled);
    EXPECT_FALSE(stowa.Checked);
    EXPECT_EQ(stowa.SubItems[1], u"建议开启");
    EXPECT_EQ(stowa.ImageIndex, GetIconIndex(u"Stowa"));
    EXPECT_EQ(form.ImageListIcons.Count(), kIconCount);

    Click(form, 150, 10);  // the header of "功能说明"
    EXPECT_EQ(form.Manager().SortColumn(), 1);
    for (int i = 1; i < form.ListView1.Count(); ++i)
        EXPECT_LE(lstrcmpiW(form.ListView1.Item(i - 1).SubItems[0].c_str(), form.ListView1.Item(i).SubItems[0].c_str()),
                  0);

    // The first row lies under the first group's header.
    const int firstRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight;
    const bool was = form.ListView1.Item(0).Checked;
    Click(form, 8, firstRow + vcl::TListView::kRowHeight / 2);
    EXPECT_NE(form.ListView1.Item(0).Checked, was) << "its check box toggles";

    form.Pop_SelectRecomClick();
    for (int i = 0; i < form.ListView1.Count(); ++i)
        EXPECT_EQ(form.ListView1.Item(i).Checked, form.ListView1.Item(i).SubItems[1] == u"建议开启");
    form.Pop_SelectAllClick();
    form.Pop_SelectInvertClick();
    for (int i = 0; i < form.ListView1.Count(); ++i)
        EXPECT_FALSE(form.ListView1.Item(i).Checked);

    Click(form, 30, vcl::TListView::kHeaderHeight + 5);  // the first group's header
    EXPECT_TRUE(form.ListView1.Groups[0].Collapsed);
}

}  // namespace
}  // namespace plugwarden
