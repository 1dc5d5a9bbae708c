/*
 * Reads the system clocks and converts between three forms of time: counts of 100-nanosecond
 * ticks, FILETIME halves and calendar fields. Clock readings pass through Ticks, and FILETIME
 * values count from 1601, so they are shifted by kUnixEpochAsFileTime on the way to or from the
 * 1970-based day arithmetic. DaysFromCivil and CivilFromDays are inverses of each other and carry
 * the date part of the conversions in both directions. Nothing here keeps state between calls, so
 * no order of calls is needed.
 */
#include "pal/time.h"

#include <cerrno>
#include <ctime>

#include "pal/error.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksPerDay = kTicksPerSecond * 86400;
// Windows' upper bound for FileTimeToSystemTime and SystemTimeToFileTime.
constexpr std::uint64_t kLargestFileTime = 0x7FFFFFFFFFFFFFFF;

std::int64_t Ticks(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    // The division drops what is below 100 ns: 1 s and 250 ns give 10000002 ticks.
    return static_cast<std::int64_t>(now.tv_sec) * kTicksPerSecond + now.tv_nsec / 100;
}

std::uint64_t ToValue(const FILETIME& time)
{
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FromValue(std::uint64_t value)
{
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back
// (H. Hinnant's civil-date algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March as 0, and (153 * month + 2) / 5 is the number of days before one: 31
    // for April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days before dividing by 365. Without them the last day of an
    // era, 146096, would give year 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(unsigned year, unsigned month)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be 1 to 12, since it indexes the table unchecked.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

// CLOCK_BOOTTIME also counts time spent suspended; 10000 ticks make a millisecond.
ULONGLONG GetTickCount64() { return static_cast<ULONGLONG>(Ticks(CLOCK_BOOTTIME) / 10000); }

// Keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    // The unit must match the rate QueryPerformanceFrequency reports.
    count->QuadPart = Ticks(CLOCK_MONOTONIC);
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = kTicksPerSecond;
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    *time = FromValue(static_cast<std::uint64_t>(Ticks(CLOCK_REALTIME) + kUnixEpochAsFileTime));
}

__time64_t _time64(__time64_t* time)
{
    const __time64_t now = Ticks(CLOCK_REALTIME) / kTicksPerSecond;
    if (time != nullptr) *time = now;
    return now;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    const std::uint64_t value = ToValue(*fileTime);
    // Rejecting values with the top bit set keeps the signed cast below from turning negative.
    if (value > kLargestFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto ticks = static_cast<std::int64_t>(value) - kUnixEpochAsFileTime;
    // Floor division, so that times before 1970 fall on the right day.
    std::int64_t days = ticks / kTicksPerDay;
    std::int64_t inDay = ticks % kTicksPerDay;
    // One tick before 1970 gives days 0 and inDay -1, which becomes day -1 and the last tick of
    // 1969-12-31.
    if (inDay < 0) {
        inDay += kTicksPerDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // days can be negative; the weekday sum below adds 11 (7 + 4) because days % 7 can be as low
    // as -6.
    CivilFromDays(days, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // 1970-01-01 was a Thursday (4).
    systemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
    systemTime->wHour = static_cast<WORD>(inDay / (kTicksPerSecond * 3600));
    systemTime->wMinute = static_cast<WORD>(inDay / (kTicksPerSecond * 60) % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / kTicksPerSecond % 60);
    // Ticks below a millisecond are dropped, so converting back may give a smaller value.
    systemTime->wMilliseconds = static_cast<WORD>(inDay / 10000 % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    const SYSTEMTIME& t = *systemTime;
    // The month is checked before DaysInMonth uses it. wDayOfWeek is ignored.
    if (t.wYear < 1601 || t.wYear > 30828 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::int64_t seconds =
        DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    // Year 30828 brings the sum near the top of 64 bits, so it is checked for overflow.
    std::int64_t value = 0;
    // The product still fits for year 30828, at about 9.107e18; adding the offset is what can
    // overflow.
    if (__builtin_add_overflow(seconds * kTicksPerSecond + t.wMilliseconds * 10000, kUnixEpochAsFileTime, &value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *fileTime = FromValue(static_cast<std::uint64_t>(value));
    return TRUE;
}

LONG CompareFileTime(const FILETIME* first, const FILETIME* second)
{
    const std::uint64_t a = ToValue(*first);
    const std::uint64_t b = ToValue(*second);
    return a < b ? -1 : (a > b ? 1 : 0);
}

errno_t _gmtime64_s(std::tm* result, const __time64_t* time)
{
    if (result == nullptr) return EINVAL;
    if (time == nullptr || *time < 0 || *time > _MAX__TIME64_T) {
        // A bad time still overwrites the result, with -1 in these fields.
        result->tm_sec = result->tm_min = result->tm_hour = result->tm_mday = result->tm_mon = result->tm_year =
            result->tm_wday = result->tm_yday = result->tm_isdst = -1;
        return EINVAL;
    }
    // Plain division is enough here, as negative times were refused above.
    const std::int64_t days = *time / 86400;
    const std::int64_t inDay = *time % 86400;
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days, year, month, day);
    *result = std::tm{};
    result->tm_year = static_cast<int>(year - 1900);
    result->tm_mon = static_cast<int>(month - 1);
    result->tm_mday = static_cast<int>(day);
    result->tm_hour = static_cast<int>(inDay / 3600);
    result->tm_min = static_cast<int>(inDay / 60 % 60);
    result->tm_sec = static_cast<int>(inDay % 60);
    // 1970-01-01 was a Thursday (4).
    result->tm_wday = static_cast<int>((days + 4) % 7);
    // Days since January 1 of the same year, from 0: 1970-03-01 gives 59.
    result->tm_yday = static_cast<int>(days - DaysFromCivil(year, 1, 1));
    return 0;
}
