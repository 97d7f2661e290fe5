// printf engine with Windows' conventions for wide and narrow formats; numbers via snprintf.
#include "platform/text.h"
#include "classic_locale.h"
#include "unicode.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <type_traits>

namespace platform {
namespace {

// Names the argument size asked for by the directive. The Fetch functions use it to choose the
// va_arg type, so a wrong mapping would misread this argument and those after it.
enum class SizePrefix { None, Char, Short, Long, LongLong, PointerSized, LongDouble, Wide };

// One directive after parsing. The defaults describe a bare conversion such as "%d".
struct ConversionSpec {
    bool leftAlign = false;
    bool forceSign = false;
    bool spaceSign = false;
    bool alternate = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1; // -1: none given (a negative '*' precision counts as none)
    SizePrefix size = SizePrefix::None;
    char conversion = 0;
};

// Reads a decimal field of the directive; false when it exceeds INT_MAX.
template <typename CharT>
bool ParseDecimalField(const CharT*& p, int& value)
{
    // The wider type lets the limit be tested after each digit, before anything can overflow. With
    // no digits at all the result is 0.
    long long accumulated = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        accumulated = accumulated * 10 + (*p - '0');
        if (accumulated > INT_MAX)
            return false;
    }
    value = static_cast<int>(accumulated);
    return true;
}

// Flags may come in any order and may repeat. A leading 0 is always taken as a flag, so in "%08d"
// the width that follows is 8.
template <typename CharT>
void ParseFlags(const CharT*& p, ConversionSpec& conversion)
{
    for (;; ++p) {
        switch (*p) {
        case '-': conversion.leftAlign = true; break;
        case '+': conversion.forceSign = true; break;
        case ' ': conversion.spaceSign = true; break;
        case '#': conversion.alternate = true; break;
        case '0': conversion.zeroPad = true; break;
        default: return;
        }
    }
}

// args is a pointer so that each '*' consumes its argument from the same list the conversion reads
// next. The width has to be fetched first, then the precision, then the value.
template <typename CharT>
bool ParseWidthAndPrecision(const CharT*& p, va_list* args, ConversionSpec& conversion)
{
    if (*p == '*') {
        ++p;
        const int width = va_arg(*args, int);
        // INT_MIN has no positive counterpart, so the negation below would overflow.
        if (width == INT_MIN)
            return false;
        if (width < 0)
            conversion.leftAlign = true;
        // A negative '*' width means left alignment: -6 acts like "%-6d".
        conversion.width = width < 0 ? -width : width;
    } else if (!ParseDecimalField(p, conversion.width)) {
        return false;
    }
    if (*p != '.')
        return true;
    ++p;
    if (*p == '*') {
        ++p;
        const int precision = va_arg(*args, int);
        conversion.precision = precision < 0 ? -1 : precision;
        return true;
    }
    // A dot without digits means precision 0, so "%.f" behaves like "%.0f".
    conversion.precision = 0;
    return ParseDecimalField(p, conversion.precision);
}

// A prefix is optional; without one, size stays None and p does not move.
template <typename CharT>
void ParseSizePrefix(const CharT*& p, ConversionSpec& conversion)
{
    switch (*p) {
    case 'h':
        ++p;
        conversion.size = SizePrefix::Short;
        if (*p == 'h') {
            ++p;
            conversion.size = SizePrefix::Char;
        }
        break;
    case 'l':
        ++p;
        conversion.size = SizePrefix::Long;
        if (*p == 'l') {
            ++p;
            conversion.size = SizePrefix::LongLong;
        }
        break;
    case 'L': ++p; conversion.size = SizePrefix::LongDouble; break;
    case 'w': ++p; conversion.size = SizePrefix::Wide; break;
    case 'z':
    case 't': ++p; conversion.size = SizePrefix::PointerSized; break;
    case 'I':
        ++p;
        // p[1] is read only after p[0] matched a digit, so the check never runs past the
        // terminating NUL.
        if (p[0] == '6' && p[1] == '4') {
            p += 2;
            conversion.size = SizePrefix::LongLong;
        } else if (p[0] == '3' && p[1] == '2') {
            p += 2; // I32: the default int width
        } else {
            conversion.size = SizePrefix::PointerSized;
        }
        break;
    default: break;
    }
}

// Parses what follows a '%' (flags, width, precision, size, conversion); false when malformed.
template <typename CharT>
bool ParseConversionSpec(const CharT*& p, va_list* args, ConversionSpec& conversion)
{
    ParseFlags(p, conversion);
    if (!ParseWidthAndPrecision(p, args, conversion))
        return false;
    ParseSizePrefix(p, conversion);
    const auto unit = static_cast<std::make_unsigned_t<CharT>>(*p);
    // A NUL here means that the format ended inside a directive, as in "100%". Refusing units from
    // 0x80 up makes the cast to char below lossless, so a wide character cannot pass for an ASCII
    // conversion letter.
    if (unit == 0 || unit >= 0x80)
        return false;
    conversion.conversion = static_cast<char>(*p++);
    return true;
}

// Appends locally rendered narrow text (ASCII, or a locale's decimal separator) to the output.
void AppendRendered(std::u16string& out, std::string_view rendered)
{
    text_detail::AppendNarrowLenient(out, rendered);
}
void AppendRendered(std::string& out, std::string_view rendered) { out.append(rendered); }

// Pads text, characters and pointers; numbers are padded by snprintf. Width is counted in units of
// the output type and never shortens the piece.
template <typename CharT>
void AppendPadded(std::basic_string<CharT>& out, const ConversionSpec& conversion, std::basic_string_view<CharT> piece)
{
    const std::size_t width = static_cast<std::size_t>(conversion.width);
    const std::size_t padding = width > piece.size() ? width - piece.size() : 0;
    if (conversion.leftAlign) {
        out.append(piece);
        out.append(padding, CharT(' '));
    } else {
        // Windows pads strings, characters and pointers with zeros too when asked.
        out.append(padding, CharT(conversion.zeroPad ? '0' : ' '));
        out.append(piece);
    }
}

// Renders one number through snprintf with a printf directive rebuilt from the parsed one; the thread's
// locale (already switched by the caller when needed) decides the decimal separator.
template <typename Value>
bool RenderNumber(std::string& rendered, const ConversionSpec& conversion, const char* lengthModifier, Value value)
{
    // Rebuilding the directive leaves sign, padding and precision to snprintf. "%-8.3d" becomes
    // "%-8.3lld", because the callers widen integers to long long and pass the matching modifier.
    std::string narrowSpec = "%";
    if (conversion.leftAlign) narrowSpec += '-';
    if (conversion.forceSign) narrowSpec += '+';
    if (conversion.spaceSign) narrowSpec += ' ';
    if (conversion.alternate) narrowSpec += '#';
    if (conversion.zeroPad) narrowSpec += '0';
    if (conversion.width > 0) narrowSpec += std::to_string(conversion.width);
    if (conversion.precision >= 0) narrowSpec += '.' + std::to_string(conversion.precision);
    narrowSpec += lengthModifier;
    narrowSpec += conversion.conversion;

    char buffer[128];
    const int length = std::snprintf(buffer, sizeof buffer, narrowSpec.c_str(), value);
    if (length < 0)
        return false;
    // The returned length leaves out the NUL, so the buffer serves for up to 127 characters.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        rendered.assign(buffer, static_cast<std::size_t>(length));
        return true;
    }
    // The length is now known exactly. One extra place is made for the NUL that snprintf writes,
    // then trimmed off again.
    rendered.resize(static_cast<std::size_t>(length) + 1);
    std::snprintf(rendered.data(), rendered.size(), narrowSpec.c_str(), value);
    rendered.resize(static_cast<std::size_t>(length));
    return true;
}

