#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pal/codepage.h"
#include "pal/process.h"

namespace {

TEST(CommandLine, QuotesArgumentsTheWayWindowsSplitsThem)
{
    // gtest passes no arguments of its own here; ctest names the test with a filter, which
    // contains no blanks.
    const std::u16string line = GetCommandLineW();
    EXPECT_NE(line.find(u"pal_process_tests"), std::u16string::npos);
    EXPECT_EQ(GetCommandLineW(), GetCommandLineW()) << "one buffer for the process";
}

}  // namespace

#include "pal/memory.h"

namespace {

TEST(CommandLine, SplitsAsWindowsDoes)
{
    const struct {
        const char16_t* line;
        std::vector<std::u16string> args;
    } cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
        {u"C:\\dir\\ \"x\"", {u"C:\\dir\\", u"x"}},  // no escapes in the program name
        {u"p \"a b\"  c", {u"p", u"a b", u"c"}},
        {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
        {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
        {u"p a\\b\\\\", {u"p", u"a\\b\\\\"}},
        {u"p \"\"", {u"p", u""}},
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
        {u"p\ta\t", {u"p", u"a"}},
    };
    for (const auto& c : cases) {
        int count = 0;
        // Owned, so that a failed assertion below still frees the block.
        const std::unique_ptr<LPWSTR, decltype(&LocalFree)> args(CommandLineToArgvW(c.line, &count), &LocalFree);
        ASSERT_NE(args, nullptr);
        EXPECT_EQ(std::vector<std::u16string>(args.get(), args.get() + count), c.args) << pal::Utf16ToUtf8(c.line);
        EXPECT_EQ(args.get()[count], nullptr);
    }
}

}  // namespace

TEST(Times, TheProcessAndTheMachineReportBusyTimeThatGrows)
{
    auto value = [](const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    FILETIME creation{}, exit{}, kernel{}, user{}, idle{}, machineKernel{}, machineUser{};
    ASSERT_TRUE(GetSystemTimes(&idle, &machineKernel, &machineUser));
    EXPECT_GE(value(machineKernel), value(idle));  // the kernel time includes the idle time
    const ULONGLONG machineBefore = value(machineKernel) + value(machineUser);
    ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
    const ULONGLONG before = value(kernel) + value(user);
    // Spin until the host's clock ticks have counted some of this thread's work, in the
    // process's figures and in the machine's.
    volatile ULONGLONG sink = 0;
    ULONGLONG after = before, machineAfter = machineBefore;
    for (int round = 0; round < 10000 && (after <= before || machineAfter <= machineBefore); ++round) {
        for (int i = 0; i < 1000000; ++i)
            sink = sink + static_cast<ULONGLONG>(i);
        ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user));
        after = value(kernel) + value(user);
        ASSERT_TRUE(GetSystemTimes(&idle, &machineKernel, &machineUser));
        machineAfter = value(machineKernel) + value(machineUser);
    }
    EXPECT_GT(after, before);
    EXPECT_GT(machineAfter, machineBefore);
    EXPECT_EQ(value(exit), 0u);
    EXPECT_FALSE(GetProcessTimes(reinterpret_cast<HANDLE>(0x1234), &creation, &exit, &kernel, &user));
}
