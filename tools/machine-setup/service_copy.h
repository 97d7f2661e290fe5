// The HAL service copy of an installed scanner: the program placed where the device key's
// HAL_PATH names it, with the driver beside it, and registered as a service by the copy itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace machine_setup {

// Places the copy (a Windows path in the machine root) from the programs beside this tool, with
// the driver beside it. An empty text on success, else the reason.
std::string PlaceServiceCopy(const std::u16string& program);

// Runs the placed copy with "-Service" once its scanner is installed. An empty text on success,
// else the reason.
std::string RegisterServiceCopy(const std::u16string& program);

// Undoes both before the scanner itself is removed: stops the service, unregisters the copy and
// deletes it (the driver too when no copy is left). A copy whose class digit another installed
// copy shares leaves the class to that copy: only its service and its AppID name go, and the
// other copy registers itself again (its service installed anew: a running one stops). An empty
// text on success, else the reason.
std::string RemoveServiceCopy(std::u16string_view instance);

// Places and registers the copy that an installed scanner's class key names (HAL_PATH), as for
// a real scanner the device list installed. An empty text on success, else the reason.
std::string InstallServiceCopyOf(std::u16string_view instance);

// Whether the instance's copy is in place and registered (its class key has HAL_CLSID).
bool HasServiceCopy(std::u16string_view instance);

// Registers the in-process servers a client of the scanner loads - the maker's diagnostics
// configuration and memory manager, and the in-process HAL - and the maker's session class the
// service asks who is at the console, from beside this tool, as their installations do. An empty
// text on success, else the reason.
std::string RegisterClientServers();

// Copies over a file that may be a running program (the old file is unlinked first); whether
// the copy is in place.
bool PlaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// This tool's own host path.
std::optional<std::filesystem::path> ToolPath();

} // namespace machine_setup
