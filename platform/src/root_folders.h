// Internal: folders directly under the machine root, made with a fixed mode whatever the umask.
#pragma once

#include <filesystem>
#include <optional>

#include <sys/types.h>

namespace platform {

// <root>/<name>, created with exactly `mode` when missing. An existing entry must be a real
// folder (no link) owned by this user or root; nullopt (with a line on stderr naming the
// folder and the reason) otherwise, or when it cannot be made.
std::optional<std::filesystem::path> RootFolder(const char* name, mode_t mode);

} // namespace platform
