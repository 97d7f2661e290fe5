// "C"-locale formatting and the small string helpers.
#include "support/utilities.h"

#include <algorithm>

#include "platform/text.h"

// Formats text through the platform layer with NumberLocale::Classic and offers a few plain string
// operations. FormatStringC only gathers its arguments for FormatStringCV, which turns a null
// format, a failed conversion or an exception into an empty string, so a caller cannot tell
// failure from empty output. FormatBufferC writes into the caller's buffer and returns -1 when its
// arguments are unusable.
std::u16string FormatStringCV(const char16_t* format, va_list args)
{
    std::u16string text;
    if (format == nullptr) {
        return text;
    }
    try {
        if (!platform::FormatWideV(text, platform::NumberLocale::Classic, format, args)) {
            text.clear();
        }
    } catch (...) {
        text.clear();
    }
    return text;
}

std::u16string FormatStringC(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = FormatStringCV(format, args);
    va_end(args);
    return text;
}

int FormatBufferC(char16_t* buffer, std::size_t size, const char16_t* format, ...)
{
    if (buffer == nullptr || size == 0) {
        return -1;
    }
    if (format == nullptr) {
        // Leaves a terminated, empty string, so a caller that ignores the -1 does not read old
        // contents.
        buffer[0] = u'\0';
        return -1;
    }
    va_list args;
    va_start(args, format);
    const int written = platform::FormatWideBufferV(buffer, size, platform::NumberLocale::Classic, format, args);
    va_end(args);
    return written;
}

bool ContainsString(const std::vector<std::u16string>& list, const std::u16string& text)
{
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Changes the text in place and returns the number of replacements: '/' to '\\' in "a/b/c" gives
// 2.
std::size_t ReplaceChar(std::u16string& text, char16_t oldChar, char16_t newChar)
{
    std::size_t count = 0;
    for (char16_t& c : text) {
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    }
    return count;
}

std::u16string ToUpperString(const std::u16string& text) { return platform::ToUpperAscii(text); }

std::u16string CopyWString(const std::u16string& text) { return text; }
