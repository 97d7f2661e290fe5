// Internal: the host variables through which a parent hands a child its Windows context.
#pragma once

namespace platform::processes {

// The Windows command line the parent gave CreateProcessW (UTF-8).
inline constexpr const char* kCommandLineVariable = "Q480_COMMAND_LINE";

} // namespace platform::processes
