// The real-device back end of the USB layer, over libusb (not a public header). Builds without
// libusb (the 32-bit tree) carry a stand-in that finds no real device.
#pragma once

#include <memory>

#include "platform/devices.h"
#include "usb_transport.h"

namespace platform::realusb {

// Opens the real device a list entry stands for and claims its scanner interface (shared by the
// process's handles on it); null with the Win32 error: ERROR_FILE_NOT_FOUND (not on the bus),
// ERROR_ACCESS_DENIED (no write access to the device node; the reason and the fix go to
// standard error), ERROR_SHARING_VIOLATION (another process has it), ERROR_GEN_FAILURE
// (descriptors unusable).
std::shared_ptr<UsbTransport> Open(const DeviceEntry& entry, DWORD& error);

// While it lives, scanners arriving on and leaving the bus bring the device list up to date.
class HotplugWatch {
public:
    virtual ~HotplugWatch() = default;
};
// Null where libusb reports no hot-plug support.
std::unique_ptr<HotplugWatch> WatchHotplug();

} // namespace platform::realusb
