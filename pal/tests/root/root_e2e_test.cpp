// Behaviour that takes several processes of one machine root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "pal/windows.h"
#include "testing/temp_root.h"

// The host's environment of this process, which SpawnHost copies in part.
extern char** environ;

namespace {

using vemi::testing::TempRoot;

// The blank in "Program Files" matters: Start has to quote this path, and one test leaves the
// quotes out to see how the line is split.
constexpr const char16_t* kChild = u"C:\\Program Files\\Test\\Child.exe";

// Gives a test its own machine root with the child program installed in it. The child's first
// argument names what it should do, and its exit code carries the result back. As the root is new
// for each test, names such as "C:\ready" can be used again.
class RootProcesses : public ::testing::Test {
protected:
    void SetUp() override { root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), kChild); }

    // Starts the child program with the arguments after its name; a null handle on failure.
    HANDLE Start(const std::u16string& arguments, const char16_t* image = kChild, DWORD* processId = nullptr)
    {
        // The line is built in a string of its own because CreateProcessW takes a writable buffer.
        // The quotes keep the image path whole as the first word.
        std::u16string line = u"\"" + std::u16string(image) + u"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
            return nullptr;
        CloseHandle(info.hThread);
        if (processId != nullptr) *processId = info.dwProcessId;
        // The caller owns the process handle and must close it. The thread handle has been closed
        // already, which does not affect the running process.
        return info.hProcess;
    }

    // Runs the child to its end and gives its exit code.
    DWORD Run(const std::u16string& arguments, const char16_t* image = kChild)
    {
        // A failed start gives 0xFFFFFFFF, which none of the tests expects. A child still running
        // after 60 seconds fails the wait, but its handle is closed all the same.
        HANDLE process = Start(arguments, image);
        EXPECT_NE(process, nullptr) << GetLastError();
        if (process == nullptr) return 0xFFFFFFFF;
        EXPECT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }

    // Children announce a state by making a file, so this polls for it: 6000 times 5 ms is about
    // 30 seconds at least. A failure here leaves this method, not the test that called it.
    void WaitFor(const char16_t* path)
    {
        for (int i = 0; i < 6000 && !PathFileExistsW(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(PathFileExistsW(path)) << pal::Utf16ToUtf8(path);
    }

    TempRoot root;
};

// Asks for the size first, so values of any length can be read, such as the 200000 characters of a
// later test. The stored terminator is taken off, and the two failures give different texts.
std::u16string ReadString(HKEY base, const char16_t* subKey, const char16_t* name)
{
    HKEY key;
    if (RegOpenKeyExW(base, subKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return u"<no value>";
    }
    // The size is in bytes and a character takes two.
    std::u16string value(size / 2, u'\0');
    RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (!value.empty() && value.back() == u'\0') value.pop_back();
    return value;
}

// The child writes each argument it received, ended by a null, as UTF-16 to a file, which avoids a
// second round of quoting on the way back.
TEST_F(RootProcesses, ArgumentsArriveAsWindowsSplitsThem)
{
    // Backslashes count only in front of a quote: two and a quote give one backslash and a closing
    // quote, three and a quote give one backslash and a literal quote, and elsewhere they stay as
    // they are. Inside quotes a doubled quote gives one, so "dq""x" arrives as dq"x. An empty pair
    // still makes an argument.
    const std::u16string arguments =
        u"plain \"with blank\" \"quote\\\"inside\" back\\\\slash\\\\ \"trail\\\\\" \"\" a\"b c\"d "
        u"\"dq\"\"x\" \u4e2d\u6587 \\\\\\\"";
    ASSERT_EQ(Run(u"echo C:\\args.bin " + arguments), 0u);
    const std::string bytes = root.ReadFile(u"C:\\args.bin");
    const std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    std::vector<std::u16string> received;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find(u'\0', start);
        received.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    const std::vector<std::u16string> expected = {
        u"plain", u"with blank", u"quote\"inside", u"back\\\\slash\\\\", u"trail\\",
        u"",      u"ab cd",      u"dq\"x",         u"\u4e2d\u6587",      u"\\\""};
    EXPECT_EQ(received, expected);
}

// The holder child takes the mutex, makes the ready file and stays until the done file appears.
// The child's exit code 2 means that it found the name already taken.
TEST_F(RootProcesses, ANamedMutexIsSeenByTheOtherProcessesOfTheRootWhileHeld)
{
    const std::u16string name = u"_Single~Instance~\\Test";
    HANDLE holder = Start(u"hold-mutex \"" + name + u"\" C:\\ready C:\\done");
    ASSERT_NE(holder, nullptr);
    WaitFor(u"C:\\ready");

    // Creating a name that exists still succeeds and gives a handle. Only the last error tells, so
    // it must be read before another call changes it.
    HANDLE mine = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Run(u"hold-mutex \"" + name + u"\" C:\\ready2 C:\\done"), 2u) << "a third process sees it too";
    // Closed before the holder ends, because this handle would keep the name alive and the last
    // check would find it still there.
    CloseHandle(mine);

    root.WriteFile(u"C:\\done", "");
    EXPECT_EQ(WaitForSingleObject(holder, 60000), WAIT_OBJECT_0);
    CloseHandle(holder);
    mine = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the name ends with its holder";
    CloseHandle(mine);
}

TEST_F(RootProcesses, ANamedMutexExcludesTheOtherProcessesOfTheRoot)
{
    // The digit 0 as one UTF-16 character, hence two bytes.
    const std::string zero("0\0", 2);
    root.WriteFile(u"C:\\count", zero);
    const std::u16string arguments = u"mutex-count Test~Counter C:\\count 150";
    // Both are started before either is waited for, so that their read, add and write steps
    // overlap.
    HANDLE first = Start(arguments);
    HANDLE second = Start(arguments);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (HANDLE child : {first, second}) {
        EXPECT_EQ(WaitForSingleObject(child, 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(child, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(child);
    }
    // Two children adding 150 each make 300, in UTF-16. The literal is split because "\0" followed
    // by the digit 0 would be read as one octal escape.
    EXPECT_EQ(root.ReadFile(u"C:\\count"), std::string("3\0" "0\0" "0\0", 6)) << "no increment lost";
}

// Covers both ways an owner can vanish, by force and by a normal exit without release. In either
// case the next waiter must get the mutex, together with the news that it was abandoned.
TEST_F(RootProcesses, AMutexWhoseOwnerProcessEndsIsAbandonedToTheNextWaiter)
{
    const struct {
        const char* ending;
        bool kill;
    } cases[] = {{"killed", true}, {"ended without releasing", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        // Both cases run in one root, so the tag keeps their mutex names and marker files apart.
        const std::u16string tag = pal::Utf8ToUtf16(c.kill ? "kill" : "exit");
        const std::u16string ready = u"C:\\ready-" + tag, done = u"C:\\done-" + tag;
        HANDLE holder = Start(u"hold-mutex Test~Owner~" + tag + u" " + ready + u" " + done);
        ASSERT_NE(holder, nullptr);
        // A failed step below must not leave the holder waiting for good.
        const std::unique_ptr<void, void (*)(HANDLE)> ending(holder, [](HANDLE process) {
            // The guard owns the holder's handle, which is why nothing else in the loop closes it.
            // Ending a process that has already ended merely fails.
            TerminateProcess(process, 1);
            CloseHandle(process);
        });
        WaitFor(ready.c_str());
        // Opening, unlike creating, fails if the name is absent. Having this handle before the
        // owner goes also keeps the mutex in being, so that there is something to be abandoned.
        HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, (u"Test~Owner~" + tag).c_str());
        ASSERT_NE(mutex, nullptr) << GetLastError();
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT) << "the other process owns it";
        EXPECT_FALSE(ReleaseMutex(mutex));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
        if (c.kill)
            ASSERT_TRUE(TerminateProcess(holder, 9));
        else
            root.WriteFile(done, "");
        // This wait gives ownership as well as the warning, so the next wait with no time allowed
        // succeeds at once.
        EXPECT_EQ(WaitForSingleObject(mutex, 60000), WAIT_ABANDONED);
        EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "owned now, recursively, and no longer abandoned";
        // Two waits succeeded, so two releases are needed.
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_TRUE(ReleaseMutex(mutex));
        EXPECT_EQ(WaitForSingleObject(holder, 60000), WAIT_OBJECT_0);
        CloseHandle(mutex);
    }
}

TEST_F(RootProcesses, NamedEventsAreSharedByTheRootsProcesses)
{
    // Manual reset, not yet set. Once set it stays so, and the child sees it whether it begins
    // waiting before or after SetEvent.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Test~Event");
    ASSERT_NE(event, nullptr);
    HANDLE waiter = Start(u"event-wait Test~Event");
    ASSERT_NE(waiter, nullptr);
    ASSERT_TRUE(SetEvent(event));
    EXPECT_EQ(WaitForSingleObject(waiter, 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(waiter, &code));
    EXPECT_EQ(code, WAIT_OBJECT_0) << "the set reached the other process's wait";
    CloseHandle(waiter);

    // Without the reset the wait below would succeed on the earlier set and prove nothing about
    // the child's.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(Run(u"event-set Test~Event"), 0u);
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0) << "the other process's set reached this one";

    CloseHandle(event);
    // The child reports a failed open as 200 plus the error, here 202, which cannot be mistaken
    // for a wait result of 0.
    EXPECT_EQ(Run(u"event-wait Test~Event"), 200u + ERROR_FILE_NOT_FOUND) << "the name ended with its last handle";
}

// Counting a process's own descriptors opens one for the folder itself. It is there in each count,
// so two counts still compare.
std::size_t EntriesOf(const char* folder)
{
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++count;
    }
    return count;
}

// Compares descriptors and threads before and after 200 openings, then shows that a handle opened
// afterwards still notices the end of its process.
TEST_F(RootProcesses, OpenedProcessHandlesCostNothingOnceClosed)
{
    DWORD pid = 0;
    HANDLE sleeper = Start(u"sleep", kChild, &pid);
    ASSERT_NE(sleeper, nullptr);
    // One watcher for every opened process, started by the first.
    CloseHandle(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // Taken after one opening, so whatever the first one starts for good is already in the count.
    const std::size_t descriptors = EntriesOf("/proc/self/fd"), threads = EntriesOf("/proc/self/task");
    for (int i = 0; i < 200; ++i) {
        HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, pid);
        ASSERT_NE(opened, nullptr) << GetLastError();
        CloseHandle(opened);
    }
    EXPECT_EQ(EntriesOf("/proc/self/fd"), descriptors);
    EXPECT_EQ(EntriesOf("/proc/self/task"), threads);

    HANDLE opened = OpenProcess(SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_TIMEOUT);
    // Ended through the first handle and observed through the other, which must also see the exit
    // code.
    ASSERT_TRUE(TerminateProcess(sleeper, 42));
    EXPECT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0) << "the watcher still sees the end";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(opened, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(opened);
    CloseHandle(sleeper);
}

TEST_F(RootProcesses, ExitCodesWaitsAndTermination)
{
    EXPECT_EQ(Run(u"exit 7"), 7u);
    HANDLE sleeper = Start(u"sleep");
    ASSERT_NE(sleeper, nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(sleeper, &code));
    // A process that still runs has the code STILL_ACTIVE, so the wait next to it is what settles
    // the matter.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(sleeper, 0), WAIT_TIMEOUT);
    // A host exit status keeps 8 bits, and 1234567 would shrink to 135. The full number therefore
    // has to reach the reader another way.
    ASSERT_TRUE(TerminateProcess(sleeper, 1234567));
    ASSERT_EQ(WaitForSingleObject(sleeper, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(sleeper, &code));
    EXPECT_EQ(code, 1234567u) << "the code given to TerminateProcess, whole";
    // The process has ended but its handle is open: terminating it again is refused and, by the
    // first code's check above, came too late to matter.
    EXPECT_FALSE(TerminateProcess(sleeper, 0));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(sleeper);

    STARTUPINFOW startup{};
    PROCESS_INFORMATION info{};
    // An array and not a literal, because the call takes a writable line.
    WCHAR missing[] = u"C:\\nowhere.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Windows hands a child only the handles marked inheritable; an open file or socket of the
// parent must not keep living in the child.
TEST_F(RootProcesses, AChildGetsNoneOfItsParentsDescriptors)
{
    // Opened without the close-on-exec flag, so a plain exec would hand both to the child.
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    const int fileFd = open("/dev/null", O_RDONLY);
    ASSERT_GE(socketFd, 0);
    ASSERT_GE(fileFd, 0);
    // Numbers that the child's own start-up does not reach.
    for (const auto& [from, to, number] : {std::tuple{socketFd, 901, u"901"}, std::tuple{fileFd, 902, u"902"}}) {
        // dup2 also gives the new number without close-on-exec. The original is closed, which
        // leaves one number to ask the child about.
        ASSERT_EQ(dup2(from, to), to);
        close(from);
        EXPECT_EQ(Run(u"open-fd " + std::u16string(number)), 0u) << to;
        close(to);
    }
}

TEST_F(RootProcesses, ProgramIsFoundAtABlankOfAnUnquotedLine)
{
    // With no quotes the end of the program name is unclear: "C:\Program" is tried before the
    // longer "C:\Program Files\Test\Child.exe".
    std::u16string line = std::u16string(kChild) + u" exit 3";
    STARTUPINFOW startup{};
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    // The child gets the line as it stands, so its own split ends its name at the first
    // blank and "Files\Test\Child.exe" is its first argument, as on Windows.
    EXPECT_EQ(code, 100u);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(RootProcesses, AHandleThatSharesNoWritingKeepsAnotherProcessOut)
{
    root.WriteFile(u"C:\\shared.txt", "x");
    HANDLE holder = Start(u"hold C:\\shared.txt C:\\ready C:\\done");
    ASSERT_NE(holder, nullptr);
    WaitFor(u"C:\\ready");
    // The child returns the error of its open as its exit code, or 0 when the open worked.
    EXPECT_EQ(Run(u"open-write C:\\shared.txt"), ERROR_SHARING_VIOLATION);
    // This call offers to share everything, yet fails: the holder's refusal to share writing
    // decides. The reader below passes because it asks for nothing the holder refuses.
    EXPECT_EQ(CreateFileW(u"C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    HANDLE reader = CreateFileW(u"C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE) << "the holder shares reading";
    CloseHandle(reader);
    root.WriteFile(u"C:\\done", "");
    ASSERT_EQ(WaitForSingleObject(holder, 60000), WAIT_OBJECT_0);
    CloseHandle(holder);
    EXPECT_EQ(Run(u"open-write C:\\shared.txt"), 0u) << "free again once the holder has closed it";
}

// Processes appending to one file through append-only handles, each record after moving its
// file pointer to the start: every record lands whole at the end, none over another.
TEST_F(RootProcesses, AppendOnlyHandlesOfSeveralProcessesLeaveWholeRecords)
{
    constexpr int kRecords = 200;
    constexpr std::size_t kRecordSize = 65536;  // large enough that a torn write would show
    const std::u16string letters = u"abc";
    std::vector<HANDLE> writers;
    for (const char16_t letter : letters) {
        // Each writer fills its records with its own letter, so one byte tells whose record it is.
        writers.push_back(Start(u"append C:\\shared.log " + std::u16string(1, letter) + u" " +
                                pal::Utf8ToUtf16(std::to_string(kRecords)) + u" " +
                                pal::Utf8ToUtf16(std::to_string(kRecordSize))));
        ASSERT_NE(writers.back(), nullptr);
    }
    for (HANDLE process : writers) {
        ASSERT_EQ(WaitForSingleObject(process, 120000), WAIT_OBJECT_0);
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(process);
    }
    const std::string bytes = root.ReadFile(u"C:\\shared.log");
    // 3 writers times 200 records times 65536 bytes. A record written over another would leave the
    // file shorter.
    ASSERT_EQ(bytes.size(), letters.size() * kRecords * kRecordSize);
    std::map<char, int> counts;
    for (std::size_t at = 0; at < bytes.size(); at += kRecordSize) {
        const char letter = bytes[at];
        // Takes the first byte as the record's letter and expects 65535 more of it. Pieces of two
        // records mixed together would break the run.
        ASSERT_EQ(std::string(bytes, at, kRecordSize), std::string(kRecordSize, letter)) << "a record torn at " << at;
        ++counts[letter];
    }
    for (const char16_t letter : letters)
        EXPECT_EQ(counts[static_cast<char>(letter)], kRecords) << static_cast<char>(letter);
}

TEST_F(RootProcesses, RegistryIsSharedByTheRootsProcesses)
{
    ASSERT_EQ(Run(u"reg-set Software\\Shared name \"from the child\""), 0u);
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Shared", u"name"), u"from the child");

    // Two writers at once, each on its own key: neither loses a change.
    HANDLE first = Start(u"reg-many Software\\First 40");
    HANDLE second = Start(u"reg-many Software\\Second 40");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (HANDLE process : {first, second}) {
        ASSERT_EQ(WaitForSingleObject(process, 60000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process, &code);
        EXPECT_EQ(code, 0u);
        CloseHandle(process);
    }
    // Each value holds its own name, v0 to v39, so a lost value and one mixed up with another both
    // show.
    for (const char16_t* key : {u"Software\\First", u"Software\\Second"}) {
        for (int i = 0; i < 40; ++i) {
            const std::u16string name = u"v" + pal::Utf8ToUtf16(std::to_string(i));
            EXPECT_EQ(ReadString(HKEY_CURRENT_USER, key, name.c_str()), name) << pal::Utf16ToUtf8(key);
        }
    }
    // Written before the two ran, so it proves that neither stored an old view of the whole
    // registry.
    EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Shared", u"name"), u"from the child");
}

TEST_F(RootProcesses, AWriterKilledMidWriteLeavesTheRegistryWhole)
{
    HKEY key;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Keep", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::u16string kept = u"kept";
    // Ten bytes: four letters and the terminator, two bytes each.
    ASSERT_EQ(RegSetValueExW(key, u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(kept.c_str()), 10), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string file = root.Folder() + "/registry";
    for (int round = 0; round < 3; ++round) {
        // The churn child keeps writing one large value, long enough that a kill may well fall in
        // the middle of a write.
        HANDLE churn = Start(u"reg-churn Software\\Churn");
        ASSERT_NE(churn, nullptr);
        // Killed after it has rewritten the file a few times, at whatever point it has reached.
        struct stat before {};
        stat(file.c_str(), &before);
        int changes = 0;
        // Waits for 3, 4 and then 5 changes, so the rounds stop at different stages. The limit of
        // 20000 looks keeps a child that writes nothing from hanging the test.
        for (int i = 0; i < 20000 && changes < 3 + round; ++i) {
            struct stat now {};
            stat(file.c_str(), &now);
            // A new inode number means that the file was replaced by another, not written in
            // place. Changes between two looks count as one, so the number is a minimum.
            if (now.st_ino != before.st_ino) {
                ++changes;
                before = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(TerminateProcess(churn, 9));
        ASSERT_EQ(WaitForSingleObject(churn, 60000), WAIT_OBJECT_0);
        CloseHandle(churn);
        EXPECT_EQ(ReadString(HKEY_CURRENT_USER, u"Software\\Keep", u"v"), u"kept");
        const std::u16string big = ReadString(HKEY_CURRENT_USER, u"Software\\Churn", u"big");
        ASSERT_EQ(big.size(), 200000u) << "one whole write, never part of one";
        // The value is one letter repeated. A second letter in it would mean parts of two writes,
        // even with the length right.
        EXPECT_EQ(big.find_first_not_of(big[0]), std::u16string::npos);
    }
}

// Without a name the pid alone decides. With one, the case must match too, unlike in the child's
// snapshot-has, which finds "vemi.EXE".
bool Listed(DWORD pid, const char16_t* name = nullptr)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    // The size must be filled in before the first call, which checks it.
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == pid && (name == nullptr || std::u16string(entry.szExeFile) == name)) found = true;
    CloseHandle(snapshot);
    return found;
}

TEST_F(RootProcesses, SnapshotsListTheRootsProcessesByTheirWindowsNames)
{
    root.InstallProgram(vemi::testing::BuiltProgram("pal_test_child"), u"C:\\Program Files\\Morvale\\Vemi.exe");
    STARTUPINFOW startup{};
    PROCESS_INFORMATION info{};
    std::u16string line = u"\"C:\\Program Files\\Morvale\\Vemi.exe\" sleep";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    // No waiting here: a process has to be in the list by the time CreateProcessW returns.
    EXPECT_TRUE(Listed(info.dwProcessId, u"Vemi.exe"));
    EXPECT_EQ(Run(u"snapshot-has vemi.EXE"), 0u) << "a third process sees it too";
    EXPECT_EQ(Run(u"snapshot-has Other.exe"), 1u);
    // A handle got by pid, with the two rights used below: ending the process and waiting for it.
    HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, info.dwProcessId);
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(TerminateProcess(opened, 0));
    ASSERT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(opened, 60000), WAIT_OBJECT_0);
    CloseHandle(opened);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_FALSE(Listed(info.dwProcessId));
}

// Starts a program past the Windows layer, with plain host means. The caller has to end the
// process and reap it with waitpid.
pid_t SpawnHost(const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment)
{
    std::vector<char*> argv;
    std::vector<std::string> owned = args;
    for (auto& a : owned)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = extraEnvironment;
    // This process's own VEMI_ROOT is left out, so a child belongs to the root named in
    // extraEnvironment or, when that is empty, to none.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VEMI_ROOT=", 0) != 0) environment.emplace_back(*e);
    // The pointers are gathered once the list is complete, since adding a string could move the
    // others.
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
}

TEST_F(RootProcesses, ProcessesOutsideTheRootAreNeitherListedNorTouched)
{
    // A process of another root registers there, not here.
    const std::string other = root.Folder() + "-other";
    ASSERT_TRUE(pal::CreateMachineRoot(other, {}));
    const pid_t foreign = SpawnHost({vemi::testing::BuiltProgram("pal_test_child"), "sleep"}, {"VEMI_ROOT=" + other});
    const std::string registered = other + "/processes/" + std::to_string(foreign);
    // The foreign process must have registered in its own root first. Otherwise its absence from
    // the list here would prove nothing.
    for (int i = 0; i < 6000 && access(registered.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(access(registered.c_str(), F_OK), 0);
    EXPECT_FALSE(Listed(static_cast<DWORD>(foreign)));
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(foreign)), nullptr);
    // The same answer as for a pid that does not exist, so nothing is given away about the foreign
    // process.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A registered process ended and a process of no root got its pid: the old record must
    // not let anyone reach the newcomer.
    const pid_t newcomer = SpawnHost({"/bin/sleep", "60"}, {});
    {
        // The record lies in the right folder under the newcomer's pid, so a look-up by file name
        // alone would accept it. The inner block closes the stream before the look-ups.
        std::ofstream forged(root.Folder() + "/processes/" + std::to_string(newcomer), std::ios::binary);
        // The length is given because the text contains nulls. The pieces are split since "\0"
        // followed by 12 would be read as a single octal escape.
        forged << std::string(
            "1\0"
            "12345\0"
            "1\0"
            "C:\\Program Files\\Morvale\\Vemi.exe\0\0\0",
            47);
    }
    EXPECT_FALSE(Listed(static_cast<DWORD>(newcomer)));
    HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(newcomer));
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(TerminateProcess(handle, 0));
    EXPECT_EQ(kill(newcomer, 0), 0) << "still running";

    for (pid_t pid : {foreign, newcomer}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    // This root lies beside the test's own folder and is removed here by itself. With the error
    // code a failure does not throw.
    std::filesystem::remove_all(other, ignored);
}

TEST_F(RootProcesses, ShellExecuteRecordsUrlsAndRunsPrograms)
{
    EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"http://www.example.com/start?a=1", nullptr,
                                                      nullptr, SW_SHOWNORMAL)),
              32);
    // The address goes into a text file of the root as verb, tab and address, where the test can
    // read it.
    std::ifstream in(root.Folder() + "/shell/opened");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "open\thttp://www.example.com/start?a=1");
    EXPECT_GT(
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, kChild, u"echo C:\\shell.bin x", nullptr, SW_HIDE)),
        32);
    // ShellExecuteW gives back no process handle, so the file the child makes is the sign that it
    // ran.
    WaitFor(u"C:\\shell.bin");
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"C:\\missing.exe", nullptr, nullptr, 0)),
              SE_ERR_FNF);
}

}  // namespace
