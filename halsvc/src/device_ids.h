// What the service reads from a device interface path: the USB ids and the device-online
// event's name.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace halsvc {

struct UsbIds {
    DWORD vendor = 0;
    DWORD product = 0;
    bool operator==(const UsbIds&) const = default;
};

// The ids of "vid_<hex>&pid_<hex>" within the 17 characters from the first "vid_" of the
// path (compared in lower case); each id 0 when it cannot be read.
UsbIds ReadUsbIds(std::u16string_view path);

// "Global\ZNR_" + the upper-cased path from its first "VID_" up to its first
// "#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}", every '&' made '_', + "_ON"; empty when either
// part is missing.
std::u16string DeviceOnlineEventName(std::u16string_view symbolicName);

} // namespace halsvc
