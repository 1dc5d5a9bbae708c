// Clocks and the conversions between FILETIME, SYSTEMTIME and Unix time.
#pragma once

#include <ctime>

#include "pal/types.h"

using __time64_t = std::int64_t;
using errno_t = int;

// The largest time the C library's 64-bit conversions accept: 3001-01-01 07:59:59 UTC.
inline constexpr __time64_t _MAX__TIME64_T = 0x793406FFF;

// Milliseconds since the machine started, wrapping at 32 bits after 49.7 days, as on
// Windows; monotonic (includes time suspended).
DWORD GetTickCount();
// The same clock, without the wrap.
ULONGLONG GetTickCount64();

// As on Windows: a monotonic counter and its fixed frequency (10 MHz); never fail.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// The current UTC time.
void GetSystemTimeAsFileTime(LPFILETIME time);
// Seconds since 1970-01-01 UTC, also stored in *time when that is not null.
__time64_t _time64(__time64_t* time);

// As on Windows: fails with ERROR_INVALID_PARAMETER for times past 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// As on Windows: fields out of range, or a time past the largest FILETIME (30828-09-14
// 02:48:05.477), fail with ERROR_INVALID_PARAMETER; wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// -1, 0 or 1 as the first time is earlier, equal or later.
LONG CompareFileTime(const FILETIME* first, const FILETIME* second);

// As the C library on Windows: the UTC calendar fields of a time from 0 to _MAX__TIME64_T,
// 0 on success; EINVAL for a null argument or a time out of that range, with every field of
// a given result set to -1. Differs from Windows: no invalid-parameter handler is called.
errno_t _gmtime64_s(std::tm* result, const __time64_t* time);
