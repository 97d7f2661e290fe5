// The imprinter's glyph strips drawn through the platform's GDI and the blocks of its set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imprinter_blocks.h"
#include "imprinter_text.h"

using namespace imprinter;

namespace {

using Bytes = std::vector<BYTE>;

// Counts the set pixels in the half-open row range from first to last. Each row takes two bytes,
// so row 3 is bytes 6 and 7. The end is clamped to the strip, but first must not be negative.
int InkOfRows(const GlyphStrip& strip, int first, int last)
{
    int ink = 0;
    for (int row = first; row < last && row < strip.rowCount; ++row)
        ink += __builtin_popcount(strip.rows[2 * row]) + __builtin_popcount(strip.rows[2 * row + 1]);
    return ink;
}

int Ink(const GlyphStrip& strip) { return InkOfRows(strip, 0, strip.rowCount); }

// The last argument of the renderer asks for a fixed pitch, so ten digits have to fill ten cells
// of equal height.
TEST(ImprinterText, UprightCharactersStackOneCellEachWithinTwelvePixels)
{
    for (LONG rotation : {0, 180}) {
        SCOPED_TRACE(rotation);
        const GlyphStrip strip = RenderImprinterText(GlyphSet::PrintText, rotation, 0, "0123456789", true);
        ASSERT_GT(strip.rowCount, 0);
        // The cell height below comes from an integer division, which is exact only if this holds.
        ASSERT_EQ(strip.rowCount % 10, 0);
        EXPECT_EQ(strip.rows.size(), static_cast<std::size_t>(strip.rowCount) * 2);
        EXPECT_GT(strip.averageWidth, 0u);
        const int cell = strip.rowCount / 10;
        for (int digit = 0; digit < 10; ++digit)
            EXPECT_GT(InkOfRows(strip, digit * cell, (digit + 1) * cell), 0) << "digit cell " << digit;
        // Twelve pixels fill the first byte and the high half of the second, so the low four bits
        // have to stay clear in every row.
        for (int row = 0; row < strip.rowCount; ++row)
            ASSERT_EQ(strip.rows[2 * row + 1] & 0x0F, 0) << "the four bits past the 12 pixels, row " << row;
    }
}

// Digits and separators are drawn in reverse at 90 and 180 degrees, the print text never.
TEST(ImprinterText, DigitsAndSeparatorsTurnedHalfOrQuarterAreDrawnReversed)
{
    for (LONG rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        // Print text keeps the order it is given, so handing it the string already reversed has to
        // produce the very strip that the digits get at 90 and 180 degrees.
        const bool reversed = rotation == 90 || rotation == 180;
        const GlyphStrip digits = RenderImprinterText(GlyphSet::Digits, rotation, 0, "0123456789", false);
        const GlyphStrip asText =
            RenderImprinterText(GlyphSet::PrintText, rotation, 0, reversed ? "9876543210" : "0123456789", false);
        EXPECT_EQ(digits.rows, asText.rows);
        // Two blank strips would also compare equal, so ink is demanded as well.
        EXPECT_GT(Ink(digits), 0);
        const GlyphStrip separators = RenderImprinterText(GlyphSet::Separators, rotation, 0, "/:", false);
        const GlyphStrip separatorsAsText =
            RenderImprinterText(GlyphSet::PrintText, rotation, 0, reversed ? ":/" : "/:", false);
        EXPECT_EQ(separators.rows, separatorsAsText.rows);
    }
}

// Turned by a quarter the text runs along the strip: one row per pixel of its advance.
TEST(ImprinterText, QuarterTurnedTextRunsAlongTheStrip)
{
    for (LONG rotation : {90, 270}) {
        SCOPED_TRACE(rotation);
        // With a fixed pitch the length is the character count times the average width, and
        // doubling the text doubles the rows exactly.
        const GlyphStrip one = RenderImprinterText(GlyphSet::PrintText, rotation, 0, "ABC", true);
        const GlyphStrip two = RenderImprinterText(GlyphSet::PrintText, rotation, 0, "ABCABC", true);
        EXPECT_EQ(one.rowCount, static_cast<int>(3 * one.averageWidth));
        EXPECT_EQ(two.rowCount, 2 * one.rowCount);
        // Ink at both ends: nothing drawn outside the strip's rows.
        EXPECT_GT(InkOfRows(two, 0, two.rowCount / 6), 0);
        // Six characters of equal pitch make a sixth of the rows one character, here the last one.
        // Ink there shows that the text's far end still falls inside the strip.
        EXPECT_GT(InkOfRows(two, two.rowCount * 5 / 6, two.rowCount), 0);
    }
}

TEST(ImprinterText, FontTypes)
{
    // The third argument selects the font type: 0 is the plain face, 1 comes out heavier and 3
    // wider. Comparing ink for the bold face avoids depending on the exact glyph shapes.
    const GlyphStrip normal = RenderImprinterText(GlyphSet::PrintText, 270, 0, "0123456789", true);
    const GlyphStrip bold = RenderImprinterText(GlyphSet::PrintText, 270, 1, "0123456789", true);
    const GlyphStrip wide = RenderImprinterText(GlyphSet::PrintText, 270, 3, "0123456789", true);
    EXPECT_GT(Ink(bold), Ink(normal));
    EXPECT_NEAR(wide.averageWidth, 12, 1);
    EXPECT_EQ(wide.rowCount, static_cast<int>(10 * wide.averageWidth));
    EXPECT_LT(normal.averageWidth, 12u);
}

// A fixed face turned by a quarter gets its underline drawn by hand along one edge of the strip.
TEST(ImprinterText, HandDrawnUnderlineMarksEveryRow)
{
    // The byte and bit name the pixel column where the line is expected, and everyRow says whether
    // it has to run unbroken through the strip.
    struct Case {
        LONG rotation;
        bool fixed;
        std::size_t byte;
        BYTE bit;
        bool everyRow;
    };
    // At 270 degrees the line is the first pixel of a row, bit 0x80 of byte 0. At 90 it is the
    // twelfth and last, bit 0x10 of byte 1. The proportional face has no such unbroken line in
    // that column.
    const Case cases[] = {{270, true, 0, 0x80, true}, {90, true, 1, 0x10, true}, {270, false, 0, 0x80, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rotation) + (c.fixed ? " fixed" : " proportional"));
        const GlyphStrip strip = RenderImprinterText(GlyphSet::PrintText, c.rotation, 2, "a b", c.fixed);
        ASSERT_GT(strip.rowCount, 0);
        int marked = 0;
        // The blank in the text matters here: its rows hold no glyph pixels, so only a drawn line
        // can mark them. Without it, letter ink alone might be taken for an underline.
        for (int row = 0; row < strip.rowCount; ++row) marked += (strip.rows[2 * row + c.byte] & c.bit) != 0;
        EXPECT_EQ(marked == strip.rowCount, c.everyRow);
    }
}

