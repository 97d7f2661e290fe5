// q480-emulator: serves an installed emulated Q480 on its device socket until asked to end.
//   q480-emulator [--instance N]      N: the class-key instance (0, 1, ... or 0000, 0001, ...)
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/text.h"

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: q480-emulator [--instance N]\n");
    return 64;
}

int Serve(unsigned index)
{
    const std::u16string instance = emulator::IdentityFor(index).instance;
    const auto identity = emulator::InstalledScanner(instance);
    if (!identity) {
        std::fprintf(stderr, "q480-emulator: no scanner is installed as instance %s (run q480-machine-setup install)\n",
                     platform::ToUtf8(instance).c_str());
        return 1;
    }
    emulator::EmulatedScanner scanner({identity->instance, identity->serialNumber, true});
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

int main(int argc, char** argv)
{
    unsigned index = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--instance") == 0 && i + 1 < argc) {
            const std::string value = argv[++i];
            if (value.empty() || value.size() > 4 || value.find_first_not_of("0123456789") != std::string::npos)
                return Usage();
            index = static_cast<unsigned>(std::stoul(value));
        } else {
            return Usage();
        }
    }
    try {
        return Serve(index);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "q480-emulator: %s\n", error.what());
        return 70;
    }
}
