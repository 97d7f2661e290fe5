// The wide and narrow printf: Windows conversions, padding, locales, measuring, bounded buffers.
#include <clocale>
#include <climits>
#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"

using platform::NumberLocale;

namespace {

// Stands in for a failed call, so one string comparison checks both the success flag and the text.
const std::u16string kMalformed = u"<malformed>";

// Starts its own va_list because the V functions take one ready made. Nothing checks the arguments
// against a char16_t format at compile time, so each caller must match types and count by hand.
std::u16string Wide(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out;
    const bool ok = platform::FormatWideV(out, NumberLocale::Classic, format, args);
    va_end(args);
    return ok ? out : kMalformed;
}

// Works like Wide but lets the caller pick the locale, so Current and Classic output can be
// compared under one process locale.
std::u16string WideIn(NumberLocale locale, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out;
    const bool ok = platform::FormatWideV(out, locale, format, args);
    va_end(args);
    return ok ? out : kMalformed;
}

// Same scheme for a narrow format, where the result is UTF-8 and %S takes a wide argument, the
// reverse of its meaning in Wide.
std::string Narrow(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out;
    const bool ok = platform::FormatNarrowV(out, NumberLocale::Classic, format, args);
    va_end(args);
    return ok ? out : "<malformed>";
}

// Returns the length in UTF-16 units without the terminator, or -1 for a malformed format. It
// needs the full argument list again, since a va_list cannot be reused after another call has
// consumed it.
int Measure(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = platform::MeasureWideV(NumberLocale::Classic, format, args);
    va_end(args);
    return length;
}

// The capacity counts units and includes room for the terminator, while the returned length leaves
// it out.
int IntoBuffer(char16_t* buffer, std::size_t capacity, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const int length = platform::FormatWideBufferV(buffer, capacity, NumberLocale::Classic, format, args);
    va_end(args);
    return length;
}

struct Case {
    std::u16string actual;
    std::u16string expected;
};

// Compares as UTF-8 so that failures print readable text. Unpaired surrogates all turn into the
// same replacement, so rows that differ only in those would compare equal.
void ExpectAll(const std::vector<Case>& cases)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i) + ": " + platform::ToUtf8(cases[i].expected));
        EXPECT_EQ(platform::ToUtf8(cases[i].actual), platform::ToUtf8(cases[i].expected));
    }
}

} // namespace

TEST(FormatWide, ConversionsFollowWindowsWideRules)
{
    // Has no terminator, so %.3s must stop at its precision and never look for a fourth unit.
    const char16_t unterminated[3] = {u'x', u'y', u'z'};
    // %p prints two digits per pointer byte, so an eight-byte pointer shows twelve zeros before
    // 12AB.
    const std::u16string pointerZeros(2 * sizeof(void*) - 4, u'0');
    // A narrow argument is read as UTF-8 if the whole string is valid and otherwise as code page
    // 1252, which is why E2 82 comes out as two characters. %hd keeps the low 16 bits: 70000 -
    // 65536 = 4464. A negative * width means left alignment, and a negative * precision restores
    // the default of six decimals. Precision also cuts the text for a null string, giving "(n".
    ExpectAll({
        {Wide(u"%s|%ls|%ws", u"wide", u"long", u"w"), u"wide|long|w"},
        {Wide(u"%S|%hs", "narrow", "short"), u"narrow|short"},
        {Wide(u"%S|%S|%S", "caf\xC3\xA9", "caf\xE9", "\x80 \xE2\x82"), u"café|café|€ â‚"},
        {Wide(u"%s|%S|%.2s", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr),
              static_cast<const char16_t*>(nullptr)),
         u"(null)|(null)|(n"},
        {Wide(u"%I64d|%I64u|%I64X", -9000000000LL, 18446744073709551615ULL, 0xABCDEF0123ULL),
         u"-9000000000|18446744073709551615|ABCDEF0123"},
        {Wide(u"%lld|%Id|%Iu|%zu", -1LL, static_cast<INT_PTR>(-5), static_cast<SIZE_T>(7), static_cast<SIZE_T>(8)),
         u"-1|-5|7|8"},
        {Wide(u"%ld|%lu|%I32d|%hd|%hu", static_cast<LONG>(-1), static_cast<ULONG>(0xFFFFFFFF), 3, 70000, 70000),
         u"-1|4294967295|3|4464|4464"},
        {Wide(u"[%08X][%8X][%-5d][%+d][% d][%#x][%o]", 0xBEEF, 0xBEEF, 42, 5, 5, 31, 8),
         u"[0000BEEF][    BEEF][42   ][+5][ 5][0x1f][10]"},
        {Wide(u"%.3f|%e|%g|%g|%G|%#.1f", 3.14159, 12345.678, 0.0001, 1e-5, 1e20, 2.0),
         u"3.142|1.234568e+04|0.0001|1e-05|1E+20|2.0"},
        {Wide(u"%c%c|%C|%hc|%lc", u'Z', u'\u00e9', 'q', 0xE9, u'w'), u"Zé|q|é|w"},
        {Wide(u"100%% ü%d", 1), u"100% ü1"},
        {Wide(u"[%*d][%-*d][%*d]", 4, 7, 4, 7, -4, 7), u"[   7][7   ][7   ]"},
        {Wide(u"[%.*f][%*.*s]", -1, 2.5, 5, 2, u"abcdef"), u"[2.500000][   ab]"},
        {Wide(u"[%05s][%-5s][%16.16s][%3c]", u"ab", u"ab", u"0123456789abcdefXYZ", u'c'),
         u"[000ab][ab   ][0123456789abcdef][  c]"},
        {Wide(u"%.3s", unterminated), u"xyz"},
        {Wide(u"%p", reinterpret_cast<void*>(0x12AB)), pointerZeros + u"12AB"},
    });
}

