// The main window over a machine root with an installed client.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "pal/codepage.h"
#include "pal/display.h"
#include "plugwarden/main_form.h"
#include "testing/temp_root.h"

namespace plugwarden {
namespace {

constexpr const char16_t* kInstall = u"C:\\Vemi";

// Each test gets its own machine root with one installation: three plugins in the live folder and
// one in the backup folder. Tests hand that same folder to the form, so no registry value is
// needed to find it.
class MainForm : public ::testing::Test {
protected:
    vemi::testing::TempRoot root;

    void SetUp() override
    {
        // The marker file can be empty, because its presence is what makes the folder count as an
        // installation.
        root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\pluginList.db", "");
        for (const char16_t* key : {u"Clarivue", u"Albumia", u"Weather"})
            root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\Com.Morvale." + key + u"\\main.dll", "x");
        root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\插件备份\\Com.Morvale.Stowa\\main.dll", "x");
    }

    // A point of the list view on the screen.
    static POINT OnList(TFormMain& form, int x, int y)
    {
        // The list's Left and Top are relative to the form's client area, so the point is built
        // there and then converted to screen coordinates, which the input functions take.
        POINT p{form.ListView1.Left + x, form.ListView1.Top + y};
        ClientToScreen(form.Handle(), &p);
        return p;
    }
    void Click(TFormMain& form, int x, int y)
    {
        const POINT p = OnList(form, x, y);
        // A failed ASSERT in a helper leaves the helper, not the test that called it; the test is
        // still marked as failed and goes on.
        ASSERT_TRUE(pal::InputClick(nullptr, p.x, p.y));
    }
    // Runs input steps on another thread while this one, the form's, runs its messages and
    // the modal loops (menus, boxes, the picker) that the steps open and answer.
    static void Drive(const std::function<void()>& steps)
    {
        // Set by the driver thread once its last step has returned. A menu or box runs its own
        // loop inside DispatchMessageW, so this flag is looked at again only after that loop ends.
        // The steps must therefore close whatever they open, or Drive does not return.
        std::atomic<bool> done{false};
        std::thread driver([&] {
            steps();
            done = true;
        });
        MSG msg;
        while (!done) {
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            // Gives up the processor between polls, at the cost of about a millisecond of delay.
            Sleep(1);
        }
        // The steps hold references to the caller's locals, so the thread has to end before Drive
        // returns. After the join the caller can read plain variables that the steps wrote.
        driver.join();
    }
    // The top-level window of a class or caption, once it is shown (null after a long wait).
    static HWND WaitForWindow(LPCWSTR className, LPCWSTR caption)
    {
        // 5000 rounds of 2 ms make a limit of at least ten seconds. A window can exist before it
        // is shown, so visibility is part of the test. A null class or caption matches any.
        for (int i = 0; i < 5000; ++i, Sleep(2))
            if (HWND hwnd = FindWindowW(className, caption); hwnd != nullptr && IsWindowVisible(hwnd)) return hwnd;
        return nullptr;
    }
    // Answers the message box of that caption with Enter; false when none came.
    static bool AnswerBox(const char16_t* caption)
    {
        HWND box = WaitForWindow(nullptr, caption);
        // Enter goes to the window with the focus, so the key waits until a child of the box has
        // it, for about five seconds at most. The null test also keeps IsChild from running when
        // no box came.
        for (int i = 0; i < 2500 && box != nullptr && !IsChild(box, GetFocus()); ++i)
            Sleep(2);
        if (box == nullptr) return false;
        pal::InputKeyPress(nullptr, VK_RETURN);
        // Waits for the box to go, so that a later search by caption does not find this one again.
        // The result says that a box came, not that it closed in time.
        for (int i = 0; i < 2500 && IsWindow(box); ++i)
            Sleep(2);
        return true;
    }
    // The check boxes by item index. That is not the order on the screen: the list shows one group
    // after the other, while the items run through both groups.
    static std::vector<bool> Checks(TFormMain& form)
    {
        std::vector<bool> out;
        for (int i = 0; i < form.ListView1.Count(); ++i)
            out.push_back(form.ListView1.Item(i).Checked);
        return out;
    }
    static POINT ButtonCentre(TFormMain& form, TPNGButton& button)
    {
        // The centre in the form's client coordinates, then on the screen. With Left 10 and Width
        // 75, x is 10 + 37 = 47 before the conversion.
        POINT p{button.Left + button.Width() / 2, button.Top + button.Height() / 2};
        ClientToScreen(form.Handle(), &p);
        return p;
    }
    // Captions by item index, like Checks. The tests also use it to make sure which plugin an item
    // holds before they compute a row's position from it.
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
    // The first argument is the module that holds the catalogue; the second is the program's own
    // folder, which here is the installation itself.
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(form.ListView1.Count(), 4);
    EXPECT_EQ(Captions(form), (std::vector<std::u16string>{u"网络相册", u"高清视频", u"网络硬盘", u"天气预报"}));
    // The items follow the catalogue's key order, Albumia, Clarivue, Stowa, Weather, so the plugin
    // in the backup folder is item 2 although it belongs to the second group.
    const vcl::TListItem& stowa = form.ListView1.Item(2);
    EXPECT_EQ(stowa.GroupID, kDisabled);
    EXPECT_FALSE(stowa.Checked);
    EXPECT_EQ(stowa.SubItems[1], u"建议开启");
    EXPECT_EQ(stowa.ImageIndex, GetIconIndex(u"Stowa"));
    EXPECT_EQ(form.ImageListIcons.Count(), kIconCount);

