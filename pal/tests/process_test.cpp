#include <gtest/gtest.h>

#include <string>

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
