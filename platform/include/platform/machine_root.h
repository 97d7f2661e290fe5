// The machine root: the one folder that holds all of the emulated machine's state.
#pragma once

#include <filesystem>

namespace platform {

// The machine root of this process: PLATFORM_ROOT when set and not empty (made absolute on
// first use), else "<tmp>/q480-machine-<uid>", one per user. Created owner-only (0700) when
// missing. A root that is not a folder, is a link, is owned by neither this user nor root, is
// writable by group or others, or is not writable by this user is refused: the process writes
// the folder and the reason to stderr and ends with exit code 78, as it cannot run safely
// without its root. Thread-safe.
std::filesystem::path MachineRoot();

// Points this process at another machine root (tests make one each), checked and created as
// above. Process-wide state that depends on the root (registry connection, named objects)
// follows at its next use.
void SetMachineRoot(const std::filesystem::path& root);

// A counter bumped by every SetMachineRoot, so caches keyed on the root can tell it moved.
unsigned MachineRootGeneration();

} // namespace platform