// Fetches the argument in the type it was passed as, then widens it so that one snprintf modifier
// covers each size. Prefixes that make no sense for integers are refused before an argument is
// consumed.
bool FetchAndRenderSigned(std::string& rendered, const ConversionSpec& conversion, va_list* args)
{
    long long value = 0;
    switch (conversion.size) {
    case SizePrefix::None:
    case SizePrefix::Long: value = va_arg(*args, int); break; // LONG is 32-bit on Windows
    // Small integers are promoted to int in a variable argument list, so an int is fetched and
    // then cut down: "%hhd" with 300 prints 44.
    case SizePrefix::Char: value = static_cast<signed char>(va_arg(*args, int)); break;
    case SizePrefix::Short: value = static_cast<short>(va_arg(*args, int)); break;
    case SizePrefix::LongLong: value = va_arg(*args, long long); break;
    case SizePrefix::PointerSized: value = va_arg(*args, std::intptr_t); break;
    default: return false;
    }
    return RenderNumber(rendered, conversion, "ll", value);
}

bool FetchAndRenderUnsigned(std::string& rendered, const ConversionSpec& conversion, va_list* args)
{
    unsigned long long value = 0;
    switch (conversion.size) {
    case SizePrefix::None:
    // Fetched as unsigned int so that widening adds zeros instead of sign bits: "%x" with -1
    // prints ffffffff, not sixteen digits.
    case SizePrefix::Long: value = va_arg(*args, unsigned int); break;
    case SizePrefix::Char: value = static_cast<unsigned char>(va_arg(*args, unsigned int)); break;
    case SizePrefix::Short: value = static_cast<unsigned short>(va_arg(*args, unsigned int)); break;
    case SizePrefix::LongLong: value = va_arg(*args, unsigned long long); break;
    case SizePrefix::PointerSized: value = va_arg(*args, std::uintptr_t); break;
    default: return false;
    }
    return RenderNumber(rendered, conversion, "ll", value);
}

