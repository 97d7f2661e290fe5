// Key paths and names of the registry: splitting, limits, case folding and the 32-bit view's redirection.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace platform::registry {

inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

using KeyPath = std::vector<std::u16string>;

// Which tree a key belongs to. Classes is the merged HKEY_CLASSES_ROOT view, its paths
// relative to "Software\Classes" of both the user's hive and the machine.
enum class Hive { Machine, Users, Classes };

enum class View { Native64, Wow32 };

// Appends the backslash-separated components of subKey to path. A null or empty subKey adds
// nothing; one trailing backslash is allowed. Returns ERROR_SUCCESS, ERROR_BAD_PATHNAME for a
// leading or doubled backslash, ERROR_INVALID_PARAMETER for a component over 255 characters.
DWORD AppendKeyPath(const char16_t* subKey, KeyPath& path);

// Checks a value name (null means the default value); ERROR_INVALID_PARAMETER when too long.
DWORD CheckValueName(const char16_t* name);

// The stored comparison form of a name: ASCII upper case, as big-endian UTF-16 bytes, so that
// byte order is the order of the code units (the order subkeys enumerate in).
std::string FoldedName(std::u16string_view name);

bool SameName(std::u16string_view a, std::u16string_view b);

// Rewrites a path of the given hive into where the view keeps it: in the 32-bit view,
// HKLM\Software\X lives at Software\WOW6432Node\X, and the class-identifier keys under any
// Software\Classes (CLSID, Interface, ...) at Software\Classes\WOW6432Node\... . Paths that
// already name WOW6432Node, and everything in the 64-bit view, stay as they are.
void ApplyView(Hive hive, View view, KeyPath& path);

} // namespace platform::registry
