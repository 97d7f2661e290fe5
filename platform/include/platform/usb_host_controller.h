// The USB host-controller view: host controllers "\\.\HCD0".."\\.\HCD9", their root hubs and
// the hubs below, reached with CreateFileW and the host-controller I/O controls, with Windows'
// codes and record layouts (little-endian, packed).
//
// The tree is built from the device list: every present device sits on a port of controller
// 0's root hub in instance order, unless its location says otherwise (SetUsbLocation): behind
// external hubs, or on no local controller at all (a network redirector). A device's
// descriptors come from the device itself (a GET_DESCRIPTOR request to its host); a device
// whose host does not answer is reported as no device. Handles: CreateFileW with
// OPEN_EXISTING (any access and sharing), closed with CloseHandle; DeviceIoControl answers at
// once (overlapped may be null). Errors: ERROR_FILE_NOT_FOUND (no such controller or hub),
// ERROR_INVALID_FUNCTION (an I/O control the node does not take), ERROR_INVALID_PARAMETER
// (a port outside the hub, malformed input), ERROR_INSUFFICIENT_BUFFER (output smaller than
// the fixed part), ERROR_GEN_FAILURE (the device stalled the request).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

// I/O controls of host controllers (the first) and hubs (the others).
inline constexpr DWORD IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;
inline constexpr DWORD IOCTL_USB_GET_NODE_INFORMATION = 0x220408;
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
inline constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x220410;
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME = 0x220420;
inline constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = 0x220448;

namespace usbview {

// USB_ROOT_HUB_NAME: ULONG ActualLength (bytes of the whole record), then the UTF-16 name.
inline constexpr std::size_t kRootHubNameHeader = 6;
// USB_NODE_CONNECTION_NAME / _DRIVERKEY_NAME: ULONG ConnectionIndex, ULONG ActualLength, name.
inline constexpr std::size_t kConnectionNameHeader = 10;
inline constexpr std::size_t kConnectionNameLengthOffset = 4;
// USB_NODE_INFORMATION (76 bytes): ULONG NodeType (0 hub), the 71-byte hub descriptor
// (bNumberOfPorts at byte 2 of it), BOOLEAN HubIsBusPowered.
inline constexpr std::size_t kNodeInformationSize = 76;
inline constexpr std::size_t kNodePortCountOffset = 4 + 2;
// USB_NODE_CONNECTION_INFORMATION(_EX): ULONG ConnectionIndex, the 18-byte device
// descriptor, UCHAR CurrentConfigurationValue, UCHAR Speed (EX) or BOOLEAN LowSpeed,
// BOOLEAN DeviceIsHub, USHORT DeviceAddress, ULONG NumberOfOpenPipes, ULONG ConnectionStatus
// (1 connected), then the pipe list (11 bytes each).
inline constexpr std::size_t kConnectionInformationSize = 35;
inline constexpr std::size_t kConnectionDescriptorOffset = 4;
inline constexpr std::size_t kConnectionIsHubOffset = 24;
inline constexpr std::size_t kConnectionStatusOffset = 31;
// The device descriptor's fields.
inline constexpr std::size_t kDescriptorVendorOffset = 8;
inline constexpr std::size_t kDescriptorProductOffset = 10;
inline constexpr std::size_t kDescriptorSerialIndexOffset = 16;
inline constexpr std::size_t kDeviceDescriptorSize = 18;
// USB_DESCRIPTOR_REQUEST: ULONG ConnectionIndex, the setup packet (bmRequest, bRequest,
// USHORT wValue, wIndex, wLength), then the descriptor's bytes.
inline constexpr std::size_t kDescriptorRequestHeader = 12;

} // namespace usbview

namespace platform {

// Where a device sits on the bus: `ports` from controller `controller`'s root hub down (all
// but the last are external hubs); remote: on no local host controller.
struct UsbLocation {
    DWORD controller = 0;
    std::vector<DWORD> ports;
    bool remote = false;
};

// Places an installed device (its class-key instance) for the host-controller view; nullopt
// goes back to the default (the root hub of controller 0). False when it cannot be stored or
// the location is malformed (controller above 9, no port, port 0 or above 127, more than
// five tiers).
bool SetUsbLocation(std::u16string_view instance, const std::optional<UsbLocation>& location);

} // namespace platform
