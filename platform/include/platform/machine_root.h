// The machine root: the one folder that holds all of the emulated machine's state.
#pragma once

#include <filesystem>

namespace platform {

// The machine root of this process: PLATFORM_ROOT when set and not empty (made absolute on
// first use), else one per user where no other user can make it first:
// "$XDG_RUNTIME_DIR/q480-machine" when that folder is the user's and closed to everyone else,
// else ".q480-machine" in $HOME, else in the account's home (the password database's), when that
// is the user's and no group or other user may write it; with none of them the process says so
// and ends with exit code 78 (a line also names an installation in "<tmp>/q480-machine-<uid>",
// where earlier versions put the root, while the default root holds none). Its path is walked from "/" one name at a time, following only
// links of this user's or root's and entering only folders of this user's or root's that
// neither group nor others may write unless sticky (they could move the root away); the missing
// folders above it are made as the walk reaches them, writable by this user alone, and the root
// is then made owner-only (0700) in the folder the walk opened, opened once and checked. A link
// or folder on the way that fails, and a root that is not a folder, is a link, is owned by
// neither this user nor root, is writable by group or others, or is not writable by this user
// is refused before anything is made past it: the process writes the root and the reason (the
// link or folder named) to stderr and ends with exit code 78, as it cannot run safely without
// its root. Thread-safe.
std::filesystem::path MachineRoot();

// Points this process at another machine root (tests make one each), checked and created as
// above. Process-wide state that depends on the root (registry connection, named objects)
// follows at its next use.
void SetMachineRoot(const std::filesystem::path& root);

// A counter bumped by every SetMachineRoot, so caches keyed on the root can tell it moved.
unsigned MachineRootGeneration();

} // namespace platform
