// Wall-clock and tick-count time with Windows' types, and a wcsftime-like formatter.
#pragma once

#include <string>

#include "platform/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;     // 1..12
    WORD wDayOfWeek; // 0 = Sunday .. 6 = Saturday
    WORD wDay;       // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two 32-bit halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// The current date and time in UTC / in the local time zone (TZ). Never blocks; thread-safe.
// A null pointer is ignored.
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTimeAsFileTime(FILETIME* time);

// Milliseconds of a monotonic clock (not changed by setting the wall clock). The 32-bit count
// wraps after about 49.7 days, so callers compare differences (now - start), never values.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// Blocks the calling thread for at least `milliseconds` (signals do not shorten it); 0 yields
// the processor; INFINITE never returns.
void Sleep(DWORD milliseconds);

namespace platform {

// Formats `time` as wcsftime does in the "C" locale. Conversions: %Y %y %m %d %H %I %M %S %p
// %j %a %A %b %B and %%. Returns false (out untouched) for a null format, an unknown or
// incomplete conversion, or a field a conversion needs that is out of range (month 1..12,
// day 1..31, day of week 0..6, hour 0..23, minute 0..59, second 0..59). On success out is
// replaced by the text.
bool FormatTimeW(std::u16string& out, const char16_t* format, const SYSTEMTIME& time);

} // namespace platform
