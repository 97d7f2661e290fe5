// The processes a test started end with it, however it ends: detached ones (service copies,
// servers, emulators) leave the test program's process tree, so neither its exit nor ctest's
// kill at a time-out reaches them. Each carries its machine root and its test program's run mark
// in the environment it started with; those marks find them.
#pragma once

#include <string>

namespace testing_support {

// Kills every process of this user but this one whose starting environment holds `entry`
// ("NAME=value") and waits a few seconds for them to be gone. The number found.
int EndProcessesStartedWith(const std::string& entry);

// Marks this process's environment (and so every process it starts) with a run mark of its own,
// and starts a watcher outside the process tree that, once this process has ended in whatever
// way, ends every process that carries the mark.
void EndLeftoversWhenThisProgramEnds();

} // namespace testing_support
