// The plugin manager's logic over real temporary machine roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "plugwarden/plugins.h"
#include "testing/temp_root.h"

namespace plugwarden {
namespace {

using vemi::testing::TempRoot;

constexpr const char16_t* kInstall = u"C:\\Program Files\\Morvale\\Vemi";
constexpr const char16_t* kProgramFolder = u"C:\\Tools";

// The folder of a plugin in use; Backup gives the place of the same plugin when it is switched
// off. Enabling and disabling move the folder between the two.
std::u16string Plugin(const std::u16string& key) { return std::u16string(kInstall) + u"\\Plugin\\Com.Morvale." + key; }
std::u16string Backup(const std::u16string& key)
{
    return std::u16string(kInstall) + u"\\Plugin\\插件备份\\Com.Morvale." + key;
}

// Creates the registry key and, unless value is null, its Install value. A null value thus makes a
// key that exists but names no folder.
void SetInstall(const char16_t* subKey, const char16_t* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value != nullptr) {
        // The size is in bytes and includes the closing null: the six characters of C:\\Old give
        // (6 + 1) * 2 = 14.
        const auto size = static_cast<DWORD>((std::char_traits<char16_t>::length(value) + 1) * 2);
        EXPECT_EQ(RegSetValueExW(key, u"Install", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), size),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

std::vector<CatalogueEntry> Embedded() { return LoadCatalogue(GetModuleHandleW(nullptr)); }

TEST(Catalogue, EmbeddedCatalogueHoldsTheSortedKeysWithTheirIconsAndCodes)
{
    const std::vector<CatalogueEntry> entries = Embedded();
    ASSERT_EQ(entries.size(), 38u);
    // Counts how many entries have each code; the three counts below add up to the 38 entries.
    std::map<int, int> codes;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        ++codes[entries[i].code];
        // Index 0 is the answer for an unknown key, so the first entry has icon 1 and the icons
        // run one ahead of the entries.
        EXPECT_EQ(GetIconIndex(entries[i].key), static_cast<int>(i) + 1) << "icons follow the catalogue";
        // The strict comparison proves two things at once, that the keys are sorted and that none
        // occurs twice.
        if (i > 0) {
            EXPECT_LT(entries[i - 1].key, entries[i].key);
        }
    }
    EXPECT_EQ(codes, (std::map<int, int>{{0, 19}, {1, 8}, {2, 11}}));
    // Returns a copy of the entry with this key. The key has to be in the catalogue, because the
    // result of the search is used without a test for the end.
    const auto find = [&](std::u16string_view key) {
        return *std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.key == key; });
    };
    EXPECT_EQ(find(u"Clarivue").name, u"高清视频");
    EXPECT_EQ(find(u"Clarivue").description, u"Vemi会员才能使用的高清视频聊天功能，非Vemi会员用户可以将此插件禁用。");
    EXPECT_EQ(find(u"Clarivue").code, 0);
    EXPECT_EQ(find(u"Stowa").name, u"网络硬盘");
    EXPECT_EQ(find(u"Stowa").description,
              u"网络硬盘提供文件的存储、访问、共享、备份和群共享等功能，即免费网络存储空间服务。");
    EXPECT_EQ(find(u"Stowa").code, 1);
    EXPECT_EQ(GetIconIndex(u"NoSuchPlugin"), 0);
}

