// The scanners installed on this machine, as their device class keys name them.
#pragma once

#include <string>
#include <vector>

namespace scan {

struct InstalledScanner {
    std::u16string instance;     // class-key instance, "0000"
    std::u16string friendlyName;
    std::u16string halClass;     // HAL_CLSID: the service class of its HAL service copy
    std::u16string inProcClass;  // INPROC_CLSID: the in-process HAL's class
    bool present = false;        // the device is connected (listed present in the device list)
    bool emulated = false;       // listed as the emulator's device, not one on the USB bus
};

// Every device class key of a Q480 whose HAL service copy has registered itself (HAL_CLSID and
// INPROC_CLSID written), in instance order, each with whether its device is connected.
std::vector<InstalledScanner> FindInstalledScanners();

} // namespace scan
