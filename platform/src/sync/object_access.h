// Internal: what other users may do with a named object, read from its creator's security attributes.
#pragma once

#include <cstdint>

#include "platform/handles.h"

namespace platform::sync {

// The rights users other than the creator and root get on a new named object, limited to those
// its state page can enforce: SYNCHRONIZE alone (a read-only page) only on objects whose waits
// take nothing (manual-reset events); the right to change the state (`modifyRight`, a writable
// page) brings SYNCHRONIZE with it; else none. Without attributes, a descriptor or a DACL the
// default is SYNCHRONIZE; a present null DACL gives every right; a DACL gives what its allow
// entries for Everyone, Authenticated Users and Users give.
ACCESS_MASK OtherUsersAccess(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight, bool waitsTakeSignals);

inline constexpr std::uint32_t kNoUser = 0xFFFFFFFF;

// One user granted rights of their own on a named object.
struct UserGrant {
    std::uint32_t user = kNoUser;
    ACCESS_MASK access = 0;
};

// The first local user (a SID of this system's user form) that an allow entry of the DACL names,
// with what its entries for that user give, limited as OtherUsersAccess limits them; none without.
UserGrant NamedUserAccess(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight, bool waitsTakeSignals);

} // namespace platform::sync
