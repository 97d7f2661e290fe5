// The real-device back end of builds without libusb (the 32-bit tree): no real device is found.
#include "platform/errors.h"
#include "real_usb.h"

namespace platform {

void SyncRealDevices() {}

namespace realusb {

std::shared_ptr<UsbTransport> Open(const DeviceEntry&, DWORD& error)
{
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

std::unique_ptr<HotplugWatch> WatchHotplug() { return nullptr; }

} // namespace realusb
} // namespace platform
