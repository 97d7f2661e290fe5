// The USB layer's libusb back end through the kernel interface, on the usbfs test bed: the device
// list, open and claim, the driver's commands in both sets, stalls and resets, cancels, the
// interrupt wait and hot-plug (faulty devices: layer_faults_test.cpp).
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "emulator/usb_descriptors.h"
#include "lld/device/engine_interface.h"
#include "lld/device/usb_device.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "temp_machine_root.h"
#include "usb_port.h"
#include "usbfs_testbed.h"

using usb_testing::UsbPort;
using usbfs::Bytes;
using usbfs::UsbfsDevice;
using usbfs::UsbfsTestbed;

namespace {

// Both uses expect the wait to run out, so this is time spent showing that a transfer is still
// pending, not a deadline for one to finish.
constexpr DWORD kShortWaitMs = 100;

// The present real device with this serial number in the device list, after a sync with the bus.
std::optional<platform::DeviceEntry> ListedScanner(const std::string& serial)
{
    platform::SyncRealDevices();
    // The search is for the serial in lower case between two # signs. "TB1" becomes "#tb1#", which
    // matches neither "#tb10#" nor "#tb1b#", so similar serials are not mixed up.
    std::string lower = serial;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& entry : platform::ListDevices(true))
        if (platform::ToUtf8(entry.interfacePath).find("#" + lower + "#") != std::string::npos)
            return entry;
    return std::nullopt;
}

// A transfer started and left in flight, for the tests that end it some other way.
class PendingTransfer {
public:
    // The event is manual-reset and starts unsignalled: it stays set after completion, so a
    // successful DoneWithin does not use up the signal before Error looks at the transfer.
    PendingTransfer() { overlapped_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    // Only the event is closed here and nothing is cancelled. A test has to see its transfer end,
    // usually through Error, before this object goes, because a pending transfer still refers to
    // the members.
    ~PendingTransfer() { CloseHandle(overlapped_.hEvent); }
    // A copy would close the same event twice, and the transfer in flight would still point at the
    // original's buffer and OVERLAPPED.
    PendingTransfer(const PendingTransfer&) = delete;
    PendingTransfer& operator=(const PendingTransfer&) = delete;

    // Starts a bulk read of `size` bytes; true when it is pending.
    bool StartRead(HANDLE handle, DWORD size)
    {
        handle_ = handle;
        buffer_.assign(size, 0);
        // False covers two cases: the read completed at once, or it failed with an error other
        // than pending.
        return !ReadFile(handle, buffer_.data(), size, &moved_, &overlapped_) && GetLastError() == ERROR_IO_PENDING;
    }
    // Starts the wait for an interrupt record; true when it is pending.
    bool StartEventWait(HANDLE handle)
    {
        handle_ = handle;
        buffer_.assign(16, 0);
        return !DeviceIoControl(handle, IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, buffer_.data(), 16, &moved_, &overlapped_) &&
               GetLastError() == ERROR_IO_PENDING;
    }
    // A wait of `ms` that runs out leaves the transfer in flight, so this can be asked again.
    bool DoneWithin(DWORD ms) { return WaitForSingleObject(overlapped_.hEvent, ms) == WAIT_OBJECT_0; }
    // The transfer's error once it completed (0: done).
    DWORD Error() { return GetOverlappedResult(handle_, &overlapped_, &moved_, TRUE) ? 0 : GetLastError(); }
    // What it moved, once it completed.
    Bytes Data() const { return Bytes(buffer_.begin(), buffer_.begin() + std::min<std::size_t>(moved_, buffer_.size())); }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    OVERLAPPED overlapped_{};
    // Error has GetOverlappedResult store the final count here, and Data cuts the buffer to it, so
    // call Error before Data.
    DWORD moved_ = 0;
    Bytes buffer_;
};

// Each test gets one scanner on the bus under its own serial, looked up through the device list
// and held open by port_. A failed assertion in SetUp skips the test body but still runs TearDown,
// which copes with a port_ that was never made.
class UsbLayerOnUsbfs : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        testbed_ = &UsbfsTestbed::Instance(); // before the layer's libusb context
        // The counter is shared by the fixture's tests, so successive tests in one process use
        // TB1, TB2 and so on, and an entry left from an earlier test cannot match.
        serial_ = "TB" + std::to_string(++plugged_);
        device_ = &testbed_->Plug({usbfs::ScannerDescriptors(), serial_});
        auto entry = ListedScanner(serial_);
        ASSERT_TRUE(entry) << "the scanner on the bus is in the device list";
        entry_ = *entry;
        port_ = std::make_unique<UsbPort>(entry_.interfacePath);
        ASSERT_TRUE(port_->ok()) << port_->openError();
    }
    void TearDown() override
    {
        // The handle is closed while its scanner is still plugged in.
        port_.reset();
        testbed_->UnplugAll();
    }

    // The SCSI set's TEST UNIT READY on the raw handle: the status byte, or nullopt on failure.
    std::optional<std::uint8_t> UnitReady()
    {
        // Success needs both the command write and exactly one status byte. Comparing the result
        // with 0 therefore also fails on nullopt, when the transfer itself went wrong.
        if (port_->Write(Bytes(10, 0)).error)
            return std::nullopt;
        auto status = port_->Read(1);
        return status.error || status.data.size() != 1 ? std::nullopt : std::optional(status.data[0]);
    }

    inline static int plugged_ = 0;
    UsbfsTestbed* testbed_ = nullptr;
    UsbfsDevice* device_ = nullptr;
    std::string serial_;
    platform::DeviceEntry entry_;
    std::unique_ptr<UsbPort> port_;
};

