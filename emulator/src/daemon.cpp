// The q480-emulator program's body: find the installed scanner, serve it, end on request.
#include "emulator/daemon.h"

#include <cstdio>
#include <exception>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/text.h"

namespace emulator {
namespace {

int Usage()
{
    std::fprintf(stderr, "usage: q480-emulator [--instance N]\n");
    return 64;
}

int Serve(unsigned index)
{
    const std::u16string instance = IdentityFor(index).instance;
    const auto identity = InstalledScanner(instance);
    if (!identity) {
        std::fprintf(stderr, "q480-emulator: no scanner is installed as instance %s (run q480-machine-setup install)\n",
                     platform::ToUtf8(instance).c_str());
        return 1;
    }
    EmulatedScanner scanner({identity->instance, identity->serialNumber, true});
    if (!scanner.Start()) {
        std::fprintf(stderr, "q480-emulator: cannot serve instance %s (is another emulator running?)\n",
                     platform::ToUtf8(instance).c_str());
        return 2;
    }
    std::printf("q480-emulator: serving %s\n", platform::ToUtf8(identity->interfacePath).c_str());
    std::fflush(stdout);
    scanner.WaitForShutdownRequest();
    scanner.Stop();
    return 0;
}

} // namespace

int RunEmulatorDaemon(const std::vector<std::string>& arguments)
{
    unsigned index = 0;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--instance" || i + 1 == arguments.size())
            return Usage();
        const std::string& value = arguments[++i];
        if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
            return Usage();
        index = static_cast<unsigned>(std::stoul(value));
    }
    try {
        return Serve(index);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-emulator: %s\n", error.what());
        return 70;
    }
}

} // namespace emulator
