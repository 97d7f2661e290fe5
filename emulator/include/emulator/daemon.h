// The q480-emulator program: serves an installed emulated scanner until the rig asks it to end.
#pragma once

#include <string>
#include <vector>

namespace emulator {

// Runs the daemon with its command-line arguments (after the program name):
//   [--instance N]   N: the class-key instance (0, 1, ... or 0000, 0001, ...), 0 when not given.
//   [--sheets N]     N sheets of the generated test chart in the feeder from the start.
//   [--variant LIST] the model variant (ParseVariantNames), e.g. keep-window,jpeg-header.
//   [--transfer-mode MODE[:LINES]] the duplex transfer mode (ParseTransferMode), e.g. 3:7.
//   [--verbose]      each command the scanner answers is written to stderr (block, data, status).
// Returns the exit code: 0 after a shutdown request, 1 not installed, 2 cannot serve, 64 usage.
// With --panel-images FOLDER it serves nothing: it asks the emulator that serves the instance
// for the panel images it was sent and writes them as FOLDER/panel-<slot>.bmp (exit code 0, or
// 1 when no emulator answers or a file cannot be written).
int RunEmulatorDaemon(const std::vector<std::string>& arguments);

} // namespace emulator
