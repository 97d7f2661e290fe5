// The scanner's USB serial number, read from its string descriptor by walking every local
// host controller, its root hub and the hubs below it to the port of this very device.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/types.h"

namespace halsvc {

// The host-controller and hub nodes the walk opens and asks (the platform's, or a test's).
class UsbNodeAccess {
public:
    virtual ~UsbNodeAccess() = default;
    // An open node ("\\.\HCD0" or "\\.\" + a hub name), or null.
    virtual HANDLE Open(const std::u16string& name) = 0;
    // One I/O control; false when it failed. *returned: the bytes written to out.
    virtual bool Ask(HANDLE node, DWORD code, std::vector<BYTE>& inOut, DWORD* returned) = 0;
    virtual void Close(HANDLE node) = 0;
};

// The serial number of the device with these ids whose port's driver key name equals
// driverKey (without regard to case): empty when no local host controller has it, when it has
// no serial number or a request failed. Control characters and '\' in it are made '_'.
std::u16string GetUSBSerialNumber(DWORD vendorId, DWORD productId, std::u16string_view driverKey);
std::u16string GetUSBSerialNumber(UsbNodeAccess& nodes, DWORD vendorId, DWORD productId, std::u16string_view driverKey);

} // namespace halsvc