TEST(Catalogue, LinesSplitIntoFieldsAtBarsAndBlanks)
{
    // Blanks part fields just as bars do. In A=甲 乙|说明|0 the second field is therefore 乙 and the
    // third is 说明, which is no known code, so the recommendation is empty. The code 7 and a
    // missing field also give an empty text, and blanks before a field are skipped.
    struct Case {
        std::u16string_view text;
        std::vector<std::u16string> expected;  // key, name, description, recommendation text
    } cases[] = {
        {u"\xFEFF[VemiPlugin]\r\nA=甲|说明|1\r\n", {u"A", u"甲", u"说明", u"建议开启"}},
        {u"[vemiplugin]\nA= 甲|  说明|2", {u"A", u"甲", u"说明", u"可以禁用"}},
        {u"[VemiPlugin]\r\nA=甲 乙|说明|0", {u"A", u"甲", u"乙", u""}},
        {u"[VemiPlugin]\r\nA=甲|说明|7", {u"A", u"甲", u"说明", u""}},
        {u"[VemiPlugin]\r\nA=甲", {u"A", u"甲", u"", u""}},
        {u"[Other]\r\nB=x|y|0\r\n[VemiPlugin]\r\nA=甲|说|0", {u"A", u"甲", u"说", u"建议禁用"}},
        {u"[VemiPlugin]\rA=甲|说明|1\r", {u"A", u"甲", u"说明", u"建议开启"}},  // lone CR line ends
        {u"[VemiPlugin]\r\nEmpty=\r\nA=甲|说明|1", {u"A", u"甲", u"说明", u"建议开启"}},
    };
    for (const Case& c : cases) {
        const std::vector<CatalogueEntry> entries = ParseCatalogue(c.text);
        // One entry exactly: keys from other sections and a key with nothing after the equals sign
        // must not be listed.
        ASSERT_EQ(entries.size(), 1u) << std::string(c.text.begin(), c.text.end());
        // Puts the four fields in one vector so that a single comparison covers them. The code is
        // checked through its text, which is what a user sees.
        EXPECT_EQ((std::vector<std::u16string>{entries[0].key, entries[0].name, entries[0].description,
                                               RecommendationText(entries[0].code)}),
                  c.expected);
    }
}

// A machine of its own for each test, with helpers that build installations and plugins out of
// single files. What a test wants found at loading has to be placed before Loaded is called.
class Machine : public ::testing::Test {
protected:
    TempRoot root;

    void Install(const std::u16string& folder) { root.WriteFile(folder + u"\\Plugin\\pluginList.db", ""); }
    // Writing one file also makes the folders above it, and it is the folder that counts as the
    // plugin.
    void Place(const std::u16string& folder) { root.WriteFile(folder + u"\\main.dll", "x"); }
    bool Exists(const std::u16string& folder) { return PathFileExistsW(folder.c_str()) != FALSE; }

    // Makes a manager with the real catalogue and lets it look for an installation. The program's
    // folder holds none unless a test puts one there, so it is normally found through the
    // registry.
    PluginManager Loaded()
    {
        PluginManager manager(Embedded(), kProgramFolder);
        manager.LoadPluginList();
        return manager;
    }
};

TEST(Installation, IsFoundBesideTheProgramThenInTheRegistry)
{
    struct Case {
        const char* name;
        bool besideProgram;
        const char16_t* vemi2010;  // null: no key; u"": key without Install
        const char16_t* vemi2009;
        std::optional<std::u16string> expected;
    } cases[] = {
        {"own folder before the registry", true, kInstall, nullptr, u"C:\\Tools\\Plugin"},
        {"Vemi2010", false, kInstall, u"C:\\Old", std::u16string(kInstall) + u"\\Plugin"},
        {"Vemi2010 without Install", false, u"", kInstall, std::u16string(kInstall) + u"\\Plugin"},
        {"Vemi2009 only", false, nullptr, kInstall, std::u16string(kInstall) + u"\\Plugin"},
        {"registry folder without marker", false, u"C:\\Old", nullptr, std::nullopt},
        {"nothing", false, nullptr, nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new root for each case, so that no file or registry value is left over from the one
        // before.
        TempRoot fresh;
        // This installation exists in each case, even in the last, which expects nothing to be
        // found: without a registry value the disk is not searched. C:\\Old has no marker, so a
        // value that names it is not accepted.
        fresh.WriteFile(std::u16string(kInstall) + u"\\Plugin\\pluginList.db", "");
        if (c.besideProgram) fresh.WriteFile(std::u16string(kProgramFolder) + u"\\Plugin\\pluginList.db", "");
        // An empty text in the table stands for a key without Install, which SetInstall makes when
        // it is given null.
        if (c.vemi2010) SetInstall(u"SOFTWARE\\Morvale\\Vemi2010", *c.vemi2010 ? c.vemi2010 : nullptr);
        if (c.vemi2009) SetInstall(u"SOFTWARE\\Morvale\\Vemi2009", c.vemi2009);
        const std::optional<Folders> found = FindInstallation(kProgramFolder);
        // Stops the test on a mismatch, because the lines below read both values when a folder was
        // found.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(found->plugin, *c.expected) << c.name;
            EXPECT_EQ(found->backup, *c.expected + u"\\插件备份") << c.name;
        }
    }
}

