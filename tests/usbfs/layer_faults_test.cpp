// The USB layer's libusb back end facing a faulty real scanner on the usbfs test bed: descriptors
// it cannot drive, a device sending more than was asked, a device leaving while handles are open.
#include <thread>

#include <gtest/gtest.h>

#include "emulator/usb_descriptors.h"
#include "platform/devices.h"
#include "platform/sync.h"
#include "platform/usb.h"
#include "temp_machine_root.h"
#include "usbfs_testbed.h"

namespace {

using usbfs::Bytes;
using usbfs::UsbfsTestbed;

constexpr DWORD kWaitMs = 2000;

// The result of one finished call. The byte count is reported only for success and is 0 with any
// error.
struct Outcome {
    DWORD error; // 0: done
    DWORD moved;
};

// One overlapped call, waited for (and cancelled after waitMs).
template <class Start>
Outcome Transfer(HANDLE device, Start start, DWORD waitMs = kWaitMs)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    DWORD moved = 0;
    BOOL done = start(&moved, &overlapped);
    DWORD error = done ? 0 : GetLastError();
    if (!done && error == ERROR_IO_PENDING) {
        // A time-out only asks for the cancel. The call must still be waited for, because the
        // OVERLAPPED and often the buffer live on the stack and may not go away with a transfer in
        // flight. If it finishes just before the cancel, it counts as done.
        if (WaitForSingleObject(event, waitMs) != WAIT_OBJECT_0)
            CancelIo(device);
        done = GetOverlappedResult(device, &overlapped, &moved, TRUE);
        error = done ? 0 : GetLastError();
    }
    CloseHandle(event);
    return {error, done ? moved : 0};
}

Outcome Read(HANDLE device, std::uint8_t* buffer, DWORD size, DWORD waitMs = kWaitMs)
{
    return Transfer(device, [&](DWORD* moved, OVERLAPPED* o) { return ReadFile(device, buffer, size, moved, o); },
                    waitMs);
}

Outcome Write(HANDLE device, const Bytes& data)
{
    return Transfer(device, [&](DWORD* moved, OVERLAPPED* o) {
        return WriteFile(device, data.data(), static_cast<DWORD>(data.size()), moved, o);
    });
}