    // The first column is 110 wide and the second 300, so x = 150 falls in the second header,
    // which is column 1.
    Click(form, 150, 10);  // the header of "功能说明"
    EXPECT_EQ(form.Manager().SortColumn(), 1);
    // Comparing neighbours is enough to prove the whole order; equal texts are allowed.
    for (int i = 1; i < form.ListView1.Count(); ++i)
        EXPECT_LE(lstrcmpiW(form.ListView1.Item(i - 1).SubItems[0].c_str(), form.ListView1.Item(i).SubItems[0].c_str()),
                  0);

    // The first row lies under the first group's header.
    const int firstRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight;
    // The sort may have put another plugin in item 0, so the test remembers its state and asks for
    // a change, not for a fixed value.
    const bool was = form.ListView1.Item(0).Checked;
    Click(form, 8, firstRow + vcl::TListView::kRowHeight / 2);
    EXPECT_NE(form.ListView1.Item(0).Checked, was) << "its check box toggles";

    // The menu handlers are called directly here; the next test reaches them through the real
    // menu.
    form.Pop_SelectRecomClick();
    for (int i = 0; i < form.ListView1.Count(); ++i)
        EXPECT_EQ(form.ListView1.Item(i).Checked, form.ListView1.Item(i).SubItems[1] == u"建议开启");
    // Selecting all and then inverting must leave nothing checked. The pair tests both commands:
    // without the first, the inversion would check the rows that were not recommended, and without
    // the second all would stay checked.
    form.Pop_SelectAllClick();
    form.Pop_SelectInvertClick();
    for (int i = 0; i < form.ListView1.Count(); ++i)
        EXPECT_FALSE(form.ListView1.Item(i).Checked);

