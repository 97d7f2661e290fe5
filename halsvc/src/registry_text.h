// Registry keys held by scope, and string values as the service takes them from keys other
// programs write.
#pragma once

#include <optional>
#include <string>

#include "platform/registry.h"

namespace halsvc {

// One open key, closed at the end of its scope.
class OwnedKey {
public:
    OwnedKey() = default;
    ~OwnedKey() { Close(); }
    OwnedKey(const OwnedKey&) = delete;
    OwnedKey& operator=(const OwnedKey&) = delete;

    // Opens (after closing what it held) the subkey; false when it does not open.
    bool Open(HKEY root, const std::u16string& subKey, REGSAM access)
    {
        Close();
        if (RegOpenKeyExW(root, subKey.c_str(), 0, access, &key_) == ERROR_SUCCESS)
            return true;
        key_ = nullptr;
        return false;
    }
    void Close()
    {
        if (key_)
            RegCloseKey(key_);
        key_ = nullptr;
    }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The value as text when it is a well-formed string: REG_SZ or REG_EXPAND_SZ, an even byte
// length and a terminating NUL within a buffer of maxChars characters (an empty value is empty
// text, and the text ends at its first NUL); nullopt for anything else, a missing value or one
// too long for the buffer.
std::optional<std::u16string> ReadStringValue(HKEY key, const char16_t* name, DWORD maxChars = 260);

} // namespace halsvc
