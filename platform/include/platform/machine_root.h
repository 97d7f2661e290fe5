// The machine root: the one folder that holds all of the emulated machine's state.
#pragma once

#include <filesystem>

namespace platform {

// The machine root of this process: PLATFORM_ROOT when set, else "<tmp>/q480-machine".
// Created on first use with owner-only write. Thread-safe.
std::filesystem::path MachineRoot();

// Points this process at another machine root (tests make one each). Process-wide
// state that depends on the root (registry connection, named objects) follows at its next use.
void SetMachineRoot(const std::filesystem::path& root);

// A counter bumped by every SetMachineRoot, so caches keyed on the root can tell it moved.
unsigned MachineRootGeneration();

} // namespace platform
