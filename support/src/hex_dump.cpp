// A short hexadecimal dump of a byte block for trace lines.
#include "support/hex_dump.h"

namespace {

// Renders a byte block as comma-separated text such as 0x0A,0xFF for a trace line. Output is
// capped at this many bytes, so a large block cannot flood a line; a null pointer or a zero count
// gives an empty string.
constexpr std::size_t kBytesShown = 10;

void AppendHexByte(std::u16string& text, BYTE byte)
{
    constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    text += u"0x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
}

} // namespace

std::u16string HexDumpBytes(const BYTE* bytes, std::size_t count)
{
    std::u16string text;
    if (bytes == nullptr)
        return text;
    const std::size_t shown = count < kBytesShown ? count : kBytesShown;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += u',';
        AppendHexByte(text, bytes[i]);
    }
    // Exactly 10 bytes give no marker; 11 bytes give ten values and the marker.
    if (count > kBytesShown)
        text += u" (...)";
    return text;
}
