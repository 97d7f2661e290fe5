// UTF-8, UTF-16 and Windows-1252 conversions.
#include "platform/text.h"
#include "unicode.h"

#include <array>

namespace platform::text_detail {
namespace {

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined map to the C1
// control of the same value, as Windows' own conversion does, so they survive a round trip.
constexpr std::array<char16_t, 32> kCodePage1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The 1252 byte for a code point, or '?' when the code page has none.
char ToCodePage1252Byte(char32_t codePoint)
{
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<char>(codePoint);
    for (std::size_t i = 0; i < kCodePage1252High.size(); ++i) {
        if (kCodePage1252High[i] == codePoint)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// Walks UTF-16 text code point by code point; an unpaired surrogate comes out as U+FFFD.
template <typename Visit>
void ForEachCodePoint(std::u16string_view text, Visit visit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            visit(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            visit(kReplacementCharacter);
        } else {
            visit(unit);
        }
    }
}

// Writes the code point's one or two UTF-16 units at `at`; returns how many.
std::size_t WriteUtf16(char16_t* at, char32_t codePoint)
{
    if (codePoint < 0x10000) {
        at[0] = static_cast<char16_t>(codePoint);
        return 1;
    }
    codePoint -= 0x10000;
    at[0] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
    at[1] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
    return 2;
}

} // namespace

Utf8Step DecodeUtf8(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80)
        return {lead, 1, true};

    // Allowed range of the second byte and total length, by lead byte (well-formed UTF-8 only:
    // no overlong forms, no surrogates, nothing above U+10FFFF).
    unsigned char secondMin = 0x80, secondMax = 0xBF;
    std::size_t length = 0;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        if (lead == 0xE0) secondMin = 0xA0;
        if (lead == 0xED) secondMax = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        if (lead == 0xF0) secondMin = 0x90;
        if (lead == 0xF4) secondMax = 0x8F;
    } else {
        return {0, 1, false};
    }

    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k >= text.size())
            return {0, k, false};
        const auto byte = static_cast<unsigned char>(text[pos + k]);
        const bool inRange = k == 1 ? (byte >= secondMin && byte <= secondMax) : IsContinuation(byte);
        if (!inRange)
            return {0, k, false};
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    return {codePoint, length, true};
}

void AppendUtf16(std::u16string& out, char32_t codePoint)
{
    char16_t units[2];
    out.append(units, WriteUtf16(units, codePoint));
}

void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

char16_t FromCodePage1252Byte(unsigned char byte)
{
    if (byte >= 0x80 && byte <= 0x9F)
        return kCodePage1252High[byte - 0x80];
    return byte;
}

void AppendNarrowLenient(std::u16string& out, std::string_view text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = DecodeUtf8(text, pos);
        if (step.valid) {
            AppendUtf16(out, step.codePoint);
            pos += step.length;
        } else {
            out.push_back(FromCodePage1252Byte(static_cast<unsigned char>(text[pos])));
            ++pos;
        }
    }
}

} // namespace platform::text_detail

namespace platform {

using namespace text_detail;

// Documents and messages are mostly ASCII: it goes straight across, into room reserved up front;
// only the rest goes through the code-point helpers.
std::string ToUtf8(std::u16string_view text)
{
    // A leading ASCII run is written in place, one byte a unit; what follows it is appended.
    std::string out(text.size(), '\0');
    std::size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80) {
        out[ascii] = static_cast<char>(text[ascii]);
        ++ascii;
    }
    out.resize(ascii);
    for (std::size_t pos = ascii; pos < text.size();) {
        if (text[pos] < 0x80) {
            out.push_back(static_cast<char>(text[pos++]));
            continue;
        }
        std::size_t end = pos + 1;
        while (end < text.size() && text[end] >= 0x80) ++end;
        ForEachCodePoint(text.substr(pos, end - pos), [&](char32_t codePoint) { AppendUtf8(out, codePoint); });
        pos = end;
    }
    return out;
}

std::u16string FromUtf8(std::string_view text)
{
    std::u16string out(text.size(), u'\0'); // never more UTF-16 units than UTF-8 bytes
    std::size_t length = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out[length++] = byte;
            ++pos;
            continue;
        }
        const Utf8Step step = DecodeUtf8(text, pos);
        length += WriteUtf16(&out[length], step.valid ? step.codePoint : kReplacementCharacter);
        pos += step.length;
    }
    out.resize(length);
    return out;
}

std::string ToCodePage1252(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    ForEachCodePoint(text, [&](char32_t codePoint) { out.push_back(ToCodePage1252Byte(codePoint)); });
    return out;
}

std::u16string FromCodePage1252(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (const char byte : text)
        out.push_back(FromCodePage1252Byte(static_cast<unsigned char>(byte)));
    return out;
}

std::size_t WideLength(const char16_t* text)
{
    return text ? std::char_traits<char16_t>::length(text) : 0;
}

} // namespace platform
