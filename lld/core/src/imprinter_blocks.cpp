// Lays out the imprinter blocks of one set-up from the imprinter's parameters.
#include "imprinter_blocks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "imprinter_text.h"

namespace imprinter {
namespace {

constexpr std::size_t kDigitBitmapSize = 1024;
constexpr std::size_t kSeparatorBitmapSize = 256;
constexpr std::size_t kTextBitmapSize = 6144;
constexpr DWORD kUnitsPerInch = 1200;
constexpr DWORD kRowsPerInch = 100; // one strip row per 1/100 inch

// The date/time field's separator positions: two date separators, the blank between date and
// time, two time separators.
constexpr std::size_t kSeparatorSlots = 5;
constexpr std::size_t kBlankSlot = 2;

// A block in the imprinter form: bytes 0-1 zero, byte 2 = 1, bytes 3-6 the length big-endian.
std::vector<BYTE> ImprinterBlock(std::size_t length)
{
    std::vector<BYTE> block(length, 0);
    block[2] = 1;
    for (int i = 0; i < 4; ++i) block[3 + i] = static_cast<BYTE>(length >> (24 - 8 * i));
    return block;
}

// A block with its rendered bitmap from the header's end; bytes past the rendering are zero.
std::vector<BYTE> BlockWithBitmap(std::size_t header, const std::vector<BYTE>& bitmap, std::size_t bytes)
{
    std::vector<BYTE> block = ImprinterBlock(header + bytes);
    std::copy_n(bitmap.begin(), std::min(bytes, bitmap.size()), block.begin() + static_cast<std::ptrdiff_t>(header));
    return block;
}

void PutHost32(ImprinterParameterBlock& block, std::size_t offset, DWORD value)
{
    std::memcpy(block.data() + offset, &value, sizeof value);
}

bool QuarterTurned(LONG rotation) { return rotation == 90 || rotation == 270; }

BYTE RotationCode(LONG rotation)
{
    switch (rotation) {
    case 180: return 1;
    case 90: return 2;
    case 270: return 3;
    default: return 0;
    }
}

BYTE PageFlags(const ImprinterParameters& p)
{
    BYTE flags = 0x01;
    if (p.m_bCounterOn) flags |= 0x06;
    if (p.m_bDateOn || p.m_bTimeOn) flags |= 0x08;
    if (p.m_byDateTimeFormat >= 1 && p.m_byDateTimeFormat <= 5) flags |= static_cast<BYTE>(p.m_byDateTimeFormat << 4);
    return flags;
}

std::vector<BYTE> PageSetting(const ImprinterParameters& p)
{
    std::vector<BYTE> block(p.m_bPages ? 8 : 9, 0);
    block[2] = 1;
    const DWORD length = static_cast<DWORD>(block.size());
    std::memcpy(block.data() + 3, &length, sizeof length);
    block[7] = PageFlags(p);
    return block;
}

// The print text as the imprinter draws it: a blank keeps it apart from the date/time field
// (at 90 degrees) or from the counter (at 270 degrees).
std::string PrintText(const ImprinterParameters& p)
{
    std::string text = ToNarrowString(p.m_strText);
    if (text.empty()) return text;
    if ((p.m_bDateOn || p.m_bTimeOn) && p.m_lFontRotation == 90) text.insert(text.begin(), ' ');
    if (p.m_bCounterOn && p.m_lFontRotation == 270) text.push_back(' ');
    return text;
}

// The separator string of the date/time format and, for each of its characters, its slot.
struct SeparatorText {
    std::string text;
    std::vector<std::size_t> slots;
};

SeparatorText Separators(const ImprinterParameters& p)
{
    const std::string date = ToNarrowString(p.m_strDateSeparator).substr(0, 1);
    const std::string time = ToNarrowString(p.m_strTimeSeparator).substr(0, 1);
    SeparatorText s;
    auto add = [&s](const std::string& separator, std::size_t slot) {
        if (separator.empty()) return;
        s.text += separator;
        s.slots.push_back(slot);
    };
    const BYTE format = p.m_byDateTimeFormat;
    if (format == 3 || format == 5) add(date, 0), add(date, 1);
    if (format == 5) add(" ", kBlankSlot);
    if (format == 4 || format == 5) add(time, 3), add(time, 4);
    return s;
}

// The date/time field: its length and the separator font's (rows, width) pairs.
struct DateTimeLayout {
    DWORD length = 0; // in strip rows
    std::array<std::array<BYTE, 2>, kSeparatorSlots> pairs{};
    DWORD widthSum = 0;
};

DateTimeLayout LayOutDateTime(const ImprinterParameters& p, const GlyphStrip& digits, const SeparatorText& separators,
                              const GlyphStrip& strip)
{
    DateTimeLayout layout;
    if (!p.m_bDateOn && !p.m_bTimeOn) return layout;
    const LONG rotation = p.m_lFontRotation;
    const DWORD rowsPerDigit = static_cast<DWORD>(digits.rowCount) / 10;
    const DWORD digit = QuarterTurned(rotation) ? digits.averageWidth : rowsPerDigit;
    const BYTE format = p.m_byDateTimeFormat;
    const DWORD digitCount = (format == 0 || format == 3) ? 8 : (format == 1 || format == 4) ? 6 : 14;
    layout.length = digitCount * digit;

    const std::size_t drawnWidths = static_cast<std::size_t>(
        std::count_if(strip.charWidths.begin(), strip.charWidths.end(), [](DWORD w) { return w != 0; }));
    const DWORD height = drawnWidths ? static_cast<DWORD>(strip.rowCount) / static_cast<DWORD>(drawnWidths) : 0;
    // Digits and separators are drawn in reverse order at 90 and 180 degrees.
    const bool reversed = rotation == 90 || rotation == 180;
    for (std::size_t i = 0; i < separators.slots.size() && i < strip.charWidths.size(); ++i) {
        const DWORD width = strip.charWidths[reversed ? strip.charWidths.size() - 1 - i : i];
        layout.pairs[separators.slots[i]] = {static_cast<BYTE>(height), static_cast<BYTE>(width)};
        layout.widthSum += width;
        layout.length += QuarterTurned(rotation) ? width : height;
    }
    return layout;
}

// The bitmap is the whole strip of the ten digits: digit width x the strip's rows, as the print-out
// data counts its bytes, and never less than the strip itself, within the block's 1024 bytes.
// (Rows per digit in place of the strip's rows would leave out all digits from 4 on.)
std::vector<BYTE> DigitFont(BYTE rotationCode, const GlyphStrip& digits)
{
    const DWORD width = digits.averageWidth;
    const DWORD rowsPerDigit = static_cast<DWORD>(digits.rowCount) / 10;
    const std::size_t stripBytes = std::max(static_cast<std::size_t>(width) * static_cast<std::size_t>(digits.rowCount),
                                            digits.rows.size());
    const std::size_t bytes = std::min(stripBytes, kDigitBitmapSize);
    std::vector<BYTE> block = BlockWithBitmap(29, digits.rows, bytes);
    block[7] = rotationCode;
    for (std::size_t d = 0; d < 10; ++d) {
        block[9 + 2 * d] = static_cast<BYTE>(width);
        block[10 + 2 * d] = static_cast<BYTE>(rowsPerDigit);
    }
    return block;
}

std::vector<BYTE> SeparatorFont(LONG rotation, const DateTimeLayout& layout, const GlyphStrip& strip)
{
    const std::size_t bytes = std::min<std::size_t>(12 * static_cast<std::size_t>(layout.widthSum), kSeparatorBitmapSize);
    std::vector<BYTE> block = BlockWithBitmap(21, strip.rows, bytes);
    block[7] = RotationCode(rotation);
    for (std::size_t slot = 0; slot < kSeparatorSlots; ++slot) {
        block[9 + 2 * slot] = layout.pairs[slot][0];
        block[10 + 2 * slot] = layout.pairs[slot][1];
    }
    // Upright or upside down the scanner takes each pair as (width, rows).
    if (!QuarterTurned(rotation))
        for (std::size_t at = 9; at < 21; at += 2) std::swap(block[at], block[at + 1]);
    return block;
}

std::vector<BYTE> DateTimeBlock(const SYSTEMTIME& t)
{
    std::vector<BYTE> block = ImprinterBlock(14);
    block[7] = static_cast<BYTE>(t.wYear >> 8);
    block[8] = static_cast<BYTE>(t.wYear);
    block[9] = static_cast<BYTE>(t.wMonth);
    block[10] = static_cast<BYTE>(t.wDay);
    block[11] = static_cast<BYTE>(t.wHour);
    block[12] = static_cast<BYTE>(t.wMinute);
    block[13] = static_cast<BYTE>(t.wSecond);
    return block;
}

PrintPositions Positions(const ImprinterParameters& p, DWORD dateTimeRows, DWORD rowsPerDigit, DWORD textRows)
{
    const DWORD offset = static_cast<DWORD>(std::max(0.0F, p.m_fTopOffset) * kUnitsPerInch);
    const DWORD textLength = textRows * kUnitsPerInch / kRowsPerInch;
    PrintPositions at;
    if (p.m_lFontRotation == 0 || p.m_lFontRotation == 270) {
        at.dateTime = offset;
        at.text = offset + dateTimeRows * kUnitsPerInch / kRowsPerInch;
        at.counter = at.text + textLength;
    } else if (p.m_lFontRotation == 90 || p.m_lFontRotation == 180) {
        at.counter = offset;
        at.text = offset + p.m_byCounterDigits * rowsPerDigit * kUnitsPerInch / kRowsPerInch;
        at.dateTime = at.text + textLength;
    }
    return at;
}

} // namespace

ImprinterBlocks BuildImprinterBlocks(const ImprinterParameters& p, const SYSTEMTIME& localTime)
{
    const LONG rotation = p.m_lFontRotation;
    const bool dateOrTime = p.m_bDateOn || p.m_bTimeOn;
    ImprinterBlocks blocks;
    blocks.pageSetting = PageSetting(p);

    GlyphStrip digits;
    if (p.m_bCounterOn || dateOrTime) {
        digits = RenderImprinterText(GlyphSet::Digits, rotation, p.m_byFontType, "0123456789", p.m_bFixedFont);
        blocks.digitFont = DigitFont(RotationCode(rotation), digits);
    }
    const SeparatorText separators = Separators(p);
    GlyphStrip separatorStrip;
    if (dateOrTime)
        separatorStrip =
            RenderImprinterText(GlyphSet::Separators, rotation, p.m_byFontType, separators.text, p.m_bFixedFont);
    const DateTimeLayout dateTime = LayOutDateTime(p, digits, separators, separatorStrip);

    const GlyphStrip text = RenderImprinterText(GlyphSet::PrintText, rotation, p.m_byFontType, PrintText(p), p.m_bFixedFont);
    const std::size_t textBytes =
        std::min<std::size_t>(static_cast<std::size_t>(text.rowCount) * text.averageWidth, kTextBitmapSize);
    blocks.printOutData = BlockWithBitmap(11, text.rows, textBytes);

    if (dateOrTime) {
        blocks.dateTime = DateTimeBlock(localTime);
        blocks.separatorFont = SeparatorFont(rotation, dateTime, separatorStrip);
    }
    blocks.positions = Positions(p, dateTime.length, static_cast<DWORD>(digits.rowCount) / 10,
                                 static_cast<DWORD>(text.rowCount));
    if (p.m_bCounterOn) {
        PutHost32(blocks.parameters, 7, static_cast<DWORD>(p.m_llCounterStart));
        PutHost32(blocks.parameters, 11, p.m_byCounterDigits);
    }
    PutHost32(blocks.parameters, 15, blocks.positions.counter);
    PutHost32(blocks.parameters, 19, blocks.positions.text);
    PutHost32(blocks.parameters, 23, blocks.positions.dateTime);
    return blocks;
}

} // namespace imprinter
