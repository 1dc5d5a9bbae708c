#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "log_scratch.h"
#include "pal/windows.h"
#include "tessel/zvlog.h"
#include "tessel/zvlog_record.h"
#include "testing/temp_root.h"

extern char** environ;

namespace {

pid_t Start(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

int Finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> OutputLines(const std::string& command)
{
    std::vector<std::string> lines;
    FILE* out = popen(command.c_str(), "r");
    char line[4096];
    while (out != nullptr && std::fgets(line, sizeof(line), out) != nullptr)
        lines.emplace_back(line);
    if (out != nullptr) pclose(out);
    return lines;
}

std::u16string RecordFile()
{
    WCHAR folder[MAX_PATH];
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, TRUE));
    return std::u16string(folder) + u"\\Morvale\\Logs\\Vemi2010.tlg";
}

TEST(LogProcessesTest, TwoProcessesAppendingToOneFileLeaveWholeRecords)
{
    vemi::testing::TempRoot root;
    const std::string probe = vemi::testing::BuiltProgram("zvlog_probe");
    const pid_t unbuffered = Start({probe, "write", "10000", "/logbuf:1"});
    const pid_t buffered = Start({probe, "write", "10000", "/logbuf:7"});
    EXPECT_EQ(Finish(unbuffered), 0);
    EXPECT_EQ(Finish(buffered), 0);

    const std::u16string file = RecordFile();
    const std::vector<ZvLogRecordFields> records = Records(root.ReadFile(file));
    ASSERT_EQ(records.size(), 20000u);
    std::map<DWORD, int> next;  // each process's records in its own order
    for (const ZvLogRecordFields& r : records) {
        const std::u16string expected = u"record " + pal::Utf8ToUtf16(std::to_string(next[r.processId]++)) + u" of " +
                                        pal::Utf8ToUtf16(std::to_string(r.processId));
        ASSERT_EQ(r.message, expected);
    }
    EXPECT_EQ(next.size(), 2u);

    const std::vector<std::string> lines =
        OutputLines(vemi::testing::BuiltProgram("logview") + " '" + pal::Utf16ToUtf8(file) + "'");
    EXPECT_EQ(lines.size(), 20000u);
}

TEST(LogProcessesTest, AViewerInAnotherProcessGetsEveryRecordAndItsEndClearsTheRegistration)
{
    vemi::testing::TempRoot root;
    const pid_t logging = Start({vemi::testing::BuiltProgram("zvlog_probe"), "serve", "0", "/logbuf:1"});
    HWND control = nullptr;
    for (int i = 0; i < 500 && control == nullptr; ++i) {
        for (HWND hwnd = nullptr; (hwnd = FindWindowExW(HWND_MESSAGE, hwnd, kZvLogControlClass, nullptr));) {
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if (owner == static_cast<DWORD>(logging)) control = hwnd;
        }
        if (control == nullptr) Sleep(20);
    }
    ASSERT_NE(control, nullptr);

    const std::vector<std::string> lines =
        OutputLines(vemi::testing::BuiltProgram("logview") + " --live " + std::to_string(logging) + " --count 5");
    ASSERT_EQ(lines.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NE(lines[i].find("[live] file:"), std::string::npos) << lines[i];
        EXPECT_NE(lines[i].find("func: record " + std::to_string(i)), std::string::npos) << lines[i];
    }
    EXPECT_EQ(Finish(logging), 0);  // the record after the viewer's end cleared it
    const std::vector<ZvLogRecordFields> records = Records(root.ReadFile(RecordFile()));
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[5].message, u"after the viewer");
    EXPECT_FALSE(IsWindow(control));
}

}  // namespace
