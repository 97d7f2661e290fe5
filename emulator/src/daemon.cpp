// The q480-emulator program's body: find the installed scanner, serve it, end on request.
#include "emulator/daemon.h"

#include <cstdio>
#include <exception>
#include <mutex>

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
    std::fprintf(stderr, "usage: q480-emulator [--instance N] [--sheets N]\n");
    return 64;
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
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if ((name != "--instance" && name != "--sheets") || i + 1 == arguments.size())
            return Usage();
        const std::string& value = arguments[++i];
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
            return Usage();
        (name == "--instance" ? index : sheets) = static_cast<unsigned>(std::stoul(value));
    }
    try {
        return Serve(index, sheets);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-emulator: %s\n", error.what());
        return 70;
    }
}

} // namespace emulator
