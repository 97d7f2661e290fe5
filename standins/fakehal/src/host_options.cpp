// The command line of the plug-in's hosts.
#include "fakehal/host_options.h"

#include <cstdio>
#include <cstring>

namespace {

void PrintUsage(std::FILE* to, const char* program, bool full)
{
    std::fprintf(to, "usage: %s [--fake-hal SETTINGS.xml [--hal-log FILE]] [--screenshots FOLDER]\n", program);
    if (!full)
        return;
    std::fprintf(to, "  --fake-hal SETTINGS.xml  serve a supported-settings document (UTF-16LE) and a sample\n"
                     "                           scanner information from a scripted HAL instead of a scanner\n"
                     "  --hal-log FILE           the scripted HAL writes every call, its arguments, XML and result\n"
                     "  --screenshots FOLDER     save each page as a PNG in FOLDER and exit\n");
}

} // namespace

std::optional<HostOptions> ParseHostOptions(const char* program, int argc, char** argv, int& exitCode)
{
    HostOptions options;
    bool valid = true;
    // Stops at the first bad argument. Help is handled inside the loop, so "--hal-log x --help"
    // still prints the help and exits with 0.
    for (int i = 1; i < argc && valid; ++i) {
        const char* name = argv[i];
        if (std::strcmp(name, "--help") == 0 || std::strcmp(name, "-h") == 0) {
            PrintUsage(stdout, program, true);
            exitCode = 0;
            return std::nullopt;
        }
        // An unknown name selects null, which the next check turns into a usage error.
        std::string* value = std::strcmp(name, "--fake-hal") == 0      ? &options.fakeHalSettings
                             : std::strcmp(name, "--hal-log") == 0     ? &options.halLog
                             : std::strcmp(name, "--screenshots") == 0 ? &options.screenshots
                                                                       : nullptr;
        // With "--hal-log" as the last argument, i + 1 equals argc and the line is refused. Empty
        // values are refused too, so an empty string in the options means that the option was not
        // given.
        valid = value && i + 1 < argc && argv[i + 1][0] != '\0';
        if (valid)
            *value = argv[++i];
    }
    // Checked after the loop, so the two options may come in either order.
    if (valid && options.fakeHalSettings.empty() && !options.halLog.empty()) {
        std::fprintf(stderr, "%s: --hal-log needs --fake-hal\n", program);
        valid = false;
    }
    // exitCode is written only on the paths that return nullopt; a successful parse leaves it
    // alone.
    if (!valid) {
        PrintUsage(stderr, program, false);
        exitCode = 2;
        return std::nullopt;
    }
    return options;
}