TEST(ImprinterText, SeparatorWidthsAreEachCharactersOwnOnlyWhenTurnedByAQuarter)
{
    // A wide and a narrow character in a proportional face, so equal widths can only come from
    // reporting the average for both.
    const GlyphStrip upright = RenderImprinterText(GlyphSet::Separators, 0, 0, "W.", false);
    ASSERT_EQ(upright.charWidths.size(), 2u);
    EXPECT_EQ(upright.charWidths[0], upright.averageWidth);
    EXPECT_EQ(upright.charWidths[1], upright.averageWidth);
    const GlyphStrip turned = RenderImprinterText(GlyphSet::Separators, 270, 0, "W.", false);
    ASSERT_EQ(turned.charWidths.size(), 2u);
    EXPECT_GT(turned.charWidths[0], turned.charWidths[1]);
    // Along a quarter-turned strip each row is one pixel of advance, so the separate widths have
    // to add up to the row count.
    EXPECT_EQ(turned.charWidths[0] + turned.charWidths[1], static_cast<DWORD>(turned.rowCount));
    // Print text gets no per-character widths at all.
    EXPECT_TRUE(RenderImprinterText(GlyphSet::PrintText, 0, 0, "W.", false).charWidths.empty());
}

TEST(ImprinterText, EmptyAndOversizedTexts)
{
    const GlyphStrip empty = RenderImprinterText(GlyphSet::PrintText, 0, 0, "", false);
    EXPECT_EQ(empty.rowCount, 0);
    EXPECT_EQ(empty.averageWidth, 0u);
    EXPECT_TRUE(empty.rows.empty());
    // 600 characters: cut to 511 bytes, and to the strip's 1024 rows whichever way they run.
    const std::string longText(600, 'x');
    for (LONG rotation : {0, 180, 270}) {
        SCOPED_TRACE(rotation);
        const GlyphStrip strip = RenderImprinterText(GlyphSet::PrintText, rotation, 0, longText, true);
        EXPECT_EQ(strip.rowCount, kMaxRows);
        EXPECT_EQ(strip.rows.size(), 2u * kMaxRows);
        // Ink in the last 20 rows shows that the strip is filled up to its cap, not merely padded
        // to that size.
        EXPECT_GT(InkOfRows(strip, kMaxRows - 20, kMaxRows), 0);
    }
    // The cut must not leak into the average width. Dividing the 1024 capped rows by 511
    // characters would give 2, whereas the four-character text gives the true pitch.
    const GlyphStrip cut = RenderImprinterText(GlyphSet::PrintText, 270, 0, longText, true);
    EXPECT_EQ(cut.averageWidth, RenderImprinterText(GlyphSet::PrintText, 270, 0, "xxxx", true).averageWidth);
}