TEST_F(Machine, RowsShowEachFoundPluginInItsGroup)
{
    Install(kInstall);
    SetInstall(u"SOFTWARE\\Morvale\\Vemi2010", kInstall);
    // Five folders for three rows: one plugin lies in both places and is listed once, and the key
    // that the catalogue does not have is left out.
    Place(Plugin(u"Clarivue"));
    Place(Backup(u"Stowa"));
    Place(Plugin(u"Weather"));
    Place(Backup(u"Weather"));
    Place(Plugin(u"Unlisted"));
    PluginManager manager = Loaded();
    const std::vector<PluginRow>& rows = manager.Rows();
    ASSERT_EQ(rows.size(), 3u);
    // The rows come in the order of the catalogue's keys, whichever of the two places a plugin was
    // found in.
    EXPECT_EQ(rows[0].key, u"Clarivue");
    EXPECT_EQ(rows[0].name, u"高清视频");
    EXPECT_EQ(rows[0].recommendation, u"建议禁用");
    EXPECT_EQ(rows[0].icon, GetIconIndex(u"Clarivue"));
    EXPECT_EQ(rows[0].group, kEnabled);
    EXPECT_TRUE(rows[0].checked);
    EXPECT_EQ(rows[1].key, u"Stowa");
    EXPECT_EQ(rows[1].description, u"网络硬盘提供文件的存储、访问、共享、备份和群共享等功能，即免费网络存储空间服务。");
    EXPECT_EQ(rows[1].recommendation, u"建议开启");
    EXPECT_EQ(rows[1].group, kDisabled);
    EXPECT_FALSE(rows[1].checked);
    EXPECT_EQ(rows[2].key, u"Weather") << "a plugin in both places is shown once, enabled";
    EXPECT_EQ(rows[2].group, kEnabled);
}

// An installation found through the second registry key, ready for Apply. Each test adds its
// plugins and then loads the manager.
class Apply : public Machine {
protected:
    void SetUp() override
    {
        Install(kInstall);
        SetInstall(u"SOFTWARE\\Morvale\\Vemi2009", kInstall);
    }
    // Answers the question about the running client with Cancel. Where no client runs it is not
    // asked; if it were, Apply would return no message and the test would fail at its check for
    // one.
    static bool Never(const Message&) { return false; }
    static std::optional<Message> Run(PluginManager& manager) { return manager.Apply(Never); }
};

TEST_F(Apply, MovesExactlyTheChangedRows)
{
    // All four pairs of where a plugin is and where its check box wants it. Two of them ask for a
    // move, one in each direction, and two for none.
    struct Case {
        const char16_t* key;
        bool enabled;
        bool check;
    } cases[] = {
        {u"Albumia", true, true},
        {u"Beacon", true, false},
        {u"Calendo", false, true},
        {u"Doodle", false, false},
    };
    for (const Case& c : cases)
        Place(c.enabled ? Plugin(c.key) : Backup(c.key));
    PluginManager manager = Loaded();
    // Matches by key, since the rows are in catalogue order and need not follow the table.
    for (PluginRow& row : manager.Rows())
        for (const Case& c : cases)
            if (row.key == c.key) row.checked = c.check;
    const std::optional<Message> message = Run(manager);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, u"已完成插件设置！");
    EXPECT_EQ(message->caption, u"提示");
    EXPECT_EQ(message->icon, MB_ICONINFORMATION);
    for (const Case& c : cases) {
        EXPECT_EQ(Exists(Plugin(c.key)), c.check) << std::string(c.key, c.key + 3);
        EXPECT_EQ(Exists(Backup(c.key)), !c.check);
        // The file inside must have come along, so an empty folder made at the target would not
        // pass.
        EXPECT_EQ(root.ReadFile(c.check ? Plugin(c.key) + u"\\main.dll" : Backup(c.key) + u"\\main.dll"), "x");
    }
    // After the moves each group agrees with its check box, which needs the rows to be read again:
    // two of them have changed groups.
    for (const PluginRow& row : manager.Rows())
        EXPECT_EQ(row.group, row.checked ? kEnabled : kDisabled) << "the list shows the folders again";
}