// A float argument arrives promoted to double, so only L needs another type. The l prefix changes
// nothing, and other prefixes are refused.
bool FetchAndRenderFloat(std::string& rendered, const ConversionSpec& conversion, va_list* args)
{
    switch (conversion.size) {
    case SizePrefix::None:
    case SizePrefix::Long: return RenderNumber(rendered, conversion, "", va_arg(*args, double));
    case SizePrefix::LongDouble: return RenderNumber(rendered, conversion, "L", va_arg(*args, long double));
    default: return false;
    }
}

std::string RenderPointer(const void* pointer)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    // Two digits per byte, filled in from the right, so leading zeros remain. On a 64-bit system
    // 0x1A becomes 000000000000001A, and a null pointer is all zeros.
    std::string rendered(2 * sizeof value, '0');
    for (std::size_t i = 0; i < rendered.size(); ++i)
        rendered[rendered.size() - 1 - i] = kHexDigits[(value >> (4 * i)) & 0xF];
    return rendered;
}

// Which text type a %s/%c argument is: 'h' narrow, 'l'/'w' wide, otherwise lower case is the
// format's own width and upper case the other one.
bool ArgumentIsWide(const ConversionSpec& conversion, bool outputIsWide, bool& valid)
{
    valid = true;
    switch (conversion.size) {
    case SizePrefix::Short: return false;
    case SizePrefix::Long:
    case SizePrefix::Wide: return true;
    // In a wide format %s takes wide text and %S narrow text; in a narrow format it is the other
    // way round.
    case SizePrefix::None: return (conversion.conversion == 's' || conversion.conversion == 'c') ? outputIsWide : !outputIsWide;
    default: valid = false; return false;
    }
}

// Length of at most `limit` units of a NUL-terminated text (no limit when negative); never reads
// past the limit, so a precision may bound an unterminated buffer.
template <typename CharT>
std::size_t BoundedLength(const CharT* text, int limit)
{
    // The limit is tested before the unit is read. That order is what keeps an unterminated buffer
    // from being read past its precision.
    std::size_t length = 0;
    while ((limit < 0 || length < static_cast<std::size_t>(limit)) && text[length] != 0) ++length;
    return length;
}

// Drops the tail of UTF-8 text beyond `limit` bytes without splitting a character.
void TruncateUtf8(std::string& text, int limit)
{
    if (limit < 0 || text.size() <= static_cast<std::size_t>(limit))
        return;
    // text[end] is the first byte to be dropped. While it is a continuation byte, the cut would
    // fall inside a character, so it moves back. For the bytes 61 C3 A9 and a limit of 2, the cut
    // moves to 1 and only "a" is left.
    std::size_t end = static_cast<std::size_t>(limit);
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
}

