// VARIANT lifetime, copy and conversion between the integer, boolean and text types.
#include <cstring>
#include <optional>
#include <string>

#include "platform/com/unknown.h"

namespace {

// Types whose value sits in the VARIANT itself, so clearing releases nothing and a bitwise copy is
// complete.
bool IsScalar(VARTYPE vt)
{
    switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_UI8: case VT_BOOL: case VT_ERROR:
        return true;
    default:
        return false;
    }
}

// Byte arrays, signed or not: the types the runtime and the COM wire carry as arrays.
bool IsByteArray(VARTYPE vt) { return vt == (VT_ARRAY | VT_UI1) || vt == (VT_ARRAY | VT_I1); }

// The gate for clear, copy and conversion. Any type with VT_BYREF passes, and its pointer is
// treated as borrowed: it is copied as it stands and never released here.
bool IsHeld(VARTYPE vt)
{
    return IsScalar(vt) || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH || IsByteArray(vt) ||
           (vt & VT_BYREF) != 0;
}

// An integer value of any held width: sign and magnitude, so both 64-bit ranges fit.
struct Integer {
    bool negative = false;
    ULONGLONG magnitude = 0;
};

Integer FromSigned(LONGLONG value)
{
    // Negating in unsigned arithmetic also works for the lowest LONGLONG, whose magnitude 2^63 has
    // no positive signed counterpart.
    return value < 0 ? Integer{true, 0 - static_cast<ULONGLONG>(value)} : Integer{false, static_cast<ULONGLONG>(value)};
}

Integer FromUnsigned(ULONGLONG value) { return {false, value}; }

// An empty variant counts as zero. VT_NULL, VT_ERROR, text, objects, arrays and references have no
// integer value, which callers report as a type mismatch.
std::optional<Integer> IntegerOf(const VARIANT& v)
{
    switch (v.vt) {
    case VT_EMPTY: return Integer{};
    // Whether plain char is signed depends on the platform, so the cast settles it.
    case VT_I1: return FromSigned(static_cast<signed char>(v.cVal));
    case VT_UI1: return FromUnsigned(v.bVal);
    case VT_I2: return FromSigned(v.iVal);
    case VT_UI2: return FromUnsigned(v.uiVal);
    case VT_I4: return FromSigned(v.lVal);
    case VT_INT: return FromSigned(v.intVal);
    case VT_UI4: return FromUnsigned(v.ulVal);
    case VT_UINT: return FromUnsigned(v.uintVal);
    case VT_I8: return FromSigned(v.llVal);
    case VT_UI8: return FromUnsigned(v.ullVal);
    // VARIANT_TRUE is -1, so a true value turns into -1 in the signed types and overflows the
    // unsigned ones.
    case VT_BOOL: return FromSigned(v.boolVal);
    default: return std::nullopt;
    }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

enum class ParseResult { Ok, NotANumber, Overflow };

// Decimal text with optional blanks around it and an optional sign, in the "C" locale.
ParseResult ParseInteger(std::u16string_view text, Integer& value)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    value = {};
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        value.negative = text[i++] == u'-';
    const std::size_t firstDigit = i;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const ULONGLONG digit = text[i] - u'0';
        // Tests before multiplying, so the magnitude cannot wrap. With 1844674407370955161 read so
        // far, a next digit of 5 still fits and gives 2^64 - 1, while 6 overflows. The loop goes
        // on after an overflow, so that "99999999999999999999x" is still reported as not a number.
        if (value.magnitude > (~0ULL - digit) / 10)
            overflow = true;
        else
            value.magnitude = value.magnitude * 10 + digit;
    }
    // Catches empty text, blanks alone and a sign without digits.
    if (i == firstDigit)
        return ParseResult::NotANumber;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    if (i != text.size())
        return ParseResult::NotANumber;
    // "-0" becomes plain zero; otherwise VT_UI8, which refuses every negative value, would report
    // an overflow.
    if (value.magnitude == 0)
        value.negative = false;
    return overflow ? ParseResult::Overflow : ParseResult::Ok;
}

bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::u16string DecimalText(const Integer& value)
{
    std::u16string digits;
    ULONGLONG m = value.magnitude;
    // Runs at least once, so that zero gives "0" and not empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + m % 10));
        m /= 10;
    } while (m != 0);
    if (value.negative)
        digits.insert(digits.begin(), u'-');
    return digits;
}

