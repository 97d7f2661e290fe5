// The scan client's command line: what to scan and where the pages go.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace scan {

enum class ColourMode { Lineart, Gray, Color };
enum class FileFormat { Png, Jpeg };

struct ScanOptions {
    bool listScanners = false;
    bool help = false;
    bool progress = false;
    std::optional<int> resolution;   // the scanner's current one when not given
    ColourMode mode = ColourMode::Color;
    bool duplex = false;
    FileFormat format = FileFormat::Png;
    std::string batch;               // the file-name pattern; a default for the format when empty
    std::optional<int> sheets;       // all the feeder holds when not given
    // Off: pages as long as the scan window, a shorter sheet filled up; the scanner's setting
    // when not given.
    std::optional<bool> lengthDetection;
};

// A bad option or value, named in one line.
struct OptionError {
    std::string message;
};

// Parses the arguments after the program name.
std::variant<ScanOptions, OptionError> ParseOptions(const std::vector<std::string>& arguments);

// The text of --help.
std::string UsageText();

// The pattern used when --batch is not given.
std::string DefaultBatch(FileFormat format);

} // namespace scan
