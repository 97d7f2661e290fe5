// q480-machine-setup: stands for the scanner's installation in the machine root (PLATFORM_ROOT).
//   q480-machine-setup install [--instance N]   lists the emulated device, writes its class key,
//                                              installs the panel's font files, places the HAL
//                                              service copy with the driver, registered as a
//                                              service, and the TWAIN data sources, and registers
//                                              the clients' in-process servers and the session class
//   q480-machine-setup install-real              sets up the real scanners on the USB bus, and any
//                                              plugged in later, the same way
//   q480-machine-setup remove  [--instance N]   removes the copy, the data sources no other scanner
//                                              names, the device and its class key again
//   q480-machine-setup install-udev-rule [--rules-dir DIR]
//                                              lets the user at the seat open a real scanner
//                                              (DIR: /etc/udev/rules.d when not given; needs root)
//   q480-machine-setup install-device NNNN       (run by the device list for a real scanner it
//                                              has just installed) places and registers its copy
//                                              and places its data sources
// N: the class-key instance (0, 1, ... or 0000, 0001, ...); 0 when not given.
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <unistd.h>

#include "data_sources.h"
#include "emulator/installation.h"
#include "platform/devices.h"
#include "platform/machine_root.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"
#include "service_copy.h"
#include "udev_rule.h"

