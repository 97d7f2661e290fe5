// wcsftime-like formatting of a SYSTEMTIME with the "C" locale's names.
#include "platform/time.h"

#include <array>
#include <optional>

namespace platform {
namespace {

// Expands a percent-style format from the fields of a SYSTEMTIME, using fixed English names.
// FormatTimeW copies ordinary characters and passes each conversion to AppendConversion, which
// checks the field it needs before using it as a number or table index. Any refused conversion
// fails the whole call, and the caller's string is replaced only on success. The fields are taken
// as given: the weekday is not checked against the date.
constexpr std::array<const char16_t*, 7> kDayAbbreviations = {u"Sun", u"Mon", u"Tue", u"Wed",
                                                              u"Thu", u"Fri", u"Sat"};
constexpr std::array<const char16_t*, 7> kDayNames = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                      u"Thursday", u"Friday", u"Saturday"};
constexpr std::array<const char16_t*, 12> kMonthAbbreviations = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::array<const char16_t*, 12> kMonthNames = {u"January", u"February", u"March",     u"April",
                                                         u"May",     u"June",     u"July",      u"August",
                                                         u"September", u"October", u"November", u"December"};

// Century years need divisibility by 400: 2000 is a leap year, 1900 is not.
bool IsLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

void AppendNumber(std::u16string& out, unsigned value, unsigned minimumDigits)
{
    std::u16string digits;
    // Digits come out lowest first, so each goes in at the front. The body runs at least once, so
    // 0 yields "0" rather than nothing.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    // Pads but never truncates: with two digits asked for, 7 becomes "07" and 2024 stays "2024".
    if (digits.size() < minimumDigits)
        digits.insert(0, minimumDigits - digits.size(), u'0');
    out += digits;
}

// Day of the year, 1..366; nullopt when month or day are out of range.
std::optional<unsigned> DayOfYear(const SYSTEMTIME& time)
{
    static constexpr std::array<unsigned, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                                  181, 212, 243, 273, 304, 334};
    // Must come before the table lookup, since month 0 or 13 would index outside it.
    if (time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 || time.wDay > 31)
        return std::nullopt;
    const bool afterLeapDay = time.wMonth > 2 && IsLeapYear(time.wYear);
    // The table holds a common year's counts, so leap years add a day from March on: 1 March 2024
    // is 59 + 1 + 1 = 61.
    return kDaysBeforeMonth[time.wMonth - 1] + time.wDay + (afterLeapDay ? 1 : 0);
}

bool InRange(unsigned value, unsigned low, unsigned high) { return value >= low && value <= high; }

// Appends one conversion; false when it is unknown or its field is out of range.
bool AppendConversion(std::u16string& out, char16_t conversion, const SYSTEMTIME& time)
{
    switch (conversion) {
    // The year has no range check and no padding, so year 7 prints as "7".
    case u'Y': AppendNumber(out, time.wYear, 1); return true;
    case u'y': AppendNumber(out, time.wYear % 100, 2); return true;
    case u'm':
        if (!InRange(time.wMonth, 1, 12)) return false;
        AppendNumber(out, time.wMonth, 2);
        return true;
    case u'd':
        if (!InRange(time.wDay, 1, 31)) return false;
        AppendNumber(out, time.wDay, 2);
        return true;
    case u'H':
        if (!InRange(time.wHour, 0, 23)) return false;
        AppendNumber(out, time.wHour, 2);
        return true;
    case u'I':
        if (!InRange(time.wHour, 0, 23)) return false;
        // On the 12-hour clock, hours 0 and 12 both print as "12", and 13 prints as "01".
        AppendNumber(out, time.wHour % 12 == 0 ? 12 : time.wHour % 12, 2);
        return true;
    case u'p':
        if (!InRange(time.wHour, 0, 23)) return false;
        out += time.wHour < 12 ? u"AM" : u"PM";
        return true;
    case u'M':
        if (!InRange(time.wMinute, 0, 59)) return false;
        AppendNumber(out, time.wMinute, 2);
        return true;
    case u'S':
        // Second 60 is refused; GetSystemTime and GetLocalTime already fold a leap second into 59.
        if (!InRange(time.wSecond, 0, 59)) return false;
        AppendNumber(out, time.wSecond, 2);
        return true;
    case u'j': {
        const std::optional<unsigned> day = DayOfYear(time);
        if (!day) return false;
        AppendNumber(out, *day, 3);
        return true;
    }
    case u'a':
    case u'A':
        if (!InRange(time.wDayOfWeek, 0, 6)) return false;
        // Days count from Sunday as 0 and index the tables directly, whereas months start at 1 and
        // need the subtraction below.
        out += (conversion == u'a' ? kDayAbbreviations : kDayNames)[time.wDayOfWeek];
        return true;
    case u'b':
    case u'B':
        if (!InRange(time.wMonth, 1, 12)) return false;
        out += (conversion == u'b' ? kMonthAbbreviations : kMonthNames)[time.wMonth - 1];
        return true;
    case u'%': out += u'%'; return true;
    default: return false;
    }
}

} // namespace

bool FormatTimeW(std::u16string& out, const char16_t* format, const SYSTEMTIME& time)
{
    if (!format)
        return false;
    // Built apart from out, so a failure halfway leaves the caller's text untouched, and format
    // may even point into out.
    std::u16string result;
    for (const char16_t* p = format; *p != 0; ++p) {
        if (*p != u'%') {
            result += *p;
            continue;
        }
        ++p;
        // A lone % at the end fails here. Testing for the terminator first also keeps the loop's
        // increment from stepping past it.
        if (*p == 0 || !AppendConversion(result, *p, time))
            return false;
    }
    out.swap(result);
    return true;
}

} // namespace platform
