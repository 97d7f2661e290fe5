// Internal: SID conversions shared by the SID and token code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security.h"

namespace platform::security {

// The binary SID of a text "S-1-..."; empty when the text is no SID.
std::vector<BYTE> SidBytes(std::u16string_view text);
// The text of a valid SID.
std::u16string SidText(PSID sid);
// A copy in memory that LocalFree releases; null when out of memory.
void* CopyToLocalMemory(const void* data, std::size_t size);

} // namespace platform::security
