// Installing the emulated scanner: its identity, device list entry and device class key.
#include "emulator/installation.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/devices.h"
#include "platform/known_folders.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace emulator {
namespace {

// Turns an index into the strings that identify an emulated scanner, records them through the
// platform's device list, and finds or removes the entry again by its instance. The result of
// IdentityFor can be handed to InstallScanner. The serial number is not recorded on its own:
// InstalledScanner cuts it back out of the device instance id. The panel's fonts are a separate
// step of file copies and registry values.
struct PanelFont {
    const char* debianFile;
    const char16_t* modelFile;
};

// Carlito has the character widths of Calibri, so text laid out for Calibri keeps its line breaks.
// The copy changes the file's name, not the face name stored inside it.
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
    // The return value is false for a folder that already exists, so only the error code tells a
    // failure.
    std::filesystem::create_directories(*folder, error);
    if (error)
        return false;
    bool complete = true;
    // &= does not short-circuit: after a failed copy the result stays false, but the remaining
    // fonts and both registry values are still attempted.
    for (const PanelFont& font : kPanelFonts)
        complete &= std::filesystem::copy_file(font.debianFile, *folder / platform::ToUtf8(font.modelFile),
                                               std::filesystem::copy_options::overwrite_existing, error);
    // The value's name is the face a program asks for, its data the face used instead.
    complete &= platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kFontSubstitutes, u"SimSun",
                                              u"WenQuanYi Zen Hei") == ERROR_SUCCESS;
    complete &= platform::RegistryWriteString(HKEY_LOCAL_MACHINE, kFontSubstitutes, u"Arial", u"Liberation Sans") ==
                ERROR_SUCCESS;
    return complete;
}

std::u16string ServiceCopyPath(std::u16string_view instance) { return platform::ScannerServiceCopyPath(instance); }

ScannerIdentity IdentityFor(unsigned index)
{
    char instance[8], serial[16];
    // Index 7 gives instance "0007" and serial "4800000000007"; 10007 wraps round to the same two.
    // The remainder keeps the instance to four digits.
    std::snprintf(instance, sizeof instance, "%04u", index % 10000);
    std::snprintf(serial, sizeof serial, "4800%09u", index % 10000);
    const auto entry = platform::ScannerDeviceEntry(platform::FromUtf8(instance), platform::FromUtf8(serial));
    ScannerIdentity identity;
    identity.instance = entry.instance;
    identity.serialNumber = serial;
    identity.interfacePath = entry.interfacePath;
    identity.hardwareId = entry.hardwareId;
    identity.deviceInstanceId = entry.deviceInstanceId;
    identity.friendlyName = platform::ScannerFriendlyName(index);
    return identity;
}

bool InstallScanner(const ScannerIdentity& identity, bool present)
{
    // Matched by position, so the order must follow platform::DeviceEntry.
    const platform::DeviceEntry entry{identity.instance, identity.interfacePath, identity.deviceInstanceId,
                                      identity.hardwareId, present};
    return platform::InstallScannerDevice(entry, identity.friendlyName);
}

bool UninstallScanner(std::u16string_view instance)
{
    // The instance becomes part of the path of a key deleted with its whole subtree, so a
    // malformed one is turned away before anything is removed.
    if (!platform::IsValidDeviceInstance(instance))
        return false;
    // Both removals run whatever the first one finds, so a half-installed scanner can be cleared;
    // either one succeeding counts.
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
        // The serial is what follows the last backslash, or the whole id when there is none.
        const auto slash = entry.deviceInstanceId.rfind(u'\\');
        identity.serialNumber = platform::ToUtf8(entry.deviceInstanceId.substr(slash == std::u16string::npos ? 0 : slash + 1));
        // Without a stored name, the name for index 0 stands in, whatever the instance.
        identity.friendlyName = platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance),
                                                             u"FriendlyName")
                                    .value_or(platform::ScannerFriendlyName(0));
        return identity;
    }
    return std::nullopt;
}

} // namespace emulator
