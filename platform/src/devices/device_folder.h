// Where the device list and the devices' sockets live in the machine root (not a public header).
#pragma once

#include <filesystem>
#include <string_view>

#include "../common/unique_fd.h"

namespace platform::devicestore {

// <root>/devices, created owner-only on first use: the sockets and the list's lock.
std::filesystem::path DeviceFolder();
// <root>/device-list, created on first use, writable by the owner and readable by all.
std::filesystem::path ListFolder();
// <root>/devices/<instance>.sock: the socket of the host serving that device.
std::filesystem::path SocketPath(std::u16string_view instance);
// <root>/device-list/<instance>.device: the device's list entry (mode 0644).
std::filesystem::path EntryPath(std::u16string_view instance);

// The mark of the host serving an emulated device, <root>/device-list/<instance>.host (mode
// 0644): the host holds a write lock on it for as long as it serves, so a host that ended without
// a word (killed) leaves it unheld, and the device counts as absent whatever its entry says (and
// whatever reader holds a read lock on the mark). Each host makes a mark of its own in place of
// an earlier one. The descriptor that holds it; invalid when it cannot be made (the entry alone
// then tells).
UniqueFd HoldHostMark(std::u16string_view instance);
// Removes the mark and lets it go, for a host that stops serving.
void ReleaseHostMark(std::u16string_view instance, UniqueFd& mark);

} // namespace platform::devicestore
