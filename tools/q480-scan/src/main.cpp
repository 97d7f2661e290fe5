// q480-scan: scans sheets from the feeder of an installed Norvy Q480 Scanner through the HAL
// and writes each side as an image file (see --help).
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "scan_job.h"
#include "scan_options.h"

int main(int argc, char** argv)
{
    // A closed output pipe shows as a failed write, which ends the batch; it must not kill the
    // client with half a page on disk.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a page beyond the file-size limit fails its write (EFBIG), as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto parsed = scan::ParseOptions(arguments);
    if (const auto* error = std::get_if<scan::OptionError>(&parsed)) {
        std::fprintf(stderr, "q480-scan: %s\n", error->message.c_str());
        return scan::kExitBadOption;
    }
    auto options = std::get<scan::ScanOptions>(parsed);
    if (argc > 0 && argv[0][0] != '\0')
        options.program = argv[0];
    if (options.help) {
        std::cout << scan::UsageText();
        return scan::kExitDone;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "q480-scan: COM cannot be started\n");
        return scan::kExitFailure;
    }
    scan::Outcome outcome;
    try {
        outcome = options.listScanners ? scan::ListScanners(std::cout) : scan::Scan(options, std::cout);
    } catch (const std::exception& error) {
        outcome = {scan::kExitFailure, error.what()};
    }
    CoUninitialize();
    return scan::TellOutcome(outcome);
}
