// The diagnostics configuration file of the machine and its parsed content.
//
// File: <machine root>/diagnostics/diagconfig.ini, UTF-8 text, one setting per line:
//     # comment
//     OutputModule = libcvndiagoutput.so        file name of the output module (LoadLibraryW form)
//     LogFile = C:\Log\q480.log                 the output module's log file (a Windows path)
//     [Q480]                                    an application name (exact)
//     ZNR Q480 LLD = 7                          feature name = level word (decimal or 0x hex)
// A missing or unreadable file is the empty configuration: no output module, every level 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

namespace diagconfig {

struct Configuration {
    std::u16string outputModule;
    std::u16string logFile;
    // Per application, the configured features in file order with their levels.
    std::map<std::u16string, std::vector<std::pair<std::u16string, DWORD>>> applications;

    // The level of a feature of an application; 0 when not configured.
    DWORD LevelOf(const std::u16string& application, const std::u16string& feature) const;
    // The configured feature names of an application, in file order.
    std::vector<std::u16string> ItemsOf(const std::u16string& application) const;
};

// The file's location in the current machine root.
std::filesystem::path ConfigurationFilePath();

// Parses the text of a configuration file; lines that do not parse are skipped.
Configuration ParseConfiguration(const std::string& text);

// Reads and parses the file; the empty configuration when it cannot be read.
Configuration LoadConfiguration(const std::filesystem::path& file);

// What identifies one version of the file: changes when it is written, created or removed.
struct FileStamp {
    bool exists = false;
    std::filesystem::file_time_type modified{};
    std::uintmax_t size = 0;
    bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::filesystem::path& file);

} // namespace diagconfig