// ---- the blocks ----

DWORD Host32(const ImprinterParameterBlock& block, std::size_t offset)
{
    // Copied bytewise because the offsets read by the tests, such as 7 and 11, are not aligned for
    // a DWORD. The value is taken in the host's byte order, unlike the wire lengths.
    DWORD value = 0;
    std::memcpy(&value, block.data() + offset, sizeof value);
    return value;
}

// Reads the length from bytes 3 to 6, highest byte first. The block must hold at least seven
// bytes; the tests compare the result with the size of the whole block, header included.
DWORD WireLength(const Bytes& block) { return (block[3] << 24) | (block[4] << 16) | (block[5] << 8) | block[6]; }

// Shared set-up with counter, date, time and text all on, so that every optional block is built.
// Tests switch single fields off from here.
ImprinterParameters DateTimeCounterText(LONG rotation, BYTE format)
{
    ImprinterParameters p;
    p.m_bImprinterEnabled = true;
    // Comes out as position 600 in the layout tests, a factor of 1200.
    p.m_fTopOffset = 0.5F;
    // Lies above 32 bits on purpose: the parameters block carries just the low half, which is 7.
    p.m_llCounterStart = 0x1'0000'0007LL;
    p.m_lFontRotation = rotation;
    p.m_bCounterOn = true;
    p.m_byCounterDigits = 4;
    p.m_bDateOn = true;
    p.m_bTimeOn = true;
    p.m_byDateTimeFormat = format;
    p.m_strText = u"Batch";
    p.m_strDateSeparator = u"/";
    p.m_strTimeSeparator = u":";
    return p;
}

// SYSTEMTIME puts the day of the week before the day of the month, so the 2 is Tuesday and the 5
// is the date.
constexpr SYSTEMTIME kMarch5th{2024, 3, 2, 5, 14, 7, 9, 0};

