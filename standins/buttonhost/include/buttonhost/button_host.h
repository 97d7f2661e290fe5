// The button application's side of the hardware bridge, as a test host: it registers the
// bridge, creates it on a single-threaded apartment and runs one scan job, page by page.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "hwbridge/hardware_interface.h"

namespace buttonhost {

struct JobOptions {
    std::u16string bridgePath;           // the bridge module (Windows path)
    bool registerBridge = true;          // run DllRegisterServer before creating the class
    std::filesystem::path outputFolder;  // pages go to page-N.raw here
    std::string buttonEvent = "SIMPLEX:CHANNELID!0"; // the event the service signalled
    std::string options;                 // the option text sent with KPSCAN_CONFIG
    int maxPages = 100;                  // a job never runs longer
};

struct Page {
    std::filesystem::path file;
    std::int32_t widthPixels = 0, lines = 0, widthBytes = 0, pixelBits = 0;
    std::int32_t xResolution = 0, yResolution = 0; // dots per inch
    std::size_t bytes = 0;
};

struct JobResult {
    HRESULT result = E_FAIL;       // the first failing call, or S_OK
    std::string failedStep;        // its name
    LONG installed = 0;            // IsInstalled
    std::u16string friendlyName;
    hwbridge::KPSTATUS adfStatus = 0;
    std::vector<Page> pages;
    LONG lastError = 0;            // GetLastError at the failure, or after the job
    // After a failed KPSCAN_INITIALIZE: the data sources that connected scanners' keys name
    // (TWAIN_DS_PATH) and that are missing.
    std::vector<std::u16string> missingDataSources;
};

// Runs the job on the calling thread, which enters (and leaves) a single-threaded apartment.
JobResult RunJob(const JobOptions& options);

// The job a command line asks for: [--event EVENT] BRIDGE OUTPUT-FOLDER [OPTION-TEXT], EVENT the
// channel event the service signalled ("SIMPLEX:CHANNELID!0", the default, or "DUPLEX:CHANNELID!1").
// Nullopt, with the reason in `error`, for a line that names no such job.
std::optional<JobOptions> OptionsFromCommandLine(const std::vector<std::string>& arguments, std::string& error);

// The line that tells a failed job: its failing step and result, and what the host learnt of why.
std::string FailureLine(const JobResult& result);

} // namespace buttonhost