namespace {

constexpr const char* kUsage =
    "usage: q480-machine-setup install|remove [--instance N]   the emulated scanner\n"
    "       q480-machine-setup install-real                   the real scanners on the USB bus\n"
    "       q480-machine-setup install-udev-rule [--rules-dir DIR]\n";

int Usage()
{
    std::fputs(kUsage, stderr);
    return 64;
}

int ServiceCopyFailure(const std::string& problem)
{
    std::fprintf(stderr, "q480-machine-setup: the HAL service copy: %s\n", problem.c_str());
    return 1;
}

// The real scanner installed as this instance, if one is: an emulated one must not replace it.
std::optional<platform::DeviceEntry> RealDeviceAt(const std::u16string& instance)
{
    for (const platform::DeviceEntry& device : platform::ListDevices(false))
        if (device.instance == instance && !device.usbLocation.empty())
            return device;
    return std::nullopt;
}

// Whether the instance is listed present now. An emulated scanner is present while its emulator
// serves it: installed anew it waits for the emulator, installed again it keeps what its
// emulator last said.
bool ListedPresent(const std::u16string& instance)
{
    for (const platform::DeviceEntry& device : platform::ListDevices(false))
        if (device.instance == instance)
            return device.present;
    return false;
}

int RegisterClientServers();

// Places the instance's TWAIN data sources; 0, else the exit code of the failure. One that is not
// built is told on the standard output: the scanner works without it, the bridge does not.
int PlaceDataSources(const std::u16string& instance)
{
    const machine_setup::DataSourcePlacement placement = machine_setup::PlaceDataSources(instance);
    if (!placement.problem.empty()) {
        std::fprintf(stderr, "q480-machine-setup: %s\n", placement.problem.c_str());
        return 1;
    }
    if (!placement.note.empty())
        std::printf("%s\n", placement.note.c_str());
    return 0;
}

int Install(unsigned index)
{
    const auto identity = emulator::IdentityFor(index);
    if (const auto real = RealDeviceAt(identity.instance)) {
        std::fprintf(stderr,
                     "q480-machine-setup: instance %s is the real scanner at USB %s; choose another --instance\n",
                     platform::ToUtf8(identity.instance).c_str(), platform::ToUtf8(real->usbLocation).c_str());
        return 1;
    }
    if (const auto problem = platform::DeviceSocketProblem(identity.instance)) {
        std::fprintf(stderr, "q480-machine-setup: cannot install instance %s: %s\n",
                     platform::ToUtf8(identity.instance).c_str(), problem->c_str());
        return 1;
    }
    // The copy is in place before the device arrives, so that a running copy's clean-up keeps it.
    const std::u16string program = emulator::ServiceCopyPath(identity.instance);
    if (const std::string problem = machine_setup::PlaceServiceCopy(program); !problem.empty())
        return ServiceCopyFailure(problem);
    if (!emulator::InstallScanner(identity, ListedPresent(identity.instance))) {
        std::fprintf(stderr, "q480-machine-setup: cannot install instance %s\n", platform::ToUtf8(identity.instance).c_str());
        return 1;
    }
    if (!emulator::InstallPanelFonts())
        std::fprintf(stderr, "q480-machine-setup: the panel's font files are missing; the panel draws in a default font\n");
    if (const std::string problem = machine_setup::RegisterServiceCopy(program); !problem.empty())
        return ServiceCopyFailure(problem);
    if (const int failed = PlaceDataSources(identity.instance); failed != 0)
        return failed;
    std::printf("installed %s as instance %s in %s\n", platform::ToUtf8(identity.interfacePath).c_str(),
                platform::ToUtf8(identity.instance).c_str(), platform::MachineRoot().string().c_str());
    return RegisterClientServers();
}

// What a client loads, and the session class the service asks: without them the scan client
// finds no class to create and the panel never shows the user's event profiles.
int RegisterClientServers()
{
    if (const std::string problem = machine_setup::RegisterClientServers(); !problem.empty()) {
        std::fprintf(stderr,
                     "q480-machine-setup: the clients' servers are not registered (%s); run q480-regsvr on "
                     "libcvndiagconfig.so, libznrmemmgr.so and scanhalinproc.so of the build, and "
                     "q480-sessionhost -RegServer\n",
                     problem.c_str());
        return 1;
    }
    return 0;
}

// The real scanners: this tool becomes the installer the device list runs for a scanner it
// finds for the first time, the bus is looked at now, and every real scanner listed gets its
// copy (one found before the installer was registered too).
int InstallReal()
{
    const auto tool = machine_setup::ToolPath();
    if (!tool || !platform::SetScannerInstaller(*tool)) {
        std::fprintf(stderr, "q480-machine-setup: cannot register this tool as the scanner installer\n");
        return 1;
    }
    if (const int failed = RegisterClientServers(); failed != 0)
        return failed;
    platform::SyncRealDevices();
    int found = 0;
    for (const platform::DeviceEntry& device : platform::ListDevices(false)) {
        if (device.usbLocation.empty())
            continue;
        if (!machine_setup::HasServiceCopy(device.instance))
            if (const std::string problem = machine_setup::InstallServiceCopyOf(device.instance); !problem.empty())
                return ServiceCopyFailure(problem);
        if (const int failed = PlaceDataSources(device.instance); failed != 0)
            return failed;
        std::printf("real scanner at USB %s: instance %s%s\n", platform::ToUtf8(device.usbLocation).c_str(),
                    platform::ToUtf8(device.instance).c_str(), device.present ? "" : " (not connected)");
        ++found;
    }
    if (found == 0)
        std::printf("no real scanner is on the USB bus yet; one plugged in later is set up when it is found\n");
    return 0;
}

// The device list's call for a real scanner it has just installed.
int InstallDevice(const std::string& instance)
{
    if (const std::string problem = machine_setup::InstallServiceCopyOf(platform::FromUtf8(instance)); !problem.empty())
        return ServiceCopyFailure(problem);
    if (const int failed = PlaceDataSources(platform::FromUtf8(instance)); failed != 0)
        return failed;
    std::printf("placed and registered the HAL service copy of instance %s\n", instance.c_str());
    return 0;
}

int Remove(unsigned index)
{
    const auto instance = emulator::IdentityFor(index).instance;
    if (const std::string problem = machine_setup::RemoveServiceCopy(instance); !problem.empty())
        return ServiceCopyFailure(problem);
    machine_setup::RemoveDataSources(instance);
    if (!emulator::UninstallScanner(instance)) {
        std::fprintf(stderr, "q480-machine-setup: instance %s is not installed\n", platform::ToUtf8(instance).c_str());
        return 1;
    }
    std::printf("removed instance %s\n", platform::ToUtf8(instance).c_str());
    return 0;
}

int InstallUdevRule(const std::filesystem::path& folder)
{
    if (const std::string problem = machine_setup::InstallUdevRule(folder); !problem.empty()) {
        // The rules folder is root's: a user's failure there is most often that.
        std::fprintf(stderr, "q480-machine-setup: %s%s\n", problem.c_str(),
                     ::geteuid() == 0 ? "" : "; run it as root (sudo q480-machine-setup install-udev-rule)");
        return 1;
    }
    std::printf("installed the scanner's udev rule in %s; unplug and replug the scanner\n", folder.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    const std::string action = argv[1];
    if (action == "--help" || action == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    unsigned index = 0;
    std::filesystem::path rulesFolder = machine_setup::kUdevRulesFolder;
    const bool ownArguments = action == "install-device" || action == "install-real";
    for (int i = 2; !ownArguments && i < argc; ++i) {
        if (action == "install-udev-rule" && std::strcmp(argv[i], "--rules-dir") == 0 && i + 1 < argc) {
            rulesFolder = argv[++i];
        } else if (action != "install-udev-rule" && std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage();
            index = static_cast<unsigned>(std::stoul(value));
        } else {
            return Usage();
        }
    }
    try {
        if (action == "install-device")
            return argc == 3 && platform::IsValidDeviceInstance(platform::FromUtf8(argv[2])) ? InstallDevice(argv[2])
                                                                                           : Usage();
        if (action == "install-real")
            return argc == 2 ? InstallReal() : Usage();
        if (action == "install")
            return Install(index);
        if (action == "remove")
            return Remove(index);
        if (action == "install-udev-rule")
            return InstallUdevRule(rulesFolder);
        return Usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-machine-setup: %s\n", error.what());
        return 70;
    }
}
