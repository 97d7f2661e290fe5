// GUIDs, class ids and interface ids with Windows' layout and text form.
#pragma once

#include <string>

#include "platform/types.h"
#include "platform/com/com_errors.h"

// 16 bytes: Data1..Data3 in host order, Data4 as bytes, as Windows lays a GUID out.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;
using LPIID = IID*;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// Length of the text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with its terminator.
inline constexpr int kGuidTextLength = 39;

// Writes the braced, upper-case text form into buffer (cchMax characters with terminator).
// Returns the characters written including the terminator, or 0 when cchMax < 39.
int StringFromGUID2(REFGUID guid, char16_t* buffer, int cchMax);

// Parses the braced text form (either letter case). NOERROR, or CO_E_CLASSSTRING for
// text that is not a braced GUID (CLSIDFromString) / E_INVALIDARG (IIDFromString); the
// output is GUID_NULL on failure. A null text yields GUID_NULL and NOERROR.
HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid);
HRESULT IIDFromString(const char16_t* text, IID* iid);

namespace platform {
// Parses "{...}" (or, when allowBare, also the unbraced form); false on anything else.
bool ParseGuid(const char16_t* text, GUID& guid, bool allowBare = false);
// The braced upper-case text form as a string.
std::u16string GuidToString(REFGUID guid);
} // namespace platform