// The real scanners the device list shows after an enumeration.
std::vector<platform::DeviceEntry> ListedRealScanners()
{
    // Called for its side effect: the enumeration brings the device list up to date. The returned
    // set is not needed and is destroyed at once.
    SetupDiDestroyDeviceInfoList(
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_IMAGE, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    std::vector<platform::DeviceEntry> real;
    // Entries with a USB location are the ones taken as real scanners. ListDevices returns a
    // temporary, so they can be moved out of it.
    for (auto& entry : platform::ListDevices(true))
        if (!entry.usbLocation.empty())
            real.push_back(std::move(entry));
    return real;
}

// Share mode is 0, yet a second open of the same device is expected to succeed: one test holds two
// handles at once.
HANDLE Open(const platform::DeviceEntry& entry)
{
    return CreateFileW(entry.interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

class LayerFaults : public testing_support::MachineRootTest {
protected:
    // The test bed is one instance shared by the tests, so a scanner left plugged in would turn up
    // in the next test's list.
    void TearDown() override { UsbfsTestbed::Instance().UnplugAll(); }
};

// Offsets in the scanner's sysfs descriptors: the device descriptor (18 bytes), the
// configuration (9), the interface (9), then the bulk-in, bulk-out and interrupt endpoints (7 each).
constexpr std::size_t kInterfaceEndpointCount = 18 + 9 + 4;
// 18 + 9 + 9 skips to the first endpoint descriptor, and byte 3 of that is its attributes: offset
// 39. There, 2 means bulk and 3 means interrupt.
constexpr std::size_t kBulkInAttributes = 18 + 9 + 9 + 3;
// Skips the 7-byte bulk-in endpoint too and takes byte 2, the address: offset 45. The attributes
// follow at 46 and the two-byte packet size at 47 and 48.
constexpr std::size_t kBulkOutAddress = 18 + 9 + 9 + 7 + 2;
constexpr std::size_t kBulkOutAttributes = kBulkOutAddress + 1;
constexpr std::size_t kBulkOutPacketSize = kBulkOutAddress + 2;

TEST_F(LayerFaults, ADeviceWithUnusableDescriptorsIsLeftOutBesideAGoodOne)
{
    const auto scanner = usbfs::ScannerDescriptors();
    // Changes one byte in a copy, so every case starts from the same good descriptors and is
    // broken in its own way. Address 0x84, for example, has bit 7 set and turns the bulk-out
    // endpoint into a second bulk-in.
    auto withByte = [&](std::size_t at, std::uint8_t value) {
        Bytes changed = scanner;
        changed[at] = value;
        return changed;
    };
    const struct {
        const char* what;
        Bytes descriptors;
    } cases[] = {
        {"configuration cut short", Bytes(scanner.begin(), scanner.begin() + 18 + 9 + 9 + 3)},
        {"interface names no endpoints", withByte(kInterfaceEndpointCount, 0)},
        {"bulk endpoints turned interrupt", [&] {
             Bytes changed = withByte(kBulkInAttributes, 3);
             changed[kBulkOutAttributes] = 3;
             return changed;
         }()},
        {"two bulk-in endpoints, no bulk-out", withByte(kBulkOutAddress, 0x84)},
        {"bulk-out of packet size 0", [&] {
             // The packet size is a two-byte little-endian field, so both bytes must be cleared to
             // make it 0.
             Bytes changed = withByte(kBulkOutPacketSize, 0);
             changed[kBulkOutPacketSize + 1] = 0;
             return changed;
         }()},
    };
    // Stays plugged in through all the cases. One listed device therefore means that the bad one
    // was dropped and did not take the good one with it.
    UsbfsTestbed::Instance().Plug({scanner, "GOOD0001"});
    for (const auto& c : cases) {
        usbfs::UsbfsDevice& bad = UsbfsTestbed::Instance().Plug({c.descriptors, "BAD0001"});
        testing::internal::CaptureStderr();
        const auto listed = ListedRealScanners();
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_EQ(listed.size(), 1u) << c.what;
        EXPECT_EQ(listed[0].deviceInstanceId, u"USB\\VID_1A2B&PID_0507\\GOOD0001") << c.what;
        EXPECT_NE(said.find("is left out"), std::string::npos) << c.what << ": " << said;
        // No claims means the device was turned down on its descriptors alone, without its
        // interface being taken.
        EXPECT_EQ(bad.Counters().claims, 0u) << c.what;
        bad.Unplug();
    }
}

TEST_F(LayerFaults, MoreDataThanAskedFailsTheReadAndNothingLandsPastTheBuffer)
{
    usbfs::UsbfsDevice& device = UsbfsTestbed::Instance().Plug({usbfs::ScannerDescriptors(), "SN0001"});
    const auto listed = ListedRealScanners();
    ASSERT_EQ(listed.size(), 1u);
    HANDLE handle = Open(listed[0]);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();

    // A bulk-in unit longer than a read that is no whole number of packets: the device babbles.
    std::uint8_t buffer[16];
    // The filler byte 0xEE differs from the 0x5A and 0xAA that the device sends, so any write past
    // the requested size can be seen.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    device.PostBulkIn(Bytes(700, 0x5A));
    device.PostBulkIn({0xAA});
    // A 700-byte unit meets a 3-byte read. The read fails and the unit's remainder is dropped; if
    // it were kept, the next read would return 0x5A and not 0xAA.
    EXPECT_EQ(Read(handle, buffer, 3).error, ERROR_GEN_FAILURE);
    EXPECT_TRUE(std::all_of(buffer + 3, std::end(buffer), [](std::uint8_t b) { return b == 0xEE; }));
    const Outcome next = Read(handle, buffer, 1);
    EXPECT_EQ(next.error, 0u);
    EXPECT_EQ(buffer[0], 0xAA) << "the next unit reads whole";

    // A button record longer than the caller's buffer: the caller gets what fits, as from the
    // emulator's socket.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    const std::uint8_t index[] = {1};
    device.PressButtons(index, false, 3);
    const Outcome event = Transfer(handle, [&](DWORD* moved, OVERLAPPED* o) {
        // Only 4 of the buffer's 16 bytes are offered. Unlike the bulk read above, a record that
        // is too long is cut and reported as success with 4 bytes moved.
        return DeviceIoControl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer, 4, moved, o);
    });
    EXPECT_EQ(event.error, 0u);
    EXPECT_EQ(event.moved, 4u);
    EXPECT_TRUE(std::all_of(buffer + 4, std::end(buffer), [](std::uint8_t b) { return b == 0xEE; }));
    CloseHandle(handle);
}

TEST_F(LayerFaults, ADeviceLeavingFailsEveryOpenHandleUntilItIsBack)
{
    usbfs::UsbfsDevice& device = UsbfsTestbed::Instance().Plug({usbfs::ScannerDescriptors(), "SN0002"});
    const auto listed = ListedRealScanners();
    ASSERT_EQ(listed.size(), 1u);
    HANDLE reader = Open(listed[0]);
    HANDLE waiter = Open(listed[0]);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << GetLastError();
    ASSERT_NE(waiter, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(device.Counters().claims, 1u) << "one claim serves the process's handles";

    // A read and a button wait in flight when the device goes: both end with "not connected".
    std::uint8_t data[512], record[16];
    // Each thread writes its own result, and the test reads both only after the joins, so they
    // need no lock.
    Outcome read{}, wait{};
    std::thread readerThread([&] { read = Read(reader, data, sizeof data); });
    std::thread waiterThread([&] {
        wait = Transfer(waiter, [&](DWORD* moved, OVERLAPPED* o) {
            return DeviceIoControl(waiter, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, record, sizeof record, moved, o);
        });
    });
    // Waits until both the read and the button wait have been submitted. Unplugging earlier could
    // make one of them fail at its start instead of in flight.
    while (device.Counters().submits < 2)
        std::this_thread::yield();
    device.Unplug();
    readerThread.join();
    waiterThread.join();
    EXPECT_EQ(read.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(wait.error, ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Write(reader, Bytes(10, 0)).error, ERROR_DEVICE_NOT_CONNECTED);
    DWORD pipe = STILL_IMAGE_READ_DATA_PIPE;
    EXPECT_EQ(Transfer(waiter, [&](DWORD* moved, OVERLAPPED* o) {
                  return DeviceIoControl(waiter, IOCTL_RESET_PIPE, &pipe, sizeof pipe, nullptr, 0, moved, o);
              }).error,
              ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_TRUE(ListedRealScanners().empty());
    // The path comes from the entry saved before the device left. A new open finds no device,
    // while calls on the old handles report that it is not connected.
    EXPECT_EQ(Open(listed[0]), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Back on the bus (at another address), it is the same device again and works.
    UsbfsTestbed::Instance().Plug({usbfs::ScannerDescriptors(), "SN0002"});
    const auto back = ListedRealScanners();
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].instance, listed[0].instance);
    EXPECT_EQ(back[0].interfacePath, listed[0].interfacePath);
    HANDLE again = Open(back[0]);
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(Write(again, Bytes(10, 0)).moved, 10u);
    // Starts as 0xFF, so the 0 expected below must have come from the device.
    std::uint8_t status = 0xFF;
    EXPECT_EQ(Read(again, &status, 1).moved, 1u);
    EXPECT_EQ(status, 0);
    CloseHandle(again);
    // The two old handles were kept open while the device came back, so the new open and its
    // transfers had to work beside them.
    CloseHandle(reader);
    CloseHandle(waiter);
}

} // namespace
