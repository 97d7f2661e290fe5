// libusb's own API on the usbfs test bed: the emulated scanner found, opened and claimed, commands
// of both command sets, and the kernel's answers to halts, cancels, babble and a vanished device.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <libusb.h>

#include "emulator/usb_descriptors.h"
#include "platform/usb.h"
#include "usbfs_testbed.h"

using usbfs::Bytes;
using usbfs::UsbfsDevice;
using usbfs::UsbfsTestbed;

namespace {

constexpr unsigned kTimeoutMs = 2000;
constexpr std::uint8_t kVendorOut = 0x40; // vendor request, host to device
constexpr std::uint8_t kCommandRequest = 4;

class LibusbPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        device_ = &UsbfsTestbed::Instance().Plug({usbfs::ScannerDescriptors(), "SN-4711"});
        ASSERT_EQ(libusb_init(&context_), 0);
        handle_ = libusb_open_device_with_vid_pid(context_, platform::kScannerUsbVendorId, platform::kScannerUsbProductId);
        ASSERT_NE(handle_, nullptr);
        ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    }
    void TearDown() override
    {
        if (handle_)
            libusb_close(handle_);
        if (context_)
            libusb_exit(context_);
        UsbfsTestbed::Instance().UnplugAll();
    }

    // One bulk transfer; the libusb result and the bytes that moved.
    std::pair<int, Bytes> Bulk(std::uint8_t endpoint, Bytes data, unsigned timeoutMs = kTimeoutMs)
    {
        int moved = 0;
        int result = libusb_bulk_transfer(handle_, endpoint, data.data(), static_cast<int>(data.size()), &moved, timeoutMs);
        data.resize(static_cast<std::size_t>(moved));
        return {result, data};
    }
    Bytes Read(std::size_t length)
    {
        auto [result, data] = Bulk(emulator::kBulkInEndpoint, Bytes(length));
        EXPECT_EQ(result, 0) << libusb_error_name(result);
        return data;
    }
    void Write(const Bytes& data)
    {
        auto [result, moved] = Bulk(emulator::kBulkOutEndpoint, data);
        ASSERT_EQ(result, 0) << libusb_error_name(result);
        ASSERT_EQ(moved.size(), data.size());
    }
    // A New-set command block in the vendor request.
    int SendCommandBlock(Bytes cdb)
    {
        cdb.resize(12);
        return libusb_control_transfer(handle_, kVendorOut, kCommandRequest, 0, 0, cdb.data(), 12, kTimeoutMs);
    }

    UsbfsDevice* device_ = nullptr;
    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
};

TEST_F(LibusbPath, TheScannerIsListedWithItsDescriptorsAndSerial)
{
    libusb_device* device = libusb_get_device(handle_);
    EXPECT_EQ(libusb_get_bus_number(device), 1);
    EXPECT_EQ(libusb_get_device_address(device), device_->Address());
    libusb_device_descriptor descriptor{};
    ASSERT_EQ(libusb_get_device_descriptor(device, &descriptor), 0);
    EXPECT_EQ(descriptor.idVendor, platform::kScannerUsbVendorId);
    EXPECT_EQ(descriptor.idProduct, platform::kScannerUsbProductId);

    libusb_config_descriptor* configuration = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(device, &configuration), 0);
    ASSERT_EQ(configuration->bNumInterfaces, 1);
    const libusb_interface_descriptor& interface = configuration->interface[0].altsetting[0];
    ASSERT_EQ(interface.bNumEndpoints, 3);
    const std::pair<std::uint8_t, int> expected[] = {{emulator::kBulkInEndpoint, LIBUSB_TRANSFER_TYPE_BULK},
                                                     {emulator::kBulkOutEndpoint, LIBUSB_TRANSFER_TYPE_BULK},
                                                     {emulator::kInterruptEndpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(interface.endpoint[i].bEndpointAddress, expected[i].first);
        EXPECT_EQ(interface.endpoint[i].bmAttributes & 3, expected[i].second);
    }
    libusb_free_config_descriptor(configuration);

    unsigned char serial[64] = {};
    ASSERT_EQ(libusb_get_string_descriptor_ascii(handle_, descriptor.iSerialNumber, serial, sizeof serial), 7);
    EXPECT_STREQ(reinterpret_cast<char*>(serial), "SN-4711");
    EXPECT_EQ(device_->Counters().claims, 1u);
}