TEST_F(UsbLayerOnUsbfs, TheScannerIsListedAtItsPlaceAndOpensWithItsInterfaceClaimed)
{
    EXPECT_EQ(platform::ToUtf8(entry_.usbLocation), "1-" + std::to_string(device_->Address()));
    EXPECT_EQ(platform::ToUtf8(entry_.deviceInstanceId), "USB\\VID_1A2B&PID_0507\\" + serial_);
    EXPECT_EQ(device_->Counters().claims, 1u);
    // This is a second handle to the interface port_ already holds open.
    UsbPort second(entry_.interfacePath);
    ASSERT_TRUE(second.ok()) << second.openError();
    EXPECT_EQ(device_->Counters().claims, 1u) << "the process's handles share one claim";
    EXPECT_EQ(UnitReady(), 0);
}

TEST_F(UsbLayerOnUsbfs, TheDriversCommandLayerRunsBothSetsWithDataInAndStatus)
{
    CUSBDevice device;
    device.SetUniqueName(entry_.interfacePath);
    ASSERT_TRUE(device.Open(TRUE)) << "open with the bulk-in drain";
    for (bool newSet : {true, false}) {
        SCOPED_TRACE(newSet ? "New set" : "SCSI set");
        CEngineInterface engine;
        // The set is chosen before SetDevice, which already sends commands; the check of the log's
        // first entry below relies on that.
        engine.m_bNewCommandSet = newSet;
        // Without this the second pass would find the first pass's New set command at the front of
        // the log.
        device_->model().ClearCommandLog();
        ASSERT_TRUE(engine.SetDevice(&device, nullptr, 500)) << "unit-ready test and inquiry";
        EXPECT_EQ(std::string(engine.m_EngineInq.ProductIdent, 4), "Q480");
        EXPECT_TRUE(newSet ? engine.TestUnitReadyNew() : engine.TestUnitReady());

        device_->model().SetUnitCondition({emulator::kSenseNotReady, 0x80, 0x02});
        EXPECT_FALSE(newSet ? engine.TestUnitReadyNew() : engine.TestUnitReady()) << "cover open";
        // The next pass's SetDevice needs a ready unit again.
        device_->model().SetUnitCondition({});
        const auto log = device_->model().CommandLog();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log.front().set, newSet ? emulator::CommandSet::New : emulator::CommandSet::Scsi);
    }
    device.Close();
}

