// The panel's localized words: the language row of a locale, the colour words and the paper-size
// names, with the paper-size table that turns a page size into a name.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/types.h"

namespace halsvc {

inline constexpr int kLanguageRows = 8;
inline constexpr int kColourWords = 4;   // black and white, grey, colour, automatic colour
inline constexpr int kPaperSizes = 53;   // entries of the size table
inline constexpr int kPaperNames = 55;   // the sizes, then the custom and the auto-size names
inline constexpr int kCustomSizeIndex = 53;
inline constexpr int kAutoSizeIndex = 54;
inline constexpr int kChineseRow = 7;
inline constexpr DWORD kChineseLocale = 0x804;

// The row of a user's locale identifier (Russian, English, French, Italian, German, Spanish,
// Turkish, Chinese): the first row whose locale has the same low byte (Chinese also needs the
// whole identifier 0x804); any other locale, 0 included, gives the French row 2.
int LanguageRowForLocale(DWORD locale);

// Word `index` (0..3) of `row`; an index out of range gives the black-and-white word.
std::u16string_view ColourWord(int row, int index);

// Name `index` (0..54) of `row`; an index out of range gives the custom-size name.
std::u16string_view PaperSizeName(int row, int index);

// The index of a page of width x height thousandths of an inch in the size table: the first entry
// in inches that equals it exactly, or in millimetres within 1 mm both ways; 53 without a match.
int PaperSizeIndex(DWORD width, DWORD height);

// The name of that index in `row`.
std::u16string_view GetPaperSizeName(DWORD width, DWORD height, int row);

} // namespace halsvc
