// Classes the runtime itself provides (no registration needed).
#pragma once

#include "platform/com/unknown.h"

namespace platform::com {

// The process's global interface table, for CoCreateInstance(CLSID_StdGlobalInterfaceTable).
HRESULT QueryGlobalInterfaceTable(REFIID iid, void** object);

} // namespace platform::com
