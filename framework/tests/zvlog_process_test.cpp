/*
 * Tests logging across process boundaries, with the zvlog_probe and logview programs run as real
 * children. The probe writes records to the shared log file or sends them to a live viewer; the
 * tests then read the file with Records and compare logview's printed lines. Start and Finish run
 * a child to its end, OutputLines and RunCommand collect a command's output, and Running reads
 * from a child that does not end by itself. The viewer tests make their files with LogTo inside a
 * scratch folder.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "log_scratch.h"
#include "pal/windows.h"
#include "tessel/zvlog.h"
#include "tessel/zvlog_record.h"
#include "testing/temp_root.h"

// Passed to posix_spawn, so a child sees the environment as it is at the moment of its start.
extern char** environ;

namespace {

// Starts a program without waiting; args[0] must be its path, as posix_spawn does not search PATH.
// Pass the result to Finish, which also reaps the child.
pid_t Start(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

int Finish(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1, which no expected code matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the command through the shell and ignores its exit code. Lines keep their newline, and one
// longer than 4095 bytes would arrive as several entries, which matters to the tests that count
// lines.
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

// Runs the command and answers its exit code, with its output's lines in *lines.
int RunCommand(const std::string& command, std::vector<std::string>* lines)
{
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    char line[4096];
    while (std::fgets(line, sizeof(line), out) != nullptr)
        lines->emplace_back(line);
    // pclose returns a wait status, not the exit code, so it is decoded as in Finish.
    const int status = pclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program whose output is read line by line while it runs; ended at the end.
class Running {
public:
    explicit Running(const std::vector<std::string>& args)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its own write end, or read would not report the end of the
        // output after the child is gone.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Running()
    {
        // A following viewer does not end by itself; without the signal the wait below would
        // block.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
    }
    // The next line, or "" when none comes within a generous time.
    std::string NextLine()
    {
        for (;;) {
            // One read may bring several lines or part of one, so the bytes wait in buffered_
            // until a newline completes a line.
            const std::size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return line;
            }
            pollfd wait{out_, POLLIN, 0};
            char chunk[4096];
            // The limit of 30 seconds applies to each wait for more bytes, not to the whole line.
            if (poll(&wait, 1, 30000) <= 0) return "";
            const ssize_t got = read(out_, chunk, sizeof(chunk));
            // The end of the output and a read error also give "", and an unfinished last line is
            // not returned.
            if (got <= 0) return "";
            buffered_.append(chunk, static_cast<std::size_t>(got));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    std::string buffered_;
};

// Writes the messages with a logger of its own. With /logbuf:1 each record goes to the file at
// once, and the logger has ended when the function returns, so the file can be read, cut up or
// moved.
void LogTo(const std::u16string& path, std::initializer_list<LPCWSTR> messages)
{
    CZvLogger logger(u"prog /logbuf:1", path.c_str());
    for (LPCWSTR message : messages) {
        tagLogObj context{};
        context.nLevel = 1;
        context.pszFunction = u"func";
        // The message is an argument, not the format, so a percent sign in it would stay as it is.
        logger.Log(&context, u"view", u"%s", pal::MakeFormatArgs(message));
    }
}

// The path where the probe's process logger puts its records. TRUE asks for the folder to be
// created when it is missing.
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
    // 10000 is 1428 batches of 7 and 4 records over, so the last 4 reach the file only through the
    // logger's end.
    const pid_t buffered = Start({probe, "write", "10000", "/logbuf:7"});
    EXPECT_EQ(Finish(unbuffered), 0);
    EXPECT_EQ(Finish(buffered), 0);

    const std::u16string file = RecordFile();
    const std::vector<ZvLogRecordFields> records = Records(root.ReadFile(file));
    ASSERT_EQ(records.size(), 20000u);
    std::map<DWORD, int> next;  // each process's records in its own order
    for (const ZvLogRecordFields& r : records) {
        // The count for a process starts at 0 on first use and goes up per record, so a lost,
        // repeated or swapped record fails at its place even though the two processes' records are
        // mixed.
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
    // The "0" fills the place of the record count, which the probe does not use in this mode.
    const pid_t logging = Start({vemi::testing::BuiltProgram("zvlog_probe"), "serve", "0", "/logbuf:1"});
    HWND control = nullptr;
    // Waits up to 500 times 20 ms, about 10 seconds, for the probe to make its control window.
    for (int i = 0; i < 500 && control == nullptr; ++i) {
        // Other logging processes may have a window of this class too, so the search goes through
        // them one by one and picks the one owned by the probe.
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
    // The five records sent to the viewer and the one written after it had gone.
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[5].message, u"after the viewer");
    EXPECT_FALSE(IsWindow(control));
}

TEST(LogViewerTest, DamagedBytesAreSkippedUpToTheNextWholeRecord)
{
    LogScratch scratch;
    LogTo(scratch.Path(u"whole.tlg"), {u"one", u"two", u"six"});
    const std::string whole = scratch.Read(u"whole.tlg");
    // The three messages have the same length, so a third of the file is exactly one record.
    const std::size_t size = whole.size() / 3;  // three records of one size
    const std::string one = whole.substr(0, size), two = whole.substr(size, size), six = whole.substr(2 * size);
    std::string badSize = two;
    badSize[0] = '\xF0';
    // Bytes 0 and 3 are the lowest and highest of the little-endian size; 0x7F on top makes it
    // more than two billion.
    badSize[3] = '\x7F';  // a size far beyond the file
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> messages;
        int exitCode;
    };
    // Exit code 2 goes with any skipped bytes, even when all three messages are found. The torn
    // record still claims its full size, which reaches into the record after it, so a reader that
    // trusted the size would miss "six".
    const Case cases[] = {
        {"whole", whole, {"one", "two", "six"}, 0},
        {"a broken size field", one + badSize + six, {"one", "six"}, 2},
        {"a torn record", one + two.substr(0, 101) + six, {"one", "six"}, 2},
        {"bytes between records", one + "xyz" + two + six, {"one", "two", "six"}, 2},
        {"a damaged end", one + two + std::string(200, '\x01'), {"one", "two"}, 2},
    };
    for (const Case& c : cases) {
        scratch.Write(u"damaged.tlg", c.bytes);
        std::vector<std::string> lines;
        const int code = RunCommand(vemi::testing::BuiltProgram("logview") + " '" +
                                        pal::Utf16ToUtf8(scratch.Path(u"damaged.tlg")) + "' 2>/dev/null",
                                    &lines);
        EXPECT_EQ(code, c.exitCode) << c.what;
        // Must stop here on a mismatch, as the loop below uses one index for both lists.
        ASSERT_EQ(lines.size(), c.messages.size()) << c.what;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_NE(lines[i].find("func: " + c.messages[i]), std::string::npos) << c.what << ": " << lines[i];
    }
}

TEST(LogViewerTest, FollowGoesOnInTheNewFileAfterARotation)
{
    LogScratch scratch;
    LogTo(scratch.Path(u"Vemi2010.tlg"), {u"before"});
    Running viewer(
        {vemi::testing::BuiltProgram("logview"), pal::Utf16ToUtf8(scratch.Path(u"Vemi2010.tlg")), "--follow"});
    // Waiting for this line also makes sure that the viewer has read the old file before it is
    // renamed.
    EXPECT_NE(viewer.NextLine().find(": before"), std::string::npos);
    // The rotation at a logger's start: the file becomes ".1", the next record makes it anew.
    ASSERT_TRUE(MoveFileW(scratch.Path(u"Vemi2010.tlg").c_str(), scratch.Path(u"Vemi2010.tlg.1").c_str()));
    LogTo(scratch.Path(u"Vemi2010.tlg"), {u"after"});
    EXPECT_NE(viewer.NextLine().find(": after"), std::string::npos) << "the viewer reads the new file";
}

}  // namespace
