// Local-server class objects and their activation, as the class table uses them (not a public header).
#pragma once

#include <filesystem>

#include "platform/com/remote.h"

namespace platform::com {

// The socket on which the class object of clsid listens, in the machine root.
std::filesystem::path ClassSocketPath(REFCLSID clsid);

// Offers classObject to other processes under cookie (flags: REGCLS_*). Without
// REGCLS_SUSPENDED it listens at once: CO_E_OBJISREG when a live process already does.
HRESULT RegisterLocalClass(DWORD cookie, REFCLSID clsid, IUnknown* classObject, DWORD flags);
// Stops offering the class object of cookie; nothing when cookie is not a local class.
void RevokeLocalClass(DWORD cookie);

// The class object of clsid from the process that serves it, started when none runs:
// REGDB_E_CLASSNOTREG when the class names no local server, CO_E_SERVER_EXEC_FAILURE when
// the server cannot be started or offers no class object in time.
// A server that was reached while it ended (its last client had gone) and connected to again,
// or started afresh, answers once more. An IClassFactory asked for makes each object the same
// way: a creation that meets its server ending is made once more by a new activation.
HRESULT GetLocalServerClassObject(REFCLSID clsid, REFIID iid, void** object);

// The answer of a call into a server that ended (or was ending) while it was called.
bool ServerWentAway(HRESULT hr);

} // namespace platform::com