// Both limits are magnitudes. A maxNegative of 0 therefore shuts out every negative value of an
// unsigned type.
bool Fits(const Integer& value, ULONGLONG maxNegative, ULONGLONG maxPositive)
{
    return value.negative ? value.magnitude <= maxNegative : value.magnitude <= maxPositive;
}

LONGLONG SignedValue(const Integer& value)
{
    // For magnitude 2^63 the unsigned negation gives 2^63 again, which the cast turns into the
    // lowest LONGLONG.
    return value.negative ? static_cast<LONGLONG>(0 - value.magnitude) : static_cast<LONGLONG>(value.magnitude);
}

// Stores value as type vt into out; DISP_E_OVERFLOW when it does not fit.
HRESULT StoreInteger(const Integer& value, VARTYPE vt, VARIANT& out)
{
    constexpr ULONGLONG kI8Negative = 1ULL << 63;
    // Writes to out only after the range check. For VT_I1 the limits are 128 and 127, so -128 is
    // stored and 128 is an overflow.
    auto store = [&](ULONGLONG maxNegative, ULONGLONG maxPositive, auto assign) {
        if (!Fits(value, maxNegative, maxPositive))
            return DISP_E_OVERFLOW;
        out.vt = vt;
        assign(SignedValue(value));
        return S_OK;
    };
    switch (vt) {
    case VT_I1: return store(128, 127, [&](LONGLONG v) { out.cVal = static_cast<char>(v); });
    case VT_UI1: return store(0, 0xFF, [&](LONGLONG v) { out.bVal = static_cast<BYTE>(v); });
    case VT_I2: return store(0x8000, 0x7FFF, [&](LONGLONG v) { out.iVal = static_cast<SHORT>(v); });
    case VT_UI2: return store(0, 0xFFFF, [&](LONGLONG v) { out.uiVal = static_cast<USHORT>(v); });
    case VT_I4: return store(0x80000000ULL, 0x7FFFFFFF, [&](LONGLONG v) { out.lVal = static_cast<LONG>(v); });
    case VT_INT: return store(0x80000000ULL, 0x7FFFFFFF, [&](LONGLONG v) { out.intVal = static_cast<INT>(v); });
    case VT_UI4: return store(0, 0xFFFFFFFFULL, [&](LONGLONG v) { out.ulVal = static_cast<ULONG>(v); });
    case VT_UINT: return store(0, 0xFFFFFFFFULL, [&](LONGLONG v) { out.uintVal = static_cast<UINT>(v); });
    case VT_I8: return store(kI8Negative, kI8Negative - 1, [&](LONGLONG v) { out.llVal = v; });
    // Handled apart from store, because magnitudes above 2^63 - 1 do not fit the signed value that
    // store passes on.
    case VT_UI8:
        if (value.negative)
            return DISP_E_OVERFLOW;
        out.vt = vt;
        out.ullVal = value.magnitude;
        return S_OK;
    case VT_BOOL:
        out.vt = VT_BOOL;
        // Any nonzero number counts as true, so no range check applies.
        out.boolVal = value.magnitude != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

bool IsIntegerTarget(VARTYPE vt) { return vt != VT_EMPTY && vt != VT_NULL && vt != VT_ERROR && IsScalar(vt); }

// Without VARIANT_ALPHABOOL a boolean is written as a number, "-1" or "0". An empty variant gives
// an empty string, not "0".
HRESULT TextOf(const VARIANT& source, USHORT flags, VARIANT& out)
{
    std::u16string text;
    if (source.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL))
        text = source.boolVal ? u"True" : u"False";
    else if (const auto value = IntegerOf(source))
        text = source.vt == VT_EMPTY ? std::u16string() : DecimalText(*value);
    else
        return DISP_E_TYPEMISMATCH;
    BSTR result = platform::AllocBstr(text);
    if (!result)
        return E_OUTOFMEMORY;
    // The type is set only once the string exists, so a failed allocation leaves out as it was.
    out.vt = VT_BSTR;
    out.bstrVal = result;
    return S_OK;
}

HRESULT IntegerFromText(const VARIANT& source, VARTYPE vt, VARIANT& out)
{
    const auto text = platform::BstrView(source.bstrVal);
    // The two words are tried first for a boolean; other text must be a number, so "5" gives
    // VARIANT_TRUE and "0" VARIANT_FALSE.
    if (vt == VT_BOOL && (EqualsAsciiNoCase(text, u"True") || EqualsAsciiNoCase(text, u"False"))) {
        out.vt = VT_BOOL;
        out.boolVal = EqualsAsciiNoCase(text, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    Integer value;
    switch (ParseInteger(text, value)) {
    case ParseResult::NotANumber: return DISP_E_TYPEMISMATCH;
    case ParseResult::Overflow: return DISP_E_OVERFLOW;
    case ParseResult::Ok: break;
    }
    return StoreInteger(value, vt, out);
}

// out must be initialised, since VariantCopy clears it before storing. The equal-type test comes
// first because it is the only way objects and arrays get through; they cannot be converted to
// another type.
HRESULT Convert(const VARIANT& source, USHORT flags, VARTYPE vt, VARIANT& out)
{
    if (vt == source.vt)
        return VariantCopy(&out, &source);
    if (vt == VT_BSTR)
        return TextOf(source, flags, out);
    if (!IsIntegerTarget(vt))
        return DISP_E_TYPEMISMATCH;
    if (source.vt == VT_BSTR)
        return IntegerFromText(source, vt, out);
    const auto value = IntegerOf(source);
    return value ? StoreInteger(*value, vt, out) : DISP_E_TYPEMISMATCH;
}

} // namespace

// Releases nothing, so it is for fresh variants; one that already holds a value needs
// VariantClear.
void VariantInit(VARIANT* variant)
{
    if (variant)
        variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant)
{
    if (!variant)
        return E_INVALIDARG;
    if (!IsHeld(variant->vt))
        return DISP_E_BADVARTYPE;
    switch (variant->vt) {
    case VT_BSTR: SysFreeString(variant->bstrVal); break;
    case VT_UNKNOWN:
        if (variant->punkVal)
            variant->punkVal->Release();
        break;
    case VT_DISPATCH:
        if (variant->pdispVal)
            variant->pdispVal->Release();
        break;
    case VT_ARRAY | VT_UI1:
    case VT_ARRAY | VT_I1:
        if (variant->parray) {
            const HRESULT hr = SafeArrayDestroy(variant->parray);
            // A locked array stops the clear with the variant unchanged, so it still owns the
            // array and can be cleared after the unlock.
            if (FAILED(hr))
                return hr;
        }
        break;
    default: break;
    }
    // Zero is also VT_EMPTY, so clearing twice does not release anything a second time.
    std::memset(static_cast<void*>(variant), 0, sizeof *variant);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    if (!IsHeld(source->vt))
        return DISP_E_BADVARTYPE;
    // Starts as a bitwise copy that shares the source's pointers; the switch then gives it its own
    // string, reference or array.
    VARIANT copy = *source;
    switch (source->vt) {
    case VT_BSTR:
        if (source->bstrVal) {
            // Copies by byte length, so embedded zeros and odd byte counts survive.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source->bstrVal),
                                                 SysStringByteLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        }
        break;
    case VT_UNKNOWN:
        if (copy.punkVal)
            copy.punkVal->AddRef();
        break;
    case VT_DISPATCH:
        if (copy.pdispVal)
            copy.pdispVal->AddRef();
        break;
    case VT_ARRAY | VT_UI1:
    case VT_ARRAY | VT_I1:
        if (source->parray) {
            const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        }
        break;
    default: break;
    }
    // dest is released only when the copy is complete, so an earlier failure leaves it untouched.
    // The order also matters when clearing dest drops a reference that kept the source's object
    // alive.
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        // dest holds a locked array and keeps it, so the finished copy has no owner and is
        // released here.
        VariantClear(&copy);
        return cleared;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt)
{
    if (!dest || !source)
        return E_INVALIDARG;
    if (!IsHeld(source->vt) || !IsHeld(vt))
        return DISP_E_BADVARTYPE;
    if (dest == source && vt == source->vt)
        return S_OK;
    // Converting into a local lets dest and source be the same variant, and a failed conversion
    // leaves dest as it was.
    VARIANT converted;
    VariantInit(&converted);
    const HRESULT hr = Convert(*source, flags, vt, converted);
    if (FAILED(hr))
        return hr;
    const HRESULT cleared = VariantClear(dest);
    if (FAILED(cleared)) {
        // Frees the string, reference or array the conversion made, since dest did not take it
        // over.
        VariantClear(&converted);
        return cleared;
    }
    *dest = converted;
    return S_OK;
}
