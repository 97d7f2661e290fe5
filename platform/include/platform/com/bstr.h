// BSTR: length-prefixed UTF-16 text owned by the platform library, so any module may free
// what another allocated.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// Points at the first character; the 4 bytes before it hold the length in bytes (without
// the terminator) and a NUL character follows the text. A null BSTR is the empty text.
using BSTR = OLECHAR*;

// A new BSTR with a copy of the NUL-terminated text; null for a null text or no memory.
BSTR SysAllocString(const OLECHAR* text);
// A new BSTR of `length` characters copied from text (may hold NULs), or left zeroed when
// text is null; null when out of memory or the length cannot be represented.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// A new BSTR of `byteLength` bytes copied from bytes (zeroed when null); an odd length is kept.
BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength);
// Frees a BSTR made by any of the Sys* functions; null is ignored.
void SysFreeString(BSTR text);
// Length in characters / in bytes, without the terminator; 0 for null.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Replaces *target with a fresh copy of text (may point into *target) and frees the old
// one. TRUE on success; FALSE with *target unchanged when out of memory or target is null.
// A null text makes *target an empty BSTR.
INT SysReAllocString(BSTR* target, const OLECHAR* text);
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);

namespace platform {
// A new BSTR holding the characters of text; null only when out of memory.
BSTR AllocBstr(std::u16string_view text);
// The BSTR's characters (empty for null).
inline std::u16string_view BstrView(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }
} // namespace platform
