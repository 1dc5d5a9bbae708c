/*
 * Checks the layer's clocks and its conversions between time formats. FILETIME counts
 * 100-nanosecond steps from the start of 1601 in two 32-bit halves, which FromValue and ValueOf
 * split and join so that the tests can work with plain numbers. The conversions run against a
 * table of known dates, lists of refused input and the host's gmtime_r. The clock tests bracket or
 * follow one reading with another and allow for the time that passes in between.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "pal/windows.h"

namespace {

FILETIME FromValue(ULONGLONG value)
{
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

// The high half is widened before the shift; shifting a 32-bit value by 32 would be undefined.
ULONGLONG ValueOf(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

struct CalendarCase {
    ULONGLONG fileTime;
    SYSTEMTIME systemTime;  // year, month, day of week, day, hour, minute, second, ms
};

// Each row holds for both directions. The rows cover the first value, both sides of the 1970
// epoch, the leap day of a century year that has one, a year's last millisecond and the largest
// value accepted.
const CalendarCase kCalendar[] = {
    {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
    {116444736000000000, {1970, 1, 4, 1, 0, 0, 0, 0}},
    {116444735990000000, {1969, 12, 3, 31, 23, 59, 59, 0}},
    {125911584000000000, {2000, 1, 6, 1, 0, 0, 0, 0}},
    {125962560000000000, {2000, 2, 2, 29, 0, 0, 0, 0}},
    {133801631999990000, {2024, 12, 2, 31, 23, 59, 59, 999}},
    {0x7FFFFFFFFFFFFFFF, {30828, 9, 4, 14, 2, 48, 5, 477}},
};

TEST(FileTime, ConvertsToAndFromCalendarFields)
{
    for (const CalendarCase& c : kCalendar) {
        const FILETIME fileTime = FromValue(c.fileTime);
        SYSTEMTIME got{};
        ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &got)) << c.fileTime;
        const SYSTEMTIME& want = c.systemTime;
        EXPECT_EQ(got.wYear, want.wYear) << c.fileTime;
        EXPECT_EQ(got.wMonth, want.wMonth) << c.fileTime;
        EXPECT_EQ(got.wDayOfWeek, want.wDayOfWeek) << c.fileTime;
        EXPECT_EQ(got.wDay, want.wDay) << c.fileTime;
        EXPECT_EQ(got.wHour, want.wHour) << c.fileTime;
        EXPECT_EQ(got.wMinute, want.wMinute) << c.fileTime;
        EXPECT_EQ(got.wSecond, want.wSecond) << c.fileTime;
        EXPECT_EQ(got.wMilliseconds, want.wMilliseconds) << c.fileTime;

        SYSTEMTIME withAnyWeekday = want;
        // The weekday is an output only: the way back must ignore it. 6 is wrong for every row but
        // 2000-01-01, yet each must give the right time.
        withAnyWeekday.wDayOfWeek = 6;
        FILETIME back{};
        ASSERT_TRUE(SystemTimeToFileTime(&withAnyWeekday, &back)) << c.fileTime;
        // SYSTEMTIME keeps milliseconds, so the sub-millisecond rest is gone.
        EXPECT_EQ(ValueOf(back), c.fileTime - c.fileTime % 10000) << c.fileTime;
    }
}

// The limit is the largest signed 64-bit number; the value here is one above the last row of
// kCalendar.
TEST(FileTime, RefusesTimesPastTheLargestValue)
{
    const FILETIME tooLate = FromValue(0x8000000000000000);
    SYSTEMTIME out{};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SystemTime, RefusesFieldsOutOfRange)
{
    // Every entry leaves the weekday at 0, so it is the other fields that cause the refusal. For
    // the second one, the largest value ends in 477 ms plus 5807 steps; 478 ms would need 4193
    // steps more than fit.
    const SYSTEMTIME bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0},     // before 1601
        {30828, 9, 0, 14, 2, 48, 5, 478},  // just past the largest FILETIME
        {30829, 1, 0, 1, 0, 0, 0, 0},     {2001, 0, 0, 1, 0, 0, 0, 0},  {2001, 13, 0, 1, 0, 0, 0, 0},
        {2001, 2, 0, 29, 0, 0, 0, 0},     {1900, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
        {2001, 4, 0, 31, 0, 0, 0, 0},     {2001, 1, 0, 0, 0, 0, 0, 0},  {2001, 1, 0, 1, 24, 0, 0, 0},
        {2001, 1, 0, 1, 0, 60, 0, 0},     {2001, 1, 0, 1, 0, 0, 60, 0}, {2001, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const SYSTEMTIME& t : bad) {
        FILETIME out{};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&t, &out)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // Divisible by 400, so 2400 has a February 29, unlike 1900 in the list above.
    const SYSTEMTIME leapDay{2400, 2, 0, 29, 0, 0, 0, 0};
    FILETIME out{};
    EXPECT_TRUE(SystemTimeToFileTime(&leapDay, &out));
}

// The low halves are in the opposite order, 0xFFFFFFFF against 0, while the high halves are 1 and
// 2. A comparison that looked at the low half first would get it backwards.
TEST(FileTime, ComparesAsOneNumber)
{
    const FILETIME early = FromValue(0x00000001FFFFFFFF);
    const FILETIME late = FromValue(0x0000000200000000);
    EXPECT_EQ(CompareFileTime(&early, &late), -1);
    EXPECT_EQ(CompareFileTime(&late, &early), 1);
    EXPECT_EQ(CompareFileTime(&late, &late), 0);
}

TEST(Clock, TickCountIsTheLowHalfOfTheMonotonicMilliseconds)
{
    const ULONGLONG before = GetTickCount64();
    const DWORD ticks = GetTickCount();
    const ULONGLONG after = GetTickCount64();
    EXPECT_LE(before, after);
    // Unsigned subtraction survives the wrap of the 32-bit count: with a low half of 0xFFFFFFFF
    // before and ticks of 1, the difference is 2.
    const DWORD elapsed = ticks - static_cast<DWORD>(before);  // modulo 2^32, as callers compute
    EXPECT_LE(elapsed, static_cast<DWORD>(after - before));
}

TEST(Clock, PerformanceCounterRunsAtItsFrequency)
{
    LARGE_INTEGER frequency{};
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);
    EXPECT_TRUE(QueryPerformanceCounter(&first));
    Sleep(20);
    EXPECT_TRUE(QueryPerformanceCounter(&second));
    // At 10000000 counts a second, 20 ms are 200000 counts; taking off 10000 allows the sleep to
    // measure 1 ms short. There is no upper bound, as a busy host may sleep much longer.
    EXPECT_GE(second.QuadPart - first.QuadPart, frequency.QuadPart / 50 - frequency.QuadPart / 1000);
}

TEST(Clock, SystemTimeAndTime64AgreeWithTheHostClock)
{
    // Read before the layer's clocks, so their values may be later by the time spent in between; 2
    // seconds are allowed for that.
    const __time64_t host = std::time(nullptr);
    __time64_t stored = 0;
    const __time64_t now = _time64(&stored);
    EXPECT_EQ(now, stored);
    EXPECT_LE(now - host, 2);
    FILETIME fileTime{};
    GetSystemTimeAsFileTime(&fileTime);
    // Moves the origin from 1601 to 1970 with the same constant as in kCalendar, then divides by
    // the 10000000 steps in a second, dropping the fraction as time() does.
    const auto seconds = static_cast<long long>((ValueOf(fileTime) - 116444736000000000) / 10000000);
    EXPECT_LE(seconds - host, 2);
    EXPECT_GE(seconds - host, 0);
}

TEST(Gmtime64, SplitsTimesAsTheHostCLibraryDoes)
{
    // Includes both ends of the accepted range, 0 and _MAX__TIME64_T, and 86399, the last second
    // of the first day, where an error of one would change the date.
    const __time64_t times[] = {
        0, 59, 86399, 951782400 /* 2000-02-29 */, 1735689599, 4102444800 /* 2100-03-01 */, _MAX__TIME64_T};
    for (const __time64_t t : times) {
        std::tm got{};
        ASSERT_EQ(_gmtime64_s(&got, &t), 0) << t;
        const time_t host = static_cast<time_t>(t);
        std::tm want{};
        ASSERT_NE(gmtime_r(&host, &want), nullptr);
        EXPECT_EQ(got.tm_year, want.tm_year) << t;
        EXPECT_EQ(got.tm_mon, want.tm_mon) << t;
        EXPECT_EQ(got.tm_mday, want.tm_mday) << t;
        EXPECT_EQ(got.tm_hour, want.tm_hour) << t;
        EXPECT_EQ(got.tm_min, want.tm_min) << t;
        EXPECT_EQ(got.tm_sec, want.tm_sec) << t;
        EXPECT_EQ(got.tm_wday, want.tm_wday) << t;
        EXPECT_EQ(got.tm_yday, want.tm_yday) << t;
        // The result is UTC, so daylight saving never applies.
        EXPECT_EQ(got.tm_isdst, 0) << t;
    }
}

TEST(Gmtime64, RefusesTimesOutOfRangeAndNullArguments)
{
    // The nearest values outside the range on either side.
    for (const __time64_t t : {__time64_t{-1}, _MAX__TIME64_T + 1}) {
        std::tm got{};
        EXPECT_EQ(_gmtime64_s(&got, &t), EINVAL) << t;
        // got starts zeroed, so the -1 proves that the failing call filled in the fields itself.
        EXPECT_EQ(got.tm_year, -1) << t;
        EXPECT_EQ(got.tm_mday, -1) << t;
    }
    std::tm got{};
    EXPECT_EQ(_gmtime64_s(&got, nullptr), EINVAL);
    const __time64_t zero = 0;
    EXPECT_EQ(_gmtime64_s(nullptr, &zero), EINVAL);
}

}  // namespace
