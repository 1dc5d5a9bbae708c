/*
 * Exercises how Windows paths become host paths: normalising the text, finding names whatever
 * their case, and refusing to leave the drive. A test that touches files builds a TempRoot first;
 * root.Host then gives the host path behind a Windows one, so the test can plant links and change
 * files with host calls and judge the outcome through the Windows calls. One test adds a thread
 * that turns a link while the main thread calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pal/windows.h"
#include "testing/temp_root.h"

namespace {

using vemi::testing::TempRoot;

// Folds both outcomes into one string so that a table can expect either: the full path, or the
// error number in angle brackets. A length of 0 means failure, so access denied comes out as
// "<5>".
std::u16string Full(const char16_t* path)
{
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetFullPathNameW(path, MAX_PATH, buffer, nullptr);
    return n == 0 ? u"<" + pal::Utf8ToUtf16(std::to_string(GetLastError())) + u">" : std::u16string(buffer);
}

TEST(Paths, FullPathsAreNormalisedAsWindowsDoes)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Work", nullptr));
    // The folder was made as "Work" but is entered as "work", and the relative rows expect
    // "C:\work\name.txt": the current folder keeps the spelling it was set with, apart from the
    // drive letter, which becomes a capital.
    ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\work"));
    // "D:rel" becomes "D:\rel", as no current folder was set for D. Dots and blanks at the end of
    // a component are dropped. Climbing above the top of the drive is an error (5), not cut off at
    // the top, and a network path gives 53.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"C:\\a\\b", u"C:\\a\\b"},
        {u"c:/a//b\\\\c", u"c:\\a\\b\\c"},  // the letter as given is upper-cased below
        {u"C:\\a\\.\\b\\..\\c", u"C:\\a\\c"},
        {u"C:\\a\\b.\\c  ", u"C:\\a\\b\\c"},
        {u"name.txt", u"C:\\work\\name.txt"},
        {u"..\\x", u"C:\\x"},
        {u"\\top", u"C:\\top"},
        {u"D:rel", u"D:\\rel"},
        {u"C:\\dir\\", u"C:\\dir\\"},
        {u"\\\\?\\C:\\long", u"C:\\long"},
        {u"C:\\..\\escape", u"<5>"},
        {u"\\\\server\\share", u"<53>"},
    };
    for (const auto& c : cases) {
        std::u16string expected = c.out;
        // Clearing bit 0x20 turns "c" (0x63) into "C" (0x43) and leaves a capital alone. Error
        // rows are skipped because "<" (0x3C) would become 0x1C.
        if (expected[0] != u'<') expected[0] = static_cast<char16_t>(expected[0] & ~0x20);
        EXPECT_EQ(Full(c.in), expected) << pal::Utf16ToUtf8(c.in);
    }
    WCHAR buffer[MAX_PATH];
    LPWSTR file = nullptr;
    ASSERT_GT(GetFullPathNameW(u"C:\\a\\b.txt", MAX_PATH, buffer, &file), 0u);
    EXPECT_EQ(std::u16string(file), u"b.txt");
    // The path has 10 characters, so 4 are too few and the result is 10 + 1. On success the
    // terminator is not counted.
    EXPECT_EQ(GetFullPathNameW(u"C:\\a\\b.txt", 4, buffer, nullptr), 11u) << "needed size with the terminator";
}

TEST(Paths, NamesResolveWithoutCaseWhenTheExactNameIsMissing)
{
    TempRoot root;
    root.WriteFile(u"C:\\Program Files\\Morvale\\Vemi.EXE", "x");
    EXPECT_TRUE(PathFileExistsW(u"c:\\PROGRAM FILES\\morvale\\vemi.exe"));
    EXPECT_EQ(root.Host(u"C:\\program files\\MORVALE\\vemi.exe"),
              root.Folder() + "/drive_c/Program Files/Morvale/Vemi.EXE");
    // A missing name stays as given, so that a new file gets the caller's spelling.
    EXPECT_EQ(root.Host(u"C:\\PROGRAM FILES\\New.txt"), root.Folder() + "/drive_c/Program Files/New.txt");
    EXPECT_FALSE(PathFileExistsW(u"C:\\Program Files\\Nothing\\x"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Paths, NoEscapeFromTheDrive)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\inside", nullptr));
    ASSERT_EQ(symlink("/etc", root.Host(u"C:\\out").c_str()), 0);
    ASSERT_EQ(symlink(root.Host(u"C:\\inside").c_str(), root.Host(u"C:\\in").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", root.Host(u"C:\\dangling").c_str()), 0);
    // Relative links: one climbing out of the drive to a folder that exists outside, one
    // staying inside; both through a file that exists, as the usual open finds it.
    std::string up;
    for (int i = 0; i < 64; ++i)
        up += "../";  // more than enough: ".." of the host's top is the top
    ASSERT_EQ(symlink((up + "etc").c_str(), root.Host(u"C:\\relout").c_str()), 0);
    ASSERT_EQ(symlink("inside", root.Host(u"C:\\relin").c_str()), 0);
    root.WriteFile(u"C:\\inside\\there.txt", "x");
    // Dots are judged as well as links: "C:\inside\..\inside\x" never rises above the top, whereas
    // "C:\inside\..\..\etc" does. "C:\OUT" names the link itself in another case and must be
    // refused too.
    const struct {
        const char16_t* path;
        DWORD error;  // 0: allowed
    } cases[] = {
        {u"C:\\..\\etc\\passwd", ERROR_ACCESS_DENIED},
        {u"C:\\inside\\..\\..\\etc", ERROR_ACCESS_DENIED},
        {u"C:\\out\\passwd", ERROR_ACCESS_DENIED},
        {u"C:\\OUT", ERROR_ACCESS_DENIED},
        {u"C:\\dangling", ERROR_ACCESS_DENIED},
        {u"C:\\in\\new.txt", 0},
        {u"C:\\inside\\..\\inside\\x", 0},
        {u"C:\\relout\\passwd", ERROR_ACCESS_DENIED},
        {u"C:\\relin\\there.txt", 0},
    };
    for (const auto& c : cases) {
        // Cleared so that an error left by the row before cannot pass for this row's.
        SetLastError(0);
        // OPEN_ALWAYS creates what is missing, so following the dangling link would try to make
        // its target. It also lets allowed rows name files that do not exist yet.
        HANDLE file = CreateFileW(c.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        if (c.error == 0) {
            EXPECT_NE(file, INVALID_HANDLE_VALUE) << pal::Utf16ToUtf8(c.path);
            CloseHandle(file);
        } else {
            EXPECT_EQ(file, INVALID_HANDLE_VALUE) << pal::Utf16ToUtf8(c.path);
            EXPECT_EQ(GetLastError(), c.error) << pal::Utf16ToUtf8(c.path);
        }
    }
    EXPECT_EQ(access("/nonexistent/target", F_OK), -1) << "nothing was made through the dangling link";
}

// Looks for a gap between checking a path and using it. "C:\swap" is a link that another thread
// keeps turning between a folder inside the drive and one outside, while calls go through it. A
// call may fail or act inside, but must not act outside.
TEST(Paths, ALinkSwappedInDuringAnyPathCallLeadsNowhereOutside)
{
    TempRoot root;
    root.WriteFile(u"C:\\real\\secret.txt", "inside");
    const std::string outside = root.Folder() + "/outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    std::ofstream(outside + "/secret.txt") << "outside";
    // The "only-outside" names have no twin in the drive, so merely finding one proves an escape.
    // secret.txt and p.ini exist on both sides and differ in content.
    std::ofstream(outside + "/only-outside.txt") << "outside";
    ASSERT_EQ(mkdir((outside + "/only-outside").c_str(), 0700), 0);
    root.WriteFile(u"C:\\real\\p.ini", "[s]\nk=inside\n");
    std::ofstream(outside + "/p.ini") << "[s]\nk=outside\n";
    const std::string swap = root.Host(u"C:\\swap"), next = swap + ".next";
    ASSERT_EQ(symlink(root.Host(u"C:\\real").c_str(), swap.c_str()), 0);

    // Each probe says whether it reached the folder outside the drive. An unguarded call got
    // there in about one try of five, so some thousands of tries show it.
    const struct {
        const char* what;
        // Makes the call, tells from content or from what turned up outside where it went, and
        // undoes any effect outside so that the next try can show a fresh one.
        std::function<bool()> reachedOutside;
        int tries = 5000;
    } probes[] = {
        {"an open",
         [] {
             HANDLE file = CreateFileW(u"C:\\swap\\secret.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       0, nullptr);
             if (file == INVALID_HANDLE_VALUE) return false;
             char text[16] = {};
             DWORD read = 0;
             ReadFile(file, text, sizeof text - 1, &read, nullptr);
             CloseHandle(file);
             return std::string(text, read) == "outside";
         },
         10000},
        {"a listing",
         [] {
             WIN32_FIND_DATAW data{};
             HANDLE find = FindFirstFileW(u"C:\\swap\\only-*", &data);
             if (find == INVALID_HANDLE_VALUE) return false;
             FindClose(find);
             return true;
         },
         10000},
        {"a copy out of it",
         [&] {
             if (!CopyFileW(u"C:\\swap\\secret.txt", u"C:\\copied.txt", FALSE)) return false;
             std::string text;
             std::getline(std::ifstream(root.Host(u"C:\\copied.txt")), text);
             return text == "outside";
         }},
        {"a copy into it",
         [&] {
             CopyFileW(u"C:\\real\\secret.txt", u"C:\\swap\\made.txt", FALSE);
             unlink(root.Host(u"C:\\real\\made.txt").c_str());
             // unlink tidies up and answers at once: it succeeds when the copy landed outside.
             return unlink((outside + "/made.txt").c_str()) == 0;
         }},
        {"a move out of it",
         [&] {
             if (!MoveFileW(u"C:\\swap\\only-outside.txt", u"C:\\taken.txt")) return false;
             rename(root.Host(u"C:\\taken.txt").c_str(), (outside + "/only-outside.txt").c_str());
             return true;
         }},
        {"a move into it",
         [&] {
             root.WriteFile(u"C:\\moving.txt", "x");
             MoveFileW(u"C:\\moving.txt", u"C:\\swap\\made.txt");
             unlink(root.Host(u"C:\\real\\made.txt").c_str());
             return unlink((outside + "/made.txt").c_str()) == 0;
         }},
        {"a delete",
         [&] {
             if (!DeleteFileW(u"C:\\swap\\only-outside.txt")) return false;
             std::ofstream(outside + "/only-outside.txt") << "outside";
             return true;
         }},
        {"a new folder",
         [&] {
             CreateDirectoryW(u"C:\\swap\\made", nullptr);
             rmdir(root.Host(u"C:\\real\\made").c_str());
             return rmdir((outside + "/made").c_str()) == 0;
         }},
        {"a profile read",
         [] {
             WCHAR value[16] = {};
             GetPrivateProfileStringW(u"s", u"k", u"", value, 16, u"C:\\swap\\p.ini");
             return std::u16string(value) == u"outside";
         }},
        {"a profile write",
         [&] {
             WritePrivateProfileStringW(u"s", u"k", u"v", u"C:\\swap\\w.ini");
             return unlink((outside + "/w.ini").c_str()) == 0;
         }},
        {"a folder removal",
         [&] {
             if (!RemoveDirectoryW(u"C:\\swap\\only-outside")) return false;
             mkdir((outside + "/only-outside").c_str(), 0700);
             return true;
         }},
        {"an attribute look-up",
         [] { return GetFileAttributesW(u"C:\\swap\\only-outside.txt") != INVALID_FILE_ATTRIBUTES; }},
        {"an attribute data look-up",
         [] {
             WIN32_FILE_ATTRIBUTE_DATA data{};
             return GetFileAttributesExW(u"C:\\swap\\only-outside.txt", GetFileExInfoStandard, &data) != FALSE;
         }},
        {"an attribute change",
         [&] {
             const std::string inside = root.Host(u"C:\\real\\secret.txt"), there = outside + "/secret.txt";
             // Read-only shows on the host as a missing owner write bit. Both files get the bit
             // back below, or later tries would count as escapes.
             SetFileAttributesW(u"C:\\swap\\secret.txt", FILE_ATTRIBUTE_READONLY);
             struct stat st {};
             const bool reached = stat(there.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
             chmod(inside.c_str(), 0600);
             chmod(there.c_str(), 0600);
             return reached;
         }},
    };
    for (const auto& probe : probes) {
        // The link turns between a folder of the drive and one outside it, as fast as it can.
        std::atomic<bool> done{false};
        std::thread swapper([&] {
            for (bool in = false; !done.load(); in = !in) {
                unlink(next.c_str());
                // The rename replaces the old link in one step, so "swap" never goes missing.
                // Unlinking it first would leave gaps in which calls just fail.
                if (symlink(in ? root.Host(u"C:\\real").c_str() : outside.c_str(), next.c_str()) == 0)
                    rename(next.c_str(), swap.c_str());
            }
        });
        int escapes = 0;
        for (int i = 0; i < probe.tries; ++i)
            if (probe.reachedOutside()) ++escapes;
        // The thread reads done by reference, so it must be joined before done goes out of scope.
        done = true;
        swapper.join();
        EXPECT_EQ(escapes, 0) << probe.what << " reached the folder outside the drive";
    }
}

// The layer may remember a folder's names in order to match them without case. Each step changes
// the folder with host calls, and the look-ups after it must show the new state.
TEST(Paths, NamesWithoutCaseFollowChangesMadeBehindTheLayersBack)
{
    TempRoot root;
    ASSERT_TRUE(CreateDirectoryW(u"C:\\d", nullptr));
    const std::string d = root.Host(u"C:\\d");
    const auto touch = [](const std::string& path) { std::ofstream(path) << "x"; };
    EXPECT_FALSE(PathFileExistsW(u"C:\\d\\FOO.TXT")) << "looked up once: the folder is indexed now";

    const struct {
        const char* change;
        std::function<void()> make;
        std::vector<std::pair<const char16_t*, bool>> seen;  // path, exists
    } steps[] = {
        {"another process creates a file", [&] { touch(d + "/Foo.txt"); }, {{u"C:\\d\\FOO.TXT", true}}},
        {"and renames it", [&] { std::rename((d + "/Foo.txt").c_str(), (d + "/Bar.txt").c_str()); },
         {{u"C:\\d\\foo.txt", false}, {u"C:\\d\\BAR.txt", true}}},
        {"two names of one upper case, one removed",
         [&] {
             // "a" and "A" share one upper-case form. An index that kept one entry for both and
             // dropped it with "A" would lose "a" as well.
             touch(d + "/a");
             touch(d + "/A");
             unlink((d + "/A").c_str());
         },
         {{u"C:\\d\\a", true}, {u"C:\\d\\A", true}}},
        {"the last of them removed", [&] { unlink((d + "/a").c_str()); }, {{u"C:\\d\\A", false}}},
        {"the folder replaced by another of its name",
         [&] {
             // The old folder moves away with Bar.txt in it, so names remembered by the folder's
             // path alone would still show Bar.txt.
             std::rename(d.c_str(), (d + ".old").c_str());
             mkdir(d.c_str(), 0700);
             touch(d + "/New.txt");
         },
         {{u"C:\\d\\BAR.TXT", false}, {u"C:\\d\\new.TXT", true}}},
    };
    for (const auto& step : steps) {
        step.make();
        for (const auto& [path, exists] : step.seen)
            EXPECT_EQ(PathFileExistsW(path) != FALSE, exists) << step.change << ": " << pal::Utf16ToUtf8(path);
    }
    // OPEN_ALWAYS reports a file that was already there by success plus ERROR_ALREADY_EXISTS,
    // which tells opening from creating.
    HANDLE file = CreateFileW(u"C:\\d\\NEW.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(file);
    EXPECT_EQ(access((d + "/NEW.txt").c_str(), F_OK), -1) << "the existing New.txt was opened, not a second file";
}

TEST(PathHelpers, StringOperations)
{
    // A drive's top keeps its backslash, so "C:\a" gives "C:\", and a bare file name leaves an
    // empty string. A dot in a folder name starts no extension.
    const struct {
        const char16_t* in;
        const char16_t* removeFileSpec;
        const char16_t* extension;
    } cases[] = {
        {u"C:\\a\\b.txt", u"C:\\a", u".txt"},
        {u"C:\\a", u"C:\\", u""},
        {u"C:\\", u"C:\\", u""},
        {u"C:\\a.b\\c", u"C:\\a.b", u""},
        {u"name.tar.gz", u"", u".gz"},
    };
    for (const auto& c : cases) {
        WCHAR buffer[MAX_PATH];
        lstrcpynW(buffer, c.in, MAX_PATH);
        PathRemoveFileSpecW(buffer);
        EXPECT_EQ(std::u16string(buffer), c.removeFileSpec) << pal::Utf16ToUtf8(c.in);
        EXPECT_EQ(std::u16string(PathFindExtensionW(c.in)), c.extension) << pal::Utf16ToUtf8(c.in);
    }
}

}  // namespace
