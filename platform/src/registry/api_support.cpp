// Small pieces shared by the registry's entry-point files.
#include "api_support.h"

#include <algorithm>

namespace platform::registry {

// Hands registry names and value bytes to callers' buffers, returning the error code rather than
// setting it; sizes are characters for names and bytes for data.
DWORD CopyName(std::u16string_view name, LPWSTR buffer, DWORD* capacity)
{
    if (*capacity <= name.size())
        return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = u'\0';
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

DWORD CopyData(const std::vector<BYTE>& bytes, BYTE* data, DWORD* dataSize)
{
    auto size = static_cast<DWORD>(bytes.size());
    // Decided before *dataSize is overwritten, because the line below stores the needed size on
    // failure too.
    bool fits = data == nullptr || *dataSize >= size;
    if (fits && data != nullptr)
        std::copy(bytes.begin(), bytes.end(), data);
    *dataSize = size;
    return fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
}

} // namespace platform::registry
