#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "pal/error.h"

namespace {

TEST(LastError, BelongsToEachThread)
{
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_FILE_NOT_FOUND);
    });
    other.join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(RaiseException, ThrowsTheCodeFlagsAndArguments)
{
    const ULONG_PTR args[] = {7, 9};
    try {
        RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_NONCONTINUABLE, 2, args);
        FAIL() << "RaiseException returned";
    } catch (const pal::StructuredException& e) {
        EXPECT_EQ(e.Code(), EXCEPTION_ILLEGAL_INSTRUCTION);
        EXPECT_EQ(e.Flags(), EXCEPTION_NONCONTINUABLE);
        EXPECT_EQ(e.Arguments(), (std::vector<ULONG_PTR>{7, 9}));
    }
}

TEST(RaiseException, UncaughtEndsTheProcess)
{
    // Nothing on this thread catches it, so it escapes the thread function.
    EXPECT_DEATH(
        {
            std::thread t([] { RaiseException(EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_NONCONTINUABLE, 0, nullptr); });
            t.join();
        },
        "");
}

TEST(Win32Errors, ErrnoMapsToTheWindowsCodes)
{
    struct Case {
        int error;
        DWORD win32;
    };
    const Case cases[] = {{ENOENT, ERROR_FILE_NOT_FOUND},   {EACCES, ERROR_ACCESS_DENIED},
                          {EEXIST, ERROR_ALREADY_EXISTS},   {ENOSPC, ERROR_DISK_FULL},
                          {ENOTEMPTY, ERROR_DIR_NOT_EMPTY}, {EBADF, ERROR_INVALID_HANDLE}};
    for (const auto& c : cases)
        EXPECT_EQ(pal::Win32ErrorFromErrno(c.error), c.win32) << c.error;
}

}  // namespace

TEST(FormatMessage, SystemTextsEndInALineBreakAndKeepTheirInserts)
{
    WCHAR text[256];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    ASSERT_EQ(FormatMessageW(flags, nullptr, 2, 0, text, 256, nullptr), 13u);
    EXPECT_EQ(std::u16string(text), u"系统找不到指定的文件。\r\n");
    ASSERT_NE(FormatMessageW(flags, nullptr, 193, 0, text, 256, nullptr), 0u);
    EXPECT_EQ(std::u16string(text), u"%1 不是有效的 Win32 应用程序。\r\n");
    EXPECT_EQ(FormatMessageW(flags, nullptr, 99999, 0, text, 256, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(FormatMessageW(flags, nullptr, 2, 0, text, 5, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}
