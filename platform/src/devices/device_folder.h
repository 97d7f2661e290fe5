// Where the device list and the devices' sockets live in the machine root (not a public header).
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::devicestore {

// <root>/devices, created owner-only on first use.
std::filesystem::path DeviceFolder();
// <root>/devices/<instance>.sock: the socket of the host serving that device.
std::filesystem::path SocketPath(std::u16string_view instance);
// <root>/devices/<instance>.device: the device's list entry.
std::filesystem::path EntryPath(std::u16string_view instance);

} // namespace platform::devicestore
