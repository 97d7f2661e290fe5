// The emulated Q480's USB descriptors: the device descriptor, the one configuration with its
// vendor-class interface and three endpoints, and the answers to GET_DESCRIPTOR.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/usb_device_host.h"

namespace emulator {

// The interface's endpoints: bulk-in data, bulk-out data, the button records' interrupt-in.
inline constexpr std::uint8_t kBulkInEndpoint = 0x81;
inline constexpr std::uint8_t kBulkOutEndpoint = 0x02;
inline constexpr std::uint8_t kInterruptEndpoint = 0x83;
inline constexpr std::uint16_t kBulkMaxPacket = 512; // high speed
inline constexpr std::uint16_t kInterruptMaxPacket = 16;

// The 18-byte device descriptor; the serial-number string index is 0 when there is no serial.
std::vector<std::uint8_t> DeviceDescriptor(bool hasSerial);
// The configuration descriptor with its interface and endpoint descriptors (39 bytes).
std::vector<std::uint8_t> ConfigurationDescriptor();
// The answer to a standard GET_DESCRIPTOR request (setup.value: type and index) of a device
// with this serial number: the device descriptor, the language list or the serial string;
// nullopt for anything else (the device stalls).
std::optional<std::vector<std::uint8_t>> StandardDescriptor(const platform::UsbSetupPacket& setup, std::string_view serial);
// Whether a control request is a standard GET_DESCRIPTOR.
bool IsGetDescriptor(const platform::UsbSetupPacket& setup);

} // namespace emulator