TEST_F(Apply, WithoutChangesMovesNothing)
{
    Place(Plugin(u"Albumia"));
    Place(Backup(u"Beacon"));
    PluginManager manager = Loaded();
    // Having nothing to move counts as success and gives the same message.
    ASSERT_EQ(Run(manager)->text, u"已完成插件设置！");
    EXPECT_TRUE(Exists(Plugin(u"Albumia")));
    EXPECT_TRUE(Exists(Backup(u"Beacon")));
    EXPECT_FALSE(Exists(Plugin(u"Beacon")));
}

TEST_F(Apply, APluginInBothPlacesIsSkippedAndReported)
{
    // The two copies have different contents, so the test can tell if one was written over the
    // other.
    root.WriteFile(Plugin(u"Weather") + u"\\main.dll", "live");
    root.WriteFile(Backup(u"Weather") + u"\\main.dll", "old");
    PluginManager manager = Loaded();
    ASSERT_EQ(manager.Rows().size(), 1u);
    // The row is listed as enabled, so unchecking it asks for a move to the backup folder, where a
    // copy already is.
    manager.Rows()[0].checked = false;
    const std::optional<Message> message = Run(manager);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->caption, u"错误");
    EXPECT_NE(message->text.find(u"天气预报"), std::u16string::npos);
    // The report replaces the success text; it is not added to it.
    EXPECT_EQ(message->text.find(u"已完成插件设置！"), std::u16string::npos);
    EXPECT_EQ(root.ReadFile(Plugin(u"Weather") + u"\\main.dll"), "live");
    EXPECT_EQ(root.ReadFile(Backup(u"Weather") + u"\\main.dll"), "old");
}

TEST_F(Apply, AFailedMoveIsReportedInsteadOfSuccess)
{
    Place(Plugin(u"Albumia"));
    // A file where the backup folder belongs: neither it nor the move can be made.
    root.WriteFile(std::u16string(kInstall) + u"\\Plugin\\插件备份", "not a folder");
    // The file under the backup folder's name does not stop the loading: the plugin in the live
    // folder is still listed as row 0.
    PluginManager manager = Loaded();
    manager.Rows()[0].checked = false;
    const std::optional<Message> message = Run(manager);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->caption, u"错误");
    EXPECT_NE(message->text.find(u"网络相册"), std::u16string::npos);
    EXPECT_TRUE(Exists(Plugin(u"Albumia")));
}

TEST_F(Apply, AnEmptyListIsAnError)
{
    // The installation is found but holds no plugins, so the manager has folders and no rows.
    PluginManager manager = Loaded();
    bool moving = false;
    // The second callback is told when the moves begin. With an empty list Apply has to return
    // before that point.
    const std::optional<Message> message = manager.Apply([](const Message&) { return false; }, [&] { moving = true; });
    EXPECT_FALSE(moving);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, u"插件列表为空！");
    EXPECT_EQ(message->caption, u"错误");
    EXPECT_EQ(message->icon, MB_ICONSTOP);
}

