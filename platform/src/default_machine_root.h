// Internal: the machine root a process works in when its PLATFORM_ROOT names none.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace platform {

// The value of a process's environment variable, nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The default machine root of `user`, from its process's environment and its account, in a
// folder of the user's that no other user may write, so that none can make it first:
// "q480-machine" in XDG_RUNTIME_DIR when that is a folder of the user's closed to everyone else,
// else ".q480-machine" in HOME, else in the account's home (the password database's), when that
// is a folder of the user's that no group or other user may write; nullopt when there is none.
std::optional<std::filesystem::path> DefaultMachineRoot(uid_t user, const EnvironmentLookup& variable);

// Where earlier versions kept the default machine root of `user` when neither XDG_RUNTIME_DIR nor
// HOME would do: "q480-machine-<uid>" in the temporary folder (TMPDIR, TMP, TEMP, TEMPDIR, else
// /tmp), where another user could make it first.
std::filesystem::path EarlierDefaultMachineRoot(uid_t user, const EnvironmentLookup& variable);

} // namespace platform