// A wide text argument; in a narrow output the precision counts bytes, as for narrow text.
void RenderWideText(std::u16string& piece, const char16_t* text, int precision)
{
    piece.assign(text, BoundedLength(text, precision));
}
void RenderWideText(std::string& piece, const char16_t* text, int precision)
{
    // Each UTF-16 unit needs at least one byte in UTF-8, so reading precision units is enough. The
    // converted text may still be longer than that, so it is cut to the byte limit afterwards.
    piece = ToUtf8(std::u16string_view(text, BoundedLength(text, precision)));
    TruncateUtf8(piece, precision);
}

// A narrow text argument; the precision counts its bytes.
void RenderNarrowText(std::u16string& piece, const char* text, int precision)
{
    // The limit applies to the input bytes, before conversion, so the piece can hold fewer units
    // than the precision.
    text_detail::AppendNarrowLenient(piece, std::string_view(text, BoundedLength(text, precision)));
}
void RenderNarrowText(std::string& piece, const char* text, int precision)
{
    piece.assign(text, BoundedLength(text, precision));
}

void RenderWideCharacter(std::u16string& piece, char16_t unit) { piece.push_back(unit); }
void RenderWideCharacter(std::string& piece, char16_t unit)
{
    // Half of a surrogate pair has no UTF-8 form of its own, so a replacement character is written
    // instead.
    const bool surrogate = unit >= 0xD800 && unit <= 0xDFFF;
    text_detail::AppendUtf8(piece, surrogate ? text_detail::kReplacementCharacter : unit);
}

void RenderNarrowCharacter(std::u16string& piece, unsigned char byte)
{
    // A single byte is converted as a code page 1252 character in wide output; narrow output gets
    // it unchanged.
    piece.push_back(text_detail::FromCodePage1252Byte(byte));
}
void RenderNarrowCharacter(std::string& piece, unsigned char byte) { piece.push_back(static_cast<char>(byte)); }

// Settles the argument's type first, since the va_arg type must match what the caller passed. An
// invalid prefix is refused before anything is consumed. Precision limits strings and has no
// effect on characters.
template <typename CharT>
bool ConvertText(std::basic_string<CharT>& out, const ConversionSpec& conversion, va_list* args)
{
    constexpr bool outputIsWide = sizeof(CharT) == sizeof(char16_t);
    bool valid = false;
    const bool wideArgument = ArgumentIsWide(conversion, outputIsWide, valid);
    if (!valid)
        return false;

    std::basic_string<CharT> piece;
    const bool isString = conversion.conversion == 's' || conversion.conversion == 'S';
    if (isString && wideArgument) {
        const char16_t* text = va_arg(*args, const char16_t*);
        RenderWideText(piece, text ? text : u"(null)", conversion.precision);
    } else if (isString) {
        const char* text = va_arg(*args, const char*);
        RenderNarrowText(piece, text ? text : "(null)", conversion.precision);
    } else if (wideArgument) {
        // Characters are promoted to int when passed, so an int is fetched and narrowed. A zero
        // character is added to the output like any other and does not end it.
        RenderWideCharacter(piece, static_cast<char16_t>(va_arg(*args, int)));
    } else {
        RenderNarrowCharacter(piece, static_cast<unsigned char>(va_arg(*args, int)));
    }
    AppendPadded<CharT>(out, conversion, piece);
    return true;
}

// Numbers are collected in rendered and arrive already padded, so they are appended as they are.
// Text and pointers go through AppendPadded and return early. False makes the whole format call
// fail.
template <typename CharT>
bool ConvertOne(std::basic_string<CharT>& out, const ConversionSpec& conversion, va_list* args)
{
    std::string rendered;
    switch (conversion.conversion) {
    case 'd':
    case 'i':
        if (!FetchAndRenderSigned(rendered, conversion, args)) return false;
        break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (!FetchAndRenderUnsigned(rendered, conversion, args)) return false;
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        if (!FetchAndRenderFloat(rendered, conversion, args)) return false;
        break;
    case 's':
    case 'S':
    case 'c':
    case 'C': return ConvertText(out, conversion, args);
    case 'p': {
        // A pointer has one size, so any prefix is refused. Precision is ignored.
        if (conversion.size != SizePrefix::None) return false;
        const std::string pointer = RenderPointer(va_arg(*args, const void*));
        std::basic_string<CharT> piece(pointer.begin(), pointer.end());
        AppendPadded<CharT>(out, conversion, piece);
        return true;
    }
    default: return false; // %n is refused; anything else is not a conversion
    }
    AppendRendered(out, rendered);
    return true;
}

