// The emulated Q480's USB descriptors.
#include "emulator/usb_descriptors.h"

#include "platform/usb.h"

namespace emulator {
namespace {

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

std::uint8_t Low(unsigned value) { return static_cast<std::uint8_t>(value); }
std::uint8_t High(unsigned value) { return static_cast<std::uint8_t>(value >> 8); }

void AppendEndpoint(std::vector<std::uint8_t>& out, std::uint8_t address, std::uint8_t type, std::uint16_t maxPacket,
                    std::uint8_t interval)
{
    out.insert(out.end(), {7, kEndpointDescriptorType, address, type, Low(maxPacket), High(maxPacket), interval});
}

} // namespace

std::vector<std::uint8_t> DeviceDescriptor(bool hasSerial)
{
    return {18, kDeviceDescriptorType, 0x00, 0x02, kVendorClass, kVendorClass, kVendorClass, 64,
            Low(platform::kScannerUsbVendorId), High(platform::kScannerUsbVendorId),
            Low(platform::kScannerUsbProductId), High(platform::kScannerUsbProductId),
            0x00, 0x01, 0, 0, static_cast<std::uint8_t>(hasSerial ? kSerialStringIndex : 0), 1};
}

std::vector<std::uint8_t> ConfigurationDescriptor()
{
    std::vector<std::uint8_t> out = {9, kConfigurationDescriptorType, 0, 0, 1, 1, 0, 0xC0, 1}; // self-powered, 2 mA
    out.insert(out.end(), {9, kInterfaceDescriptorType, 0, 0, 3, kVendorClass, kVendorClass, kVendorClass, 0});
    AppendEndpoint(out, kBulkInEndpoint, kBulk, kBulkMaxPacket, 0);
    AppendEndpoint(out, kBulkOutEndpoint, kBulk, kBulkMaxPacket, 0);
    AppendEndpoint(out, kInterruptEndpoint, kInterrupt, kInterruptMaxPacket, 8); // 2^(8-1) microframes: 16 ms
    out[2] = Low(static_cast<unsigned>(out.size()));
    out[3] = High(static_cast<unsigned>(out.size()));
    return out;
}

bool IsGetDescriptor(const platform::UsbSetupPacket& setup)
{
    return setup.requestType == kStandardDeviceToHost && setup.request == kGetDescriptor;
}

std::optional<std::vector<std::uint8_t>> StandardDescriptor(const platform::UsbSetupPacket& setup, std::string_view serial)
{
    const std::uint8_t type = High(setup.value);
    const std::uint8_t index = Low(setup.value);
    if (type == kDeviceDescriptorType)
        return DeviceDescriptor(!serial.empty());
    if (type == kStringDescriptorType && index == 0)
        return std::vector<std::uint8_t>{4, kStringDescriptorType, 0x09, 0x04}; // English (United States)
    if (type == kStringDescriptorType && index == kSerialStringIndex && !serial.empty()) {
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
