// One-call registry reads and writes for tools and tests, built on the Windows entry points.
#include <cstring>
#include <vector>

#include "platform/registry.h"

namespace platform {
namespace {

// Masks the caller's `view` down to its two view bits, so no other access right passed in it
// widens what a helper asks for.
constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;

// Owns an open key for the length of one helper call.
class ScopedKey {
public:
    ScopedKey() = default;
    ~ScopedKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;

    // For one open call per object: a second open through this pointer would overwrite the first
    // handle, which would then never be closed.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// The value's type and bytes as stored; callers check both before interpreting them.
struct RawValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Gives nullopt for a missing key, a missing value and any other failure alike, so callers cannot
// tell these apart.
std::optional<RawValue> ReadRaw(HKEY root, const std::u16string& subKey, const std::u16string& valueName, REGSAM view)
{
    ScopedKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | (view & kViewFlags), key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the size probe and the read; ask again until it fits.
    RawValue value;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &value.type, nullptr, &size);
    // If the probe said 10 bytes and the value has since grown to 24, the read answers
    // ERROR_MORE_DATA with `size` now 24, and the next pass makes room for that.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        value.data.resize(size);
        status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (status == ERROR_SUCCESS) {
            // The value may also have shrunk since the probe; this drops the unused tail of the
            // buffer.
            value.data.resize(size);
            return value;
        }
    }
    return std::nullopt;
}

// Creates the key when it is missing, so a write needs no earlier setup; returns the status of the
// first step that fails.
LSTATUS WriteRaw(HKEY root, const std::u16string& subKey, const std::u16string& valueName, DWORD type,
                 const BYTE* data, DWORD size, REGSAM view)
{
    ScopedKey key;
    LSTATUS status = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE | (view & kViewFlags), nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    return RegSetValueExW(key.get(), valueName.c_str(), 0, type, data, size);
}

} // namespace

std::optional<std::u16string> RegistryReadString(HKEY root, const std::u16string& subKey,
                                                 const std::u16string& valueName, REGSAM view)
{
    auto value = ReadRaw(root, subKey, valueName, view);
    // REG_EXPAND_SZ text comes back as stored, with its variables not expanded.
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return std::nullopt;
    // The division drops an odd last byte: 7 bytes give 3 characters.
    std::u16string text(value->data.size() / sizeof(char16_t), u'\0');
    if (!text.empty()) // an empty value has no data to copy
        std::memcpy(text.data(), value->data.data(), text.size() * sizeof(char16_t));
    // Stored text may or may not carry its terminator, so the result ends at the first null if
    // there is one: 6 bytes holding "ab" and a null give "ab".
    if (auto end = text.find(u'\0'); end != std::u16string::npos)
        text.resize(end);
    return text;
}

bool RegistryKeyExists(HKEY root, const std::u16string& subKey, REGSAM view)
{
    ScopedKey key;
    // False means the key could not be opened for reading, which includes a key that exists but
    // refuses this user.
    return RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | (view & kViewFlags), key.out()) == ERROR_SUCCESS;
}

std::optional<DWORD> RegistryReadDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                                       REGSAM view)
{
    auto value = ReadRaw(root, subKey, valueName, view);
    // The exact size check keeps the copy below within the data.
    if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD))
        return std::nullopt;
    DWORD number = 0;
    std::memcpy(&number, value->data.data(), sizeof number);
    return number;
}

LSTATUS RegistryWriteString(HKEY root, const std::u16string& subKey, const std::u16string& valueName,
                            std::u16string_view text, DWORD type, REGSAM view)
{
    // A view need not end in a null; the copy's c_str() does.
    std::u16string terminated(text);
    // Counts bytes with the terminator: "ab" gives (2 + 1) * 2 = 6.
    auto size = static_cast<DWORD>((terminated.size() + 1) * sizeof(char16_t));
    return WriteRaw(root, subKey, valueName, type, reinterpret_cast<const BYTE*>(terminated.c_str()), size, view);
}

LSTATUS RegistryWriteDword(HKEY root, const std::u16string& subKey, const std::u16string& valueName, DWORD value,
                           REGSAM view)
{
    // Stores the number's bytes as they lie in memory, which is how RegistryReadDword copies them
    // back.
    return WriteRaw(root, subKey, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value, view);
}

} // namespace platform
