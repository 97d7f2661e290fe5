// Small pieces shared by the registry's entry-point files.
#pragma once

#include <string_view>

#include "open_keys.h"
#include "platform/registry.h"
#include "session.h"

namespace platform::registry {

inline LSTATUS Status(DWORD error) { return static_cast<LSTATUS>(error); }

inline std::u16string_view ValueName(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Inside Session::Run: looks a handle up and checks that it was opened with `needed`.
inline DWORD LookupWithAccess(KeyStore& store, HKEY key, REGSAM needed, OpenKey& out)
{
    DWORD result = Session::Instance().Lookup(store, key, out);
    if (result == ERROR_SUCCESS && (out.access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    return result;
}

// Copies a name and its NUL into a caller's buffer of *capacity characters; ERROR_MORE_DATA
// (buffer untouched) when it does not fit, else *capacity becomes the name's length.
DWORD CopyName(std::u16string_view name, LPWSTR buffer, DWORD* capacity);

// Copies value bytes as RegQueryValueExW does: a size probe when data is null, ERROR_MORE_DATA
// with the needed size when the buffer is short.
DWORD CopyData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* dataSize);

} // namespace platform::registry
