// Scanner enumeration: the matching rule and the walk over the present imaging devices.
#include "lld/device/scanner_enum.h"

#include <gtest/gtest.h>

#include "scripted_scanner.h"

using device_testing::InstallTestDevice;
using device_testing::ScannerPath;

namespace {

TEST(ScannerEnumMatch, VendorAndProductTexts)
{
    // The identifiers are turned into four lower-case hexadecimal digits and looked for in the
    // path as text. 0x0A2B therefore finds 0a2b but not a2b, and upper-case paths do not match.
    struct Case {
        DWORD vendor, product;
        std::u16string path;
        bool match;
    };
    const std::u16string q480 = ScannerPath(u"sn1");
    const Case cases[] = {
        {0x1A2B, 0x0507, q480, true},
        {0x1A2B, 0x0508, q480, false},                        // another product
        {0x1A2B, 0xFFFF, ScannerPath(u"sn2", u"0508"), true}, // any product of the vendor
        {0xFFFF, 0xFFFF, q480, false},                        // vendor 0xFFFF matches nothing
        {0xFFFF, 0x0507, q480, false},
        {0x2B1A, 0xFFFF, q480, false},
        {0x1A2B, 0x0507, u"\\\\?\\USB#VID_1A2B&PID_0507#SN1", false}, // exact, lower-case texts
        {0x0A2B, 0x0507, u"\\\\?\\usb#vid_0a2b&pid_0507#x", true},    // zero-padded to four digits
        {0x0A2B, 0x0507, u"\\\\?\\usb#vid_a2b&pid_507#x", false},
    };
    for (const Case& c : cases) {
        CScannerEnum scanners;
        scanners.m_ulVendorId = c.vendor;
        scanners.m_ulProductId = c.product;
        EXPECT_EQ(scanners.IsMatch(c.path), c.match)
            << std::hex << c.vendor << "/" << c.product << " " << std::string(c.path.begin(), c.path.end());
    }
}

// Fixture for walks over installed devices. Its helper fixes vendor and product, and single tests
// widen or break that choice by changing the two numbers.
class ScannerEnumeration : public testing_support::MachineRootTest {
protected:
    CScannerEnum Q480Scanners()
    {
        CScannerEnum scanners;
        scanners.m_ulVendorId = 0x1A2B;
        scanners.m_ulProductId = 0x0507;
        return scanners;
    }
};

TEST_F(ScannerEnumeration, NoDevicesNoScanners)
{
    CScannerEnum scanners = Q480Scanners();
    // A leftover entry shows that a search that finds nothing still empties the list, so old paths
    // cannot be taken for present devices.
    scanners.m_ScannerPaths = {u"stale"};
    EXPECT_FALSE(scanners.FindScanners());
    EXPECT_TRUE(scanners.m_ScannerPaths.empty());
}

TEST_F(ScannerEnumeration, KeepsThePresentDevicesOfTheModelInOrder)
{
    InstallTestDevice(u"0000", ScannerPath(u"sna"));
    InstallTestDevice(u"0001", ScannerPath(u"snb", u"0508"));
    // This device matches by vendor and product but is not present, so it must be left out of both
    // searches below.
    InstallTestDevice(u"0002", ScannerPath(u"snc"), /*present=*/false);
    InstallTestDevice(u"0003", ScannerPath(u"snd"));

    CScannerEnum scanners = Q480Scanners();
    EXPECT_TRUE(scanners.FindScanners());
    EXPECT_EQ(scanners.m_ScannerPaths, (std::vector<std::u16string>{ScannerPath(u"sna"), ScannerPath(u"snd")}));

    scanners.m_ulProductId = 0xFFFF;
    EXPECT_TRUE(scanners.FindScanners());
    // The two devices of the first model and the one with product 0508. The same object is
    // searched again, so a count of 5 would mean that results were added to the old list.
    EXPECT_EQ(scanners.m_ScannerPaths.size(), 3u);

    scanners.m_ulVendorId = 0xFFFF;
    // The wildcard works for the product only. With 0xFFFF as vendor the search fails, although
    // present devices exist, and it clears the three paths found before.
    EXPECT_FALSE(scanners.FindScanners());
    EXPECT_TRUE(scanners.m_ScannerPaths.empty());
}

} // namespace
