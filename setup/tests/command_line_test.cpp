// The setup's command line and the progress messages of the silent upgrade to the caller's
// window.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "testing/temp_root.h"

namespace {

struct ParseCase {
    const char16_t* commandLine;
    int unzip, install, silent;
    const char16_t* path;
    const char16_t* path2;
    ULONG_PTR window;
    int launchMode;
};

TEST(CommandLine, ParsesSwitchesAndKeywordValues)
{
    const ParseCase cases[] = {
        {u"setup.exe", 0, 0, 0, u"", u"", 0, 1},
        {u"setup.exe /S notify1234", 0, 0, 1, u"", u"", 1234, 2},
        {u"setup.exe /s \"notify\"\"77\"\"\"", 0, 0, 1, u"", u"", 77, 2},  // quotes are dropped
        {u"setup.exe /i /s", 0, 1, 0, u"", u"", 0, 1},                     // the first switch counts
        {u"setup.exe /s /unzip", 0, 0, 1, u"", u"", 0, 1},
        {u"setup.exe pathC:\\A path2C:\\B", 0, 0, 0, u"C:\\A", u"C:\\B", 0, 1},
        {u"setup.exe path2C:\\B pathC:\\A", 0, 0, 0, u"2C:\\B", u"C:\\B", 0, 1},  // "path" matches "path2..."
        {u"setup.exe \"PATHC:\\Program Files\\X\"", 0, 0, 0, u"C:\\Program Files\\X", u"", 0, 1},
        {u"setup.exe mode2", 0, 0, 0, u"", u"", 0, 3},
        {u"setup.exe mode2 notify5", 0, 0, 0, u"", u"", 5, 2},
        {u"setup.exe /sx notify", 0, 0, 0, u"", u"", 0, 1},  // neither a switch nor a value
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine, c.commandLine + std::char_traits<char16_t>::length(c.commandLine)));
        ParseCommandLine(c.commandLine);
        EXPECT_EQ(UnzipSwitch, c.unzip);
        EXPECT_EQ(InstallSwitch, c.install);
        EXPECT_EQ(SilentUpgrade, c.silent);
        EXPECT_EQ(std::u16string(PathArgument), c.path);
        EXPECT_EQ(std::u16string(Path2Argument), c.path2);
        EXPECT_EQ(reinterpret_cast<ULONG_PTR>(CallerWindow), c.window);
        EXPECT_EQ(LaunchMode, c.launchMode);
    }
}

TEST(CommandLine, LaunchModeKeepsItsValueForAnotherMode)
{
    LaunchMode = 0;
    ParseCommandLine(u"setup.exe mode7");
    EXPECT_EQ(LaunchMode, 0);
    ParseCommandLine(u"setup.exe mode7 pathC:\\A");
    EXPECT_EQ(std::u16string(PathArgument), u"C:\\A");
    ParseCommandLine(u"setup.exe");
    EXPECT_EQ(LaunchMode, 1);
}

TEST(CommandLine, LongValuesAreCutToAPath)
{
    const std::u16string longValue(400, u'x');
    ParseCommandLine((u"setup.exe path" + longValue).c_str());
    EXPECT_EQ(std::u16string(PathArgument), longValue.substr(0, MAX_PATH - 1));
}

// A window of the test that records what reaches it.
class CallerWindowFixture : public ::testing::Test {
protected:
    static LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        EXPECT_EQ(wParam, 0u);
        EXPECT_EQ(data->cbData, 4u);
        received->push_back({data->dwData, *static_cast<const LONG*>(data->lpData)});
        return TRUE;
    }
    void SetUp() override
    {
        received = &messages;
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = u"CommandLineTestCaller";
        RegisterClassExW(&windowClass);
        window =
            CreateWindowExW(0, u"CommandLineTestCaller", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        WCHAR line[64];
        swprintf_s(line, 64, u"setup.exe /s notify%llu",
                   static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(window)));
        ParseCommandLine(line);
        UpgradeStep = 0;
    }
    void TearDown() override
    {
        DestroyWindow(window);
        SilentUpgrade = 0;
    }

    using Message = std::pair<ULONG_PTR, LONG>;
    static inline std::vector<Message>* received = nullptr;
    vemi::testing::TempRoot root;
    std::vector<Message> messages;
    HWND window = nullptr;
};

TEST_F(CallerWindowFixture, StepsReportWithinTheirSpans)
{
    ReportUpgradeProgress(100, 0, 1);
    ReportUpgradeProgress(100, 100, 0);
    ReportUpgradeProgress(0, 0, 1);
    ReportUpgradeProgress(100, 50, 0);
    ReportUpgradeProgress(100, 200, 0);  // done above total: the end of the span
    EXPECT_EQ(messages, (std::vector<Message>{{10, 0}, {1, 0}, {1, 300}, {20, 0}, {1, 300}, {1, 2400}, {1, 4500}}));
}

TEST_F(CallerWindowFixture, StepsBeyondTheTableReportTheEnd)
{
    for (int i = 0; i < 15; ++i)
        ReportUpgradeProgress(1, 1, 1);
    ASSERT_EQ(messages.size(), 30u);
    EXPECT_EQ(messages[26], (Message{140, 0}));
    EXPECT_EQ(messages[27], (Message{1, 29700}));
    EXPECT_EQ(messages[28], (Message{150, 0}));
    EXPECT_EQ(messages[29], (Message{1, kCallerProgressEnd}));
}

TEST_F(CallerWindowFixture, NothingIsSentOutsideTheSilentUpgrade)
{
    SilentUpgrade = 0;
    NotifyCaller(kCallerDone, 0);
    ReportUpgradeProgress(1, 1, 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(UpgradeStep, 1);
}

TEST_F(CallerWindowFixture, WithoutACallerTheUpgradeSendsNothing)
{
    ParseCommandLine(u"setup.exe /s");
    ASSERT_EQ(SilentUpgrade, 1);
    NotifyCaller(kCallerDone, 0);  // to no window: nothing arrives, nothing breaks
    EXPECT_TRUE(messages.empty());
}

}  // namespace