TEST(ImprinterBlocks, DateAndTimeBlockCarriesTheLocalTime)
{
    const ImprinterBlocks blocks = BuildImprinterBlocks(DateTimeCounterText(270, 5), kMarch5th);
    ASSERT_TRUE(blocks.dateTime);
    // Byte 6 is the block's full length, 14. Then come the year 2024 as 07 E8, high byte first,
    // month 3, day 5, hour 14, minute 7 and second 9. The weekday and milliseconds are left out.
    EXPECT_EQ(*blocks.dateTime, (Bytes{0, 0, 1, 0, 0, 0, 0x0E, 0x07, 0xE8, 3, 5, 0x0E, 7, 9}));
}

TEST(ImprinterBlocks, PageSettingFlagsAndSize)
{
    struct Case {
        const char* name;
        bool pages, counter, date;
        BYTE format;
        Bytes expected; // length in host order, as the command layer takes it
    };
    // Byte 3 holds the length with its low byte first: 8, or 9 when the counter adds a trailing
    // byte. Byte 7 holds the flags: the counter row's 0x07, the date's 0x08 and another 0x50 for
    // format 5 make the last row's 0x5F.
    const Case cases[] = {
        {"text only, per page", true, false, false, 0, {0, 0, 1, 8, 0, 0, 0, 0x01}},
        {"counter", false, true, false, 0, {0, 0, 1, 9, 0, 0, 0, 0x07, 0}},
        {"date", true, false, true, 0, {0, 0, 1, 8, 0, 0, 0, 0x09}},
        {"date and time with separators", false, true, true, 5, {0, 0, 1, 9, 0, 0, 0, 0x5F, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImprinterParameters p;
        p.m_bPages = c.pages;
        p.m_bCounterOn = c.counter;
        p.m_bDateOn = c.date;
        p.m_byDateTimeFormat = c.format;
        EXPECT_EQ(BuildImprinterBlocks(p, kMarch5th).pageSetting, c.expected);
    }
}

// The separators of format 5 fill all five pairs; upright the scanner takes each as (width, rows).
TEST(ImprinterBlocks, SeparatorFontOfDateAndTimeWithBothSeparators)
{
    // Five slots: two date separators, a blank between date and time, and two time separators. The
    // strips are rendered here separately to give the expected widths and pixels.
    const GlyphStrip turned = RenderImprinterText(GlyphSet::Separators, 270, 0, "// ::", false);
    const GlyphStrip upright = RenderImprinterText(GlyphSet::Separators, 0, 0, "// ::", false);
    for (LONG rotation : {270, 0}) {
        SCOPED_TRACE(rotation);
        const ImprinterBlocks blocks = BuildImprinterBlocks(DateTimeCounterText(rotation, 5), kMarch5th);
        ASSERT_TRUE(blocks.separatorFont);
        const Bytes& font = *blocks.separatorFont;
        const GlyphStrip& strip = rotation == 270 ? turned : upright;
        // Upright this is the rows of one character cell. At 270 degrees the rows run along the
        // text, so it is the five widths' mean, rounded down.
        const DWORD height = static_cast<DWORD>(strip.rowCount) / 5;
        DWORD widthSum = 0;
        for (std::size_t slot = 0; slot < 5; ++slot) {
            const DWORD width = strip.charWidths[slot];
            widthSum += width;
            // The pairs fill bytes 9 to 18. At 270 degrees a pair is the row value and then the
            // width; upright the two change places.
            const BYTE first = font[9 + 2 * slot], second = font[10 + 2 * slot];
            EXPECT_EQ(rotation == 270 ? first : second, height) << "slot " << slot;
            EXPECT_EQ(rotation == 270 ? second : first, width) << "slot " << slot;
            EXPECT_GT(width, 0u);
        }
        EXPECT_EQ(font[7], rotation == 270 ? 3 : 0);
        // Twelve bytes per pixel of summed width, capped at 256: a sum of 21 gives 252, and from
        // 22 on the cap applies. The bitmap starts behind 21 header bytes.
        const std::size_t bitmap = std::min<std::size_t>(12 * widthSum, 256);
        ASSERT_EQ(font.size(), 21 + bitmap);
        EXPECT_EQ(WireLength(font), font.size());
        // The rendered rows, then zeros up to the length the scanner is told.
        const std::size_t rendered = std::min(bitmap, strip.rows.size());
        EXPECT_TRUE(std::equal(font.begin() + 21, font.begin() + 21 + rendered, strip.rows.begin()));
        EXPECT_TRUE(std::all_of(font.begin() + 21 + rendered, font.end(), [](BYTE b) { return b == 0; }));
    }
}

// Each separator's width is its own character's, wherever its slot lies in the drawn string.
TEST(ImprinterBlocks, TimeSeparatorWithoutADateSeparatorKeepsItsOwnWidth)
{
    // Without a date separator the drawn string shrinks to a blank and two time separators, so
    // drawn character 0 belongs to slot 2, not slot 0.
    ImprinterParameters p = DateTimeCounterText(270, 5);
    p.m_strDateSeparator.clear();
    p.m_strTimeSeparator = u"W";
    const Bytes font = *BuildImprinterBlocks(p, kMarch5th).separatorFont;
    const GlyphStrip strip = RenderImprinterText(GlyphSet::Separators, 270, 0, " WW", false);
    EXPECT_EQ((Bytes(font.begin() + 9, font.begin() + 13)), (Bytes{0, 0, 0, 0})) << "no date separators";
    // Slot 2 occupies bytes 13 and 14, its width second at this rotation. Slots 3 and 4 have their
    // widths at 16 and 18.
    EXPECT_EQ(font[14], strip.charWidths[0]) << "the blank";
    EXPECT_EQ(font[16], strip.charWidths[1]);
    EXPECT_EQ(font[18], strip.charWidths[2]);
    // The W is wider than the blank, so a width taken from the neighbouring character would show
    // up.
    EXPECT_GT(font[16], font[14]);
}

// Digits, text and date/time laid out one after another from the top offset, in the order the
// rotation reads them; the values reach the parameters block in host order.
TEST(ImprinterBlocks, PrintPositionsFollowTheRotation)
{
    for (LONG rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const ImprinterParameters p = DateTimeCounterText(rotation, 2);
        const ImprinterBlocks blocks = BuildImprinterBlocks(p, kMarch5th);
        const bool quarter = rotation == 90 || rotation == 270;
        const GlyphStrip digits = RenderImprinterText(GlyphSet::Digits, rotation, 0, "0123456789", false);
        // A blank parts the text from the date and time when turned by a quarter: ahead of it at
        // 90 degrees, behind it at 270. Upright none is added.
        const std::string text = rotation == 90 ? " Batch" : rotation == 270 ? "Batch " : "Batch";
        const GlyphStrip printed = RenderImprinterText(GlyphSet::PrintText, rotation, 0, text, false);
        const DWORD rowsPerDigit = static_cast<DWORD>(digits.rowCount) / 10;
        // Format 2 takes 14 characters. Turned by a quarter each advances by the average digit
        // width, upright by the height of a digit cell.
        const DWORD dateTimeRows = 14 * (quarter ? digits.averageWidth : rowsPerDigit);
        // One strip row is 12 position units, so the top offset of 600 equals 50 rows.
        const DWORD textLength = static_cast<DWORD>(printed.rowCount) * 12;
        const PrintPositions& at = blocks.positions;
        // At 0 and 270 degrees the order is date and time, text, counter; at 90 and 180 it runs
        // the other way. Each field starts where the previous one ends, so a wrong length shifts
        // all that follow.
        if (rotation == 0 || rotation == 270) {
            EXPECT_EQ(at.dateTime, 600u);
            EXPECT_EQ(at.text, 600u + dateTimeRows * 12);
            EXPECT_EQ(at.counter, at.text + textLength);
        } else {
            EXPECT_EQ(at.counter, 600u);
            // The counter has four digits. With a digit cell of 16 rows, the text would start at
            // 600 + 4 * 16 * 12 = 1368.
            EXPECT_EQ(at.text, 600u + 4 * rowsPerDigit * 12);
            EXPECT_EQ(at.dateTime, at.text + textLength);
        }
        // Five DWORDs lie back to back from byte 7: counter start, digit count, then the positions
        // of counter, text and date and time.
        EXPECT_EQ(Host32(blocks.parameters, 7), 7u) << "the counter start's low 32 bits";
        EXPECT_EQ(Host32(blocks.parameters, 11), 4u);
        EXPECT_EQ(Host32(blocks.parameters, 15), at.counter);
        EXPECT_EQ(Host32(blocks.parameters, 19), at.text);
        EXPECT_EQ(Host32(blocks.parameters, 23), at.dateTime);

        ASSERT_TRUE(blocks.digitFont);
        const Bytes& font = *blocks.digitFont;
        // The rotation code is not in order of angle: 0, 90, 180 and 270 degrees become 0, 2, 1
        // and 3.
        EXPECT_EQ(font[7], (Bytes{0, 2, 1, 3}[rotation / 90]));
        EXPECT_EQ(font[9], digits.averageWidth);
        // Byte 28 is the last of the header; the digit bitmap begins at 29.
        EXPECT_EQ(font[28], rowsPerDigit);
        // The block carries the whole strip of the ten digits, each upright digit's cell inked.
        ASSERT_GE(font.size(), 29 + digits.rows.size());
        EXPECT_LE(font.size(), 29 + 1024u);
        EXPECT_TRUE(std::equal(digits.rows.begin(), digits.rows.end(), font.begin() + 29));
        // Quarter turns are left out, as their rows run along the text and a tenth of the strip
        // need not be one digit.
        for (DWORD digit = 0; digit < 10 && !quarter; ++digit) {
            int ink = 0;
            for (DWORD row = digit * rowsPerDigit; row < (digit + 1) * rowsPerDigit; ++row)
                ink += __builtin_popcount(font[29 + 2 * row]) + __builtin_popcount(font[30 + 2 * row]);
            EXPECT_GT(ink, 0) << "digit cell " << digit;
        }
        const Bytes& out = blocks.printOutData;
        // The data length is rows times average width, capped at 6144, and need not match the
        // rendered bytes. The comparison below therefore stops at the shorter of the two.
        EXPECT_EQ(out.size(), 11 + std::min<std::size_t>(printed.rowCount * printed.averageWidth, 6144));
        EXPECT_EQ(WireLength(out), out.size());
        EXPECT_TRUE(std::equal(out.begin() + 11, out.begin() + 11 + std::min(out.size() - 11, printed.rows.size()),
                               printed.rows.begin()));
    }
}

// Without a date or a time no date/time blocks go out and the text starts at the top offset;
// without the counter its start and digits stay zero.
TEST(ImprinterBlocks, FieldsThatAreOffTakeNoRoom)
{
    // Upright, date and time come first in the layout, so turning them off is what moves the text
    // up to 600.
    ImprinterParameters p = DateTimeCounterText(0, 0);
    p.m_bDateOn = p.m_bTimeOn = false;
    ImprinterBlocks blocks = BuildImprinterBlocks(p, kMarch5th);
    EXPECT_FALSE(blocks.dateTime);
    EXPECT_FALSE(blocks.separatorFont);
    ASSERT_TRUE(blocks.digitFont);
    EXPECT_EQ(blocks.positions.text, 600u);

    // Works on the same parameters, so date and time stay off too. The counter start and digit
    // count are still set in them, yet must not reach the block.
    p.m_bCounterOn = false;
    blocks = BuildImprinterBlocks(p, kMarch5th);
    EXPECT_FALSE(blocks.digitFont);
    EXPECT_EQ(Host32(blocks.parameters, 7), 0u);
    EXPECT_EQ(Host32(blocks.parameters, 11), 0u);
    EXPECT_EQ(blocks.positions.text, 600u);
}

} // namespace
