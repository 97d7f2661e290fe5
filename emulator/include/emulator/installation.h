// The emulated scanner's identity on this machine and its installation: the device list entry
// and the device class key values that a real device's installation would write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace emulator {

struct ScannerIdentity {
    std::u16string instance;      // class-key instance, "0000"
    std::string serialNumber;     // what the scanner reports in its NVRAM
    std::u16string interfacePath; // \\?\usb#vid_1a2b&pid_0507#<serial>#{6bdd1fc6-810f-11d0-bec7-08002be2092f}
    std::u16string deviceInstanceId;
    std::u16string hardwareId;
    std::u16string friendlyName;
};

// The identity of the index'th emulated scanner (index 0..9999).
ScannerIdentity IdentityFor(unsigned index);

// The HAL service copy that serves an instance (its HAL_PATH): the class digit follows the index.
std::u16string ServiceCopyPath(std::u16string_view instance);

// Installs the scanner into this machine root: the device is listed, present when `present`
// (as a rig that serves it at once), and its class key holds FriendlyName, SymbolicName,
// DeviceInstanceID, HAL_MODEL, HAL_PATH, TWAIN_DS_PATH and TWAIN_64_PATH. Replaces an earlier
// installation of the same instance. False on failure.
bool InstallScanner(const ScannerIdentity& identity, bool present = true);
// Installs the panel's font files into the model folder's "Fonts\" as the scanner's software
// would: CALIBRI.TTF and CALIBRIB.TTF from Debian's metric-compatible Carlito, SIMSUN.TTC from
// WenQuanYi Zen Hei, with the faces "SimSun" and "Arial" substituted by the fonts installed
// here. False when a font file is missing or cannot be copied.
bool InstallPanelFonts();
// Removes the device list entry and the class key; false when the instance was not installed.
bool UninstallScanner(std::u16string_view instance);
// The identity of an installed scanner, read back from the device list.
std::optional<ScannerIdentity> InstalledScanner(std::u16string_view instance);

} // namespace emulator
