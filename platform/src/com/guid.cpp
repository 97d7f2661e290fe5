// GUID text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", written upper case, read in either case.
#include "platform/com/guid.h"

#include <array>

namespace {

// Converts GUIDs to and from their text form. Both directions work on the same 16 bytes in text
// order, so the machine's byte order does not matter, and both let DashAfterByte place the dashes.
// CLSIDFromString and IIDFromString read through ParseOrNull and ParseGuid, which checks length
// and braces before ParseBody reads the digits. GuidToString writes through StringFromGUID2.
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// The GUID's 16 bytes in text order: Data1..Data3 most significant byte first, then Data4.
std::array<BYTE, 16> TextOrderBytes(REFGUID guid)
{
    return {static_cast<BYTE>(guid.Data1 >> 24), static_cast<BYTE>(guid.Data1 >> 16),
            static_cast<BYTE>(guid.Data1 >> 8),  static_cast<BYTE>(guid.Data1),
            static_cast<BYTE>(guid.Data2 >> 8),  static_cast<BYTE>(guid.Data2),
            static_cast<BYTE>(guid.Data3 >> 8),  static_cast<BYTE>(guid.Data3),
            guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
            guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]};
}

// Number of bytes before each dash of the text form.
constexpr bool DashAfterByte(int index) { return index == 3 || index == 5 || index == 7 || index == 9; }

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

// Reads the 36-character body "XXXXXXXX-...-XXXXXXXXXXXX" at text; false on any mismatch.
bool ParseBody(const char16_t* text, GUID& guid)
{
    std::array<BYTE, 16> bytes{};
    const char16_t* p = text;
    for (int i = 0; i < 16; ++i) {
        const int high = HexValue(p[0]);
        const int low = high < 0 ? -1 : HexValue(p[1]);
        if (low < 0)
            return false;
        // The digits "a7" give 10 << 4 | 7, which is 0xA7.
        bytes[i] = static_cast<BYTE>(high << 4 | low);
        p += 2;
        // p steps over a character only where a dash is due, giving groups of 8, 4, 4, 4 and 12
        // digits: 32 digits and 4 dashes make the 36 characters.
        if (DashAfterByte(i) && *p++ != u'-')
            return false;
    }
    // Widened to DWORD first, since a byte of 0x80 or more shifted left by 24 would not fit an
    // int. Bytes 12 34 56 78 give 0x12345678. guid is first written here, so a failed parse leaves
    // it untouched.
    guid.Data1 = DWORD{bytes[0]} << 24 | DWORD{bytes[1]} << 16 | DWORD{bytes[2]} << 8 | bytes[3];
    guid.Data2 = static_cast<WORD>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<WORD>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return true;
}

constexpr int kBodyLength = 36;

// Length of text up to limit characters, so a short text is never read past its end.
int BoundedLength(const char16_t* text, int limit)
{
    int length = 0;
    while (length < limit && text[length])
        ++length;
    return length;
}

// Null text counts as success and gives GUID_NULL. Malformed text returns failure, also with
// GUID_NULL stored.
HRESULT ParseOrNull(const char16_t* text, GUID* guid, HRESULT failure)
{
    if (!guid)
        return E_INVALIDARG;
    *guid = GUID_NULL;
    if (!text)
        return NOERROR;
    GUID parsed;
    if (!platform::ParseGuid(text, parsed))
        return failure;
    *guid = parsed;
    return NOERROR;
}

} // namespace

int StringFromGUID2(REFGUID guid, char16_t* buffer, int cchMax)
{
    if (!buffer || cchMax < kGuidTextLength)
        return 0;
    const auto bytes = TextOrderBytes(guid);
    char16_t* out = buffer;
    *out++ = u'{';
    for (int i = 0; i < 16; ++i) {
        *out++ = kHexDigits[bytes[i] >> 4];
        *out++ = kHexDigits[bytes[i] & 0xF];
        if (DashAfterByte(i))
            *out++ = u'-';
    }
    *out++ = u'}';
    *out = u'\0';
    // The count includes the terminator: two braces, 32 digits, 4 dashes and the NUL make 39.
    return kGuidTextLength;
}

HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) { return ParseOrNull(text, clsid, CO_E_CLASSSTRING); }

HRESULT IIDFromString(const char16_t* text, IID* iid) { return ParseOrNull(text, iid, E_INVALIDARG); }

namespace platform {

bool ParseGuid(const char16_t* text, GUID& guid, bool allowBare)
{
    if (!text)
        return false;
    // The limit of 39 is one more than the braced length of 38, so a longer text measures 39 and
    // matches neither form.
    const int length = BoundedLength(text, kBodyLength + 3);
    if (length == kBodyLength + 2 && text[0] == u'{' && text[kBodyLength + 1] == u'}')
        return ParseBody(text + 1, guid);
    if (allowBare && length == kBodyLength)
        return ParseBody(text, guid);
    return false;
}

std::u16string GuidToString(REFGUID guid)
{
    char16_t buffer[kGuidTextLength];
    StringFromGUID2(guid, buffer, kGuidTextLength);
    return buffer;
}

} // namespace platform
