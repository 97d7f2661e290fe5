// The libusb pieces of the real-device back end that need no device: the process's context, the
// scanner interface in a configuration, names of a device's place and node, and the mapping of
// libusb's results to the layer's Win32 errors (not a public header).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <libusb.h>

#include "platform/types.h"

namespace platform::realusb {

// The process's libusb context, made on first use with a thread that runs its event handling
// (transfer completions, hot-plug) as long as the process runs (neither is torn down at its
// exit); null when libusb cannot start here.
libusb_context* Context();

// The interface the scanner is driven through and its three endpoints.
struct ScannerInterface {
    int number = 0;
    std::uint8_t bulkIn = 0;
    std::uint8_t bulkOut = 0;
    std::uint8_t interruptIn = 0;
    std::uint16_t interruptPacketSize = 0;
};

// The first interface (alternate setting 0) with a bulk-in, a bulk-out and an interrupt-in
// endpoint, each with a non-zero packet size; nullopt with the reason in `problem` otherwise.
std::optional<ScannerInterface> FindScannerInterface(const libusb_config_descriptor& config, std::string& problem);

// "<bus>-<port>[.<port>...]", as the kernel names the device's place ("1-4.2").
std::string LocationName(std::uint8_t bus, std::span<const std::uint8_t> ports);
// The device node, "/dev/bus/usb/BBB/DDD".
std::string DeviceNodeName(std::uint8_t bus, std::uint8_t address);

// A finished transfer's status as the emulator back end reports it: 0, ERROR_OPERATION_ABORTED,
// WAIT_TIMEOUT, ERROR_GEN_FAILURE (stall, babble, I/O error), ERROR_DEVICE_NOT_CONNECTED.
DWORD TransferError(libusb_transfer_status status);
// A libusb call's failure (a submit, a pipe reset) likewise; 0 for success.
DWORD CallError(int result);

} // namespace platform::realusb
