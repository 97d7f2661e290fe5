// A registry string value read the careful way: right type, even length, its terminating NUL.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace halsvc {

// The REG_SZ or REG_EXPAND_SZ value `name` of an open key, of at most maxChars characters
// with its terminator; nullopt when it is absent, of another type, too long or malformed.
std::optional<std::u16string> ReadStringValue(HKEY key, const char16_t* name, DWORD maxChars);

} // namespace halsvc
