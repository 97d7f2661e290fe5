// Who sits at the console: the SID the panel screens are drawn for, and whether anybody is
// logged on at all.
#pragma once

#include <string>

namespace halsvc {

// The configured "CurrentUserSID", else the SID the session class in the console session
// names; empty when no user can be found. Not cached: each call asks again.
std::u16string GetCurrentUserSID();

// Whether the user shell (Winlogon's "Shell") runs; true when no shell is configured.
bool IsUserLoggedOn();

} // namespace halsvc