TEST_F(LibusbPath, CommandsOfBothSetsRunWithDataInAndStatus)
{
    // The unit-ready tests: the SCSI set's TEST UNIT READY (status only), the New set's
    // REQUEST SENSE in unit-ready mode (44 bytes of sense, then status).
    Write(Bytes(10, 0));
    EXPECT_EQ(Read(1), Bytes{0});
    const Bytes unitReadySense = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1};
    ASSERT_EQ(SendCommandBlock(unitReadySense), 12);
    EXPECT_EQ(Read(44)[5], 0) << "sense key: ready";
    EXPECT_EQ(Read(3), (Bytes{0, 0, 0}));

    // INQUIRY with a five-byte data-in phase, then its status.
    ASSERT_EQ(SendCommandBlock({0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0}), 12);
    Bytes head = Read(5);
    ASSERT_EQ(head.size(), 5u);
    EXPECT_GE(head[3] << 8 | head[4], 122) << "the New set's inquiry block length";
    EXPECT_EQ(Read(3), (Bytes{0, 0, 0}));
    Write({0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0});
    Bytes record = Read(255);
    ASSERT_EQ(record.size(), 36u);
    EXPECT_EQ(std::string(record.begin() + 8, record.begin() + 16), "Norvy   ");
    EXPECT_EQ(Read(1), Bytes{0});

    // A unit that is not ready answers CHECK CONDITION, or reports it in the New set's sense.
    device_->model().SetUnitCondition({emulator::kSenseNotReady, 0x04, 0x01});
    Write(Bytes(10, 0));
    EXPECT_EQ(Read(1), Bytes{emulator::kStatusCheckCondition});
    ASSERT_EQ(SendCommandBlock(unitReadySense), 12);
    EXPECT_EQ(Read(44)[5], emulator::kSenseNotReady);
    EXPECT_EQ(Read(3), (Bytes{0, 0, 0}));
    EXPECT_EQ(device_->model().CommandLog().size(), 6u);
}

