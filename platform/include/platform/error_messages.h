// The system's messages for error numbers, as the system's message table words them.
#pragma once

#include <string>

#include "platform/errors.h"

namespace platform {

// The one-line message of a Win32 error number ("Access is denied." for 5); "Unknown error N."
// for one this system never meets.
std::string ErrorMessage(DWORD error);

// The message of an HRESULT: its own, that of the Win32 error it carries (0x8007xxxx), else
// "Unknown error 0x........".
std::string HResultMessage(HRESULT hr);

} // namespace platform
