// Clocks, sleeping and the wcsftime-like formatter.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/time.h"

namespace {

// Arguments follow SYSTEMTIME's field order, so the day of the week (0 is Sunday) comes before the
// day of the month: 2024, 3, 2, 5 is Tuesday 5 March 2024. Nothing is checked, which lets tests
// build impossible times.
SYSTEMTIME MakeTime(WORD year, WORD month, WORD dayOfWeek, WORD day, WORD hour, WORD minute, WORD second)
{
    return SYSTEMTIME{year, month, dayOfWeek, day, hour, minute, second, 42};
}

// Folds a refusal into the returned text, so one comparison covers both success and output.
std::u16string Format(const char16_t* format, const SYSTEMTIME& time)
{
    std::u16string out;
    return platform::FormatTimeW(out, format, time) ? out : u"<failed>";
}

} // namespace

TEST(FormatTimeW, ConversionsInTheClassicLocale)
{
    const SYSTEMTIME afternoon = MakeTime(2024, 3, 2, 5, 14, 7, 9);
    const SYSTEMTIME midnight = MakeTime(2023, 12, 0, 31, 0, 0, 0);
    // The %j rows cover the leap year rules: 5 March is day 31+29+5 = 65 in 2024 but 64 in 2023,
    // 2000 has 366 days, and 1 March 1900 is day 31+28+1 = 60. Hours 0 and 12 both print as 12,
    // and %Y isn't padded.
    struct {
        std::u16string actual, expected;
    } cases[] = {
        {Format(u"%Y-%m-%d %H:%M:%S", afternoon), u"2024-03-05 14:07:09"},
        {Format(u"%y|%b|%B|%a|%A|%I %p|%j|%%", afternoon), u"24|Mar|March|Tue|Tuesday|02 PM|065|%"},
        {Format(u"%y|%b|%B|%a|%A|%I %p|%j", midnight), u"23|Dec|December|Sun|Sunday|12 AM|365"},
        {Format(u"%I %p", MakeTime(2024, 1, 1, 1, 12, 0, 0)), u"12 PM"},
        {Format(u"%j", MakeTime(2023, 3, 0, 5, 0, 0, 0)), u"064"},
        {Format(u"%j|%j", MakeTime(2000, 12, 0, 31, 0, 0, 0)), u"366|366"},
        {Format(u"%j", MakeTime(1900, 3, 4, 1, 0, 0, 0)), u"060"},
        {Format(u"%Y|%y", MakeTime(905, 1, 0, 1, 0, 0, 0)), u"905|05"},
        {Format(u"", afternoon), u""},
        {Format(u"plain \u00e9", afternoon), u"plain \u00e9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.expected));
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(FormatTimeW, RefusesUnknownConversionsAndFieldsOutOfRange)
{
    const SYSTEMTIME good = MakeTime(2024, 3, 2, 5, 14, 7, 9);
    for (const char16_t* format : {u"%Q", u"%", u"abc%", u"%E"}) {
        SCOPED_TRACE(platform::ToUtf8(format));
        // A refusal must leave the output untouched, even for "abc%", where plain text precedes
        // the bad conversion.
        std::u16string out = u"kept";
        EXPECT_FALSE(platform::FormatTimeW(out, format, good));
        EXPECT_EQ(out, u"kept");
    }
    // Each time has the field its conversion uses just outside the range: months 13 and 0, weekday
    // 7, hour 24.
    EXPECT_EQ(Format(u"%b", MakeTime(2024, 13, 2, 5, 0, 0, 0)), u"<failed>");
    EXPECT_EQ(Format(u"%m", MakeTime(2024, 0, 2, 5, 0, 0, 0)), u"<failed>");
    EXPECT_EQ(Format(u"%a", MakeTime(2024, 3, 7, 5, 0, 0, 0)), u"<failed>");
    EXPECT_EQ(Format(u"%H", MakeTime(2024, 3, 2, 5, 24, 0, 0)), u"<failed>");
    // Only the fields a conversion uses are checked.
    EXPECT_EQ(Format(u"%Y", MakeTime(2024, 13, 9, 40, 99, 99, 99)), u"2024");
    std::u16string out;
    EXPECT_FALSE(platform::FormatTimeW(out, nullptr, good));
}

TEST(Clock, SystemTimeAgreesWithTheFileTimeEpoch)
{
    SYSTEMTIME utc{};
    FILETIME fileTime{};
    GetSystemTime(&utc);
    GetSystemTimeAsFileTime(&fileTime);

    // Widened before the shift, since shifting a 32-bit value by 32 bits is undefined.
    const ULONGLONG intervals = (ULONGLONG(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    // FILETIME counts 100 ns intervals from 1601: ten million make a second, and 11,644,473,600
    // seconds separate 1601 from 1970.
    const auto fromFileTime = std::chrono::sys_seconds(std::chrono::seconds(intervals / 10'000'000 - 11'644'473'600LL));
    const auto fromSystemTime =
        std::chrono::sys_days(std::chrono::year(utc.wYear) / utc.wMonth / utc.wDay) +
        std::chrono::hours(utc.wHour) + std::chrono::minutes(utc.wMinute) + std::chrono::seconds(utc.wSecond);
    // The clocks are read one after the other and cut to whole seconds, so they may differ
    // slightly.
    EXPECT_LE(std::chrono::abs(fromFileTime - fromSystemTime), std::chrono::seconds(2));

    const std::chrono::weekday weekday{std::chrono::sys_days(std::chrono::year(utc.wYear) / utc.wMonth / utc.wDay)};
    EXPECT_EQ(utc.wDayOfWeek, weekday.c_encoding());
    EXPECT_LT(utc.wMilliseconds, 1000);

    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_GE(local.wMonth, 1);
    EXPECT_LE(local.wMonth, 12);
    GetSystemTime(nullptr); // ignored, no crash
}

TEST(Clock, SleepLastsAtLeastItsTimeOnTheTickCount)
{
    const ULONGLONG start = GetTickCount64();
    const DWORD start32 = GetTickCount();
    Sleep(30);
    EXPECT_GE(GetTickCount64() - start, 30u);
    // The 32-bit count wraps after about 49.7 days; unsigned subtraction still gives the elapsed
    // time, as from 0xFFFFFFF0 to 0x10 is 32.
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - start32), 30u);
    Sleep(0);
}
