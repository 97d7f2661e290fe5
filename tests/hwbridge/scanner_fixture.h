// Test support for the scanner-facing half: a CKP4ZNRHAL set up as this model's class sets it
// up, and installed devices with their class keys.
#pragma once

#include <string>

#include "bridge_fixture.h"
#include "kp4_hal.h"
#include "platform/devices.h"
#include "platform/registry.h"
#include "scan_defaults.h"

namespace bridge_testing {

class TestScanner : public hwbridge::CKP4ZNRHAL {
public:
    TestScanner()
    {
        SetModelTexts(u"CAPS", u"Norvy Q480 Scanner", hwbridge::ModelHardwareId());
        SetMinimumSizes(197, 256, 17000);
        SetDefaultRecord(hwbridge::DefaultScanInfo());
    }
    // Opens with the scanning wrapper of this model, as the class does.
    hwbridge::KPSTATUS Initialize(hwbridge::KPSCANINFO* info) override
    {
        if (!wrapper_)
            wrapper_ = std::make_unique<hwbridge::CTWAINwrapOver>();
        return CKP4ZNRHAL::Initialize(info);
    }
};

struct TestDevice {
    std::u16string instance = u"0000";
    std::u16string friendlyName = u"Norvy Q480 Scanner";
    bool present = true;
    std::u16string hardwareId = u"USB\\VID_1A2B&PID_0507";
    bool bindingValues = true;
};

// Installs the device with its class key: FriendlyName and the binding values.
inline void InstallTestDevice(const TestDevice& device)
{
    platform::DeviceEntry entry;
    entry.instance = device.instance;
    entry.interfacePath = u"\\\\?\\usb#vid_1a2b&pid_0507#SN" + device.instance + u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    entry.deviceInstanceId = u"USB\\VID_1A2B&PID_0507\\SN" + device.instance;
    entry.hardwareId = device.hardwareId;
    entry.present = device.present;
    ASSERT_TRUE(platform::InstallDevice(entry));
    const std::u16string key = platform::DeviceClassKeyPath(device.instance);
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"FriendlyName", device.friendlyName), ERROR_SUCCESS);
    if (device.bindingValues) {
        platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"TWAIN_DS_PATH", DataSourcePath());
        platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"INPROC_CLSID", u"{D46D706A-8502-43BA-8479-CC179F74D440}");
        platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, u"HAL_CLSID", u"{00000000-0000-0000-0000-000000000001}");
    }
}

} // namespace bridge_testing
