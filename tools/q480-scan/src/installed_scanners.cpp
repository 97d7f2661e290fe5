// The scanners installed on this machine, from the imaging devices' class keys.
#include "installed_scanners.h"

#include <algorithm>

#include "platform/devices.h"
#include "platform/registry.h"

namespace scan {
namespace {

// Joins two views of the machine: the subkeys of the imaging class key tell what is installed, the
// device list what is connected. FindInstalledScanners syncs the devices, takes the list, then
// walks the sorted instances and keeps those whose key names the model and both classes. The list
// only fills in flags, so an unplugged scanner is still returned.
const std::u16string kImagingClassKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

std::vector<std::u16string> Instances()
{
    std::vector<std::u16string> instances;
    HKEY classes = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImagingClassKey.c_str(), 0, KEY_READ, &classes) != ERROR_SUCCESS)
        return instances;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        // The call reads the buffer's size here and overwrites it with the name's length, so it is
        // set afresh for each subkey.
        DWORD length = 256;
        if (RegEnumKeyExW(classes, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (platform::IsValidDeviceInstance(std::u16string_view(name, length)))
            instances.emplace_back(name, length);
    }
    RegCloseKey(classes);
    std::sort(instances.begin(), instances.end());
    return instances;
}

// The result points into `devices`, which must outlive it unchanged; null when the instance is not
// listed.
const platform::DeviceEntry* Listed(const std::vector<platform::DeviceEntry>& devices, const std::u16string& instance)
{
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&](const platform::DeviceEntry& device) { return device.instance == instance; });
    return found == devices.end() ? nullptr : &*found;
}

} // namespace

std::vector<InstalledScanner> FindInstalledScanners()
{
    // The device enumeration: a real scanner plugged in since the last one is installed now,
    // its service copy placed and registered by the scanner installer, before the keys are read.
    platform::SyncRealDevices();
    const std::vector<platform::DeviceEntry> devices = platform::ListDevices(false);
    std::vector<InstalledScanner> scanners;
    for (const std::u16string& instance : Instances()) {
        const std::u16string key = platform::DeviceClassKeyPath(instance);
        // A missing value compares unequal too, so a key without a model is passed over.
        if (platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"HAL_MODEL") != u"Q480")
            continue;
        auto halClass = platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"HAL_CLSID");
        auto inProcClass = platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"INPROC_CLSID");
        if (!halClass || !inProcClass)
            continue;
        const platform::DeviceEntry* device = Listed(devices, instance);
        // Without a list entry both flags are false; a missing friendly name becomes the instance.
        scanners.push_back({instance, platform::RegistryReadString(HKEY_LOCAL_MACHINE, key, u"FriendlyName").value_or(instance),
                            *halClass, *inProcClass, device && device->present, device && device->usbLocation.empty()});
    }
    return scanners;
}

} // namespace scan