// Copies literal runs and converts directives in order. On failure out may already hold part of
// the text, so callers must discard it.
template <typename CharT>
bool FormatInto(std::basic_string<CharT>& out, NumberLocale locale, const CharT* format, va_list* args)
{
    if (!format)
        return false;
    // The switch covers the whole loop and is undone on each return path, including an exception.
    const text_detail::ScopedThreadLocale numberLocale(locale == NumberLocale::Classic);
    // Fails rather than print numbers with another locale's decimal separator.
    if (!numberLocale.ok())
        return false;
    for (const CharT* p = format; *p != 0;) {
        if (*p != '%') {
            const CharT* literalEnd = p;
            while (*literalEnd != 0 && *literalEnd != '%') ++literalEnd;
            out.append(p, literalEnd);
            p = literalEnd;
            continue;
        }
        ++p;
        // Only a directly doubled percent sign is a literal. "%5%" is parsed as a directive and
        // then refused by ConvertOne.
        if (*p == '%') {
            out.push_back(CharT('%'));
            ++p;
            continue;
        }
        ConversionSpec conversion;
        if (!ParseConversionSpec(p, args, conversion) || !ConvertOne(out, conversion, args))
            return false;
        // The measuring and buffer functions return the length as an int, so longer results are
        // refused.
        if (out.size() > static_cast<std::size_t>(INT_MAX))
            return false;
    }
    return true;
}

// Formats into a fresh string from a copy of the caller's argument list; never throws.
template <typename CharT>
bool FormatToString(std::basic_string<CharT>& result, NumberLocale locale, const CharT* format, va_list args)
{
    va_list copy;
    // The copy leaves the caller's list where it was. It also gives a real va_list to point at:
    // where va_list is an array type, the args parameter is itself a pointer, and &args would have
    // the wrong type.
    va_copy(copy, args);
    bool ok = false;
    try {
        ok = FormatInto(result, locale, format, &copy);
    } catch (const std::exception&) {
        ok = false; // memory exhausted by an enormous width or text
    }
    // Reached after an exception too, so the copy is ended on each path.
    va_end(copy);
    return ok;
}

} // namespace

// out changes only on success. The text is built separately, so an argument may point into out
// itself.
bool FormatWideV(std::u16string& out, NumberLocale locale, const char16_t* format, va_list args)
{
    std::u16string result;
    if (!FormatToString(result, locale, format, args))
        return false;
    out.swap(result);
    return true;
}

bool FormatWide(std::u16string& out, NumberLocale locale, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = FormatWideV(out, locale, format, args);
    va_end(args);
    return ok;
}

// Formats the whole text and returns its length without the NUL, or -1 on failure. A buffer for
// FormatWideBufferV needs one unit more than this.
int MeasureWideV(NumberLocale locale, const char16_t* format, va_list args)
{
    std::u16string result;
    if (!FormatToString(result, locale, format, args))
        return -1;
    return static_cast<int>(result.size());
}

int FormatWideBufferV(char16_t* buffer, std::size_t capacity, NumberLocale locale, const char16_t* format,
                      va_list args)
{
    if (!buffer || capacity == 0)
        return -1;
    std::u16string result;
    // capacity includes the NUL, so 5 units of text need a capacity of 6. Text that does not fit
    // is not cut short: the buffer becomes an empty string and the result is -1.
    if (!FormatToString(result, locale, format, args) || result.size() >= capacity) {
        buffer[0] = 0;
        return -1;
    }
    std::char_traits<char16_t>::copy(buffer, result.data(), result.size());
    buffer[result.size()] = 0;
    return static_cast<int>(result.size());
}

// Narrow counterpart of FormatWideV, again leaving out untouched on failure.
bool FormatNarrowV(std::string& out, NumberLocale locale, const char* format, va_list args)
{
    std::string result;
    if (!FormatToString(result, locale, format, args))
        return false;
    out.swap(result);
    return true;
}

// Only wraps the arguments in a va_list; va_end runs whether or not formatting succeeded.
bool FormatNarrow(std::string& out, NumberLocale locale, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool ok = FormatNarrowV(out, locale, format, args);
    va_end(args);
    return ok;
}

} // namespace platform
