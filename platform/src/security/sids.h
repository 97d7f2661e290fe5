// Internal: SID conversions shared by the SID and token code.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/security.h"

namespace platform::security {

// The binary SID of a text "S-1-..."; empty when the text is no SID.
std::vector<BYTE> SidBytes(std::u16string_view text);
// The text of a valid SID.
std::u16string SidText(PSID sid);
// The local user a SID of this system's form names ("S-1-5-21-1000-1000-1000-<uid>", the form
// of platform::CurrentUserSid); nullopt for any other SID.
std::optional<uid_t> UserIdOfSid(std::u16string_view text);
// The SID text of this system's form for the local user.
std::u16string UserSidText(uid_t user);
// A copy in memory that LocalFree releases; null when out of memory.
void* CopyToLocalMemory(const void* data, std::size_t size);

} // namespace platform::security
