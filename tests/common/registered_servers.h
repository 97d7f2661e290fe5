// In-process COM servers built beside the tests, registered in the test's machine root as the
// machine set-up registers them.
#pragma once

#include <string>

#include "platform/types.h"

namespace testing_support {

// Loads the library beside the test program (e.g. "libznrmemmgr.so") and runs its
// DllRegisterServer; the HRESULT of that call, E_FAIL when the library or export is missing.
HRESULT RegisterServerBeside(const std::string& fileName);
// The same with DllUnregisterServer.
HRESULT UnregisterServerBeside(const std::string& fileName);

} // namespace testing_support
