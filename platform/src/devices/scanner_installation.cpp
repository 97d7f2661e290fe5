// The scanner's installation, as its setup information would do it on a device's arrival: the
// names Windows' USB stack gives the device and the values of its class key.
#include <cstdio>
#include <string>

#include "platform/devices.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/usb.h"

namespace platform {
namespace {

// Builds the names a scanner gets from its instance and serial number, and records the device in
// the registry and the device list. ScannerDeviceEntry makes an entry without storing anything;
// InstallScannerDevice takes such an entry, fills its class key and then hands it to
// InstallDevice. SetScannerInstaller and ScannerInstaller work apart from the single devices,
// sharing one value on the class key above the instances' keys.
constexpr char16_t kInterfaceClassSuffix[] = u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr char16_t kProductName[] = u"Norvy Q480 Scanner";
constexpr char16_t kModelName[] = u"Q480";
constexpr char16_t kImagingClassKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr char16_t kInstallerValue[] = u"DeviceInstaller";

std::u16string Ascii(const std::string& text) { return FromUtf8(text); }

} // namespace

std::u16string ScannerServiceCopyPath(std::u16string_view instance)
{
    // The last part of the name is the number's last digit: instance 0012, read as 12, ends in
    // scanhalsvc_0012_2.exe.
    const unsigned index = static_cast<unsigned>(ParseIntW(instance));
    return u"C:\\Program Files\\Corvane\\Q480\\scanhalsvc_" + std::u16string(instance) + u"_" +
           Ascii(std::to_string(index % 10)) + u".exe";
}

DeviceEntry ScannerDeviceEntry(std::u16string_view instance, std::u16string_view serial)
{
    char hardwareId[32], prefix[32];
    // The hardware id has upper-case hex digits and the interface path lower-case ones. With
    // four-digit ids the longer prefix takes 26 characters and a terminator, within the 32.
    std::snprintf(hardwareId, sizeof hardwareId, "USB\\VID_%04X&PID_%04X", kScannerUsbVendorId, kScannerUsbProductId);
    std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", kScannerUsbVendorId, kScannerUsbProductId);
    DeviceEntry entry;
    entry.instance = std::u16string(instance);
    entry.hardwareId = Ascii(hardwareId);
    // Only the path has the serial in lower case; the device instance id below keeps it as given.
    entry.interfacePath = Ascii(prefix) + ToLowerAscii(std::u16string(serial)) + kInterfaceClassSuffix;
    entry.deviceInstanceId = entry.hardwareId + u"\\" + std::u16string(serial);
    // usbLocation stays empty, which the device list takes for an emulated device: its presence
    // then also depends on its host's mark.
    entry.present = true;
    return entry;
}

std::u16string ScannerFriendlyName(unsigned index)
{
    std::u16string name = kProductName;
    // The index counts from zero, so 0 gives the bare product name and 1 gives "Norvy Q480 Scanner
    // #2".
    if (index > 0)
        name += u" #" + Ascii(std::to_string(index + 1));
    return name;
}

bool InstallScannerDevice(const DeviceEntry& entry, std::u16string_view friendlyName)
{
    // Must come before the deletion: the instance ends the key path, and an empty one would leave
    // the path of the whole class.
    if (!IsValidDeviceInstance(entry.instance))
        return false;
    const std::u16string key = DeviceClassKeyPath(entry.instance);
    // Clears what an earlier device of this instance left, so no old value outlives the install.
    // The result is not looked at, as there may be no key yet.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    const std::pair<const char16_t*, std::u16string> values[] = {
        {u"FriendlyName", std::u16string(friendlyName)},
        {u"SymbolicName", entry.interfacePath},
        {u"DeviceInstanceID", entry.deviceInstanceId},
        {u"HAL_MODEL", kModelName},
        {u"HAL_PATH", ScannerServiceCopyPath(entry.instance)},
        {u"TWAIN_DS_PATH", u"C:\\Windows\\twain_32\\Q480\\Q480.ds"},
        {u"TWAIN_64_PATH", u"C:\\Windows\\twain_64\\Q480\\Q480.ds"},
    };
    for (const auto& [name, value] : values)
        if (RegistryWriteString(HKEY_LOCAL_MACHINE, key, name, value) != ERROR_SUCCESS)
            return false;
    // Last, so that a failed registry write returns before the list entry is written.
    return InstallDevice(entry);
}

bool SetScannerInstaller(const std::filesystem::path& program)
{
    if (program.empty()) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImagingClassKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            return true;
        const LSTATUS deleted = RegDeleteValueW(key, kInstallerValue);
        RegCloseKey(key);
        // A value that is already absent counts as removed, so clearing twice succeeds.
        return deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND;
    }
    return RegistryWriteString(HKEY_LOCAL_MACHINE, kImagingClassKey, kInstallerValue, FromUtf8(program.string())) ==
           ERROR_SUCCESS;
}

std::optional<std::filesystem::path> ScannerInstaller()
{
    const auto program = RegistryReadString(HKEY_LOCAL_MACHINE, kImagingClassKey, kInstallerValue);
    if (!program || program->empty())
        return std::nullopt;
    return std::filesystem::path(ToUtf8(*program));
}

} // namespace platform
