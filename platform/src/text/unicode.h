// Code-point level helpers shared by the text conversions and the formatter (not exported).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text_detail {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of UTF-8 decoding at text[pos]. A valid sequence gives its code point and length;
// an invalid one gives valid == false and the length of its maximal ill-formed prefix (at least 1).
struct Utf8Step {
    char32_t codePoint;
    std::size_t length;
    bool valid;
};
Utf8Step DecodeUtf8(std::string_view text, std::size_t pos);

void AppendUtf16(std::u16string& out, char32_t codePoint);
void AppendUtf8(std::string& out, char32_t codePoint);

// The UTF-16 character a Windows-1252 byte stands for.
char16_t FromCodePage1252Byte(unsigned char byte);

// Narrow text as a formatter argument: UTF-8 where it is valid; every byte that is not part of
// a valid sequence maps through Windows-1252 on its own.
void AppendNarrowLenient(std::u16string& out, std::string_view text);

} // namespace platform::text_detail
