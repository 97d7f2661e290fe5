// "C"-locale number parsing and ASCII case handling of UTF-16 text.
#include "platform/text.h"
#include "classic_locale.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace platform {
namespace {

// Parses numbers from UTF-16 text and compares or converts its ASCII case, independent of the
// process locale. The integer parsers share ParseInteger, which yields a sign and a 64-bit
// magnitude, and then fit that pair into their own type; ParseDoubleW instead narrows the text and
// hands it to strtod_l. No parser reports failure: text without a number gives 0, and characters
// after the number are ignored.
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c; }
char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - (u'a' - u'A')) : c; }

// Letters count on to 35 for base 36. INT_MAX is at least as large as every base, so a non-digit
// ends the parse through the same comparison as a digit too big for the base.
int DigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return INT_MAX;
}

// The part of a wcstol-style parse shared by every integer width: sign and magnitude, the
// magnitude saturated at UINT64_MAX.
struct ParsedInteger {
    bool negative = false;
    std::uint64_t magnitude = 0;
};

ParsedInteger ParseInteger(std::u16string_view text, int base)
{
    ParsedInteger result;
    // An unsupported base yields 0 without looking at the text.
    if (base != 0 && (base < 2 || base > 36))
        return result;

    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        result.negative = text[i] == u'-';
        ++i;
    }
    // "0x" counts as a prefix only when a hex digit follows; otherwise the parse stops at the x.
    const bool hexPrefix = i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
                           DigitValue(text[i + 2]) < 16;
    if ((base == 0 || base == 16) && hexPrefix) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        // With base 0, "010" is octal and gives 8. "0xg" also lands here, because its prefix was
        // refused, and gives 0.
        base = (i < text.size() && text[i] == u'0') ? 8 : 10;
    }

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; i < text.size(); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit >= base)
            break;
        // Tests before multiplying, so the arithmetic cannot wrap. Once at kMax the test holds for
        // each further digit, so the value stays saturated while the remaining digits are
        // consumed.
        if (result.magnitude > (kMax - digit) / base)
            result.magnitude = kMax;
        else
            result.magnitude = result.magnitude * base + digit;
    }
    return result;
}

template <typename Signed>
Signed SaturateSigned(const ParsedInteger& parsed)
{
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<Signed>::max());
    // The minimum's magnitude is one above kMax, so it takes the saturating branch: for int,
    // "-2147483648" returns min() directly and the negation only sees values up to 2147483647.
    if (parsed.negative)
        return parsed.magnitude > kMax ? std::numeric_limits<Signed>::min()
                                       : static_cast<Signed>(-static_cast<Signed>(parsed.magnitude));
    return parsed.magnitude > kMax ? std::numeric_limits<Signed>::max() : static_cast<Signed>(parsed.magnitude);
}

} // namespace

int ParseIntW(std::u16string_view text) { return SaturateSigned<int>(ParseInteger(text, 10)); }

long long ParseInt64W(std::u16string_view text) { return SaturateSigned<long long>(ParseInteger(text, 10)); }

ULONG ParseULongW(std::u16string_view text, int base)
{
    const ParsedInteger parsed = ParseInteger(text, base);
    constexpr std::uint64_t kMax = std::numeric_limits<ULONG>::max();
    if (parsed.magnitude > kMax)
        return static_cast<ULONG>(kMax);
    const auto value = static_cast<ULONG>(parsed.magnitude);
    // A minus sign wraps modulo the type's range as wcstoul does, so "-1" gives the largest ULONG.
    // A magnitude that is too large has already returned the maximum, whatever its sign.
    return parsed.negative ? static_cast<ULONG>(0u - value) : value;
}

double ParseDoubleW(std::u16string_view text)
{
    // Only ASCII can belong to a number; the first other character ends it.
    std::string ascii;
    for (const char16_t c : text) {
        if (c == 0 || c >= 0x80)
            break;
        ascii.push_back(static_cast<char>(c));
    }
    const locale_t classic = text_detail::ClassicLocale();
    if (!classic)
        return 0.0;
    return strtod_l(ascii.c_str(), nullptr, classic);
}

int CompareNoCase(std::u16string_view a, std::u16string_view b)
{
    const std::size_t common = std::min(a.size(), b.size());
    // Compares UTF-16 units, not code points. Folding to lower case decides where the punctuation
    // between Z and a sorts: "_" (0x5F) comes before "A", which is compared as 0x61.
    for (std::size_t i = 0; i < common; ++i) {
        const char16_t left = LowerAscii(a[i]);
        const char16_t right = LowerAscii(b[i]);
        if (left != right)
            return left < right ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

std::u16string ToUpperAscii(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out) c = UpperAscii(c);
    return out;
}

std::u16string ToLowerAscii(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out) c = LowerAscii(c);
    return out;
}

} // namespace platform