TEST_F(LibusbPath, HaltsCancelsAndBabbleEndTransfersAsTheKernelDoes)
{
    // A halted bulk-in endpoint fails reads until the host clears the halt.
    device_->HaltEndpoint(emulator::kBulkInEndpoint);
    EXPECT_EQ(Bulk(emulator::kBulkInEndpoint, Bytes(3)).first, LIBUSB_ERROR_PIPE);
    ASSERT_EQ(libusb_clear_halt(handle_, emulator::kBulkInEndpoint), 0);
    EXPECT_EQ(device_->Counters().clearHalts, 1u);
    Write(Bytes(10, 0));
    EXPECT_EQ(Read(1), Bytes{0});

    // A read nothing answers times out: libusb discards the URB.
    auto [result, none] = Bulk(emulator::kBulkInEndpoint, Bytes(512), 50);
    EXPECT_EQ(result, LIBUSB_ERROR_TIMEOUT);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(device_->Counters().discards, 1u);

    // A unit longer than a read of whole packets stays for the next read; longer than a read
    // that is not, the device babbles: the read is full and fails, the rest is lost.
    Bytes unit(700);
    for (std::size_t i = 0; i < unit.size(); ++i)
        unit[i] = static_cast<std::uint8_t>(i);
    device_->PostBulkIn(unit);
    EXPECT_EQ(Read(512), Bytes(unit.begin(), unit.begin() + 512));
    EXPECT_EQ(Read(512), Bytes(unit.begin() + 512, unit.end()));
    device_->PostBulkIn(unit);
    device_->PostBulkIn({0xAA});
    auto [overflow, partial] = Bulk(emulator::kBulkInEndpoint, Bytes(3));
    EXPECT_EQ(overflow, LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(Read(1), Bytes{0xAA}) << "the babbled unit's rest is gone";
}

// libusb sends a long read as URBs of 16 KiB. A unit shorter than the read ends it, on its
// short packet or, when it is whole packets, on the device's zero-length packet, and the read
// holds the unit alone: what comes behind it (an image's status) stays for the next read,
// whether it was queued before the read or came while the read's URBs waited.
TEST_F(LibusbPath, AUnitShorterThanALongReadEndsItAndTheStatusStaysForTheNextRead)
{
    constexpr std::size_t kUrb = 16384;
    constexpr std::size_t kLongRead = 16 * kUrb; // the driver's image read block
    const std::pair<const char*, std::size_t> units[] = {
        {"a short packet in the first URB", 700},
        {"whole packets in the first URB", 1536},
        {"a short packet in a later URB", 3 * kUrb + 700},
        {"a zero-length packet behind a full URB", 2 * kUrb},
        {"as long as the read", kLongRead},
    };
    for (const bool whileWaiting : {false, true}) {
        for (const auto& [name, size] : units) {
            SCOPED_TRACE(std::string(name) + (whileWaiting ? ", sent while the read waits" : ", queued before the read"));
            Bytes unit(size);
            for (std::size_t i = 0; i < size; ++i)
                unit[i] = static_cast<std::uint8_t>(i * 7 + 1);
            auto send = [&] {
                device_->PostBulkIn(unit);
                device_->PostBulkIn({emulator::kStatusCheckCondition});
            };
            std::atomic<bool> readEnded = false;
            std::thread device;
            if (whileWaiting) {
                const unsigned submitted = device_->Counters().submits;
                device = std::thread([&, submitted] { // once every URB of the read waits (or the read gave up)
                    while (!readEnded && device_->Counters().submits < submitted + kLongRead / kUrb)
                        std::this_thread::yield();
                    send();
                });
            } else {
                send();
            }
            const Bytes image = Read(kLongRead);
            readEnded = true;
            if (device.joinable())
                device.join();
            EXPECT_EQ(image.size(), size);
            EXPECT_TRUE(image == unit) << "the read holds the unit alone";
            EXPECT_EQ(Read(1), Bytes{emulator::kStatusCheckCondition}) << "the status stays for the next read";
        }
    }
}

TEST_F(LibusbPath, AButtonPressCompletesTheWaitingInterruptRead)
{
    const std::uint8_t index[] = {2};
    std::atomic<bool> pressed = false;
    std::thread presser([&] {
        while (device_->Counters().submits == 0) // the read waits before the press comes
            std::this_thread::yield();
        device_->PressButtons(index, false, 7);
        pressed = true;
    });
    Bytes record(16);
    int moved = 0;
    const int result = libusb_interrupt_transfer(handle_, emulator::kInterruptEndpoint, record.data(), 16, &moved, kTimeoutMs);
    presser.join();
    ASSERT_EQ(result, 0) << libusb_error_name(result);
    EXPECT_TRUE(pressed);
    EXPECT_EQ(moved, 16);
    emulator::ScannerModel fresh({});
    EXPECT_EQ(record, fresh.ButtonPress(index, false, 7));
}

TEST_F(LibusbPath, ADeviceThatLeavesEndsItsTransfersAndRefusesNewOnes)
{
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    Bytes buffer(512);
    std::atomic<int> status = -1;
    libusb_fill_bulk_transfer(
        transfer, handle_, emulator::kBulkInEndpoint, buffer.data(), 512,
        [](libusb_transfer* done) { static_cast<std::atomic<int>*>(done->user_data)->store(done->status); }, &status, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    device_->Unplug();
    while (status == -1) {
        timeval wait{0, 100000};
        ASSERT_EQ(libusb_handle_events_timeout(context_, &wait), 0);
    }
    EXPECT_EQ(status, LIBUSB_TRANSFER_NO_DEVICE);
    libusb_free_transfer(transfer);
    EXPECT_EQ(Bulk(emulator::kBulkOutEndpoint, Bytes(10)).first, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_open_device_with_vid_pid(context_, platform::kScannerUsbVendorId, platform::kScannerUsbProductId),
              nullptr);
}

TEST_F(LibusbPath, ArrivalAndRemovalReachHotplugCallbacks)
{
    struct Seen {
        std::mutex mutex;
        std::vector<std::pair<libusb_hotplug_event, int>> events; // with the device's address
    } seen;
    libusb_hotplug_callback_handle callback = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(
                  context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, 0,
                  platform::kScannerUsbVendorId, platform::kScannerUsbProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                  [](libusb_context*, libusb_device* device, libusb_hotplug_event event, void* data) {
                      auto& seen = *static_cast<Seen*>(data);
                      std::lock_guard lock(seen.mutex);
                      seen.events.emplace_back(event, libusb_get_device_address(device));
                      return 0;
                  },
                  &seen, &callback),
              0);
    // The kernel's uevents come when they come on a loaded machine: the deadline only ends a real hang.
    auto waitFor = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            timeval wait{0, 20000};
            libusb_handle_events_timeout(context_, &wait);
            std::lock_guard lock(seen.mutex);
            if (seen.events.size() >= count)
                return;
        }
    };
    UsbfsDevice& second = UsbfsTestbed::Instance().Plug();
    waitFor(1);
    second.Unplug();
    waitFor(2);
    libusb_hotplug_deregister_callback(context_, callback);
    const std::vector<std::pair<libusb_hotplug_event, int>> expected = {
        {LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, second.Address()}, {LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, second.Address()}};
    EXPECT_EQ(seen.events, expected);
}

} // namespace