    // This click collapses the first group, which hides its rows, so it comes after the steps that
    // click on a row.
    Click(form, 30, vcl::TListView::kHeaderHeight + 5);  // the first group's header
    EXPECT_TRUE(form.ListView1.Groups[0].Collapsed);
}

TEST_F(MainForm, PopupMenuCommandsRunFromTheListsMenu)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(form.ListView1.Count(), 4);
    const std::vector<bool> onDisk = Checks(form);  // group 1 checked, Stowa's backup not
    // The expected result of the recommendation command, taken from the text in the third column
    // so that it does not depend on the item order.
    std::vector<bool> recommended;
    for (int i = 0; i < form.ListView1.Count(); ++i)
        recommended.push_back(form.ListView1.Item(i).SubItems[1] == u"建议开启");
    struct Case {
        const char* name;
        int downs;  // Down presses before Enter (0: Esc)
        std::vector<bool> expected;
    };
    // The cases build on each other. Inverting gives all false because the case before checked
    // everything, and Esc must keep that result. The refresh comes last, after the recommended
    // choice has made the boxes differ from the folders, so that reading the folders again shows.
    const Case cases[] = {
        {"全部选择", 2, {true, true, true, true}},
        {"反向选择", 3, {false, false, false, false}},
        {"Esc changes nothing", 0, {false, false, false, false}},
        {"推荐选择", 4, recommended},
        {"刷新列表 reads the folders again", 1, onDisk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool shown = false;
        // The menu's loop holds the form's thread until a command is chosen, so the keys have to
        // come from the driver thread. The steps just record what they saw; the expectations run
        // after Drive.
        Drive([&] {
            const POINT p = OnList(form, 250, 150);
            // The button calls take no position, so the pointer has to be in place first.
            pal::InputMouseMove(nullptr, p.x, p.y);
            pal::InputMouseButton(nullptr, 1, true);
            pal::InputMouseButton(nullptr, 1, false);
            // #32768 is the system's window class for menus. A menu has no caption to search for.
            HWND menu = WaitForWindow(u"#32768", nullptr);
            shown = menu != nullptr;
            // Without a menu the arrow keys and Enter would go to some other window, so the steps
            // end here and shown stays false.
            if (menu == nullptr) return;
            RECT r;
            GetWindowRect(menu, &r);
            shown = r.left == p.x && r.top == p.y;  // at the pointer
            // Nothing is selected when the menu opens, so the first Down lands on the first
            // command: two presses reach the second one, which selects all.
            for (int i = 0; i < c.downs; ++i)
                pal::InputKeyPress(nullptr, VK_DOWN);
            pal::InputKeyPress(nullptr, c.downs == 0 ? VK_ESCAPE : VK_RETURN);
        });
        EXPECT_TRUE(shown) << "the menu opened at the pointer";
        EXPECT_EQ(Checks(form), c.expected);
        // The menu has to be gone, or the next case could find this one instead of its own.
        EXPECT_EQ(FindWindowW(u"#32768", nullptr), nullptr);
    }
}

TEST_F(MainForm, ApplyAndBrowseRunThroughTheWindowByTestInput)
{
    // A second installation for the last browse case. It holds a single plugin, so the list's
    // content tells which installation was read.
    root.WriteFile(u"C:\\Other\\Plugin\\pluginList.db", "");
    root.WriteFile(u"C:\\Other\\Plugin\\Com.Morvale.Stowa\\main.dll", "x");
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(Captions(form)[3], u"天气预报");
    // The plugin is item 3 but the third row on the screen, because item 2 is shown in the second
    // group. Two whole rows are skipped, and half a row more gives its middle.
    const int weatherRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight +
                           2 * vcl::TListView::kRowHeight + vcl::TListView::kRowHeight / 2;
    Click(form, 8, weatherRow);  // unchecks Weather, the third row of the first group
    bool answered = false;
    // Apply ends with a box that holds the form's thread, so both the click and the answer run on
    // the driver thread.
    Drive([&] {
        const POINT apply = ButtonCentre(form, form.BtnApply);
        pal::InputClick(nullptr, apply.x, apply.y);
        answered = AnswerBox(u"提示");
    });
    EXPECT_TRUE(answered) << "the box after Apply";
    // The folder must be gone from its old place and present in the backup folder: a copy would
    // pass just one of the two checks.
    EXPECT_EQ(GetFileAttributesW((std::u16string(kInstall) + u"\\Plugin\\Com.Morvale.Weather").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW((std::u16string(kInstall) + u"\\Plugin\\插件备份\\Com.Morvale.Weather").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(form.BtnApply.Enabled());

    struct Case {
        const char* name;
        const char16_t* typed;  // into the picker's path, then Enter (null: Esc)
        bool invalidBox;
        std::u16string pluginFolder;
    };
    const std::u16string installPlugin = std::u16string(kInstall) + u"\\Plugin";
    // The order matters, as the first two cases expect the old folder to be kept and the third
    // replaces it. The second path is refused because an installation's root is wanted: below it
    // there is no further Plugin folder with a marker.
    const Case cases[] = {
        {"cancelled", nullptr, false, installPlugin},
        {"no installation", u"C:\\Vemi\\Plugin", true, installPlugin},
        {"another installation", u"C:\\Other", false, u"C:\\Other\\Plugin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool boxShown = false, pickerShown = false;
        Drive([&] {
            const POINT browse = ButtonCentre(form, form.BtnBrowse);
            pal::InputClick(nullptr, browse.x, browse.y);
            HWND picker = WaitForWindow(nullptr, u"浏览文件夹");
            pickerShown = picker != nullptr;
            // Unlike a message box, where a child gets the focus, the picker takes it itself.
            // Typing before that would send the text elsewhere.
            for (int i = 0; i < 2500 && picker != nullptr && GetFocus() != picker; ++i)
                Sleep(2);
            if (c.typed != nullptr) {
                pal::InputText(nullptr, c.typed);
                pal::InputKeyPress(nullptr, VK_RETURN);
            } else {
                pal::InputKeyPress(nullptr, VK_ESCAPE);
            }
            // The form acts on the picker's answer after the picker closes, so the error box can
            // come only after this wait.
            for (int i = 0; i < 2500 && picker != nullptr && IsWindow(picker); ++i)
                Sleep(2);
            // The box has to be answered within the steps, as it keeps the form's thread in its
            // loop. Where no box is expected, none is waited for, which saves the long timeout.
            if (c.invalidBox) boxShown = AnswerBox(u"错误");
        });
        EXPECT_TRUE(pickerShown);
        EXPECT_EQ(boxShown, c.invalidBox);
        EXPECT_EQ(form.Manager().CurrentFolders().plugin, c.pluginFolder);
    }
    // The last case has loaded the other installation, so its one plugin is all that is left in
    // the list.
    EXPECT_EQ(Captions(form), (std::vector<std::u16string>{u"网络硬盘"}));
}

TEST_F(MainForm, ApplyStaysEnabledWhileTheClientBoxAsksToRetry)
{
    constexpr const char16_t* kClient = u"C:\\Vemi\\Vemi.EXE";
    // Puts a test program under the client's file name, so that a real process of that name is
    // running when Apply looks for it.
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), kClient);
    // CreateProcessW may write to its command line, so this is a string of its own and not a
    // literal. The quotes keep the path apart from the argument.
    std::u16string line = u"\"" + std::u16string(kClient) + u"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION client{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
    // The thread handle is not used. The process handle is kept, as it is needed to end the client
    // later.
    CloseHandle(client.hThread);
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    bool boxShown = false;
    std::atomic<bool> enabledDuringBox{false};
    Drive([&] {
        const POINT apply = ButtonCentre(form, form.BtnApply);
        pal::InputClick(nullptr, apply.x, apply.y);
        HWND box = WaitForWindow(nullptr, u"错误");
        boxShown = box != nullptr;
        if (box == nullptr) return;
        // Read while the box is open; after Drive the value could no longer tell what the button
        // was like during the question.
        enabledDuringBox = form.BtnApply.Enabled();
        for (int i = 0; i < 2500 && !IsChild(box, GetFocus()); ++i)
            Sleep(2);
        // Retry would ask again, because the client runs until after Drive. Cancel is the answer
        // that lets Apply return.
        pal::InputKeyPress(nullptr, VK_ESCAPE);  // Cancel
        for (int i = 0; i < 2500 && IsWindow(box); ++i)
            Sleep(2);
    });
    TerminateProcess(client.hProcess, 0);
    // TerminateProcess only starts the ending, so the test waits for it before it gives up the
    // handle and the root is taken down.
    WaitForSingleObject(client.hProcess, 60000);
    CloseHandle(client.hProcess);
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(enabledDuringBox);
    EXPECT_TRUE(form.BtnApply.Enabled());
}

TEST_F(MainForm, ACutDescriptionShowsWholeInAHintWhileTheMouseRestsOnIt)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(Captions(form)[1], u"高清视频");
    // The middle of the second row: both headers, one whole row and half of the next.
    const int secondRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight + vcl::TListView::kRowHeight +
                          vcl::TListView::kRowHeight / 2;
    // Returns the hint's text, or "(none)" when there is no hint window or it is hidden. The
    // hidden case counts because the window may outlive the hint it showed.
    const auto hintText = [] {
        HWND hint = FindWindowW(u"VclHintWindow", nullptr);
        if (hint == nullptr || !IsWindowVisible(hint)) return std::u16string(u"(none)");
        WCHAR text[512] = {};
        GetWindowTextW(hint, text, 512);
        return std::u16string(text);
    };
    struct Case {
        const char* where;
        int x, y;
        std::u16string hint;
    };
    // The points lie in the first column (60), in the second (200 and 300, between 110 and 410)
    // and left of the list (-8). The third case follows one without a hint, so the hint has to
    // come back, not merely stay.
    const Case cases[] = {
        {"the cut description", 200, secondRow, form.ListView1.Item(1).SubItems[0]},
        {"a name that fits", 60, secondRow, u"(none)"},
        {"the description again", 300, secondRow, form.ListView1.Item(1).SubItems[0]},
        {"outside the list", -8, secondRow, u"(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const POINT p = OnList(form, c.x, c.y);
        ASSERT_TRUE(pal::InputMouseMove(nullptr, p.x, p.y));
        // The hint is read right after the move, without a wait. As UTF-8 strings, both texts
        // appear readable in a failure message.
        EXPECT_EQ(pal::Utf16ToUtf8(hintText()), pal::Utf16ToUtf8(c.hint));
    }
}

TEST_F(MainForm, TheListSelectsWholeRowsAndTakesSpaceAndArrows)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(form.ListView1.Count(), 4);
    const std::vector<bool> before = Checks(form);
    const int firstRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight;
    // The check box lies near x = 8; x = 200 is in the second column, so this click may select the
    // row but must not toggle it.
    Click(form, 200, firstRow + vcl::TListView::kRowHeight / 2);  // on the description, not the box
    EXPECT_EQ(form.ListView1.ItemIndex, 0);
    EXPECT_EQ(Checks(form), before) << "selecting does not check";
    // The selection's colour runs across the whole row, up to the last column.
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    // The capture is one array, row after row, so the pixel at x, y is pixels[y * width + x]. The
    // mask 0xFFFFFF leaves the top byte out of the comparison.
    ASSERT_TRUE(pal::CaptureWindow(form.Handle(), pixels, width, height));
    const int y = form.ListView1.Top + firstRow + 2;
    const DWORD selection = pixels[y * width + form.ListView1.Left + 46] & 0xFFFFFF;  // icon and caption's gap
    // Without this check the next one would also pass on a row with no selection at all, where
    // both pixels are white.
    EXPECT_NE(selection, 0xFFFFFFu);
    // 110 + 300 are the first two columns, so this pixel lies 60 into the third.
    EXPECT_EQ(pixels[y * width + form.ListView1.Left + 110 + 300 + 60] & 0xFFFFFF, selection);

    struct Step {
        int key;
        int selected;
    };
    // The shown order: the first group (items 0, 1 and 3), then the second (item 2).
    const Step steps[] = {{VK_DOWN, 1}, {VK_DOWN, 3}, {VK_UP, 1}, {VK_END, 2}, {VK_DOWN, 2}, {VK_HOME, 0}};
    // Each key starts from the row the one before selected. Down from item 1 goes to 3, since item
    // 2 is shown in the second group; End reaches item 2, the last row shown, and a further Down
    // stays there.
    for (const Step& step : steps) {
        ASSERT_TRUE(pal::InputKeyPress(nullptr, step.key));
        EXPECT_EQ(form.ListView1.ItemIndex, step.selected) << step.key;
    }
    // Home has just selected item 0, so that is the one entry that Space may change.
    ASSERT_TRUE(pal::InputKeyPress(nullptr, VK_SPACE));
    std::vector<bool> toggled = before;
    toggled[0] = !toggled[0];
    EXPECT_EQ(Checks(form), toggled) << "Space toggles the selected row";
}

TEST_F(MainForm, ACancelledOrInvalidBrowseKeepsTheChecksNotYetApplied)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    // Unchecks the first plugin without applying it, so the list now differs from the folders.
    Click(form, 8, vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight + vcl::TListView::kRowHeight / 2);
    const std::vector<bool> changed = Checks(form);
    ASSERT_FALSE(changed[0]) << "the first row was unchecked by the click";
    // The cast gives the list one element type; a plain nullptr beside a string literal would not
    // let the compiler deduce it.
    for (const char16_t* typed : {static_cast<const char16_t*>(nullptr), u"C:\\Vemi\\Plugin"}) {
        SCOPED_TRACE(typed == nullptr ? "cancelled" : "no installation");
        Drive([&] {
            const POINT browse = ButtonCentre(form, form.BtnBrowse);
            pal::InputClick(nullptr, browse.x, browse.y);
            HWND picker = WaitForWindow(nullptr, u"浏览文件夹");
            for (int i = 0; i < 2500 && picker != nullptr && GetFocus() != picker; ++i)
                Sleep(2);
            if (typed != nullptr) pal::InputText(nullptr, typed);
            pal::InputKeyPress(nullptr, typed != nullptr ? VK_RETURN : VK_ESCAPE);
            for (int i = 0; i < 2500 && picker != nullptr && IsWindow(picker); ++i)
                Sleep(2);
            if (typed != nullptr) AnswerBox(u"错误");
        });
        // The first plugin is still in the live folder, so reading the folders again would check
        // its box. Unchanged boxes show that the list was not loaded anew.
        EXPECT_EQ(Checks(form), changed);
    }
}

TEST_F(MainForm, ADescriptionWiderThanItsColumnEndsInAnEllipsisBeforeTheEdge)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    ASSERT_EQ(Captions(form)[1], u"高清视频");
    std::vector<DWORD> pixels;
    int width = 0, height = 0;
    // No row has been selected, so the cell's background is white and any other colour counts as
    // ink.
    ASSERT_TRUE(pal::CaptureWindow(form.Handle(), pixels, width, height));
    // The second row's description cell, in the form's coordinates.
    const int top =
        form.ListView1.Top + vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight + vcl::TListView::kRowHeight;
    const int edge = form.ListView1.Left + 110 + 300;  // the description column's right edge
    int inked = 0, nearEdge = 0;
    for (int y = top; y < top + vcl::TListView::kRowHeight; ++y) {
        // Counts ink in two strips: from 30 to 5 pixels before the edge, where the shortened text
        // must still reach, and from 4 to 2 before it, which must stay empty. The last pixel
        // before the edge is in neither strip.
        for (int x = edge - 30; x < edge - 4; ++x)
            if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) ++inked;
        for (int x = edge - 4; x < edge - 1; ++x)
            if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) ++nearEdge;
    }
    EXPECT_GT(inked, 0) << "the text runs up to the column's end";
    EXPECT_EQ(nearEdge, 0) << "no glyph is cut at the column's edge";
}

