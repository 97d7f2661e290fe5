// Where the device list and the devices' sockets live in the machine root (not a public header).
#pragma once

#include <filesystem>
#include <string_view>

namespace platform::devicestore {

// <root>/devices, created owner-only on first use: the sockets and the list's lock.
std::filesystem::path DeviceFolder();
// <root>/device-list, created on first use, writable by the owner and readable by all.
std::filesystem::path ListFolder();
// <root>/devices/<instance>.sock: the socket of the host serving that device.
std::filesystem::path SocketPath(std::u16string_view instance);
// <root>/device-list/<instance>.device: the device's list entry (mode 0644).
std::filesystem::path EntryPath(std::u16string_view instance);

} // namespace platform::devicestore
