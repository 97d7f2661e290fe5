// C-locale number parsing and ASCII case-insensitive comparison and mapping.
#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"

// Checks number parsers that return only a value, so bad input has to show up as 0, as the prefix
// read so far, or as a clamped limit. Tables pair each text with its result, and the trace names
// the failing row. The comparison and case mapping tests then pin down that letters outside ASCII
// are left as they are, which keeps results independent of the locale.
TEST(ParseIntW, FollowsWtoiRules)
{
    // Parsing stops at the first unit that is not a digit, so "0x10" gives the 0 before the x, and
    // " - 5" gives 0 because no digit follows the sign directly. Values beyond the int range clamp
    // to the nearer limit.
    struct {
        std::u16string text;
        int expected;
    } cases[] = {
        {u"42", 42},           {u" \t\r\n-17x", -17},   {u"+8", 8},   {u"12abc", 12},
        {u"", 0},              {u"-", 0},               {u"abc", 0},  {u" - 5", 0},
        {u"0x10", 0},          {u"2147483647", INT_MAX}, {u"2147483648", INT_MAX},
        {u"-2147483648", INT_MIN}, {u"-2147483649", INT_MIN}, {u"99999999999999999999999999", INT_MAX},
        {u"\u00a012", 0}, // only ASCII blanks are skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_EQ(platform::ParseIntW(c.text), c.expected);
    }
}

TEST(ParseInt64W, SaturatesAtSixtyFourBits)
{
    EXPECT_EQ(platform::ParseInt64W(u"  -12 "), -12);
    EXPECT_EQ(platform::ParseInt64W(u"9223372036854775807"), INT64_MAX);
    EXPECT_EQ(platform::ParseInt64W(u"9223372036854775808"), INT64_MAX);
    // The magnitude is one more than INT64_MAX, so clamping before applying the sign would end in
    // 807 instead of 808.
    EXPECT_EQ(platform::ParseInt64W(u"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(platform::ParseInt64W(u"-99999999999999999999"), INT64_MIN);
}

TEST(ParseULongW, FollowsWcstoulWithThirtyTwoBits)
{
    // A minus sign negates modulo 2^32, so "-1" becomes 0xFFFFFFFF, but a magnitude that is
    // already too large gives the maximum whatever its sign. Base 0 takes the base from the
    // prefix: "017" is octal, 1 * 8 + 7 = 15. Bases 1 and 37 lie outside 2 to 36 and give 0. In
    // base 36, "zz" is 35 * 36 + 35 = 1295.
    struct {
        std::u16string text;
        int base;
        ULONG expected;
    } cases[] = {
        {u"4294967295", 10, 0xFFFFFFFFu}, {u"4294967296", 10, 0xFFFFFFFFu}, {u"-1", 10, 0xFFFFFFFFu},
        {u"-4294967296", 10, 0xFFFFFFFFu}, {u"0x1F", 16, 31},              {u"1fz", 16, 31},
        {u"0x", 16, 0},                   {u"0xg", 16, 0},                 {u"0X1F", 0, 31},
        {u"017", 0, 15},                  {u"19", 0, 19},                  {u"0x1F", 10, 0},
        {u"12", 1, 0},                    {u"12", 37, 0},                  {u"zz", 36, 1295},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text) + " base " + std::to_string(c.base));
        EXPECT_EQ(platform::ParseULongW(c.text, c.base), c.expected);
    }
}

TEST(ParseDoubleW, ReadsClassicNumbers)
{
    // A comma ends the number, so "1,5" is 1, and so does a non-ASCII letter, even with more
    // digits behind it.
    struct {
        std::u16string text;
        double expected;
    } cases[] = {
        {u"2.5", 2.5}, {u" -1.25e2x", -125.0}, {u"1,5", 1.0}, {u"25.9", 25.9},
        {u"", 0.0},    {u"abc", 0.0},          {u".5", 0.5},  {u"3.5\u00e97", 3.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.text));
        EXPECT_DOUBLE_EQ(platform::ParseDoubleW(c.text), c.expected);
    }
}

TEST(CompareNoCase, FoldsAsciiOnly)
{
    // The underscore (0x5F) lies between "Z" (0x5A) and "a" (0x61), so it sorts before "A" only
    // when letters are folded to lower case. The U+FFFF row needs units compared as unsigned,
    // since a signed 16-bit value would be -1.
    struct {
        std::u16string a, b;
        int sign;
    } cases[] = {
        {u"VID_04", u"vid_04", 0}, {u"abc", u"abd", -1}, {u"abd", u"ABC", 1}, {u"ab", u"abc", -1},
        {u"", u"", 0},             {u"_", u"a", -1},     {u"_", u"A", -1}, // lower-case folding
        {u"\u00e9", u"\u00c9", 1}, {u"\uFFFF", u"a", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::ToUtf8(c.a) + " vs " + platform::ToUtf8(c.b));
        const int result = platform::CompareNoCase(c.a, c.b);
        // Reduces the result to -1, 0 or 1, because only its sign is checked and not its size.
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
        EXPECT_EQ(platform::EqualsNoCase(c.a, c.b), c.sign == 0);
    }
}

// The bracket comes right after "Z" in ASCII, so it would change if the letter range ran one too
// far.
TEST(CaseMapping, ChangesAsciiLettersOnly)
{
    EXPECT_EQ(platform::ToUpperAscii(u"vid_04 caf\u00e9 \u00ff"), u"VID_04 CAF\u00e9 \u00ff");
    EXPECT_EQ(platform::ToLowerAscii(u"PID_0507 \u00c9[Z]"), u"pid_0507 \u00c9[z]");
}