// All the catalogue's plugins installed: more rows than the list shows.
class FullList : public MainForm {
protected:
    void SetUp() override
    {
        // The base class makes the marker file and the backup plugin first. The loop then places
        // every catalogue key in the live folder, so that plugin is in both places and is listed
        // once, as enabled. All rows thus share one group.
        MainForm::SetUp();
        for (const CatalogueEntry& entry : LoadCatalogue(nullptr))
            root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\Com.Morvale." + entry.key + u"\\main.dll", "x");
    }
};

TEST_F(FullList, TheListScrollsByTheWheelAndTheScrollBar)
{
    TFormMain form(LoadCatalogue(nullptr), kInstall);
    form.Show();
    vcl::TListView& list = form.ListView1;
    ASSERT_EQ(list.Count(), 38);
    ASSERT_TRUE(list.ScrollBarVisible());
    constexpr int kRow = vcl::TListView::kRowHeight, kBar = vcl::TListView::kScrollBarWidth;
    // What scrolls is the area below the column header, so a page is the list's height without it.
    const int page = list.Height() - vcl::TListView::kHeaderHeight;
    const int barX = list.Width() - kBar / 2;
    struct Step {
        const char* name;
        std::function<void()> input;
        int expected;  // ScrollPos afterwards (-1: the end)
    };
    // The steps share one list, and each expected position counts on the one before: 3 rows, 4,
    // back to 3, a page further, the end, still the end, then 0.
    const Step steps[] = {
        {"a wheel notch down scrolls three rows",
         [&] {
             const POINT p = OnList(form, 200, 150);
             pal::InputMouseWheel(nullptr, p.x, p.y, -WHEEL_DELTA);
         },
         3 * kRow},
        {"the down arrow scrolls a row", [&] { Click(form, barX, list.Height() - kBar / 2); }, 4 * kRow},
        {"the up arrow scrolls back a row", [&] { Click(form, barX, kBar / 2); }, 3 * kRow},
        {"the track below the thumb scrolls a page", [&] { Click(form, barX, list.ThumbRect().bottom + 2); },
         3 * kRow + page},
        {"dragging the thumb to the bottom scrolls to the end",
         [&] {
             // The thumb is asked for when the step runs, not when the table is built, because the
             // steps before have moved it.
             const RECT thumb = list.ThumbRect();
             const POINT from = OnList(form, barX, (thumb.top + thumb.bottom) / 2);
             // The target lies 40 below the list's bottom, so the drag goes past the end and the
             // position has to stop there.
             const POINT to = OnList(form, barX, list.Height() + 40);
             pal::InputDrag(nullptr, from.x, from.y, to.x, to.y);
         },
         -1},
        {"the wheel elsewhere does not scroll the list",
         [&] {
             // The list is at its end here, so a wheel turn that reached it would have nowhere to
             // go down to; the position is compared with the end.
             POINT p{200, 20};  // the form's caption area
             ClientToScreen(form.Handle(), &p);
             pal::InputMouseWheel(nullptr, p.x, p.y, -WHEEL_DELTA);
         },
         -1},
        {"the wheel up stops at the top",
         [&] {
             const POINT p = OnList(form, 200, 150);
             // 40 notches of three rows would be 120 rows up, far more than the 38 there are, so
             // the position has to stop at 0.
             pal::InputMouseWheel(nullptr, p.x, p.y, 40 * WHEEL_DELTA);
         },
         0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.input();
        EXPECT_EQ(list.ScrollPos(), step.expected < 0 ? list.MaxScroll() : step.expected);
    }
    // The content is one group header and 38 rows, as no plugin is in the second group; what does
    // not fit on a page is the scroll range.
    EXPECT_EQ(list.MaxScroll(), vcl::TListView::kGroupHeight + 38 * kRow - page);

    // Scrolled by three rows, the fourth row lies under the header: its check box toggles.
    const POINT p = OnList(form, 200, 150);
    // The last step left the list at the top, so one notch gives exactly three rows.
    pal::InputMouseWheel(nullptr, p.x, p.y, -WHEEL_DELTA);
    const bool was = list.Item(3).Checked;
    // The fourth row starts three rows down in the content, and the scroll takes the same three
    // rows off again, so it lies where the first row is when the list is not scrolled.
    const int fourthRow = vcl::TListView::kHeaderHeight + vcl::TListView::kGroupHeight + 3 * kRow - 3 * kRow;
    Click(form, 8, fourthRow + kRow / 2);
    EXPECT_NE(list.Item(3).Checked, was);
    // The neighbour above is still checked, as it was on loading, so the click was matched to the
    // right row after scrolling.
    EXPECT_EQ(list.Item(2).Checked, true);
}

}  // namespace
}  // namespace plugwarden
