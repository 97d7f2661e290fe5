// The USB serial-number walk over the platform's host-controller view with two emulated
// scanners of the model placed on hub trees: each instance finds its own serial number, the
// other scanner on the same hub does not end the walk, a remote scanner has none, and the
// serial number is made safe for a registry path.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/text.h"
#include "platform/usb.h"
#include "platform/usb_host_controller.h"
#include "temp_machine_root.h"
#include "usb_serial.h"

namespace {

using platform::UsbLocation;

// The class GUID is in lower case here and in upper case in the next key, and the tests expect
// both spellings to find their scanner.
constexpr char16_t kDriverKey1[] = u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001";
constexpr char16_t kDriverKey2[] = u"{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0002";

// Both scanners are installed and running before each test body, which then only moves them or
// changes a serial number. As members of the derived class they are destroyed before the machine
// root in the base class.
class UsbSerialTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        for (unsigned index : {1u, 2u}) {
            const auto identity = emulator::IdentityFor(index);
            ASSERT_TRUE(emulator::InstallScanner(identity));
            // Index 1 goes to slot 0 with serial number SERIAL1, index 2 to slot 1 with SERIAL2;
            // the expected values below rely on this.
            scanners_[index - 1] = std::make_unique<emulator::EmulatedScanner>(
                emulator::ScannerOptions{identity.instance, "SERIAL" + std::to_string(index), false});
            ASSERT_TRUE(scanners_[index - 1]->Start());
        }
    }

    // Vendor and product are the same for both scanners, so only the driver key tells them apart.
    static std::u16string Serial(const char16_t* driverKey)
    {
        return halsvc::GetUSBSerialNumber(platform::kScannerUsbVendorId, platform::kScannerUsbProductId, driverKey);
    }

    std::unique_ptr<emulator::EmulatedScanner> scanners_[2];
};

TEST_F(UsbSerialTest, EachScannerFindsItsOwnSerialNumberWhereverItSits)
{
    const struct {
        const char* what;
        // A location is a controller number, then the ports from the root hub down: {3, {2, 4}} is
        // port 4 of the hub on root port 2 of controller 3. A third value of true puts the scanner
        // behind a network redirector.
        std::optional<UsbLocation> first, second;
        const char16_t* serial1;
        const char16_t* serial2;
    } layouts[] = {
        {"both on controller 0's root hub", std::nullopt, std::nullopt, u"SERIAL1", u"SERIAL2"},
        {"both behind one external hub, the first on the lower port", UsbLocation{3, {2, 1}}, UsbLocation{3, {2, 4}},
         u"SERIAL1", u"SERIAL2"},
        {"the second behind two hubs of another controller", UsbLocation{0, {1}}, UsbLocation{9, {1, 3, 2}},
         u"SERIAL1", u"SERIAL2"},
        {"the first through a network redirector", UsbLocation{0, {}, true}, UsbLocation{0, {5, 1}}, u"", u"SERIAL2"},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        // Each row sets both locations, so no placement carries over from the row before.
        ASSERT_TRUE(platform::SetUsbLocation(u"0001", layout.first));
        ASSERT_TRUE(platform::SetUsbLocation(u"0002", layout.second));
        EXPECT_EQ(Serial(kDriverKey1), layout.serial1);
        EXPECT_EQ(Serial(kDriverKey2), layout.serial2);
    }
}

TEST_F(UsbSerialTest, NoSerialStringOrAnotherDeviceKeyGivesNoneAndUnsafeCharactersAreReplaced)
{
    ASSERT_TRUE(platform::SetUsbLocation(u"0001", UsbLocation{1, {4, 2}}));
    emulator::ControlClient first(u"0001");
    // The literal is split because \x01C would be read as one hex escape. The backslash and the
    // control character each become one underscore, giving A_B_C.
    ASSERT_TRUE(first.SetUsbSerialNumber("A\\B\x01" "C"));
    EXPECT_EQ(Serial(kDriverKey1), u"A_B_C");
    ASSERT_TRUE(first.SetUsbSerialNumber(""));
    EXPECT_EQ(Serial(kDriverKey1), u"");
    // No scanner was installed under 0003, so a matching vendor and product alone must not yield
    // another scanner's serial number.
    EXPECT_EQ(Serial(u"{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0003"), u"");
    EXPECT_EQ(Serial(kDriverKey2), u"SERIAL2");
}

} // namespace
