// UTF-16 <-> UTF-8 and Windows-1252 conversions, with their handling of invalid input.
#include <string>

#include <gtest/gtest.h>

#include "platform/text.h"

// Checks the UTF-8 and code page 1252 converters by exact comparison, so both the mapping and the
// number of replacement marks count. The UTF-8 tests walk tables of input and expected output,
// tracing each row by its UTF-8 side. The code page test adds a round trip over every byte value,
// and the last test measures strings in UTF-16 units rather than characters.
TEST(Utf8, EncodesAndReplacesUnpairedSurrogates)
{
    // U+1F600 is a surrogate pair in the input and becomes one four-byte sequence. DC00 followed
    // by D800 is in the wrong order to pair, so it gives two replacements. The row with an
    // embedded NUL needs explicit lengths, or both strings would end after "a".
    struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"A", "A"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {std::u16string(u"\xD800x", 2), "\xEF\xBF\xBDx"},
        {std::u16string(u"x\xDC00", 2), "x\xEF\xBF\xBD"},
        {std::u16string(u"\xDC00\xD800", 2), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::ToUtf8(c.text), c.utf8);
    }
}

TEST(Utf8, DecodesAndReplacesEachIllFormedSequenceOnce)
{
    // A replacement covers the longest prefix that could still have become valid. E2 82 is such a
    // prefix and yields one mark, while ED cannot be followed by A0, so each of its three bytes is
    // marked alone.
    struct {
        std::string utf8;
        std::u16string text;
    } cases[] = {
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"caf\u00e9 \u20ac \U0001F600"},
        {"\xC3", u"\uFFFD"},                               // truncated at the end
        {"\xE2\x82x", u"\uFFFDx"},                         // truncated prefix counts once
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                     // overlong form
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // above U+10FFFF
        {"\x80\xFF", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(platform::FromUtf8(c.utf8), c.text);
    }
}

TEST(CodePage1252, MapsTheHighRangeAndMarksUnmappable)
{
    // Byte 0x81 has no assigned character and passes through as U+0081. The space before A ends
    // the hex escape, which would otherwise absorb the letter.
    EXPECT_EQ(platform::FromCodePage1252("\x80\x9F\xE9\x81 A"), u"\u20ac\u0178\u00e9\u0081 A");
    // The surrogate pair gives a single question mark, not one per unit.
    EXPECT_EQ(platform::ToCodePage1252(u"\u20ac\u0178\u00e9 \u0100\U0001F600"), "\x80\x9F\xE9 ??");
    EXPECT_EQ(platform::ToCodePage1252(std::u16string(u"\xD800", 1)), "?");

    std::string everyByte;
    // The counter is an int because an unsigned char could never reach 256 and end the loop.
    for (int byte = 0; byte < 256; ++byte) everyByte.push_back(static_cast<char>(byte));
    EXPECT_EQ(platform::ToCodePage1252(platform::FromCodePage1252(everyByte)), everyByte);
}

TEST(WideLength, CountsToTheTerminator)
{
    EXPECT_EQ(platform::WideLength(nullptr), 0u);
    EXPECT_EQ(platform::WideLength(u""), 0u);
    EXPECT_EQ(platform::WideLength(u"ab\U0001F600"), 4u);
}
