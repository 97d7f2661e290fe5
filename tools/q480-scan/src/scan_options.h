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
    int batchStart = 1;              // the page number of the first page's name
    std::optional<int> sheets;       // all the feeder holds when not given
    // Off: pages as long as the scan window, a shorter sheet filled up; the scanner's setting
    // when not given.
    std::optional<bool> lengthDetection;
    std::string deviceName; // the scanner -L names so ("0000"); the first connected one when empty
    std::vector<std::string> arguments; // as given, for the command that scans the rest
    std::string program = "q480-scan";  // the name the client was started by, for the same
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

// The command that scans the sheets a batch left, for a message that ends it early: this run's
// program name and arguments with the pages numbered from `firstPage` and, under --count, the
// sheets the count has left after `sheetsDone`. Words a shell would split or expand are quoted.
std::string CommandForTheRest(const ScanOptions& options, int firstPage, int sheetsDone);

} // namespace scan
