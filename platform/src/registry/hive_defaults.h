// The values an account's hive holds from its start, as Windows gives every account.
#pragma once

#include <string_view>

#include "key_store.h"

namespace platform::registry {

// The Windows locale identifier of a POSIX locale name ("de_DE.UTF-8", "pt", "C"): its language
// and territory's, else its language's main one; 0x0409 (English, United States, as a new
// Windows account has) for "C", "POSIX", an empty name and a language without one.
DWORD LocaleIdOfLocaleName(std::string_view name);

// Gives this process's own hive (HKEY_USERS\<CurrentUserSid>, made already) what it lacks of
// its defaults: "Control Panel\International" `Locale`, the identifier of the user's language
// (LC_ALL, else LC_MESSAGES, else LANG of this process's environment) in eight hexadecimal
// digits, as Windows writes it. A value already there stays: it is the user's. Inside a
// writing call.
void GiveOwnHiveItsDefaults(KeyStore& store);

} // namespace platform::registry
