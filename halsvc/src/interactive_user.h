// Who sits at the console: the SID the panel screens are drawn for, and whether anybody is
// logged on at all.
#pragma once

#include <optional>
#include <string>

namespace halsvc {

// The configured "CurrentUserSID", else the SID the session class in the console session
// names; empty when no user can be found (nobody is logged on, the session names nobody, or no
// session class is registered); nullopt when the session class could not be asked (its server
// could not be reached or failed the call), so who sits at the console is not known now. No
// answer is cached: each call asks again (the session object is kept between calls).
// Thread-safe.
std::optional<std::u16string> GetCurrentUserSID();

// The console connected to or disconnected from a session: the next lookup asks the session
// class in the console session as it is then, not the object kept from an earlier one.
// Thread-safe.
void ForgetConsoleSessionObject();

// Whether the user shell (Winlogon's "Shell") runs; true when no shell is configured.
bool IsUserLoggedOn();

} // namespace halsvc