TEST_F(UsbLayerOnUsbfs, AStalledPipeFailsUntilItIsReset)
{
    device_->HaltEndpoint(emulator::kBulkInEndpoint);
    // The write uses the other bulk pipe, so it succeeds while bulk-in is halted.
    ASSERT_TRUE(port_->Write(Bytes(10, 0)).error == 0);
    EXPECT_EQ(port_->Read(1).error, ERROR_GEN_FAILURE);
    EXPECT_EQ(port_->Read(1).error, ERROR_GEN_FAILURE) << "halted until reset";
    EXPECT_EQ(port_->PipeControl(IOCTL_RESET_PIPE, STILL_IMAGE_READ_DATA_PIPE).error, 0u);
    // Exactly one clear means that the two failed reads did not lift the halt themselves.
    EXPECT_EQ(device_->Counters().clearHalts, 1u);
    EXPECT_EQ(UnitReady(), 0);

    device_->HaltEndpoint(0); // the control pipe stalls one request
    EXPECT_EQ(port_->SendCommandBlock(Bytes(12, 0)).error, ERROR_GEN_FAILURE);
    const Bytes unitReadySense = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 44, 1};
    // No reset comes between the stalled request and this one, unlike the bulk pipe above.
    EXPECT_EQ(port_->SendCommandBlock(unitReadySense).error, 0u);
    // The 44 in the command block is the data length asked for; the three status bytes follow as a
    // separate read.
    EXPECT_EQ(port_->Read(44).data.size(), 44u);
    EXPECT_EQ(port_->Read(3).data, (Bytes{0, 0, 0}));
}

TEST_F(UsbLayerOnUsbfs, AReadCancelledOnItsTimeOutEndsAbortedAndTheDeviceGoesOn)
{
    PendingTransfer read;
    ASSERT_TRUE(read.StartRead(port_->handle(), 512));
    EXPECT_FALSE(read.DoneWithin(kShortWaitMs)) << "nothing to read";
    ASSERT_TRUE(CancelIo(port_->handle()));
    // Error blocks until the transfer has completed, so the discard count below is read after the
    // cancel took effect.
    EXPECT_EQ(read.Error(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(device_->Counters().discards, 1u) << "the kernel was asked to discard the URB";

    // The interrupt wait is cancelled by its pipe's cancel control.
    PendingTransfer wait;
    ASSERT_TRUE(wait.StartEventWait(port_->handle()));
    EXPECT_EQ(port_->PipeControl(IOCTL_CANCEL_IO, STILL_IMAGE_EVENT_PIPE).error, 0u);
    EXPECT_EQ(wait.Error(), ERROR_OPERATION_ABORTED);

    // Had the 512-byte read stayed active, it could have swallowed the status byte UnitReady waits
    // for.
    EXPECT_EQ(UnitReady(), 0) << "a cancelled read takes nothing of what comes next";
}

TEST_F(UsbLayerOnUsbfs, AButtonPressEndsTheInterruptWaitWithItsRecord)
{
    PendingTransfer wait;
    ASSERT_TRUE(wait.StartEventWait(port_->handle()));
    EXPECT_FALSE(wait.DoneWithin(kShortWaitMs)) << "no press yet";
    const std::uint8_t index[] = {1};
    device_->PressButtons(index, true, 3);
    ASSERT_TRUE(wait.DoneWithin(2000));
    ASSERT_EQ(wait.Error(), 0u);
    // A separate model builds the expected record from the same arguments.
    emulator::ScannerModel fresh({});
    EXPECT_EQ(wait.Data(), fresh.ButtonPress(index, true, 3));
}

TEST_F(UsbLayerOnUsbfs, ArrivalAndRemovalAreNotified)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<DWORD, std::u16string>> events;
    auto subscription = platform::SubscribeDeviceEvents([&](DWORD type, const std::u16string& path) {
        // Notifications may arrive on another thread, so the list is guarded.
        std::lock_guard lock(mutex);
        events.emplace_back(type, path);
        changed.notify_all();
    });
    ASSERT_TRUE(subscription);
    auto waitFor = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so an event that came earlier is not missed.
        // More events than `count` also satisfy it; the final comparison catches extras.
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return events.size() >= count; });
    };

    UsbfsDevice& second = testbed_->Plug({usbfs::ScannerDescriptors(), serial_ + "B"});
    ASSERT_TRUE(waitFor(1));
    // The path is looked up while the second scanner is still present, since the lookup lists
    // present devices only.
    const auto entry = ListedScanner(serial_ + "B");
    ASSERT_TRUE(entry);
    second.Unplug();
    ASSERT_TRUE(waitFor(2));
    // Ending the subscription first lets the comparison read the events without the lock, and
    // keeps TearDown's unplugging out of them.
    subscription.reset();
    const std::vector<std::pair<DWORD, std::u16string>> expected = {{DBT_DEVICEARRIVAL, entry->interfacePath},
                                                                    {DBT_DEVICEREMOVECOMPLETE, entry->interfacePath}};
    EXPECT_EQ(events, expected);
}

} // namespace
