// A registry string value read the careful way.
#include "registry_text.h"

#include <vector>

namespace halsvc {

std::optional<std::u16string> ReadStringValue(HKEY key, const char16_t* name, DWORD maxChars)
{
    std::vector<char16_t> text(maxChars);
    DWORD type = 0;
    DWORD size = maxChars * sizeof(char16_t);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size < 2 || size % 2 != 0 || text[size / 2 - 1] != u'\0')
        return std::nullopt;
    return std::u16string(text.data(), size / 2 - 1);
}

} // namespace halsvc
