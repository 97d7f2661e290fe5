// The kernel's USB device interface without hardware: a umockdev test bed whose usbfs device
// nodes are served in process by the emulated scanner's model, so libusb runs its real code path.
//
// The program must run with umockdev's preload library (umockdev-wrapper, or LD_PRELOAD of
// libumockdev-preload.so; with AddressSanitizer, its runtime first). There is one test bed per
// process, made before any libusb context: UsbfsTestbed::Instance(). Each plugged device has a
// sysfs entry with its descriptors under bus 1 and a device node whose usbdevfs ioctls (claim,
// release, submit, non-blocking reap, discard, clear halt) arrive here on umockdev's
// worker thread and are answered as the kernel answers them:
//   - control URBs: GET_DESCRIPTOR from the device's strings, everything else to the model;
//   - bulk-out URBs: one unit each to the model, whose answers queue as bulk-in units;
//   - bulk-in and interrupt-in URBs: at most their length of the head unit or button record,
//     never two units merged; a unit longer than a read that is no whole number of packets ends
//     the read in -EOVERFLOW with the read full (the device babbled), as on real hardware;
//   - a unit is one transfer of the device's, ended by a short packet, or by a zero-length one
//     when it is whole packets and the host's transfer asks for more: a read it leaves short
//     completes with actual_length < length (-EREMOTEIO with SHORT_NOT_OK), and a bulk URB that
//     fails ends its transfer as the kernel does, its continuation URBs unlinked or refused;
//   - a halted endpoint fails each of its URBs with -EPIPE until CLEAR_HALT;
//   - a device that left the bus completes its URBs with -ESHUTDOWN, then answers -ENODEV.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulator/scanner_model.h"

namespace usbfs {

using Bytes = std::vector<std::uint8_t>;

// The sysfs "descriptors" of the emulated scanner: its device descriptor, then its configuration.
Bytes ScannerDescriptors(bool hasSerial = true);

// What a plugged device is: its descriptors as sysfs gives them (checked by nobody here: a test
// may hand in broken ones) and the serial number its model and string descriptor report.
struct DeviceDescription {
    Bytes descriptors = ScannerDescriptors();
    std::string serialNumber = "0000000000000";
};

// What the host asked of a device, for tests.
struct DeviceCounters {
    unsigned claims = 0;
    unsigned clearHalts = 0;
    unsigned discards = 0;
    unsigned submits = 0;
};

class UsbfsDevice;

class UsbfsTestbed {
public:
    // The process's test bed, made on first use and kept to the process's end; a test fails
    // (and this throws) when the preload library is missing.
    static UsbfsTestbed& Instance();
    // Whether this process runs with umockdev's preload library.
    static bool InMockEnvironment();

    // Plugs a device with a fresh scanner model at the next address of bus 1; libusb sees its
    // arrival. It stays on the bus until UsbfsDevice::Unplug or UnplugAll; the object lives as
    // long as the test bed (nodes that are still open keep answering -ENODEV).
    UsbfsDevice& Plug(DeviceDescription description = {});
    // Unplugs every device still on the bus (for a test's end).
    void UnplugAll();

    class Impl;

private:
    UsbfsTestbed();
    ~UsbfsTestbed();
    std::unique_ptr<Impl> impl_;
};

// One plugged device. Thread-safe; calls from the test thread and the test bed's worker meet here.
class UsbfsDevice {
public:
    class Impl;
    explicit UsbfsDevice(std::unique_ptr<Impl> impl);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    emulator::ScannerModel& model();
    std::uint8_t Address() const; // on bus 1, device node "/dev/bus/usb/001/NNN"

    // The device leaves the bus: its URBs in flight end with -ESHUTDOWN, every later ioctl on
    // its open nodes fails with -ENODEV, and its sysfs entry goes with a removal event.
    void Unplug();
    // Posts a press of the buttons on the interrupt endpoint (see ScannerModel::ButtonPress).
    void PressButtons(std::span<const std::uint8_t> indexes, bool longPress, std::uint8_t function);
    // Posts a bulk-in unit of the device's own, behind what the model answered.
    void PostBulkIn(Bytes unit);
    // Halts an endpoint: its URBs fail with -EPIPE until CLEAR_HALT. Endpoint 0: the next
    // control request stalls, once.
    void HaltEndpoint(std::uint8_t endpoint);

    DeviceCounters Counters() const;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace usbfs
