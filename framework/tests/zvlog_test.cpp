/*
 * Tests CZvLogger inside one process, mostly by logging through Trace and reading the file back
 * with Records. The tests cover the record layout, level filtering, batching, rotation, control
 * codes, a disk that runs full and a viewer that hangs. Most of them use /logbuf:1, which writes
 * each record at once, so the file can be checked while the logger still lives; those about
 * batches pick a larger number and count what has landed. FullDiskAt and HungViewer create the two
 * failures that are hard to get otherwise. The last tests cover the command line splitter, the
 * bounded string copies and logging from several threads.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "log_scratch.h"
#include "tessel/zvlog.h"
#include "tessel/zvlog_record.h"

namespace {

class ZvLogTest : public ::testing::Test {
protected:
    std::u16string Path() const { return scratch_.Path(u"Vemi2010.tlg"); }
    std::string FileBytes() const { return scratch_.Read(u"Vemi2010.tlg"); }
    CZvLogger Logger(LPCWSTR commandLine) { return CZvLogger(commandLine, Path().c_str()); }

    // GoogleTest makes a new fixture per test, so a test does not see another one's log files.
    LogScratch scratch_;
};

// Logs one record with fixed source data that the layout test checks again. The message goes in
// through "%s", so its text is not read as a format.
void Trace(CZvLogger& logger, int level, LPCWSTR category, LPCWSTR message, LPCWSTR function = u"fun")
{
    tagLogObj context{};
    context.nLevel = level;
    context.nLine = 42;
    context.pszFile = u"C:\\src\\deep\\folder\\component.cpp";
    context.pszFunction = function;
    context.dwThreadId = GetCurrentThreadId();
    context.pReturnAddress = reinterpret_cast<void*>(&Trace);
    logger.Log(&context, category, u"%s", pal::MakeFormatArgs(message));
}

TEST_F(ZvLogTest, TheExampleRecordIs196BytesAndReadsBack)
{
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    Trace(logger, 2, u"cat", u"hello");
    const std::string bytes = FileBytes();
    // A header of 168 bytes, then the texts with their terminators in two-byte units: "fun" takes
    // 8, "cat" 8 and "hello" 12, which makes 196.
    ASSERT_EQ(bytes.size(), 196u);
    const std::vector<ZvLogRecordFields> records = Records(bytes);
    ASSERT_EQ(records.size(), 1u);
    const ZvLogRecordFields& r = records[0];
    EXPECT_EQ(r.size, 196u);
    EXPECT_EQ(r.level, 2);
    EXPECT_EQ(r.line, 42);
    EXPECT_EQ(r.processId, GetCurrentProcessId());
    EXPECT_EQ(r.threadId, GetCurrentThreadId());
    EXPECT_EQ(r.sessionId, logger.SessionId());
    EXPECT_EQ(r.function, u"fun");
    EXPECT_EQ(r.category, u"cat");
    EXPECT_EQ(r.message, u"hello");
    // Of the full source path only the last part is stored.
    EXPECT_EQ(r.sourceFile, u"component.cpp");
    EXPECT_EQ(r.moduleBase.substr(0, 2), u"0x");  // below level 4
    EXPECT_EQ(r.performanceCounter, 0);

    // Offsets, and the category scrambled unit by unit, terminator included.
    const auto* b = reinterpret_cast<const BYTE*>(bytes.data());
    // Joins two bytes, low byte first, so the check does not depend on alignment.
    auto u16 = [&](std::size_t at) { return static_cast<WORD>(b[at] | (b[at + 1] << 8)); };
    // The offsets of function, category and message, and then the end of the message, which here
    // equals the record size.
    EXPECT_EQ(u16(56), 168);
    EXPECT_EQ(u16(58), 176);
    EXPECT_EQ(u16(60), 184);
    EXPECT_EQ(u16(62), 196);
    const char16_t category[] = u"cat";
    // Counts to 3 inclusive to cover the terminator, which is stored as the scramble unit itself
    // because 0 ^ x is x.
    for (int i = 0; i <= 3; ++i)
        EXPECT_EQ(u16(176 + 2 * i), static_cast<WORD>(category[i] ^ kZvLogScramble[i])) << i;
}

TEST_F(ZvLogTest, CategoryAndMessageAreStoredWithoutSurroundingWhiteSpace)
{
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    Trace(logger, 4, u"  net  ", u"\tconnected\r\n");
    // Every space the wide character class knows: no-break, em and ideographic spaces too.
    Trace(logger, 4, u"\u00A0net\u2003", u"\u3000connected \u00A0\u2029");
    // Texts of nothing but white space become empty, and the record is still written.
    Trace(logger, 4, u" \t ", u"\u00A0");
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].category, u"net") << i;
        EXPECT_EQ(records[i].message, u"connected") << i;
    }
    EXPECT_EQ(records[2].category, u"");
    EXPECT_EQ(records[2].message, u"");
    EXPECT_EQ(records[0].moduleBase, u"");  // level 4 keeps no module base
}

TEST_F(ZvLogTest, ALevelAboveTheLoggersIsDroppedUnlessTheCommandLineRaisesIt)
{
    struct Case {
        LPCWSTR commandLine;
        int level;
        bool kept;
    };
    // Without a switch the limit is 4, so a record of level 4 is kept and one of level 5 is
    // dropped.
    const Case cases[] = {
        {u"prog /logbuf:1", 4, true},
        {u"prog /logbuf:1", 5, false},
        {u"prog /logbuf:1 /loglevel:5", 5, true},
        {u"prog /logbuf:1 /5", 5, true},
        {u"prog /logbuf:1 /5 /loglevel:3", 4, false},  // the later switch counts
        {u"/5 prog /logbuf:1", 5, false},              // the program's own name is no switch
        {u"prog /logbuf:1 /55", 5, false},             // one digit only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.commandLine, c.commandLine + wcslen(c.commandLine)));
        // Loggers append to an existing file, so the records of the case before would be counted
        // again.
        scratch_.Remove(u"Vemi2010.tlg");
        CZvLogger logger(c.commandLine, Path().c_str());
        Trace(logger, c.level, u"cat", u"message");
        EXPECT_EQ(Records(FileBytes()).size(), c.kept ? 1u : 0u);
    }
}

TEST_F(ZvLogTest, RecordsGoToTheFileInBatchesUnlessUnbuffered)
{
    {
        CZvLogger logger(u"prog /logbuf:3", Path().c_str());
        EXPECT_TRUE(logger.Buffered());
        Trace(logger, 1, u"cat", u"one");
        Trace(logger, 1, u"cat", u"two");
        // Two of three records are queued and the file has none; the third completes the batch and
        // all three land together. The fourth waits again until the logger ends.
        EXPECT_EQ(Records(FileBytes()).size(), 0u);
        Trace(logger, 1, u"cat", u"three");
        EXPECT_EQ(Records(FileBytes()).size(), 3u);
        Trace(logger, 1, u"cat", u"four");
        EXPECT_EQ(Records(FileBytes()).size(), 3u);
    }  // the end writes what is queued
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].message, u"four");

    std::size_t expected = records.size();
    // Sizes 1 and 0 both mean unbuffered. The file still holds the four records from above, so the
    // counts go on to 5 and 6.
    for (LPCWSTR commandLine : {u"prog /logbuf:1", u"prog /logbuf:0"}) {
        CZvLogger logger(commandLine, Path().c_str());
        EXPECT_FALSE(logger.Buffered());
        Trace(logger, 1, u"cat", u"at once");
        EXPECT_EQ(Records(FileBytes()).size(), ++expected);
    }
}

// A disk that fills up: while it lives, no file of the process grows beyond limit bytes (a
// write that crosses it stops short, as on a full disk).
class FullDiskAt {
public:
    explicit FullDiskAt(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Crossing the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write stop short or fail with an error the logger can handle.
        signal(SIGXFSZ, SIG_IGN);
        rlimit full = saved_;
        // Only the soft limit is lowered; the hard limit stays, so the destructor may raise the
        // soft one again without privileges.
        full.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &full);
    }
    ~FullDiskAt() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

std::vector<std::u16string> Messages(const std::vector<ZvLogRecordFields>& records)
{
    std::vector<std::u16string> messages;
    for (const ZvLogRecordFields& r : records)
        messages.push_back(r.message);
    return messages;
}

TEST_F(ZvLogTest, AFullDiskLeavesWholeRecordsAndKeepsTheRestQueued)
{
    // Every record here is 204 bytes; a batch of four is 816.
    std::vector<std::u16string> sent;
    // Numbers the messages with two digits, which keeps the records at one size and lets the final
    // comparison find a lost or swapped one. It works for up to 100 messages.
    auto send = [&](CZvLogger& logger) {
        std::u16string message = u"record ";
        message += static_cast<char16_t>(u'0' + sent.size() / 10);
        message += static_cast<char16_t>(u'0' + sent.size() % 10);
        Trace(logger, 1, u"cat", message.c_str());
        sent.push_back(message);
    };
    CZvLogger logger(u"prog /logbuf:4", Path().c_str());
    {
        // 1300 - 816 leaves 484 bytes for the second batch, which is 2 * 204 + 76. The 76 bytes
        // are the torn part that has to go, or later records would follow a broken one.
        const FullDiskAt full(1300);  // the second batch lands 484 bytes: two whole records and a torn one
        for (int i = 0; i < 12; ++i)
            send(logger);
        const std::string bytes = FileBytes();
        // Four records from the first batch and two from the second make 1224 bytes; the other six
        // stay queued.
        EXPECT_EQ(bytes.size(), 6u * 204u) << "cut back behind the last whole record";
        EXPECT_EQ(Messages(Records(bytes)), std::vector<std::u16string>(sent.begin(), sent.begin() + 6));
        // The 76 bytes left below the limit hold no further record, so the flush reports failure
        // and must keep the queue.
        EXPECT_FALSE(logger.FlushLogQueue(true));
    }
    // Room again: the records that did not land follow, in order, none lost.
    EXPECT_TRUE(logger.FlushLogQueue(true));
    send(logger);
    // The thirteenth record alone does not fill a batch of four, so it takes the shutdown to write
    // it.
    logger.Shutdown();
    EXPECT_EQ(Messages(Records(FileBytes())), sent);
}

TEST_F(ZvLogTest, ARefusedFormatIsStoredAsItsTextMarked)
{
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    tagLogObj context{};
    context.nLevel = 1;
    // %d does not fit the text argument, so the format itself is stored behind the mark instead of
    // a formatted message.
    logger.Log(&context, u"cat", u"%d items of %s", pal::MakeFormatArgs(u"text"));
    logger.Log(&context, u"cat", u"", pal::MakeFormatArgs());
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, std::u16string(kZvLogRefusedFormatMark) + u"%d items of %s");
    EXPECT_EQ(records[1].message, u"") << "an empty format is no refusal";
}

TEST_F(ZvLogTest, AnEmptyEndStillCreatesTheFile)
{
    {
        CZvLogger logger(u"prog", Path().c_str());
    }
    EXPECT_TRUE(scratch_.Exists(u"Vemi2010.tlg"));
    EXPECT_EQ(FileBytes().size(), 0u);
}

TEST_F(ZvLogTest, AStoppedLoggerRefusesEveryCall)
{
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    logger.Shutdown();
    // Uses level 0 because a stopped logger's level is negative, which puts even this one above
    // the limit.
    Trace(logger, 0, u"cat", u"late");
    EXPECT_EQ(FileBytes().size(), 0u);
    EXPECT_LT(logger.Level(), 0);
}

TEST_F(ZvLogTest, AVeryLongMessageIsCutSoTheRecordStaysValid)
{
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    // 40000 units are 80000 bytes, more than the 16-bit offsets of a record can reach, so the
    // message has to be cut.
    const std::u16string longMessage(40000, u'x');
    Trace(logger, 1, u"cat", longMessage.c_str());
    const std::u16string longName(5000, u'f');
    Trace(logger, 1, longName.c_str(), longMessage.c_str(), longName.c_str());
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_GT(records[0].message.size(), 30000u);
    EXPECT_LT(records[0].message.size(), longMessage.size());
    // The cut takes away the end; what is stored is an unchanged beginning of the message.
    EXPECT_EQ(records[0].message, longMessage.substr(0, records[0].message.size()));
    // Function and category are cut to their own limit, so long names cannot use up the room of
    // the record.
    EXPECT_EQ(records[1].function.size(), kZvLogTextLimit);
    EXPECT_EQ(records[1].category.size(), kZvLogTextLimit);
}

TEST_F(ZvLogTest, RotationHappensOnlyAboveFiveMebibytes)
{
    const std::size_t limit = static_cast<std::size_t>(kZvLogRotateSize);
    // Exactly the limit is not above it, so this file stays; one byte more, below, moves it.
    scratch_.Write(u"Vemi2010.tlg", std::string(limit, 'a'));
    CZvLogger(u"prog", Path().c_str()).RotateLogFile();
    EXPECT_EQ(scratch_.Read(u"Vemi2010.tlg").size(), limit);
    EXPECT_FALSE(scratch_.Exists(u"Vemi2010.tlg.1"));

    scratch_.Write(u"Vemi2010.tlg", std::string(limit + 1, 'b'));
    scratch_.Write(u"Vemi2010.tlg.1", "older");
    scratch_.Write(u"Vemi2010.tlg.2", "oldest");
    CZvLogger(u"prog", Path().c_str()).RotateLogFile();
    EXPECT_EQ(scratch_.Read(u"Vemi2010.tlg.1").size(), limit + 1);
    // The file became .1 and the old .1 became .2, which replaced "oldest". The renames must start
    // at the oldest file, or one would overwrite the next.
    EXPECT_EQ(scratch_.Read(u"Vemi2010.tlg.2"), "older");
}

TEST_F(ZvLogTest, ARunningLoggerRotatesTheFileOnceItGrowsAboveTheLimit)
{
    const std::size_t limit = static_cast<std::size_t>(kZvLogRotateSize);
    // The file starts exactly at the limit, so the first record is still appended and takes it
    // above; the second then finds it too large and starts a new file.
    scratch_.Write(u"Vemi2010.tlg", std::string(limit, 'a'));
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    Trace(logger, 1, u"cat", u"fills the file past the limit");
    EXPECT_FALSE(scratch_.Exists(u"Vemi2010.tlg.1"));
    Trace(logger, 1, u"cat", u"goes to a new file");
    const std::string rotated = scratch_.Read(u"Vemi2010.tlg.1");
    EXPECT_GT(rotated.size(), limit);
    // Skips the filler to reach the one record written behind it.
    EXPECT_EQ(Records(rotated.substr(limit)).size(), 1u);
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, u"goes to a new file");
}

// The logger keeps its record file open between writes. What others do to the file meanwhile
// (another process's rotation, a person deleting or renaming it) must not leave later records
// in a file that the path no longer names.
TEST_F(ZvLogTest, AKeptFileGivesWayToTheOneThePathNamesNow)
{
    const std::size_t limit = static_cast<std::size_t>(kZvLogRotateSize);
    struct Case {
        const char* name;
        std::function<void()> act;  // done to the file while the logger keeps it
        bool waitForReopen;                   // whether only the logger's next look at the path shows it
        const char16_t* oldName;              // where the records before it are then
    };
    // The logger notices a rotation at its next write, because the file it keeps is above the
    // limit. A deleted or renamed file looks unchanged through the open handle, so those cases
    // wait until the logger looks at the path again.
    const Case cases[] = {
        {"rotated by another logger once above the limit",
         [&] {
             // Grown in place, as another process's appends grow it.
             std::ofstream(scratch_.Root().Host(Path()), std::ios::binary | std::ios::app) << std::string(limit, 'a');
             CZvLogger(u"other", Path().c_str()).RotateLogFile();
         },
         false, u"Vemi2010.tlg.1"},
        {"deleted", [&] { EXPECT_TRUE(DeleteFileW(Path().c_str())); }, true, nullptr},
        {"renamed", [&] { EXPECT_TRUE(MoveFileW(Path().c_str(), scratch_.Path(u"kept.tlg").c_str())); }, true,
         u"kept.tlg"},
    };
    for (const auto& c : cases) {
        // Clears what the case before left, as the names are shared.
        for (const char16_t* name : {u"Vemi2010.tlg", u"Vemi2010.tlg.1", u"kept.tlg"})
            scratch_.Remove(name);
        CZvLogger logger(u"prog /logbuf:1", Path().c_str());
        Trace(logger, 1, u"cat", u"before");
        c.act();
        // The extra 50 ms put the next record clearly behind the interval.
        if (c.waitForReopen) Sleep(kZvLogReopenInterval + 50);
        Trace(logger, 1, u"cat", u"after");
        const std::vector<ZvLogRecordFields> records = Records(FileBytes());
        ASSERT_EQ(records.size(), 1u) << c.name;
        EXPECT_EQ(records[0].message, u"after") << c.name;
        if (c.oldName != nullptr) {
            std::string old = scratch_.Read(c.oldName);
            ASSERT_GE(old.size(), 2 * sizeof(DWORD)) << c.name;
            // The record in front of the filler, when there is one.
            DWORD first = 0;
            // A record begins with its size as a DWORD, which tells where it ends and the filler
            // begins.
            std::memcpy(&first, old.data(), sizeof first);
            const std::vector<ZvLogRecordFields> before = Records(old.substr(0, first));
            ASSERT_EQ(before.size(), 1u) << c.name;
            EXPECT_EQ(before[0].message, u"before") << c.name;
            // In the rotated case the old file holds the first record and limit bytes of filler,
            // in the renamed case the record alone. Anything more would mean that "after" went to
            // the wrong file.
            EXPECT_EQ(old.size(), first + (c.waitForReopen ? 0 : limit)) << c.name << ": nothing after it";
        }
    }
}

// A batch and an explicit flush go to the file the path names at that moment, at once: a
// process that reads its own log right after a flush (or that moved to another machine root)
// finds every record there.
TEST_F(ZvLogTest, ABatchAndAnExplicitFlushOpenThePathAgain)
{
    CZvLogger logger(u"prog /logbuf:2", Path().c_str());
    Trace(logger, 1, u"cat", u"one");
    Trace(logger, 1, u"cat", u"two");
    // Moves the file right after the batch, without a wait, so the next batch cannot rely on the
    // reopen interval.
    ASSERT_TRUE(MoveFileW(Path().c_str(), scratch_.Path(u"moved.tlg").c_str()));
    Trace(logger, 1, u"cat", u"three");
    Trace(logger, 1, u"cat", u"four");
    EXPECT_EQ(Messages(Records(FileBytes())), (std::vector<std::u16string>{u"three", u"four"}));
    ASSERT_TRUE(MoveFileW(Path().c_str(), scratch_.Path(u"moved again.tlg").c_str()));
    Trace(logger, 1, u"cat", u"five");
    // One record does not fill the batch of two, so this call is what writes it.
    EXPECT_TRUE(logger.FlushLogQueue(true));
    EXPECT_EQ(Messages(Records(FileBytes())), std::vector<std::u16string>{u"five"});
    // Still the first two records: the later ones did not follow the renamed file.
    EXPECT_EQ(Records(scratch_.Read(u"moved.tlg")).size(), 2u);
}

TEST_F(ZvLogTest, TheControlCodesSetAndAnswer)
{
    CZvLogger logger(u"prog", Path().c_str());
    const HWND viewer = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234));
    struct Case {
        WPARAM code;
        LPARAM value;
        LRESULT result;
    };
    // The rows run in order on one logger, so a get after a set must show the new value. The first
    // rows show the defaults: level 4 and buffered.
    const Case cases[] = {
        {kZvLogGetLevel, 0, 4},
        {kZvLogSetLevel, 2, 1},
        {kZvLogGetLevel, 0, 2},
        {kZvLogGetBuffered, 0, 1},
        {kZvLogSetBuffered, 0, 1},
        {kZvLogGetBuffered, 0, 0},
        {kZvLogGetViewer, 0, 0},
        {kZvLogSetViewer, 0x1234, 1},
        {kZvLogGetViewer, 0, 0x1234},
        {0x19820826, 5, 1},
        {0, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logger.Control(c.code, c.value), c.result) << std::hex << c.code;
    // The last two codes in the table answered 1 and left level and buffering as they were set.
    EXPECT_EQ(logger.Level(), 2);
    EXPECT_FALSE(logger.Buffered());
    logger.Control(kZvLogSetViewer, reinterpret_cast<LPARAM>(viewer));
    // A registered window that does not exist is forgotten by the next record, which still
    // reaches the file.
    Trace(logger, 1, u"cat", u"after the viewer");
    EXPECT_EQ(logger.Control(kZvLogGetViewer, 0), 0);
    // Buffering was switched off by its control code, so the record is in the file without a
    // flush.
    EXPECT_EQ(Records(FileBytes()).size(), 1u);
}

// A viewer window whose thread hangs (reads no messages) until released; then it reads what
// was sent to it meanwhile, and counts the whole records among it.
class HungViewer {
public:
    HungViewer()
    {
        std::promise<HWND> made;
        // A window's messages are handled by the thread that made it, so the window has to be
        // created on the thread that is going to hang.
        thread_ = std::thread([this, &made] {
            WNDCLASSEXW info{};
            info.cbSize = sizeof(info);
            info.lpfnWndProc = Proc;
            info.hInstance = GetModuleHandleW(nullptr);
            info.lpszClassName = u"HungLogViewer";
            RegisterClassExW(&info);
            HWND window = CreateWindowExW(0, info.lpszClassName, u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          info.hInstance, nullptr);
            made.set_value(window);
            // Until the event is set this thread reads no messages, and a sender in another thread
            // gets no answer.
            WaitForSingleObject(release_, INFINITE);
            MSG msg;
            // Messages sent from other threads are delivered to Proc during the PeekMessageW call;
            // posted ones come back from it and are dispatched.
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&msg);
            // Must happen on this thread, as a window can be destroyed only by the thread that
            // created it.
            DestroyWindow(window);
        });
        // Waits until the window exists, so Window() is valid once the constructor returns; made
        // lives on this stack and is used by the thread until then.
        window_ = made.get_future().get();
    }
    ~HungViewer()
    {
        // The thread waits on release_, so it has to be joined before the handle is closed.
        Release();
        CloseHandle(release_);
    }
    HWND Window() const { return window_; }
    // Lets the thread go on; it reads its messages and ends. Returns the whole records it got.
    int Release()
    {
        SetEvent(release_);
        // The destructor calls Release again after a test did; the joinable check makes the second
        // call harmless. After the join the count no longer changes.
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
        const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        // Counts a message only when the check accepts exactly the number of bytes that came,
        // which means one whole record and nothing else.
        if (ZvLogRecordCheck(static_cast<const BYTE*>(copy->lpData), copy->cbData) == copy->cbData) ++received_;
        return TRUE;
    }

    // A manual-reset event stays set, so the thread gets through even if it starts to wait after
    // Release.
    HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND window_ = nullptr;
    std::thread thread_;
    // Static because Proc is a plain window procedure without an object to count in.
    static inline std::atomic<int> received_{0};  // one viewer at a time
};

TEST_F(ZvLogTest, AViewerThatDoesNotAnswerIsDroppedAndLoggingGoesOn)
{
    HungViewer viewer;
    CZvLogger logger(u"prog /logbuf:1", Path().c_str());
    logger.Control(kZvLogSetViewer, reinterpret_cast<LPARAM>(viewer.Window()));
    HANDLE logged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Logs on a thread of its own, so a logger that got stuck shows up as a timeout below and not
    // as a hanging test.
    std::thread logging([&] {
        Trace(logger, 1, u"cat", u"first");  // waits for the viewer once, within the time limit
        Trace(logger, 1, u"cat", u"second");
        SetEvent(logged);
    });
    // A generous bound: without the time limit the logging thread waits as long as the viewer hangs.
    EXPECT_EQ(WaitForSingleObject(logged, 60000), WAIT_OBJECT_0) << "the logging thread is held up by the viewer";
    // Releasing comes before the join: if the logging thread were still held up, this would let it
    // go on. The count of 1 shows that the second record was not sent to the viewer any more.
    EXPECT_EQ(viewer.Release(), 1) << "the record the viewer reads late is a whole copy";
    logging.join();
    CloseHandle(logged);
    EXPECT_EQ(logger.Control(kZvLogGetViewer, 0), 0) << "the viewer that did not answer is dropped";
    // Both records are in the file, whatever happened with the viewer.
    EXPECT_EQ(Records(FileBytes()).size(), 2u);
}

TEST(SplitCommandLineTest, SplitsAsTheSwitchesNeed)
{
    struct Case {
        LPCWSTR text;
        std::vector<std::u16string> arguments;
    };
    // A quote opens a quoted argument only at the start of an argument, so a"b keeps its quote.
    // Empty arguments are dropped: in "x""" the text x closes first, and the two quotes left over
    // form an empty one. An unclosed quote runs to the end of the text.
    const Case cases[] = {
        {u"prog /loglevel:5 /logbuf:1", {u"prog", u"/loglevel:5", u"/logbuf:1"}},
        {u"\"C:\\Program Files\\app.exe\" /3", {u"C:\\Program Files\\app.exe", u"/3"}},
        {u"a  \t b   ", {u"a", u"b"}},
        {u"a \"\" b", {u"a", u"b"}},
        {u"a \"x\"\"\" b", {u"a", u"x", u"b"}},
        {u"a \"\"\"\"b", {u"a", u"b"}},
        {u"a\"b c", {u"a\"b", u"c"}},
        {u"\"unclosed quote", {u"unclosed quote"}},
        {u"", {}},
        {u"   ", {}},
    };
    for (const Case& c : cases) {
        std::vector<CZvStringW> arguments;
        SplitCommandLine(c.text, arguments);
        std::vector<std::u16string> texts;
        for (const CZvStringW& a : arguments)
            texts.emplace_back(a.GetString());
        EXPECT_EQ(texts, c.arguments) << std::string(c.text, c.text + wcslen(c.text));
    }
}

TEST(SafeStrTest, CopyAndAppendAlwaysTerminate)
{
    WCHAR buffer[6];
    EXPECT_EQ(std::u16string(SafeStrCopyW(buffer, 6, u"abc")), u"abc");
    // Six units hold five characters and the terminator, so of "defgh" only "de" fits.
    EXPECT_EQ(std::u16string(SafeStrCatW(buffer, 6, u"defgh")), u"abcde");
    // The buffer is full, so nothing is added and the terminator stays.
    EXPECT_EQ(std::u16string(SafeStrCatW(buffer, 6, u"x")), u"abcde");
    EXPECT_EQ(std::u16string(SafeStrCopyW(buffer, 6, u"0123456789")), u"01234");
    EXPECT_EQ(std::u16string(SafeStrCopyW(buffer, 6, nullptr)), u"");
    for (WCHAR& c : buffer)
        c = u'z';
    // With six z and no terminator, the last unit is given up for one, which leaves five.
    EXPECT_EQ(std::u16string(SafeStrCatW(buffer, 6, u"a")), u"zzzzz");  // an unterminated buffer
}

TEST_F(ZvLogTest, ManyThreadsLeaveWholeRecordsInArrivalOrderPerThread)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    {
        CZvLogger logger(u"prog /logbuf:7", Path().c_str());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&logger, t] {
                for (int i = 0; i < kEach; ++i) {
                    // Character 1 names the thread and character 3 is a letter that goes round
                    // with i; the dots vary the record size from 0 to 39 units, so mixed-up writes
                    // would not line up by chance.
                    const std::u16string text = std::u16string(u"t") + char16_t(u'0' + t) + u"#" +
                                                std::u16string(1, char16_t(u'A' + i % 26)) +
                                                std::u16string(i % 40, u'.');
                    Trace(logger, 1, u"cat", text.c_str());
                }
            });
        // The threads use the logger by reference, so they must be done before the block ends it.
        for (std::thread& t : threads)
            t.join();
    }
    // Read after the block, because 2000 records are 285 batches of 7 and 5 over, which the
    // logger's end writes.
    const std::vector<ZvLogRecordFields> records = Records(FileBytes());
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
    int next[kThreads] = {};
    for (const ZvLogRecordFields& r : records) {
        const int t = r.message[1] - u'0';
        // Threads may mix in any way, but within one thread the letters must follow each other; a
        // lost or swapped record breaks the sequence.
        ASSERT_EQ(r.message[3], char16_t(u'A' + next[t] % 26));
        ++next[t];
    }
}

}  // namespace
