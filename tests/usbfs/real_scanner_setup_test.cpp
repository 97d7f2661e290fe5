// A real scanner from plugging it in to the scan client, with the commands the README gives, on
// the usbfs test bed: the set-up lists the scanner on the bus and places and registers its HAL
// service copy, the client lists it, its open reaches libusb, and one plugged in later is set
// up when the device list finds it; a scanner plugged in only after the set-up is found by the
// first scan client, which scans sheets shorter than the window from it through the service copy.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "temp_machine_root.h"
#include "usb_port.h"
#include "usbfs_testbed.h"

namespace {

using usbfs::UsbfsTestbed;

constexpr char16_t kServiceClass0[] = u"{8AB65351-0AD9-4D29-974E-80B09D464EA5}";

// Whether the instance's copy is on disk, registered as a service and has written its class.
bool CopyInstalled(const char16_t* instance, const char16_t* service)
{
    const std::u16string key = platform::DeviceClassKeyPath(instance);
    const auto program = platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"HAL_PATH");
    const auto host = program ? platform::HostPath(*program) : std::nullopt;
    return host && std::filesystem::exists(*host) &&
           platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"HAL_CLSID") &&
           platform::RegistryReadString(HKEY_LOCAL_MACHINE,
                                        u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(service), u"ImagePath");
}

// The set-up's output without its note on a 32-bit data source that is not built (./run builds
// the 32-bit tree after the plain tree's tests run).
std::string WithoutDataSourceNote(const std::string& out)
{
    std::string kept;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t end = std::min(out.find('\n', start), out.size() - 1) + 1;
        const std::string line = out.substr(start, end - start);
        if (line.rfind("the 32-bit TWAIN data source is not built", 0) != 0)
            kept += line;
        start = end;
    }
    return kept;
}

using RealScannerSetUp = testing_support::MachineRootTest;

TEST_F(RealScannerSetUp, TheReadmeStepsSetUpAScannerOnTheBusAndOnePluggedInLater)
{
    UsbfsTestbed& testbed = UsbfsTestbed::Instance();
    usbfs::UsbfsDevice& first = testbed.Plug({usbfs::ScannerDescriptors(), "RS1"});

    const auto setUp = testing_support::RunProgram("q480-machine-setup", {"install-real"}, 120000);
    ASSERT_EQ(setUp.exitCode, 0) << setUp.err;
    EXPECT_EQ(WithoutDataSourceNote(setUp.out), "placed and registered the HAL service copy of instance 0000\n" // the installer's run
                         "real scanner at USB 1-" + std::to_string(first.Address()) + ": instance 0000\n");
    EXPECT_TRUE(CopyInstalled(u"0000", u"scanhalsvc_0000_0"));
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(u"0000"), u"HAL_CLSID"),
              kServiceClass0);

    const auto list = testing_support::RunProgram("q480-scan", {"-L"}, 120000);
    EXPECT_EQ(list.out, "device 0000: Norvy Q480 Scanner (HAL service class " + platform::ToUtf8(kServiceClass0) + ")\n")
        << list.err;

    const auto devices = platform::ListDevices(true);
    ASSERT_EQ(devices.size(), 1u);
    usb_testing::UsbPort port(devices.front().interfacePath);
    EXPECT_TRUE(port.ok()) << port.openError();
    EXPECT_GE(first.Counters().claims, 1u) << "the open went through libusb to the device";

    testbed.Plug({usbfs::ScannerDescriptors(), "RS2"});
    platform::SyncRealDevices(); // as the service's device watch does on the arrival
    EXPECT_TRUE(CopyInstalled(u"0001", u"scanhalsvc_0001_1"));
    testbed.UnplugAll();
}

// The order the set-up's own message allows: install-real on an empty bus, the scanner plugged
// in afterwards. Nothing but the client runs in between: its look-up enumerates the devices,
// which installs the scanner and has its copy placed, and the README's last step scans. Its
// sheets are shorter than the scan window, so each page ends with a read the scanner answers
// short: Letter sheets under the window that length detection asks for, then sheets of a few
// lines with length detection off.
TEST_F(RealScannerSetUp, AScannerPluggedInAfterTheSetUpIsFoundByTheFirstScan)
{
    UsbfsTestbed& testbed = UsbfsTestbed::Instance();
    const auto setUp = testing_support::RunProgram("q480-machine-setup", {"install-real"}, 120000);
    ASSERT_EQ(setUp.exitCode, 0) << setUp.err;
    EXPECT_EQ(setUp.out, "no real scanner is on the USB bus yet; one plugged in later is set up when it is found\n");

    usbfs::UsbfsDevice& scanner = testbed.Plug({usbfs::ScannerDescriptors(), "RS3"});
    const auto list = testing_support::RunProgram("q480-scan", {"-L"}, 120000);
    EXPECT_EQ(WithoutDataSourceNote(list.out), "placed and registered the HAL service copy of instance 0000\n" // the installer's run
                        "device 0000: Norvy Q480 Scanner (HAL service class " + platform::ToUtf8(kServiceClass0) + ")\n")
        << list.err;
    EXPECT_TRUE(CopyInstalled(u"0000", u"scanhalsvc_0000_0"));

    struct Batch {
        const char* name;
        emulator::Sheet sheet;
        std::vector<std::string> options;
        std::uint32_t lines; // of each page the scanner hands out, at 100 dpi
    };
    const Batch batches[] = {
        {"Letter sheets, length detection on", emulator::SheetOfLength(emulator::kLetterLength), {}, 1100},
        {"sheets of 60 lines, length detection off", emulator::Sheet{{}, {}, 60}, {"--length-detection", "off"}, 60},
    };
    constexpr std::size_t kSheets = 2;
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.name);
        scanner.model().LoadSheets(std::vector<emulator::Sheet>(kSheets, batch.sheet));
        const auto pages = root_.path() / "out" / std::to_string(&batch - batches);
        std::vector<std::string> args = {"-p", "--mode", "Gray", "--resolution", "100",
                                         "--batch=" + (pages / "page-%03d.png").string()};
        args.insert(args.end(), batch.options.begin(), batch.options.end());
        const auto scan = testing_support::RunProgram("q480-scan", args, 180000);
        EXPECT_EQ(scan.exitCode, 0) << scan.err;
        const auto delivered = scanner.model().DeliveredSides();
        ASSERT_EQ(delivered.size(), kSheets);
        for (const auto& side : delivered)
            EXPECT_EQ(side.lines, batch.lines);
        for (const char* page : {"page-001.png", "page-002.png"})
            EXPECT_TRUE(std::filesystem::exists(pages / page)) << page << "\n" << scan.out;
    }
    EXPECT_GE(scanner.Counters().claims, 1u) << "the copy reached the scanner through libusb";
    testing_support::RunProgram("q480-sc", {"stop", "scanhalsvc_0000_0"}, 60000);
    testbed.UnplugAll();
}

} // namespace
