// Well-formed string values read from the registry.
#include "registry_text.h"

#include <vector>

namespace halsvc {

std::optional<std::u16string> ReadStringValue(HKEY key, const char16_t* name, DWORD maxChars)
{
    std::vector<char16_t> buffer(maxChars, u'\0');
    DWORD type = 0;
    DWORD size = maxChars * sizeof(char16_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0)
        return std::nullopt;
    if (size == 0)
        return std::u16string();
    const std::size_t characters = size / 2;
    if (buffer[characters - 1] != u'\0')
        return std::nullopt;
    return std::u16string(buffer.data()); // up to the first NUL, as the text is used
}

} // namespace halsvc
