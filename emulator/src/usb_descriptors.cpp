// The emulated Q480's USB descriptors.
#include "emulator/usb_descriptors.h"

#include "platform/usb.h"

namespace emulator {
namespace {

// Builds the answers to a USB host's GET_DESCRIPTOR requests. StandardDescriptor splits the setup
// packet's value into a descriptor type and an index, then answers with the device descriptor, the
// language list or the serial number; it has no answer for a configuration request, whose bytes
// come from ConfigurationDescriptor. Each call builds its bytes anew from constants and the
// serial, so no state is kept between requests.
constexpr std::uint8_t kStandardDeviceToHost = 0x80;
constexpr std::uint8_t kGetDescriptor = 6;
constexpr std::uint8_t kDeviceDescriptorType = 1;
constexpr std::uint8_t kConfigurationDescriptorType = 2;
constexpr std::uint8_t kStringDescriptorType = 3;
constexpr std::uint8_t kInterfaceDescriptorType = 4;
constexpr std::uint8_t kEndpointDescriptorType = 5;
constexpr std::uint8_t kSerialStringIndex = 3;
constexpr std::uint8_t kVendorClass = 0xFF;
constexpr std::uint8_t kBulk = 2;
constexpr std::uint8_t kInterrupt = 3;

// USB sends 16-bit fields low byte first, so Low goes before High in the lists below: 0x0200
// becomes 0x00, 0x02.
std::uint8_t Low(unsigned value) { return static_cast<std::uint8_t>(value); }
std::uint8_t High(unsigned value) { return static_cast<std::uint8_t>(value >> 8); }

// The configuration, its interface and three endpoints: 39 bytes in all. A descriptor added to the
// list must be added here too, since the host takes the total from this field.
constexpr std::uint8_t kConfigurationLength = 9 + 9 + 3 * 7;

} // namespace

// Without a serial the index is 0, which tells the host there is no such string. This has to agree
// with StandardDescriptor, which refuses the serial's index when the serial is empty.
std::vector<std::uint8_t> DeviceDescriptor(bool hasSerial)
{
    return {18, kDeviceDescriptorType, 0x00, 0x02, kVendorClass, kVendorClass, kVendorClass, 64,
            Low(platform::kScannerUsbVendorId), High(platform::kScannerUsbVendorId),
            Low(platform::kScannerUsbProductId), High(platform::kScannerUsbProductId),
            0x00, 0x01, 0, 0, static_cast<std::uint8_t>(hasSerial ? kSerialStringIndex : 0), 1};
}

std::vector<std::uint8_t> ConfigurationDescriptor()
{
    // One list, not appended piece by piece: g++ 12 misreads inserts into a full vector at -O3.
    return {9, kConfigurationDescriptorType, kConfigurationLength, 0, 1, 1, 0, 0xC0, 1, // self-powered, 2 mA
            9, kInterfaceDescriptorType, 0, 0, 3, kVendorClass, kVendorClass, kVendorClass, 0,
            7, kEndpointDescriptorType, kBulkInEndpoint, kBulk, Low(kBulkMaxPacket), High(kBulkMaxPacket), 0,
            7, kEndpointDescriptorType, kBulkOutEndpoint, kBulk, Low(kBulkMaxPacket), High(kBulkMaxPacket), 0,
            7, kEndpointDescriptorType, kInterruptEndpoint, kInterrupt, Low(kInterruptMaxPacket),
            High(kInterruptMaxPacket), 8}; // interrupt interval 2^(8-1) microframes: 16 ms
}

bool IsGetDescriptor(const platform::UsbSetupPacket& setup)
{
    return setup.requestType == kStandardDeviceToHost && setup.request == kGetDescriptor;
}

std::optional<std::vector<std::uint8_t>> StandardDescriptor(const platform::UsbSetupPacket& setup, std::string_view serial)
{
    // A value of 0x0303 gives type 3 and index 3, the serial string.
    const std::uint8_t type = High(setup.value);
    const std::uint8_t index = Low(setup.value);
    if (type == kDeviceDescriptorType)
        return DeviceDescriptor(!serial.empty());
    if (type == kStringDescriptorType && index == 0)
        return std::vector<std::uint8_t>{4, kStringDescriptorType, 0x09, 0x04}; // English (United States)
    if (type == kStringDescriptorType && index == kSerialStringIndex && !serial.empty()) {
        // The length byte counts itself, the type and two bytes a character: 13 characters give
        // 28. It holds at most 126 characters.
        std::vector<std::uint8_t> text = {static_cast<std::uint8_t>(2 + 2 * serial.size()), kStringDescriptorType};
        for (char c : serial) {
            text.push_back(static_cast<std::uint8_t>(c));
            text.push_back(0);
        }
        return text;
    }
    return std::nullopt;
}

} // namespace emulator
