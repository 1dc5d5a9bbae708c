/*
 * Checks the Win32 file calls against the rules of Windows: opening and sharing, appending,
 * attributes, links, moves, unnamed files, folders, finds, drives and file identity. Each test
 * builds a TempRoot first and works on drive paths inside it. Files are set up or inspected either
 * through those paths or beside the layer, with host calls on root.Host paths, so that stale
 * lookups and wrong spellings show up as well as wrong results. The last error is read before
 * another Win32 call can replace it, and many tests run a table of cases whose rows state the
 * expected outcome.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pal/codepage.h"
#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

// Leaves out the security attributes and the template, which these tests do not use. Flags carry
// both the attributes of a new file and the FILE_FLAG bits.
HANDLE Open(const char16_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

TEST(CreateFile, DispositionsAsOnWindows)
{
    TempRoot root;
    // Each row pairs a disposition with a missing or a present file. The two "always" kinds
    // succeed on a present file and still set ERROR_ALREADY_EXISTS, so the error is checked on
    // success too. A null content means that there is no file to read afterwards.
    const struct {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;          // the last error after the call
        const char* content;  // afterwards
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    // At the drive's top and in a folder (where a new name is made in one step), the existing
    // file named as asked or in another case, made through the layer or behind its back.
    ASSERT_TRUE(CreateDirectoryW(u"C:\\sub", nullptr));
    const struct {
        const char16_t* path;
        const char16_t* existing;
        bool behindTheBack;
    } places[] = {
        {u"C:\\f.txt", u"C:\\f.txt", false},
        {u"C:\\sub\\f.txt", u"C:\\sub\\f.txt", false},
        {u"C:\\sub\\f.txt", u"C:\\sub\\F.TXT", false},
        {u"C:\\sub\\f.txt", u"C:\\sub\\F.txt", true},
    };
    for (const auto& place : places) {
        const std::string at = pal::Utf16ToUtf8(place.existing);
        for (const auto& c : cases) {
            // Clears what the previous row left, or a row that expects no file would find one. The
            // result is ignored, because there may be nothing to delete.
            DeleteFileW(place.path);
            // Writing straight to the host gives the layer no notice of the new name, so the open
            // below has to discover it by itself.
            if (c.exists && place.behindTheBack) std::ofstream(root.Host(place.existing)) << "old";
            else if (c.exists) root.WriteFile(place.existing, "old");
            HANDLE file = Open(place.path, GENERIC_READ | GENERIC_WRITE, 0, c.disposition);
            // Kept at once, because closing the handle and reading the file back may change the
            // last error.
            const DWORD error = GetLastError();
            EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << at << " " << c.disposition << " exists " << c.exists;
            EXPECT_EQ(error, c.error) << at << " " << c.disposition << " exists " << c.exists;
            if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
            if (c.content != nullptr) {
                EXPECT_EQ(root.ReadFile(place.path), c.content) << at << " " << c.disposition;
            }
            if (c.exists) {
                // The host path is checked in its exact spelling, so a file replaced by one of
                // another case would be noticed.
                EXPECT_TRUE(std::filesystem::exists(root.Host(place.existing))) << at << " " << c.disposition;
                const auto names = std::distance(std::filesystem::directory_iterator(root.Host(u"C:\\sub")),
                                                 std::filesystem::directory_iterator());
                // The fourth character tells the places apart: "C:\sub\f.txt" has 's' there and
                // expects one entry in the folder, while "C:\f.txt" has 'f' and expects the folder
                // to stay empty.
                EXPECT_EQ(names, place.path[3] == u's' ? 1 : 0)
                    << at << " " << c.disposition << ": the file of another case was used, no second one made";
            }
        }
        // The last row leaves its file behind; without this the next place would start with it.
        DeleteFileW(place.path);
    }
    // A missing folder on the way gives ERROR_PATH_NOT_FOUND, unlike the ERROR_FILE_NOT_FOUND of a
    // missing last name.
    EXPECT_EQ(Open(u"C:\\no\\f.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(CreateFile, ReadWriteSeekAndSize)
{
    TempRoot root;
    HANDLE file = Open(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    LARGE_INTEGER to{}, at{};
    // Offset 6 is the 'w' of "hello world". The read asks for 16 bytes and gets the 5 that are
    // left.
    to.QuadPart = 6;
    ASSERT_TRUE(SetFilePointerEx(file, to, &at, FILE_BEGIN));
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), "world");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(n, 0u) << "reading at the end succeeds with nothing";
    for (const DWORD method : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
        // The position and the size are both 11 here, so the targets are -20, -9 and -9: negative
        // for every method.
        to.QuadPart = -20;
        // Cleared in each round, so that an error left by the round before cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_FALSE(SetFilePointerEx(file, to, &at, method)) << method;
        EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK) << method;
    }
    to.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(file, to, &at, FILE_CURRENT));
    EXPECT_EQ(at.QuadPart, 11) << "a refused move leaves the position";
    to.QuadPart = -2;
    // Two back from the end of 11 bytes is 9.
    ASSERT_TRUE(SetFilePointerEx(file, to, &at, FILE_END));
    EXPECT_EQ(at.QuadPart, 9);
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    // The file is cut at the current position, 5, which leaves "hello".
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    EXPECT_TRUE(FlushFileBuffers(file));
    OVERLAPPED at1{};
    // With an OVERLAPPED the read starts at its offset and not at the file pointer: three bytes
    // from 1 in "hello" are "ell".
    at1.Offset = 1;
    ASSERT_TRUE(ReadFile(file, buffer, 3, &n, &at1));
    EXPECT_EQ(std::string(buffer, n), "ell");
    CloseHandle(file);

    file = Open(u"C:\\data.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(file, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Flushing needs write access, so a handle opened only for reading is refused.
    EXPECT_FALSE(FlushFileBuffers(file));
    CloseHandle(file);
    // The handle was closed just above; using its old value must fail cleanly with
    // ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReadFile(file, buffer, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(CreateFile, ShareModesDecideWhoMayJoin)
{
    TempRoot root;
    root.WriteFile(u"C:\\s.txt", "x");
    const DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    const DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    // The second open succeeds only if each side's access fits what the other side shares. In {W,
    // SR, R, SR} the second reader is allowed by the first, but does not itself share the writing
    // that the first already has, so it fails. Access 0 in {0, 0, RW, 0} takes no part in the
    // check.
    const struct {
        DWORD access1, share1, access2, share2;
        bool second;
    } cases[] = {
        {R, SR, R, SR, true},  {R, SR, W, SR | SW, false},          {W, SR, R, SR | SW, true},
        {W, SR, R, SR, false}, {RW, 0, R, SR | SW, false},          {R, SR | SW, RW, SR | SW, true},
        {0, 0, RW, 0, true},   {R, SR | SD, DELETE, SR | SD, true}, {R, SR, DELETE, SR, false},
        // Appending is writing to the share modes.
        {R, SR, FILE_APPEND_DATA, SR | SW, false},
        {FILE_APPEND_DATA, SR, R, SR | SW, true},
        {FILE_APPEND_DATA, SR, W, SR | SW, false},
    };
    for (const auto& c : cases) {
        HANDLE first = Open(u"C:\\s.txt", c.access1, c.share1, OPEN_EXISTING);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(u"C:\\s.txt", c.access2, c.share2, OPEN_EXISTING);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second)
            << std::hex << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        } else {
            CloseHandle(second);
        }
        // The first handle must go before the next row, or its modes would count against that
        // row's opens.
        CloseHandle(first);
    }
    // A handle that does not share deleting keeps the file from going.
    HANDLE held = Open(u"C:\\s.txt", R, SR, OPEN_EXISTING);
    EXPECT_FALSE(DeleteFileW(u"C:\\s.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Moving takes the name away just as deleting does, so it needs the same FILE_SHARE_DELETE
    // from those who hold the file open.
    EXPECT_FALSE(MoveFileW(u"C:\\s.txt", u"C:\\t.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(held);
    EXPECT_TRUE(DeleteFileW(u"C:\\s.txt"));
}

// Two threads open one file at the same moment with modes that exclude each other, and keep
// what they got until both have tried: every time exactly one of them has it.
TEST(CreateFile, OfTwoConflictingOpenersAtOnceExactlyOneGetsTheFile)
{
    TempRoot root;
    root.WriteFile(u"C:\\contested.txt", "x");
    const struct {
        DWORD access1, share1, access2, share2;
    } cases[] = {
        {GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_READ, FILE_SHARE_READ},
        {GENERIC_READ | GENERIC_WRITE, 0, GENERIC_READ | GENERIC_WRITE, 0},
        {GENERIC_READ, FILE_SHARE_READ, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
    };
    constexpr int kRounds = 500;
    // Each thread counts its steps: the two meet after each one.
    const auto meet = [](std::atomic<int>& steps, int goal) {
        // The counters are not reset between rounds. Each thread adds one per round, so the goal 2
        // * r + 2 is 2 in round 0 and 4 in round 1, and it is reached only when both threads have
        // arrived.
        steps.fetch_add(1);
        while (steps.load() < goal)
            std::this_thread::yield();
    };
    for (const auto& c : cases) {
        // There is a counter for each of the three meeting points of a round, so that a step at
        // one cannot be taken for a step at another.
        std::atomic<int> ready{0}, tried{0}, closed{0}, wrongError{0};
        // Sized before the threads start, and each thread writes only its own half of a pair, so
        // no lock is needed. The halves are read after both joins.
        std::vector<std::pair<HANDLE, HANDLE>> results(kRounds);
        int both = 0, neither = 0;
        const auto worker = [&](int side, DWORD access, DWORD share) {
            for (int r = 0; r < kRounds; ++r) {
                // Lines the two threads up so that their opens fall as close together as possible.
                meet(ready, 2 * r + 2);
                HANDLE got = Open(u"C:\\contested.txt", access, share, OPEN_EXISTING);
                // Losing is expected, but only through a sharing violation; another error would
                // mean that the open failed for some other reason.
                if (got == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) wrongError.fetch_add(1);
                (side == 0 ? results[r].first : results[r].second) = got;
                // The winner keeps its handle until the other has tried. If it closed sooner, both
                // could succeed one after the other and be counted as a conflict.
                meet(tried, 2 * r + 2);
                if (got != INVALID_HANDLE_VALUE) CloseHandle(got);
                // The next round starts only when both handles are closed, or a leftover handle
                // could turn away both openers.
                meet(closed, 2 * r + 2);
            }
        };
        std::thread first(worker, 0, c.access1, c.share1);
        std::thread second(worker, 1, c.access2, c.share2);
        first.join();
        second.join();
        for (const auto& [a, b] : results) {
            // The comparisons add 0 or 1, so the two sums count the rounds with two winners and
            // the rounds with none.
            both += a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE;
            neither += a == INVALID_HANDLE_VALUE && b == INVALID_HANDLE_VALUE;
        }
        EXPECT_EQ(both, 0) << std::hex << c.access1 << "/" << c.share1 << " and " << c.access2 << "/" << c.share2
                           << ": both got the file";
        EXPECT_EQ(neither, 0) << std::hex << c.access1 << "/" << c.share1 << " and " << c.access2 << "/" << c.share2
                              << ": neither got it";
        EXPECT_EQ(wrongError.load(), 0);
    }
}

// Which access masks make an append-only handle, and what one does: a write goes to the end
// whatever the file pointer or an OVERLAPPED says, and the handle cannot cut the file.
TEST(CreateFile, AnAppendOnlyHandleWritesAtTheEndWhateverItsPointerSays)
{
    TempRoot root;
    // A handle appends when it has FILE_APPEND_DATA without FILE_WRITE_DATA. GENERIC_WRITE and
    // GENERIC_ALL contain the write right, so adding either makes an ordinary writer again; adding
    // read rights changes nothing.
    const struct {
        DWORD access;
        bool appends;
    } cases[] = {
        {FILE_APPEND_DATA, true},
        {FILE_APPEND_DATA | FILE_READ_DATA, true},
        {FILE_APPEND_DATA | GENERIC_READ, true},
        {FILE_APPEND_DATA | FILE_WRITE_DATA, false},
        {FILE_APPEND_DATA | GENERIC_WRITE, false},
        {FILE_APPEND_DATA | GENERIC_ALL, false},
        {FILE_WRITE_DATA, false},
    };
    for (const auto& c : cases) {
        // Each row starts again from the same five bytes, since the writes below change them.
        root.WriteFile(u"C:\\a.txt", "start");
        HANDLE file = Open(u"C:\\a.txt", c.access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << std::hex << c.access;
        DWORD n = 0;
        ASSERT_TRUE(WriteFile(file, "1", 1, &n, nullptr)) << std::hex << c.access;
        OVERLAPPED atTwo{};
        atTwo.Offset = 2;
        ASSERT_TRUE(WriteFile(file, "2", 1, &n, &atTwo));
        EXPECT_EQ(n, 1u);
        LARGE_INTEGER to{};
        to.QuadPart = 3;
        ASSERT_TRUE(SetFilePointerEx(file, to, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file, "3", 1, &n, nullptr));
        // An ordinary handle writes "1" at 0, "2" at offset 2 and "3" at pointer 3, which turns
        // "start" into "1tart", "1t2rt" and "1t23t". An appending one ignores all three positions
        // and gives "start123".
        EXPECT_EQ(root.ReadFile(u"C:\\a.txt"), c.appends ? "start123" : "1t23t") << std::hex << c.access;
        // Cutting the file needs the right to write data, which an append-only handle lacks.
        EXPECT_EQ(SetEndOfFile(file) != FALSE, !c.appends) << std::hex << c.access;
        if (c.appends) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
        CloseHandle(file);
    }

    // A writer elsewhere in the file does not move where the appender writes next.
    root.WriteFile(u"C:\\a.txt", "start");
    HANDLE appender = Open(u"C:\\a.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    HANDLE writer = Open(u"C:\\a.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    DWORD n = 0;
    // The file becomes "start+" and the appender stands at 6. The writer then fills bytes 0 to 13
    // and covers the "+", so the "!" has to land at the new end, 14, and the size becomes 15.
    ASSERT_TRUE(WriteFile(appender, "+", 1, &n, nullptr));
    ASSERT_TRUE(WriteFile(writer, "S", 1, &n, nullptr));
    ASSERT_TRUE(WriteFile(writer, "TART-and-more", 13, &n, nullptr));
    ASSERT_TRUE(WriteFile(appender, "!", 1, &n, nullptr));
    EXPECT_EQ(root.ReadFile(u"C:\\a.txt"), "START-and-more!");
    char buffer[4];
    EXPECT_FALSE(ReadFile(appender, buffer, sizeof buffer, &n, nullptr)) << "appending is not reading";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(appender, &size));
    EXPECT_EQ(size.QuadPart, 15);
    CloseHandle(writer);
    CloseHandle(appender);

    // A new file opened to append starts empty and grows from its start.
    HANDLE created = Open(u"C:\\new.txt", FILE_APPEND_DATA, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(created, "first", 5, &n, nullptr));
    CloseHandle(created);
    EXPECT_EQ(root.ReadFile(u"C:\\new.txt"), "first");
}

// Several handles append records at once, each its own letter, all their file pointers kept at
// the start: the file holds every record whole, none overwritten.
TEST(CreateFile, AppendOnlyHandlesOfSeveralThreadsLeaveWholeRecords)
{
    TempRoot root;
    constexpr int kWriters = 4, kRecords = 300;
    constexpr std::size_t kRecordSize = 8192;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            HANDLE file = Open(u"C:\\shared.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS);
            // One letter per writer makes each record recognizable in the finished file.
            const std::string record(kRecordSize, static_cast<char>('a' + w));
            for (int i = 0; i < kRecords; ++i) {
                DWORD n = 0;
                OVERLAPPED start{};
                // Even rounds pass an OVERLAPPED with offset 0 and odd rounds none, so both ways
                // of giving a position are tried against the append rule. A short write counts as
                // a failure too.
                if (!WriteFile(file, record.data(), kRecordSize, &n, i % 2 == 0 ? &start : nullptr) || n != kRecordSize)
                    failed.fetch_add(1);
            }
            CloseHandle(file);
        });
    }
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    const std::string bytes = root.ReadFile(u"C:\\shared.log");
    // 4 writers times 300 records times 8192 bytes; a smaller size would mean that records
    // overwrote each other.
    ASSERT_EQ(bytes.size(), kWriters * kRecords * kRecordSize);
    int counts[kWriters] = {};
    // Records have one size, so whole ones start at multiples of it. A piece with two letters in
    // it means that two writes were mixed.
    for (std::size_t at = 0; at < bytes.size(); at += kRecordSize) {
        const char letter = bytes[at];
        // The two range checks also protect the index into counts below.
        ASSERT_GE(letter, 'a');
        ASSERT_LT(letter, 'a' + kWriters);
        ASSERT_EQ(std::string(bytes, at, kRecordSize), std::string(kRecordSize, letter)) << "a record torn at " << at;
        ++counts[letter - 'a'];
    }
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(counts[w], kRecords) << static_cast<char>('a' + w);
}

// A disk that cannot take a whole append: the write stops where the disk stopped it and says
// how much landed; the rest is never appended later.
TEST(CreateFile, AnAppendTheDiskCannotTakeWholeStopsShort)
{
    TempRoot root;
    root.WriteFile(u"C:\\full.log", std::string(100, 'x'));
    HANDLE file = Open(u"C:\\full.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error instead.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    // Only the soft limit is lowered; the hard limit stays, so the saved value can be put back
    // afterwards.
    full.rlim_cur = 130;  // the host's stand-in for a disk with 30 bytes free
    setrlimit(RLIMIT_FSIZE, &full);
    const std::string record(50, 'r');
    // A value that no write here can produce, so that the count must have been set by the call.
    DWORD n = 99;
    // Results are only stored while the limit holds and checked after it is lifted, because the
    // limit applies to every file the process writes, including redirected test output.
    const BOOL first = WriteFile(file, record.data(), 50, &n, nullptr);
    const DWORD firstError = GetLastError(), firstWritten = n;
    const BOOL second = WriteFile(file, record.data(), 50, &n, nullptr);
    const DWORD secondError = GetLastError(), secondWritten = n;
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_FALSE(first);
    EXPECT_EQ(firstError, ERROR_DISK_FULL);
    // From 100 bytes up to the limit of 130 there is room for 30 of the 50.
    EXPECT_EQ(firstWritten, 30u);
    EXPECT_FALSE(second);
    EXPECT_EQ(secondWritten, 0u);
    EXPECT_NE(secondError, ERROR_SUCCESS);
    // The 20 bytes that did not fit are absent, and the second write added nothing.
    EXPECT_EQ(root.ReadFile(u"C:\\full.log"), std::string(100, 'x') + std::string(30, 'r'));
    CloseHandle(file);
}

TEST(CreateFile, TruncationWaitsForTheShareCheck)
{
    TempRoot root;
    root.WriteFile(u"C:\\keep.txt", "precious");
    HANDLE reader = Open(u"C:\\keep.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // CREATE_ALWAYS empties an existing file. The reader does not share writing, so the open must
    // be refused before anything is cut, or a failed call would still destroy the content.
    EXPECT_EQ(Open(u"C:\\keep.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(root.ReadFile(u"C:\\keep.txt"), "precious");
    CloseHandle(reader);
}

TEST(Attributes, ReadOnlyAndHiddenAsWindowsKeepsThem)
{
    TempRoot root;
    root.WriteFile(u"C:\\a.txt", "a");
    // FILE_ATTRIBUTE_NORMAL is reported alone, when no other attribute is set.
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Refused by the layer itself: CI runs as root, which the host would let write.
    EXPECT_EQ(Open(u"C:\\a.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileW(u"C:\\a.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE reader = Open(u"C:\\a.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    // The copy takes the attributes along, read-only included; that does not stop the copy itself
    // from being written.
    ASSERT_TRUE(CopyFileW(u"C:\\a.txt", u"C:\\b.txt", TRUE));
    EXPECT_EQ(GetFileAttributesW(u"C:\\b.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    // Setting NORMAL clears the read-only mark, which is what kept the delete above from working.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFileW(u"C:\\a.txt"));

    // For a new file the attributes come in with the flags of the open, so the file is hidden from
    // the start.
    HANDLE hidden = Open(u"C:\\j.dj", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(hidden, INVALID_HANDLE_VALUE);
    CloseHandle(hidden);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\j.dj", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"C:\\none"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Attributes, SymbolicLinksAreReparsePointsInLookUpsAndFinds)
{
    TempRoot root;
    root.WriteFile(u"C:\\d\\a.txt", "a");
    ASSERT_EQ(symlink(root.Host(u"C:\\d\\a.txt").c_str(), root.Host(u"C:\\d\\file-link").c_str()), 0);
    // This link leads to the folder that contains it. A lookup must stop at the link, as following
    // it downwards would not end.
    ASSERT_EQ(symlink(root.Host(u"C:\\d").c_str(), root.Host(u"C:\\d\\folder-link").c_str()), 0);
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\a.txt"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\file-link"), FILE_ATTRIBUTE_REPARSE_POINT);
    // The directory mark comes from what the link leads to, and the reparse mark from the link
    // itself.
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\folder-link"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"C:\\d\\folder-link", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    FindClose(find);
}

TEST(Attributes, ChangesThroughALinkReachWhatItLeadsTo)
{
    TempRoot root;
    root.WriteFile(u"C:\\d\\a.txt", "abc");
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d\\sub", nullptr));
    // A relative target is resolved from the link's own folder, so this names the a.txt beside it;
    // the next link uses a full host path.
    ASSERT_EQ(symlink("a.txt", root.Host(u"C:\\d\\file-link").c_str()), 0);
    ASSERT_EQ(symlink(root.Host(u"C:\\d\\sub").c_str(), root.Host(u"C:\\d\\folder-link").c_str()), 0);
    ASSERT_EQ(symlink("missing", root.Host(u"C:\\d\\dangling").c_str()), 0);

    // The change lands on the target. The link then shows the target's attributes together with
    // its own reparse mark.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\d\\file-link", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\a.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\file-link"),
              FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_REPARSE_POINT);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(u"C:\\d\\file-link", GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 3u) << "the size of what the link leads to";

    ASSERT_TRUE(SetFileAttributesW(u"C:\\d\\folder-link", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\sub"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

    // With no target there is nothing to hold the attributes, and the link itself is reported as
    // not there.
    EXPECT_FALSE(SetFileAttributesW(u"C:\\d\\dangling", FILE_ATTRIBUTE_HIDDEN));
    EXPECT_EQ(GetFileAttributesW(u"C:\\d\\dangling"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(Files, NewFilesAndFoldersArePrivate)
{
    TempRoot root;
    HANDLE file = Open(u"C:\\p.txt", GENERIC_WRITE, 0, CREATE_NEW);
    CloseHandle(file);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\p", nullptr));
    struct stat st {};
    ASSERT_EQ(stat(root.Host(u"C:\\p.txt").c_str(), &st), 0);
    // The mask drops the file type bits. Only the owner may read and write the file, and the
    // folder below adds the owner's right to enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(root.Host(u"C:\\p").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Files, DeleteOnCloseAndTimes)
{
    TempRoot root;
    HANDLE file = Open(u"C:\\t.tmp", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME write{};
    write.dwHighDateTime = 30000000;  // in 2011
    // Null for the creation and access times leaves them alone; only the write time is set, and it
    // must come back unchanged in both halves.
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &write));
    FILETIME creation{}, access{}, written{};
    ASSERT_TRUE(GetFileTime(file, &creation, &access, &written));
    EXPECT_EQ(written.dwHighDateTime, write.dwHighDateTime);
    EXPECT_EQ(written.dwLowDateTime, write.dwLowDateTime);
    // The file keeps its name while the handle is open and loses it with the close below, without
    // a DeleteFileW.
    EXPECT_TRUE(PathFileExistsW(u"C:\\t.tmp"));
    CloseHandle(file);
    EXPECT_FALSE(PathFileExistsW(u"C:\\t.tmp"));
}

TEST(Files, RefuseWritesFoldersRefuseEvenRoot)
{
    TempRoot root;
    root.WriteFile(u"C:\\Windows\\system32\\old.dll", "dll");
    // The folder is listed in another case than the paths below use, so matching must ignore case.
    // The file was put there beforehand, while writing was still possible.
    root.SetProfile(u"ReadOnlyFolders", u"System", u"C:\\WINDOWS\\System32");
    EXPECT_EQ(Open(u"C:\\Windows\\system32\\new.dll", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Open(u"C:\\Windows\\system32\\old.dll", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\system32\\old.dll"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\windows\\SYSTEM32\\sub", nullptr));
    EXPECT_FALSE(CopyFileW(u"C:\\Windows\\system32\\old.dll", u"C:\\Windows\\system32\\copy.dll", FALSE));
    // Moving a file out takes an entry away from the folder, so it counts as a change there even
    // though the target lies elsewhere.
    EXPECT_FALSE(MoveFileW(u"C:\\Windows\\system32\\old.dll", u"C:\\old.dll"));
    HANDLE reader = Open(u"C:\\Windows\\system32\\old.dll", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "reading stays allowed";
    CloseHandle(reader);
    EXPECT_TRUE(CopyFileW(u"C:\\Windows\\system32\\old.dll", u"C:\\Windows\\copy.dll", FALSE))
        << "a sibling folder is not in the list";
}

TEST(Files, MoveAndCopy)
{
    TempRoot root;
    root.WriteFile(u"C:\\a.txt", "a");
    root.WriteFile(u"C:\\b.txt", "b");
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
    EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(root.ReadFile(u"C:\\b.txt"), "a");
    EXPECT_FALSE(PathFileExistsW(u"C:\\a.txt"));
    // Both spellings lead to the same file, so the check for an existing target must not take the
    // file for its own obstacle.
    ASSERT_TRUE(MoveFileW(u"C:\\b.txt", u"C:\\B.TXT"));
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(u"C:\\b.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"B.TXT") << "a rename that changes only the case";
    FindClose(find);
    // The first copy may overwrite and is expected to work; the second may not and fails because
    // c.txt is now there. The error below tells the two apart, since a failure of the first would
    // leave a different one.
    EXPECT_FALSE(CopyFileW(u"C:\\B.TXT", u"C:\\c.txt", FALSE) && CopyFileW(u"C:\\B.TXT", u"C:\\c.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(root.ReadFile(u"C:\\c.txt"), "a");
    EXPECT_FALSE(CopyFileW(u"C:\\none.txt", u"C:\\d.txt", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, MovesInsideFoldersKeepCaseAndShareRules)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\e", nullptr));
    const struct {
        const char* what;
        const char16_t* to;
        const char16_t* there;  // an entry there before the move, null for none
        bool behindTheBack;     // made outside the layer
        DWORD flags;
        bool moves;
        DWORD error;
        const char16_t* holds;  // the entry that holds the moved bytes
    } cases[] = {
        {"a new name", u"C:\\d\\b.txt", nullptr, false, 0, true, 0, u"C:\\d\\b.txt"},
        {"into another folder", u"C:\\e\\b.txt", nullptr, false, 0, true, 0, u"C:\\e\\b.txt"},
        {"onto a file", u"C:\\d\\b.txt", u"C:\\d\\b.txt", false, 0, false, ERROR_ALREADY_EXISTS, nullptr},
        {"onto a file of another case", u"C:\\d\\b.txt", u"C:\\d\\B.TXT", false, 0, false,
         ERROR_ALREADY_EXISTS, nullptr},
        {"onto one made behind the back", u"C:\\d\\b.txt", u"C:\\d\\B.txt", true, 0, false,
         ERROR_ALREADY_EXISTS, nullptr},
        {"replacing one of another case", u"C:\\d\\b.txt", u"C:\\d\\B.TXT", false, MOVEFILE_REPLACE_EXISTING,
         true, 0, u"C:\\d\\B.TXT"},
        {"to a name no file may have", u"C:\\d\\b?.txt", nullptr, false, 0, false, ERROR_INVALID_NAME, nullptr},
        {"into a missing folder", u"C:\\none\\b.txt", nullptr, false, 0, false, ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (const auto& c : cases) {
        // Empties both folders on the host before each row, because a file left by the row before
        // would change what the target name meets.
        for (const char16_t* folder : {u"C:\\d", u"C:\\e"})
            for (const auto& entry : std::filesystem::directory_iterator(root.Host(folder)))
                std::filesystem::remove(entry.path());
        root.WriteFile(u"C:\\d\\a.part", "new");
        if (c.there != nullptr && c.behindTheBack) std::ofstream(root.Host(c.there)) << "old";
        else if (c.there != nullptr) root.WriteFile(c.there, "old");
        // A row that moves expects no particular error, but a refused one must set its own, so an
        // old value is cleared first.
        SetLastError(0);
        EXPECT_EQ(MoveFileExW(u"C:\\d\\a.part", c.to, c.flags) != FALSE, c.moves) << c.what;
        if (!c.moves) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
            // A refused move has to leave both sides alone: the source keeps "new", and an entry
            // at the target keeps "old".
            EXPECT_EQ(root.ReadFile(u"C:\\d\\a.part"), "new") << c.what;
            if (c.there != nullptr) {
                EXPECT_EQ(root.ReadFile(c.there), "old") << c.what;
            }
            continue;
        }
        EXPECT_FALSE(PathFileExistsW(u"C:\\d\\a.part")) << c.what;
        // Asked of the host, which tells cases apart. In the replacing row the target is given as
        // b.txt, yet the bytes must be in B.TXT: the replaced entry keeps its spelling.
        EXPECT_TRUE(std::filesystem::exists(root.Host(c.holds))) << c.what;
        EXPECT_EQ(root.ReadFile(c.holds), "new") << c.what;
    }
    // A handle that does not share deletion keeps the file where it is.
    root.WriteFile(u"C:\\d\\a.part", "new");
    HANDLE held = Open(u"C:\\d\\a.part", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The reader shares reading only, and a move needs shared deletion. Once the handle is closed
    // the same move works.
    EXPECT_FALSE(MoveFileExW(u"C:\\d\\a.part", u"C:\\d\\c.txt", 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    EXPECT_TRUE(MoveFileExW(u"C:\\d\\a.part", u"C:\\d\\c.txt", 0));
    // Nor is a file replaced that a handle keeps from going, in another folder too.
    root.WriteFile(u"C:\\e\\c.txt", "old");
    held = Open(u"C:\\e\\c.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExW(u"C:\\d\\c.txt", u"C:\\e\\c.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(root.ReadFile(u"C:\\e\\c.txt"), "old");
    CloseHandle(held);
    EXPECT_TRUE(MoveFileExW(u"C:\\d\\c.txt", u"C:\\e\\c.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(root.ReadFile(u"C:\\e\\c.txt"), "new");
}

// A file made without a name appears under the name it is given, whole, and not before.
TEST(Files, AnUnnamedFileAppearsOnlyWhenNamed)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\e", nullptr));
    // Counts through the host, so that a temporary entry the layer might hide would still be seen.
    const auto entries = [&](const char16_t* folder) {
        return std::distance(std::filesystem::directory_iterator(root.Host(folder)), std::filesystem::directory_iterator());
    };
    // The path picks the folder and is checked like that of a new file, but no entry called a.part
    // comes into being.
    HANDLE file = pal::CreateUnnamedFileW(u"C:\\d\\a.part", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(file, "whole", 5, &wrote, nullptr));
    EXPECT_EQ(entries(u"C:\\d"), 0) << "nothing to see before the name";
    // Names that are taken, in any case, or that no file may have are refused; the file stays
    // unnamed and can still be named.
    root.WriteFile(u"C:\\d\\Taken.TXT", "old");
    const struct {
        const char16_t* path;
        DWORD error;
    } refused[] = {
        {u"C:\\d\\taken.txt", ERROR_ALREADY_EXISTS},
        {u"C:\\d\\b?.txt", ERROR_INVALID_NAME},
        {u"C:\\none\\b.txt", ERROR_PATH_NOT_FOUND},
    };
    for (const auto& r : refused) {
        // The same handle is tried with each bad name in turn, so a refusal must leave it fit for
        // naming. taken.txt collides with Taken.TXT although the case differs.
        EXPECT_FALSE(pal::NameFileW(file, r.path));
        EXPECT_EQ(GetLastError(), r.error) << pal::Utf16ToUtf8(r.path);
    }
    EXPECT_EQ(root.ReadFile(u"C:\\d\\Taken.TXT"), "old");
    // The name may lie in another folder than the one the file was made in, and the bytes written
    // earlier are there at once.
    ASSERT_TRUE(pal::NameFileW(file, u"C:\\e\\b.txt"));
    EXPECT_EQ(root.ReadFile(u"C:\\e\\b.txt"), "whole");
    EXPECT_FALSE(pal::NameFileW(file, u"C:\\e\\c.txt")) << "a named file takes no second name";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The handle keeps its share mode under the name: no writer joins it.
    EXPECT_EQ(Open(u"C:\\e\\b.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(file);

    // Closed unnamed, it leaves nothing.
    file = pal::CreateUnnamedFileW(u"C:\\d\\gone.part", GENERIC_WRITE, 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(WriteFile(file, "lost", 4, &wrote, nullptr));
    CloseHandle(file);
    // The one entry is Taken.TXT; the bytes written to the unnamed file went with its handle.
    EXPECT_EQ(entries(u"C:\\d"), 1);

    // Made as a CREATE_NEW of its path would be: not where that path names an entry in any case,
    // nor in a missing folder, nor without write access.
    const struct {
        const char16_t* path;
        DWORD access;
        DWORD error;
    } unmade[] = {
        {u"C:\\d\\TAKEN.txt", GENERIC_WRITE, ERROR_FILE_EXISTS},
        {u"C:\\none\\a.part", GENERIC_WRITE, ERROR_PATH_NOT_FOUND},
        {u"C:\\d\\a.part", GENERIC_READ, ERROR_INVALID_PARAMETER},
    };
    for (const auto& u : unmade) {
        EXPECT_EQ(pal::CreateUnnamedFileW(u.path, u.access, 0), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), u.error) << pal::Utf16ToUtf8(u.path);
    }
}

TEST(Files, MoveUntilRebootIsRecordedForAdministrators)
{
    TempRoot root;
    root.WriteFile(u"C:\\in use.dll", "x");
    // A null target asks for the file to be deleted at the next start.
    ASSERT_TRUE(MoveFileExW(u"C:\\in use.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // Neither path exists here; the request is recorded without looking for the files.
    ASSERT_TRUE(MoveFileExW(u"C:\\a", u"C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    EXPECT_TRUE(PathFileExistsW(u"C:\\in use.dll")) << "nothing moves now";
    HKEY key;
    ASSERT_EQ(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_READ, &key),
        ERROR_SUCCESS);
    WCHAR list[256];
    DWORD size = sizeof list, type = 0;
    ASSERT_EQ(
        RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(list), &size),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Each request is a pair of strings. The deletion is the path and an empty string; the move is
    // the source and the target, with "!" in front for replacing. One more terminator ends the
    // list. The length is given because the text holds zeros: 17 + 1 + 1 + 8 + 1 + 9 + 1 + 1 = 39.
    const std::u16string expected(u"\\??\\C:\\in use.dll\0\0\\??\\C:\\a\0!\\??\\C:\\b\0\0", 39);
    // The size comes back in bytes, two for each character.
    EXPECT_EQ(std::u16string(list, size / 2), expected);

    // The list lies under HKEY_LOCAL_MACHINE, so the same request is refused once the profile says
    // that the user is no administrator.
    root.SetProfile(u"System", u"Administrator", u"0");
    EXPECT_FALSE(MoveFileExW(u"C:\\in use.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Folders, CreateAndRemove)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\d", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(u"C:\\x\\y", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    root.WriteFile(u"C:\\d\\f", "");
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\d"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // The path exists but is a file, which gives ERROR_DIRECTORY and not an error about a missing
    // path.
    EXPECT_FALSE(RemoveDirectoryW(u"C:\\d\\f"));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    ASSERT_TRUE(DeleteFileW(u"C:\\d\\f"));
    // The folder was made as "d"; removing it finds the name without regard to case.
    EXPECT_TRUE(RemoveDirectoryW(u"C:\\D"));
    EXPECT_EQ(Open(u"C:\\Windows", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS; the same open without it was denied
    // just above.
    HANDLE folder = Open(u"C:\\Windows", GENERIC_READ, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_NE(folder, INVALID_HANDLE_VALUE);
    CloseHandle(folder);
}

// Collects the matches in a set, so the order of the listing does not matter. A failed first
// lookup gives an empty set, and a finished listing must end with ERROR_NO_MORE_FILES and no other
// error.
std::set<std::u16string> Find(const char16_t* pattern)
{
    std::set<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        names.insert(data.cFileName);
    } while (FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(find);
    return names;
}

TEST(Find, WindowsWildcards)
{
    TempRoot root;
    for (const char16_t* name : {u"a.txt", u"ab.txt", u"abc.TXT", u"b.log", u"noext", u"x.tar.gz"})
        root.WriteFile(std::u16string(u"C:\\w\\") + name, "");
    CreateDirectoryW(u"C:\\w\\sub", nullptr);
    using Names = std::set<std::u16string>;
    // "*.*" also matches names without a dot, and so does "noext.*". A "?" just before the dot may
    // stand for nothing, so "a?.txt" finds both a.txt and ab.txt, but abc.TXT is one character too
    // long. The dot entries appear only for patterns that take in everything.
    const struct {
        const char16_t* pattern;
        Names names;
    } cases[] = {
        {u"C:\\w\\*", {u".", u"..", u"a.txt", u"ab.txt", u"abc.TXT", u"b.log", u"noext", u"x.tar.gz", u"sub"}},
        {u"C:\\w\\*.*", {u".", u"..", u"a.txt", u"ab.txt", u"abc.TXT", u"b.log", u"noext", u"x.tar.gz", u"sub"}},
        {u"C:\\w\\*.txt", {u"a.txt", u"ab.txt", u"abc.TXT"}},
        {u"C:\\w\\a?.txt", {u"a.txt", u"ab.txt"}},
        {u"C:\\w\\??.txt", {u"a.txt", u"ab.txt"}},
        {u"C:\\w\\noext.*", {u"noext"}},
        {u"C:\\w\\*.gz", {u"x.tar.gz"}},
        {u"C:\\w\\A*", {u"a.txt", u"ab.txt", u"abc.TXT"}},
        {u"C:\\w\\SUB", {u"sub"}},
        {u"C:\\w\\ABC.txt", {u"abc.TXT"}},
        {u"C:\\w\\abc", {}},
        {u"C:\\w\\noext.", {u"noext"}},
        {u"C:\\w\\*.none", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Find(c.pattern), c.names) << pal::Utf16ToUtf8(c.pattern);
    WIN32_FIND_DATAW data{};
    // No match in a folder that exists is ERROR_FILE_NOT_FOUND, while a missing folder is
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(FindFirstFileW(u"C:\\w\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Find(u"C:\\*").count(u"."), 0u) << "a drive's top has no dot entries";
    HANDLE find = FindFirstFileW(u"C:\\w\\sub", &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(find);
}

// One name without wildcards is looked up, not listed: what changed in the folder since an
// earlier look-up, also through host calls beside the layer, shows at once.
TEST(Find, APlainNameSeesEveryChangeOfItsFolder)
{
    TempRoot root;
    root.WriteFile(u"C:\\p\\keep", "");
    using Names = std::set<std::u16string>;
    // This first lookup finds nothing; a remembered miss must not hide the file that is made next.
    EXPECT_EQ(Find(u"C:\\p\\New.txt"), Names{});
    const std::string folder = root.Folder() + "/drive_c/p";
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before the lookup.
    std::ofstream(folder + "/new.txt").put('x');
    EXPECT_EQ(Find(u"C:\\p\\New.txt"), Names{u"new.txt"});
    // The host allows two names that differ only in case, and a lookup of either must then give
    // both.
    std::ofstream(folder + "/NEW.txt").put('x');
    EXPECT_EQ(Find(u"C:\\p\\new.TXT"), (Names{u"new.txt", u"NEW.txt"}));
    std::filesystem::rename(folder + "/new.txt", folder + "/gone");
    EXPECT_EQ(Find(u"C:\\p\\new.txt"), Names{u"NEW.txt"});
    // The delete names the exact spelling that is left; afterwards neither the first file, now
    // called gone, nor this one may be found.
    ASSERT_TRUE(DeleteFileW(u"C:\\p\\NEW.txt"));
    EXPECT_EQ(Find(u"C:\\p\\new.txt"), Names{});
    // The folder comes back under the same path but is a different one to the host, so what was
    // known of the old one no longer holds.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/New.txt").put('x');
    EXPECT_EQ(Find(u"C:\\p\\new.txt"), Names{u"New.txt"}) << "a folder made again is indexed again";
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindFirstFileW(u"C:\\p\\gone", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"C:\\nowhere\\x", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE find = FindFirstFileW(u"C:\\P\\NEW.TXT", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // The size is the single byte that put wrote, so the result describes the new file.
    EXPECT_EQ(data.nFileSizeLow, 1u);
    FindClose(find);
}

TEST(Drives, FiguresAndKindsFromTheProfile)
{
    TempRoot root;
    std::filesystem::create_directories(root.Folder() + "/usb");
    // The value gives the folder under the root, the kind of drive, the free bytes and the total
    // bytes, as the checks below read them back.
    root.SetProfile(u"Drives", u"E", u"usb,removable,1048576,4194304");
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_REMOVABLE);
    // The letter counts in either case, and the backslash may be left out.
    EXPECT_EQ(GetDriveTypeW(u"e:"), DRIVE_REMOVABLE);
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
    ULARGE_INTEGER free{}, total{}, totalFree{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"E:\\", &free, &total, &totalFree));
    EXPECT_EQ(free.QuadPart, 1048576u);
    EXPECT_EQ(total.QuadPart, 4194304u);
    // A folder on the drive serves as well as its top, and a figure that is not wanted may be
    // null.
    ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &free, &total, nullptr));
    EXPECT_GT(total.QuadPart, 0u) << "the host's figures without a profile value";
}

TEST(CreateFile, TheFileIndexNamesTheFileItselfAcrossARename)
{
    TempRoot root;
    root.WriteFile(u"C:\\log.txt", "first");
    auto open = [](LPCWSTR path) {
        // Sharing deletion is what allows the rename below while these handles are still open.
        return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    auto index = [](HANDLE file) {
        BY_HANDLE_FILE_INFORMATION info{};
        EXPECT_TRUE(GetFileInformationByHandle(file, &info));
        // The places in the tuple matter to the checks below: 2 is the low half of the index, 3
        // the size and 4 the number of links.
        return std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow, info.nFileSizeLow,
                               info.nNumberOfLinks);
    };
    HANDLE first = open(u"C:\\log.txt");
    HANDLE again = open(u"C:\\log.txt");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Two handles opened separately on one file must agree in every figure.
    EXPECT_EQ(index(first), index(again));
    EXPECT_EQ(std::get<3>(index(first)), 5u);
    EXPECT_EQ(std::get<4>(index(first)), 1u);
    ASSERT_TRUE(MoveFileW(u"C:\\log.txt", u"C:\\log.txt.1"));
    // A new file now takes the old name, so a path alone no longer tells which file a handle
    // belongs to.
    root.WriteFile(u"C:\\log.txt", "second file");
    HANDLE renamed = open(u"C:\\log.txt.1");
    HANDLE made = open(u"C:\\log.txt");
    // The handle opened before the rename and the one opened under the new name lead to the same
    // file.
    EXPECT_EQ(index(renamed), index(first));
    // The old file still exists beside the new one, so the host cannot have given its number to
    // the new file.
    EXPECT_NE(std::get<2>(index(made)), std::get<2>(index(first)));
    BY_HANDLE_FILE_INFORMATION info{};
    // A null result pointer and an invalid handle are both answered with FALSE.
    EXPECT_FALSE(GetFileInformationByHandle(made, nullptr));
    EXPECT_FALSE(GetFileInformationByHandle(INVALID_HANDLE_VALUE, &info));
    for (HANDLE h : {first, again, renamed, made})
        CloseHandle(h);
}

}  // namespace
