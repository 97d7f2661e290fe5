// Wall clock, monotonic tick count and sleeping over POSIX clocks.
#include "platform/time.h"

#include <cerrno>
#include <ctime>
#include <sched.h>

namespace {

// Reads the POSIX real-time and monotonic clocks and presents them as Windows-style calendar
// fields, FILETIME values and millisecond ticks. Calendar and file times follow the wall clock,
// which can be set back; ticks and Sleep use the monotonic clock, so such a change does not
// disturb them.
constexpr long long kNanosecondsPerMillisecond = 1'000'000;
// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01 (the POSIX epoch).
constexpr long long kFileTimeEpochOffsetSeconds = 11'644'473'600LL;

timespec Now(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now;
}

void ToSystemTime(const std::tm& fields, long nanoseconds, SYSTEMTIME* time)
{
    // The tm fields count years from 1900 and months from 0, while SYSTEMTIME holds the full year
    // and months from 1.
    time->wYear = static_cast<WORD>(fields.tm_year + 1900);
    time->wMonth = static_cast<WORD>(fields.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    time->wDay = static_cast<WORD>(fields.tm_mday);
    time->wHour = static_cast<WORD>(fields.tm_hour);
    time->wMinute = static_cast<WORD>(fields.tm_min);
    // A leap second (60) is folded into the last ordinary second, as Windows never shows one.
    time->wSecond = static_cast<WORD>(fields.tm_sec > 59 ? 59 : fields.tm_sec);
    time->wMilliseconds = static_cast<WORD>(nanoseconds / kNanosecondsPerMillisecond);
}

} // namespace

void GetSystemTime(SYSTEMTIME* time)
{
    if (!time)
        return;
    const timespec now = Now(CLOCK_REALTIME);
    std::tm fields{};
    gmtime_r(&now.tv_sec, &fields);
    ToSystemTime(fields, now.tv_nsec, time);
}

void GetLocalTime(SYSTEMTIME* time)
{
    if (!time)
        return;
    const timespec now = Now(CLOCK_REALTIME);
    std::tm fields{};
    localtime_r(&now.tv_sec, &fields);
    ToSystemTime(fields, now.tv_nsec, time);
}

void GetSystemTimeAsFileTime(FILETIME* time)
{
    if (!time)
        return;
    const timespec now = Now(CLOCK_REALTIME);
    // FILETIME counts 100-nanosecond intervals, 10,000,000 to a second. The POSIX epoch itself
    // becomes 116,444,736,000,000,000.
    const auto intervals = static_cast<ULONGLONG>(now.tv_sec + kFileTimeEpochOffsetSeconds) * 10'000'000ULL +
                           static_cast<ULONGLONG>(now.tv_nsec / 100);
    time->dwLowDateTime = static_cast<DWORD>(intervals);
    time->dwHighDateTime = static_cast<DWORD>(intervals >> 32);
}

ULONGLONG GetTickCount64()
{
    const timespec now = Now(CLOCK_MONOTONIC);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000ULL +
           static_cast<ULONGLONG>(now.tv_nsec / kNanosecondsPerMillisecond);
}

// Keeps the low 32 bits, so the count returns to 0 after about 49.7 days. Unsigned subtraction of
// two counts still gives the right elapsed time across one wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    if (milliseconds == INFINITE) {
        // Never returns; a signal or the end of a day only starts the next sleep.
        for (;;) {
            timespec day{86'400, 0};
            nanosleep(&day, nullptr);
        }
    }
    // An absolute deadline, so a signal that interrupts the sleep does not shorten it.
    timespec deadline = Now(CLOCK_MONOTONIC);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000);
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * kNanosecondsPerMillisecond;
    // Both parts are below one second, so one carry is enough: 700 ms past a second plus 1500 ms
    // gives 1,200,000,000 ns, which becomes one more second and 200,000,000 ns.
    if (deadline.tv_nsec >= 1'000'000'000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1'000'000'000L;
    }
    // clock_nanosleep returns its error number instead of setting errno. Retrying with the same
    // deadline needs no remaining time.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}
