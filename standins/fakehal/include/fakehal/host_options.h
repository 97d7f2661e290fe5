// The command line both hosts of the configuration plug-in take. It is read before the Qt
// application is made, so --help and a wrong option need no display.
#pragma once

#include <optional>
#include <string>

struct HostOptions {
    std::string fakeHalSettings; // --fake-hal: the supported-settings document the scripted HAL serves
    std::string halLog;          // --hal-log: the file the scripted HAL writes every call to
    std::string screenshots;     // --screenshots: the folder each page is saved to before the host exits
};

// The options of argv; nullopt once the usage is printed, to stdout for --help (exitCode 0),
// else to stderr (exitCode 2).
std::optional<HostOptions> ParseHostOptions(const char* program, int argc, char** argv, int& exitCode);