TEST_F(Apply, WaitsWhileTheClientRunsAndGoesOnAfterItEnds)
{
    constexpr const char16_t* kClient = u"C:\\Program Files\\Morvale\\Vemi\\Vemi.EXE";
    // A real process under the client's file name is needed, because Apply looks for the client
    // among the running processes.
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), kClient);
    std::u16string line = u"\"" + std::u16string(kClient) + u"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION client{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &client));
    CloseHandle(client.hThread);
    // The file is called Vemi.EXE, so this also shows that case does not matter in the search. If
    // the client were not seen here, the rest of the test would prove nothing.
    ASSERT_TRUE(ProcessExists(u"vemi.exe"));

    Place(Plugin(u"Albumia"));
    PluginManager manager = Loaded();
    manager.Rows()[0].checked = false;
    int asked = 0;
    bool moving = false;
    // No message is returned after Cancel: the user ended it, so there is nothing to report.
    EXPECT_FALSE(manager.Apply(
        [&](const Message& m) {
            EXPECT_EQ(m.text, u"请关闭Vemi后按“重试”按钮！");
            EXPECT_EQ(m.icon, MB_ICONWARNING);
            EXPECT_FALSE(moving) << "the moves start only after the box";
            // True stands for Retry. The count goes 1, 2, 3, so the first two answers are Retry
            // and the third is Cancel.
            return ++asked < 3;
        },
        [&] { moving = true; }))
        << "Cancel ends Apply";
    EXPECT_EQ(asked, 3) << "Retry asks again while the client runs";
    EXPECT_FALSE(moving);
    EXPECT_TRUE(Exists(Plugin(u"Albumia")));

    // The box is left unchecked by the cancelled call, so this second call still has the move to
    // make. The callback ends the client before it answers Retry, and the next look finds none.
    const std::optional<Message> message = manager.Apply([&](const Message&) {
        TerminateProcess(client.hProcess, 0);
        // The process must really be gone before Retry is answered, or Apply could still see it
        // and ask once more.
        WaitForSingleObject(client.hProcess, 60000);
        return true;
    });
    CloseHandle(client.hProcess);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, u"已完成插件设置！");
    EXPECT_TRUE(Exists(Backup(u"Albumia")));
}

TEST_F(Machine, MenuCommandsSetTheCheckBoxesAndRefreshReadsTheFolders)
{
    Install(kInstall);
    SetInstall(u"SOFTWARE\\Morvale\\Vemi2010", kInstall);
    Place(Plugin(u"Albumia"));   // code 0
    Place(Backup(u"Beacon"));    // code 1
    Place(Backup(u"Bardline"));  // code 2
    PluginManager manager = Loaded();
    // Reads the rows anew at each call, since the commands change them in place and a refresh
    // replaces them.
    const auto checks = [&] {
        std::vector<bool> out;
        for (const auto& row : manager.Rows())
            out.push_back(row.checked);
        return out;
    };
    // The order is that of the keys, Albumia, Bardline, Beacon, not that of the placing above. The
    // last entry is therefore the one with code 1.
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));
    manager.SelectInvert();
    EXPECT_EQ(checks(), (std::vector<bool>{false, true, true}));
    manager.SelectAll();
    EXPECT_EQ(checks(), (std::vector<bool>{true, true, true}));
    manager.SelectRecommended();
    EXPECT_EQ(checks(), (std::vector<bool>{false, false, true})) << "only the one advised on";
    Place(Plugin(u"Zonespace"));
    // Loading again drops the choices made in the list and sets each box by where its folder is,
    // with the new plugin at the end.
    manager.LoadPluginList();
    EXPECT_EQ(checks(), (std::vector<bool>{true, false, false, true})) << "refresh shows the folders";
}

TEST_F(Machine, EachColumnSortsAscendingEveryTime)
{
    Install(kInstall);
    SetInstall(u"SOFTWARE\\Morvale\\Vemi2010", kInstall);
    for (const char16_t* key : {u"Albumia", u"Beacon", u"Bardline", u"Weather"})
        Place(Plugin(key));
    PluginManager manager = Loaded();
    // Column 2 comes twice on purpose: a second sort by the same column must not turn the order
    // round.
    for (int column : {0, 1, 2, 2}) {
        manager.SortBy(column);
        EXPECT_EQ(manager.SortColumn(), column);
        const auto& rows = manager.Rows();
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // The text that each column shows: 0 is the name, 1 the description and any other the
            // recommendation.
            const auto text = [column](const PluginRow& r) {
                return column == 0 ? r.name : column == 1 ? r.description : r.recommendation;
            };
            EXPECT_LE(lstrcmpiW(text(rows[i - 1]).c_str(), text(rows[i]).c_str()), 0) << column;
        }
    }
    // Equal recommendations keep the order of the names (the sort is stable).
    manager.SortBy(0);
    manager.SortBy(2);
    std::vector<std::u16string> keys;
    for (const auto& row : manager.Rows())
        keys.push_back(row.key);
    // Weather and Bardline both have 可以禁用, the lowest text here, and keep the order that the sort
    // by name gave them. Beacon with 建议开启 and Albumia with 建议禁用 follow.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Weather", u"Bardline", u"Beacon", u"Albumia"}));
}

