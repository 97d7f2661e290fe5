// Internal: what /proc tells about a process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::processes {

// The fields of /proc/<pid>/stat the layer uses.
struct ProcStat {
    char state = '?';          // 'Z' zombie, 'X' dead, others alive
    DWORD parentId = 0;
    DWORD threadCount = 0;
    std::uint64_t startTime = 0; // clock ticks since boot
    std::uint64_t cpuTicks = 0;  // user and kernel time, clock ticks
    std::uint64_t residentPages = 0;
    std::string command;         // the kernel's short name (at most 15 bytes)
};

std::optional<ProcStat> ReadProcStat(DWORD processId);

// The host user that owns a process; nullopt when there is no such process.
std::optional<std::uint32_t> ProcessOwner(DWORD processId);

// The ids of all processes.
std::vector<DWORD> ListProcessIds();

// The file name (no folder) of a process's program: its executable when readable, else the
// first argument's file name, else the kernel's short name.
std::string ExecutableName(DWORD processId, const ProcStat& stat);

// The arguments a process was started with (argv, UTF-8).
std::vector<std::string> ProcessArguments(DWORD processId);

// The value of an environment variable a process was started with; nullopt when it has none or
// its environment cannot be read (another user's process, or one that ended).
std::optional<std::string> ProcessVariable(DWORD processId, const char* name);

// The machine root a process works in: its PLATFORM_ROOT (made absolute against its working
// folder), else the default root of its user. nullopt when its environment cannot be read
// (another user's process, or one that ended).
std::optional<std::string> ProcessMachineRoot(DWORD processId);

} // namespace platform::processes
