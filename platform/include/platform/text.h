// UTF-16 text: Windows-semantics wide printf, "C"-locale numbers, case-insensitive compare, conversions.
//
// Wide text is UTF-16 (char16_t) everywhere; wchar_t is never used for it.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace platform {

// Which locale a formatting call uses for numbers: the current C-runtime locale (what setlocale
// chose, e.g. a comma as decimal separator, or the thread's own locale) or the classic "C" locale.
enum class NumberLocale { Current, Classic };

// printf-style formatting of a wide format with Windows' wide semantics:
//   %s %ls %ws  wide (const char16_t*) string      %S %hs  narrow (const char*) string
//   %c %lc      wide character (int)               %C %hc  narrow character
//   %d %i %u %x %X %o  32-bit; %ld %lu 32-bit (LONG is 32-bit on Windows); %lld %I64d %I64u %I64x 64-bit;
//   %I32d 32-bit; %Id %Iu %Ix %zu %td pointer-sized; %hd 16-bit; %hhd 8-bit; %p pointer (upper-case
//   hex, two digits per byte: 16 on 64-bit); %e %E %f %F %g %G %a %A (double; %Lf long double);
//   %n is refused; %% a percent sign. Flags - + space # 0, width and precision (also *; a negative
//   * width left-aligns, a negative * precision counts as none). Other conversions are malformed.
// Narrow string arguments are decoded as UTF-8; bytes that are not valid UTF-8 map one by one
// through Windows-1252. Width counts output characters (UTF-16 units); a string's precision
// counts units of the argument (bytes of a narrow one) and bounds how far it is read. Flag 0
// pads strings, characters and pointers with zeros as Windows does. A null string argument
// prints "(null)". On success out is replaced by the text; false (out untouched) on a malformed
// format, a null format or text longer than INT_MAX. Never blocks, never throws; thread-safe.
bool FormatWideV(std::u16string& out, NumberLocale locale, const char16_t* format, va_list args);
bool FormatWide(std::u16string& out, NumberLocale locale, const char16_t* format, ...);

// Length the formatted text would have, without terminator; -1 on a malformed format (_vscwprintf).
int MeasureWideV(NumberLocale locale, const char16_t* format, va_list args);

// Formats into buffer of `capacity` characters including the terminator. Returns the length
// written; when the text does not fit (or the format is malformed) the buffer holds "" and
// the result is -1 (the _vsnwprintf_s(_TRUNCATE)-like contract FormatBufferC builds on).
// A null buffer or a capacity of 0 gives -1 and nothing is written.
// Every V function reads its arguments from a copy of `args`.
int FormatWideBufferV(char16_t* buffer, std::size_t capacity, NumberLocale locale, const char16_t* format,
                      va_list args);

// Narrow printf with the same Windows conventions (%s narrow, %S wide, %I64d), for 8-bit outputs.
// Wide arguments are written as UTF-8; their precision counts output bytes (no character split).
bool FormatNarrowV(std::string& out, NumberLocale locale, const char* format, va_list args);
bool FormatNarrow(std::string& out, NumberLocale locale, const char* format, ...);

// _wtoi-like parsing: leading blanks, optional sign, decimal digits; stops at the first other
// character; 0 when there are no digits; saturates at INT_MIN / INT_MAX.
int ParseIntW(std::u16string_view text);
// Unsigned and 64-bit variants (wcstoul / _wcstoi64 base 10, same rules). ParseULongW follows
// wcstoul with Windows' 32-bit ULONG: base 2..36, or 0 to detect "0x" / leading 0; an optional
// "0x" in base 16; a minus sign negates modulo 2^32; saturates at 0xFFFFFFFF; 0 for a bad base.
ULONG ParseULongW(std::u16string_view text, int base = 10);
long long ParseInt64W(std::u16string_view text);
// "C"-locale floating-point parse (wcstod in the classic locale); 0.0 when nothing parses.
double ParseDoubleW(std::u16string_view text);

// ASCII case-insensitive comparison (_wcsicmp in the "C" locale): <0, 0, >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// ASCII-only case mapping; every other character is unchanged.
std::u16string ToUpperAscii(std::u16string_view text);
std::u16string ToLowerAscii(std::u16string_view text);

// Conversions. Invalid input never fails: unpaired surrogates and bad UTF-8 become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);
// Windows-1252 (single byte, no double-byte). Characters with no 1252 byte become '?'.
std::string ToCodePage1252(std::u16string_view text);
std::u16string FromCodePage1252(std::string_view text);

// Length of a NUL-terminated wide text (wcslen); 0 for null.
std::size_t WideLength(const char16_t* text);

} // namespace platform
