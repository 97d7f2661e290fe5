// The real-device back end's pieces that need no device: finding the scanner interface in a
// configuration, names of a device's place and node, libusb results as the layer's errors.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/errors.h"
#include "usb/libusb_support.h"

namespace {

using platform::realusb::FindScannerInterface;

libusb_endpoint_descriptor Endpoint(std::uint8_t address, std::uint8_t type, std::uint16_t packetSize)
{
    libusb_endpoint_descriptor endpoint{};
    endpoint.bLength = LIBUSB_DT_ENDPOINT_SIZE;
    endpoint.bDescriptorType = LIBUSB_DT_ENDPOINT;
    endpoint.bEndpointAddress = address;
    endpoint.bmAttributes = type;
    endpoint.wMaxPacketSize = packetSize;
    return endpoint;
}

const auto kBulkIn = Endpoint(0x81, LIBUSB_TRANSFER_TYPE_BULK, 512);
const auto kBulkOut = Endpoint(0x02, LIBUSB_TRANSFER_TYPE_BULK, 512);
const auto kInterruptIn = Endpoint(0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, 8);

// A configuration whose interfaces (alternate setting 0 each) carry these endpoints.
class Configuration {
public:
    explicit Configuration(std::vector<std::vector<libusb_endpoint_descriptor>> interfaces)
        : endpoints_(std::move(interfaces)), settings_(endpoints_.size()), interfaces_(endpoints_.size())
    {
        for (std::size_t i = 0; i < endpoints_.size(); ++i) {
            settings_[i].bInterfaceNumber = static_cast<std::uint8_t>(i);
            settings_[i].bNumEndpoints = static_cast<std::uint8_t>(endpoints_[i].size());
            settings_[i].endpoint = endpoints_[i].data();
            interfaces_[i].altsetting = &settings_[i];
            interfaces_[i].num_altsetting = 1;
        }
        config_.bNumInterfaces = static_cast<std::uint8_t>(interfaces_.size());
        config_.interface = interfaces_.empty() ? nullptr : interfaces_.data();
    }
    const libusb_config_descriptor& get() const { return config_; }

private:
    std::vector<std::vector<libusb_endpoint_descriptor>> endpoints_;
    std::vector<libusb_interface_descriptor> settings_;
    std::vector<libusb_interface> interfaces_;
    libusb_config_descriptor config_{};
};

TEST(ScannerInterface, TheScannersLayoutGivesItsEndpoints)
{
    const Configuration config({{kInterruptIn, kBulkOut, kBulkIn}});
    std::string problem;
    const auto found = FindScannerInterface(config.get(), problem);
    ASSERT_TRUE(found) << problem;
    EXPECT_EQ(found->number, 0);
    EXPECT_EQ(found->bulkIn, 0x81);
    EXPECT_EQ(found->bulkOut, 0x02);
    EXPECT_EQ(found->interruptIn, 0x83);
    EXPECT_EQ(found->interruptPacketSize, 8);
}

TEST(ScannerInterface, TheFirstInterfaceWithAllThreeEndpointsIsTaken)
{
    const Configuration config({{kBulkIn, kBulkOut}, {kBulkIn, kBulkOut, kInterruptIn}});
    std::string problem;
    const auto found = FindScannerInterface(config.get(), problem);
    ASSERT_TRUE(found) << problem;
    EXPECT_EQ(found->number, 1);
}

TEST(ScannerInterface, WrongLayoutsAreRefusedWithAReason)
{
    const struct {
        const char* what;
        std::vector<std::vector<libusb_endpoint_descriptor>> interfaces;
    } cases[] = {
        {"no interface", {}},
        {"no endpoints", {{}}},
        {"no interrupt endpoint", {{kBulkIn, kBulkOut}}},
        {"no bulk-out endpoint", {{kBulkIn, Endpoint(0x84, LIBUSB_TRANSFER_TYPE_BULK, 512), kInterruptIn}}},
        {"interrupt endpoint points out", {{kBulkIn, kBulkOut, Endpoint(0x03, LIBUSB_TRANSFER_TYPE_INTERRUPT, 8)}}},
        {"bulk endpoints of packet size 0",
         {{Endpoint(0x81, LIBUSB_TRANSFER_TYPE_BULK, 0), Endpoint(0x02, LIBUSB_TRANSFER_TYPE_BULK, 0), kInterruptIn}}},
        {"isochronous in place of bulk",
         {{Endpoint(0x81, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS, 512), kBulkOut, kInterruptIn}}},
        {"endpoints split over two interfaces", {{kBulkIn, kInterruptIn}, {kBulkOut}}},
    };
    for (const auto& c : cases) {
        const Configuration config(c.interfaces);
        std::string problem;
        EXPECT_FALSE(FindScannerInterface(config.get(), problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(ScannerInterface, AnInterfaceWithoutAlternateSettingsIsSkipped)
{
    const libusb_interface empty{};
    libusb_config_descriptor config{};
    config.bNumInterfaces = 1;
    config.interface = &empty;
    std::string problem;
    EXPECT_FALSE(FindScannerInterface(config, problem));
}

TEST(DeviceNames, PlaceAndNodeAreNamedAsTheKernelNamesThem)
{
    const std::uint8_t ports[] = {4, 2};
    EXPECT_EQ(platform::realusb::LocationName(3, std::span(ports, 1)), "3-4");
    EXPECT_EQ(platform::realusb::LocationName(3, ports), "3-4.2");
    EXPECT_EQ(platform::realusb::DeviceNodeName(1, 4), "/dev/bus/usb/001/004");
    EXPECT_EQ(platform::realusb::DeviceNodeName(12, 127), "/dev/bus/usb/012/127");
}

TEST(LibusbResults, MapOntoTheLayersErrors)
{
    using platform::realusb::TransferError;
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_COMPLETED), 0u);
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_CANCELLED), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_TIMED_OUT), WAIT_TIMEOUT);
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_STALL), ERROR_GEN_FAILURE);
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_OVERFLOW), ERROR_GEN_FAILURE); // more than asked: nothing delivered
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_ERROR), ERROR_GEN_FAILURE);
    EXPECT_EQ(TransferError(LIBUSB_TRANSFER_NO_DEVICE), ERROR_DEVICE_NOT_CONNECTED);

    using platform::realusb::CallError;
    EXPECT_EQ(CallError(LIBUSB_SUCCESS), 0u);
    EXPECT_EQ(CallError(LIBUSB_ERROR_NO_DEVICE), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(CallError(LIBUSB_ERROR_ACCESS), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CallError(LIBUSB_ERROR_PIPE), ERROR_GEN_FAILURE);
    EXPECT_EQ(CallError(LIBUSB_ERROR_NO_MEM), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(CallError(LIBUSB_ERROR_IO), ERROR_GEN_FAILURE);
}

// The threads of this process.
std::size_t ThreadCount()
{
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

std::size_t g_threadsBeforeExit = 0;

// Makes the context and returns; at the very end of the exit (its handler registered before the
// context was made, so it runs after whatever the exit tears down of it) it ends the process with
// 0 when as many threads run as before the exit, 1 when some ended during it.
Q480_TEST_CHILD(context_then_exit)
{
    std::atexit([] { _exit(ThreadCount() == g_threadsBeforeExit ? 0 : 1); });
    platform::realusb::Context();
    g_threadsBeforeExit = ThreadCount();
    return 2;
}

// No thread of the back end ends while the process exits, where a leak check at the exit could
// not stop it: the context and its threads are kept for the process's life.
TEST(LibusbContext, NoThreadOfItEndsWhileTheProcessExits)
{
    testing_support::ChildProcess child("context_then_exit");
    EXPECT_EQ(child.Wait(), 0) << "1: a thread ended during the exit";
}

} // namespace