TEST_F(Machine, BrowseTakesOnlyAFolderThatHoldsAnInstallation)
{
    // No registry value is set, so the manager does not find this installation by itself and
    // starts with no rows.
    Install(kInstall);
    Place(Backup(u"Stowa"));
    PluginManager manager = Loaded();
    EXPECT_TRUE(manager.Rows().empty());
    EXPECT_FALSE(manager.Browse(std::nullopt)) << "cancelling the picker does nothing";
    const std::optional<Message> invalid = manager.Browse(u"C:\\Nowhere");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->text, u"无效的Vemi安装目录！");
    EXPECT_EQ(invalid->caption, u"错误");
    // No message means that the folder was taken. It is the installation's root that is passed,
    // not the Plugin folder below it.
    EXPECT_FALSE(manager.Browse(std::u16string(kInstall)));
    // The rows were empty before, so Browse has loaded the list itself, without a further call.
    ASSERT_EQ(manager.Rows().size(), 1u);
    EXPECT_EQ(manager.Rows()[0].key, u"Stowa");
    EXPECT_EQ(manager.CurrentFolders().backup, std::u16string(kInstall) + u"\\Plugin\\插件备份");
}

}  // namespace
}  // namespace plugwarden

namespace plugwarden {
namespace {

TEST_F(Machine, OnlyFoldersArePluginsAndOnlyAFileIsTheMarker)
{
    Install(kInstall);
    SetInstall(u"SOFTWARE\\Morvale\\Vemi2010", kInstall);
    Place(Plugin(u"Clarivue"));
    // Two plain files with the names of known plugins, one in each place. Both keys are in the
    // catalogue, so only their being files keeps them out of the list.
    root.WriteFile(Plugin(u"Gamebox"), "a file, not a plugin");
    root.WriteFile(Backup(u"Weather"), "neither");
    PluginManager manager = Loaded();
    ASSERT_EQ(manager.Rows().size(), 1u);
    EXPECT_EQ(manager.Rows()[0].key, u"Clarivue");

    TempRoot fresh;
    // Writing a file below this path makes pluginList.db a folder, so the name is there but the
    // marker is not.
    fresh.WriteFile(u"C:\\Other\\Plugin\\pluginList.db\\inside", "a folder named like the marker");
    EXPECT_FALSE(IsPluginFolder(u"C:\\Other\\Plugin"));
}

TEST(Installation, AnExpandableInstallValueIsExpanded)
{
    TempRoot fresh;
    fresh.WriteFile(std::u16string(kInstall) + u"\\Plugin\\pluginList.db", "");
    // The variable holds only the drive, so the value below turns into kInstall once it is
    // expanded.
    setenv("PLUGWARDEN_TEST_DRIVE", "C:", 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Morvale\\Vemi2010", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = u"%PLUGWARDEN_TEST_DRIVE%\\Program Files\\Morvale\\Vemi";
    // The type REG_EXPAND_SZ marks the text as holding variables. It is stored with the percent
    // signs, so the expansion has to happen when it is read.
    ASSERT_EQ(RegSetValueExW(key, u"Install", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::optional<Folders> found = FindInstallation(kProgramFolder);
    ASSERT_TRUE(found.has_value());
    // Comparing with the plain path shows that the expanded folder is returned, not the text from
    // the registry.
    EXPECT_EQ(found->plugin, std::u16string(kInstall) + u"\\Plugin");
}

TEST(Catalogue, IconsAreLookedUpWithoutCase)
{
    // Rules out 0 first, the answer for an unknown key; otherwise the next comparison would also
    // hold if neither spelling were found.
    EXPECT_NE(GetIconIndex(u"Clarivue"), 0);
    EXPECT_EQ(GetIconIndex(u"clarivue"), GetIconIndex(u"Clarivue"));
    EXPECT_EQ(GetIconIndex(u"STOWA"), GetIconIndex(u"Stowa"));
    EXPECT_EQ(GetIconIndex(u"Nothing"), 0);
}

}  // namespace
}  // namespace plugwarden
