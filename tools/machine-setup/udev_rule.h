// The udev rule that lets the user at the machine's seat drive a real scanner.
#pragma once

#include <filesystem>
#include <string>

namespace machine_setup {

inline const std::filesystem::path kUdevRulesFolder = "/etc/udev/rules.d";

// Writes the scanner's rule into `folder` (udev's own, or another for a test); the problem, or
// empty when it is in place.
std::string InstallUdevRule(const std::filesystem::path& folder);

} // namespace machine_setup