TEST(FormatWide, MalformedFormatsFailAndLeaveOutputUntouched)
{
    // A valid address for %n to hit: if that conversion were ever honoured, the write would change
    // this value and the check at the end would show it.
    int sink = 0;
    // The formats cover a missing conversion, unknown letters, size prefixes that don't suit the
    // conversion, and widths or precisions too large for an int.
    for (const char16_t* format : {u"%", u"abc%", u"%q", u"%n", u"%5", u"%-%", u"%Lk", u"%hp", u"%I64s",
                                   u"%wd", u"%99999999999d", u"%.99999999999f", u"%\u00e9"}) {
        SCOPED_TRACE(platform::ToUtf8(format));
        // Set afresh for each format so that partial output shows up; "abc%" has three good
        // characters before it fails.
        std::u16string out = u"kept";
        EXPECT_FALSE(platform::FormatWide(out, NumberLocale::Classic, format, &sink, 1, 2));
        EXPECT_EQ(out, u"kept");
        EXPECT_EQ(Measure(format, &sink, 1, 2), -1);
    }
    std::u16string out = u"kept";
    EXPECT_FALSE(platform::FormatWide(out, NumberLocale::Classic, nullptr));
    EXPECT_EQ(sink, 0) << "%n must never write";
}

TEST(FormatWide, MeasureMatchesFormattedLength)
{
    // An empty format is a success of length 0, distinct from the -1 of a failure.
    EXPECT_EQ(Measure(u""), 0);
    // Both sides should come to 29 units, as the text is "prefix-0007-Feature-label.xml".
    EXPECT_EQ(Measure(u"%s-%04d-%s-%s.%s", u"prefix", 7, u"Feature", u"label", u"xml"),
              static_cast<int>(Wide(u"%s-%04d-%s-%s.%s", u"prefix", 7, u"Feature", u"label", u"xml").size()));
    // A narrow argument that needs a surrogate pair counts two units.
    EXPECT_EQ(Measure(u"%S|%10.4f", "\xF0\x9F\x98\x80", 1.0 / 3), 2 + 1 + 10);
}

TEST(FormatWide, BufferHoldsTextOnlyWhenItFits)
{
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // An exact fit: five units plus the terminator fill the capacity of 6. Reading the buffer back
    // as a string relies on that terminator, because the units after it still hold the filler.
    EXPECT_EQ(IntoBuffer(buffer, 6, u"%s", u"hello"), 5);
    EXPECT_EQ(std::u16string(buffer), u"hello");

    // One unit short for the terminator. The call fails and empties the buffer instead of leaving
    // truncated text.
    EXPECT_EQ(IntoBuffer(buffer, 5, u"%s", u"hello"), -1);
    EXPECT_EQ(buffer[0], u'\0');

    // Refilled because the previous failure left a NUL in front, which would let the next check
    // pass without any write.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(IntoBuffer(buffer, 8, u"%q"), -1);
    EXPECT_EQ(buffer[0], u'\0');

    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(IntoBuffer(buffer, 0, u"x"), -1);
    EXPECT_EQ(buffer[0], u'#') << "a capacity of 0 writes nothing";
    EXPECT_EQ(IntoBuffer(nullptr, 8, u"x"), -1);
}

TEST(FormatWide, ClassicUsesPointWhateverTheCurrentLocale)
{
    const char* commaLocale = nullptr;
    // Locale names differ between systems, so several spellings are tried. A failed setlocale
    // returns null and changes nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        if (std::setlocale(LC_NUMERIC, name)) {
            commaLocale = name;
            break;
        }
    }
    if (!commaLocale)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    // The order matters: the second Current call comes after the Classic format and the parse, so
    // it would reveal a locale that either had left switched.
    const std::u16string current = WideIn(NumberLocale::Current, u"%.1f", 2.5);
    const std::u16string classic = WideIn(NumberLocale::Classic, u"%.1f", 2.5);
    const double parsed = platform::ParseDoubleW(u"2.5");
    const std::u16string afterClassic = WideIn(NumberLocale::Current, u"%.1f", 2.5);
    // Put back before the checks, since setlocale affects the whole process and later tests would
    // otherwise print decimal commas.
    std::setlocale(LC_NUMERIC, "C");

    EXPECT_EQ(current, u"2,5");
    EXPECT_EQ(classic, u"2.5");
    EXPECT_EQ(parsed, 2.5);
    EXPECT_EQ(afterClassic, u"2,5") << "a classic call must restore the thread's locale";
}

// In the precision row, é needs two bytes, so a limit of 2 leaves room for "a" alone and a limit
// of 3 takes both. The emoji needs four bytes, so a limit of 1 prints nothing and the width fills
// with five blanks.
TEST(FormatNarrow, WideArgumentsBecomeUtf8)
{
    EXPECT_EQ(Narrow("%s|%hs|%S|%ls|%ws", "n", "h", u"caf\u00e9", u"l", u"w"), "n|h|caf\xC3\xA9|l|w");
    // Precision counts output bytes and never splits a character.
    EXPECT_EQ(Narrow("[%.2S][%.3S][%5.1S]", u"a\u00e9", u"a\u00e9", u"\U0001F600z"), "[a][a\xC3\xA9][     ]");
    // An unpaired surrogate is replaced by U+FFFD and does not make the call fail.
    EXPECT_EQ(Narrow("%c|%C|%I64d|%S", 'x', u'\u00e9', -5LL, u"\xD800"), "x|\xC3\xA9|-5|\xEF\xBF\xBD");
    EXPECT_EQ(Narrow("%S", static_cast<const char16_t*>(nullptr)), "(null)");
    EXPECT_EQ(Narrow("%n", nullptr), "<malformed>");
}
