// Installing the emulated scanner: device list entry and device class key.
#include "emulator/installation.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/devices.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/usb.h"

namespace emulator {
namespace {

constexpr char16_t kInterfaceClassSuffix[] = u"#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
constexpr char16_t kProductName[] = u"Norvy Q480 Scanner";
constexpr char16_t kModelName[] = u"Q480";

std::u16string Ascii(const std::string& text) { return platform::FromUtf8(text); }

std::u16string HardwareId()
{
    char text[32];
    std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", platform::kScannerUsbVendorId,
                  platform::kScannerUsbProductId);
    return Ascii(text);
}

struct PanelFont {
    const char* debianFile;
    const char16_t* modelFile;
};

constexpr PanelFont kPanelFonts[] = {
    {"/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf", u"CALIBRI.TTF"},
    {"/usr/share/fonts/truetype/crosextra/Carlito-Bold.ttf", u"CALIBRIB.TTF"},
    {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", u"SIMSUN.TTC"},
};

constexpr char16_t kFontSubstitutes[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes";

} // namespace

bool InstallPanelFonts()
{
    char16_t programFiles[260] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILESX86, nullptr, 0, programFiles) != S_OK)
        return false;
    const auto folder = platform::HostPath(std::u16string(programFiles) + u"\\Corvane\\Q480\\Fonts");
    if (!folder)
        return false;
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error)
        return false;
    bool complete = true;
    for (const PanelFont& font : kPanelFonts)
        complete &= std::filesystem::copy_file(font.debianFile, *folder / platform::ToUtf8(font.modelFile),
                                               std::filesystem::copy_options::overwrite_existing, error);
    complete &= platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kFontSubstitutes, u"SimSun",
                                              u"WenQuanYi Zen Hei") == ERROR_SUCCESS;
    complete &= platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kFontSubstitutes, u"Arial", u"Liberation Sans") ==
                ERROR_SUCCESS;
    return complete;
}

std::u16string ServiceCopyPath(std::u16string_view instance)
{
    const unsigned index = static_cast<unsigned>(platform::ParseIntW(instance));
    return u"C:\\Program Files\\Corvane\\Q480\\scanhalsvc_" + std::u16string(instance) + u"_" +
           Ascii(std::to_string(index % 10)) + u".exe";
}

ScannerIdentity IdentityFor(unsigned index)
{
    char instance[8], serial[16], prefix[32];
    std::snprintf(instance, sizeof instance, "%04u", index % 10000);
    std::snprintf(serial, sizeof serial, "4800%09u", index % 10000);
    std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", platform::kScannerUsbVendorId,
                  platform::kScannerUsbProductId);
    ScannerIdentity identity;
    identity.instance = Ascii(instance);
    identity.serialNumber = serial;
    identity.interfacePath = Ascii(prefix) + platform::ToLowerAscii(Ascii(serial)) + kInterfaceClassSuffix;
    identity.hardwareId = HardwareId();
    identity.deviceInstanceId = identity.hardwareId + u"\\" + Ascii(serial);
    identity.friendlyName = kProductName;
    if (index > 0) // Windows numbers further devices of one name from #2 on
        identity.friendlyName += u" #" + Ascii(std::to_string(index + 1));
    return identity;
}

bool InstallScanner(const ScannerIdentity& identity)
{
    platform::DeviceEntry entry{identity.instance, identity.interfacePath, identity.deviceInstanceId,
                                identity.hardwareId, true};
    if (!platform::IsValidDeviceInstance(identity.instance))
        return false;
    const std::u16string key = platform::DeviceClassKeyPath(identity.instance);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
    const std::pair<const char16_t*, std::u16string> values[] = {
        {u"FriendlyName", identity.friendlyName},
        {u"SymbolicName", identity.interfacePath},
        {u"DeviceInstanceID", identity.deviceInstanceId},
        {u"HAL_MODEL", kModelName},
        {u"HAL_PATH", ServiceCopyPath(identity.instance)},
        {u"TWAIN_DS_PATH", u"C:\\Windows\\twain_32\\Q480\\Q480.ds"},
        {u"TWAIN_64_PATH", u"C:\\Windows\\twain_64\\Q480\\Q480.ds"},
    };
    for (const auto& [name, value] : values)
        if (platform::RegistryWriteString(HKEY_LOCAL_MACHINE, key, name, value) != ERROR_SUCCESS)
            return false;
    return platform::InstallDevice(entry);
}

bool UninstallScanner(std::u16string_view instance)
{
    if (!platform::IsValidDeviceInstance(instance))
        return false;
    const bool listed = platform::RemoveDevice(instance);
    const LSTATUS deleted = RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance).c_str());
    return listed || deleted == ERROR_SUCCESS;
}

std::optional<ScannerIdentity> InstalledScanner(std::u16string_view instance)
{
    for (const auto& entry : platform::ListDevices(false)) {
        if (entry.instance != instance)
            continue;
        ScannerIdentity identity;
        identity.instance = entry.instance;
        identity.interfacePath = entry.interfacePath;
        identity.deviceInstanceId = entry.deviceInstanceId;
        identity.hardwareId = entry.hardwareId;
        const auto slash = entry.deviceInstanceId.rfind(u'\\');
        identity.serialNumber = platform::ToUtf8(entry.deviceInstanceId.substr(slash == std::u16string::npos ? 0 : slash + 1));
        identity.friendlyName = platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance),
                                                             u"FriendlyName")
                                    .value_or(kProductName);
        return identity;
    }
    return std::nullopt;
}

} // namespace emulator
