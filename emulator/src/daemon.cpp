// The q480-emulator program's body: find the installed scanner, serve it, end on request.
#include "emulator/daemon.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/console.h"
#include "platform/devices.h"
#include "platform/text.h"
#include "platform/usb_device_host.h"

namespace emulator {
namespace {

std::mutex g_servedMutex;
EmulatedScanner* g_served = nullptr; // guarded by g_servedMutex

void SetServed(EmulatedScanner* scanner)
{
    std::lock_guard lock(g_servedMutex);
    g_served = scanner;
}

// SIGINT and SIGTERM end the daemon as cleanly as the rig's shutdown request does.
BOOL OnConsoleControl(DWORD)
{
    std::lock_guard lock(g_servedMutex);
    if (g_served)
        g_served->RequestShutdown();
    return TRUE;
}

int Usage()
{
    std::fprintf(stderr, "usage: q480-emulator [--instance N] [--sheets N]\n"
                         "       q480-emulator --panel-images FOLDER [--instance N]\n");
    return 64;
}

// Asks the emulator serving the instance for the panel images it was sent and writes each as
// FOLDER/panel-<slot>.bmp, one path a line.
int SavePanelImages(unsigned index, const std::filesystem::path& folder)
{
    const std::u16string instance = IdentityFor(index).instance;
    const auto images = ControlClient(instance).PanelImages();
    if (!images) {
        std::fprintf(stderr, "q480-emulator: no emulator answers for instance %s\n", platform::ToUtf8(instance).c_str());
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& [slot, image] : *images) {
        std::string name = "panel-"; // appended: GCC 12 misreads a literal + std::string at -O2
        name += std::to_string(slot);
        name += ".bmp";
        const auto path = folder / name;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!file.flush()) {
            std::fprintf(stderr, "q480-emulator: cannot write %s\n", path.string().c_str());
            return 1;
        }
        std::printf("%s\n", path.string().c_str());
    }
    return 0;
}

int Serve(unsigned index, unsigned sheets)
{
    const std::u16string instance = IdentityFor(index).instance;
    const auto identity = InstalledScanner(instance);
    if (!identity) {
        std::fprintf(stderr, "q480-emulator: no scanner is installed as instance %s (run q480-machine-setup install)\n",
                     platform::ToUtf8(instance).c_str());
        return 1;
    }
    if (const auto problem = platform::DeviceSocketProblem(instance)) {
        std::fprintf(stderr, "q480-emulator: cannot serve instance %s: %s\n", platform::ToUtf8(instance).c_str(),
                     problem->c_str());
        return 2;
    }
    EmulatedScanner scanner({identity->instance, identity->serialNumber, true});
    if (sheets > 0)
        scanner.model().LoadSheets(std::vector<Sheet>(sheets));
    // Claimed before serving starts, so whoever finds the device served also finds it present
    // and can end the daemon cleanly.
    SetServed(&scanner);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    platform::SetDevicePresent(instance, true);
    if (!scanner.Start()) {
        SetConsoleCtrlHandler(OnConsoleControl, FALSE);
        SetServed(nullptr);
        std::fprintf(stderr, "q480-emulator: cannot serve instance %s (is another emulator running?)\n",
                     platform::ToUtf8(instance).c_str());
        return 2;
    }
    std::printf("q480-emulator: serving %s\n", platform::ToUtf8(identity->interfacePath).c_str());
    std::fflush(stdout);
    scanner.WaitForShutdownRequest();
    scanner.Stop();
    platform::SetDevicePresent(instance, false); // nobody serves it any more
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    SetServed(nullptr);
    return 0;
}

} // namespace

int RunEmulatorDaemon(const std::vector<std::string>& arguments)
{
    unsigned index = 0;
    unsigned sheets = 0;
    std::optional<std::filesystem::path> panelFolder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if ((name != "--instance" && name != "--sheets" && name != "--panel-images") || i + 1 == arguments.size())
            return Usage();
        const std::string& value = arguments[++i];
        if (name == "--panel-images") {
            if (value.empty())
                return Usage();
            panelFolder = value;
            continue;
        }
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
            return Usage();
        (name == "--instance" ? index : sheets) = static_cast<unsigned>(std::stoul(value));
    }
    try {
        if (panelFolder)
            return sheets > 0 ? Usage() : SavePanelImages(index, *panelFolder);
        return Serve(index, sheets);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-emulator: %s\n", error.what());
        return 70;
    }
}

} // namespace emulator
