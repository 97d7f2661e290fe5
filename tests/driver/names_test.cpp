// The names the driver derives from a device path and a friendly name.
#include <gtest/gtest.h>

#include "driver_names.h"

namespace {

// Feeds fixed strings to the name functions and compares whole results, without opening a scanner.
// In this path # separates the device part, the instance and the interface class.
constexpr char16_t kPath[] = u"\\\\?\\usb#vid_1a2b&pid_0507#48000000000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";

TEST(DriverNames, ObjectsOfADevicePath)
{
    EXPECT_EQ(lld_names::DeviceInstance(kPath), u"48000000000");
    // Only the path's letters and digits are kept; even the underscores fall out.
    EXPECT_EQ(lld_names::ButtonThreadTokenName(kPath),
              u"Global\\usbvid1a2bpid0507480000000006bdd1fc6810f11d0bec708002be2092f_ButtonThreadEvent");
    EXPECT_EQ(lld_names::OldDriverEventName(u"EngDrv2006ACCESS", kPath),
              u"EngDrv2006ACCESSusbvid1a2bpid0507480000000006bdd1fc6810f11d0bec708002be2092f");
    // Here the device part turns to capitals, its & becomes _, and the interface class is left
    // out.
    EXPECT_EQ(lld_names::DeviceOnlineEventName(kPath), u"Global\\ZNR_VID_1A2B_PID_0507#48000000000_ON");
}

TEST(DriverNames, PathsThatNameNoDevice)
{
    // One has PID_ in capitals, one stops before an instance, one has an empty instance.
    for (const char16_t* path : {u"\\\\?\\usb#vid_1a2b&PID_0507#1#{x}", u"usb#vid_1a2b&pid_0507", u"pid_0507##x"})
        EXPECT_FALSE(lld_names::DeviceInstance(path).has_value());
    EXPECT_FALSE(lld_names::DeviceOnlineEventName(u"\\\\?\\usb#pid_0507#1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"));
    // Same form as kPath, but with another interface class.
    EXPECT_FALSE(lld_names::DeviceOnlineEventName(u"\\\\?\\usb#vid_1a2b&pid_0507#1#{other}"));
}

TEST(DriverNames, WakeupEventDropsTheFirstHashOfTheFriendlyName)
{
    struct Case {
        const char16_t* friendly;
        const char16_t* name;
    };
    // Later # signs stay: A#B#C gives AB#C.
    for (const Case& c : {Case{u"Norvy Q480 Scanner", u"P_WakeupTransactionNorvy Q480 Scanner"},
                          Case{u"Norvy Q480 Scanner #2", u"P_WakeupTransactionNorvy Q480 Scanner 2"},
                          Case{u"A#B#C", u"P_WakeupTransactionAB#C"}, Case{u"", u"P_WakeupTransaction"}})
        EXPECT_EQ(lld_names::WakeupEventName(u"P_", c.friendly), c.name);
}

} // namespace
