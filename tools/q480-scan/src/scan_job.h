// One run of the scan client: find the scanner, bind its HAL service through the in-process
// HAL, lock it, send the settings, read sheet after sheet through the pipeline and write the
// pages, then unlock.
#pragma once

#include <ostream>
#include <string>

#include "scan_options.h"

namespace scan {

enum ExitCode : int {
    kExitDone = 0,
    kExitFailure = 1,
    kExitBadOption = 2,
    kExitNoScanner = 3,
    kExitInUse = 4,
    kExitPaperProblem = 5,
    kExitFeederEmpty = 6,
    kExitServiceLost = 7,
    kExitCancelled = 8,   // Ctrl-C, SIGTERM, a hang-up or a closed output pipe
    kExitCannotWrite = 9, // a page cannot be written where the batch pattern names it
    kExitScannerLost = 10,
    kExitNoResponse = 11,
    kExitInterrupted = 130, // a second Ctrl-C: ended at once, as a shell reports SIGINT
};

// What a run ended with: the exit code and, for a failure, its one-line message.
struct Outcome {
    int exitCode = kExitDone;
    std::string message;
};

// Lists the installed scanners on `out`.
Outcome ListScanners(std::ostream& out);

// Scans as the options say; progress lines go to `out`. Pages written before a failure stay.
// The calling thread must be in a COM apartment.
Outcome Scan(const ScanOptions& options, std::ostream& out);

// Writes the outcome's message on standard error, unless a signal after the batch told it
// already, and gives its exit code.
int TellOutcome(const Outcome& outcome);

} // namespace scan
