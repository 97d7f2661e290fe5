// The imprinter's glyph strips: texts drawn with a GDI font into a 12-pixel-wide one-bit bitmap,
// read out as one 16-bit word per row (12 pixels, most significant bit first, 4 zero bits).
#pragma once

#include <string_view>
#include <vector>

#include "platform/types.h"

namespace imprinter {

// What a strip holds: the ten digits, the print text or the date/time separators.
enum class GlyphSet { Digits = 0, PrintText = 1, Separators = 2 };

inline constexpr std::size_t kMaxTextBytes = 511; // longer texts are cut
inline constexpr int kStripWidth = 12;
inline constexpr int kMaxRows = 1024; // the strip's height; longer renderings are cut

struct GlyphStrip {
    std::vector<BYTE> rows; // two bytes per row, the top row first; at most kMaxRows rows
    int rowCount = 0;
    DWORD averageWidth = 0; // text extent width / bytes drawn (0 for an empty text)
    // Separators only: each drawn byte's width (its own advance when rotated by a quarter
    // turn, else the average width), in drawing order.
    std::vector<DWORD> charWidths;
};

// Draws text (8-bit, the thread's code page) with the imprinter font: height 12 pixels, the font
// type's weight, underline or double width, turned by rotation degrees (0, 90, 180 or 270), the
// fixed face or the proportional one. Digits and separators are drawn in reverse byte order at
// 90 and 180 degrees. An unavailable font or bitmap gives an empty drawing of the same size.
GlyphStrip RenderImprinterText(GlyphSet set, LONG rotation, BYTE fontType, std::string_view text, bool fixedFont);

} // namespace imprinter
