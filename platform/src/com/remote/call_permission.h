// Who may call a class served by another process: the AccessPermission of the class's AppID.
#pragma once

#include <optional>

#include <sys/types.h>

#include "platform/com/guid.h"

namespace platform::com {

// What the AccessPermission of clsid's AppID says of the user `uid` calling the class: true
// for an allow entry with the execute right for Everyone or for the user's SID (or no DACL);
// nullopt when the AppID has no well-formed AccessPermission.
std::optional<bool> AccessPermissionLets(REFCLSID clsid, uid_t uid);

// Whether the AccessPermission lets any user besides this process's own call the class.
bool OthersMayCallClass(REFCLSID clsid);

} // namespace platform::com
