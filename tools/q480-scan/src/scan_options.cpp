// The scan client's command line: options in the common scanning tools' spelling, values
// checked as they are read.
#include "scan_options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "batch_pattern.h"

namespace scan {
namespace {

// Reads the whole text as a decimal integer from 1 to maximum, or gives nothing. from_chars skips
// no blanks and takes no plus sign, so " 300" and "+300" are refused, and an empty text or a
// number too large for int comes back as an error.
std::optional<int> PositiveNumber(const std::string& text, int maximum)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters: "300dpi" parses as 300 but stops at the d, so it
    // is no number here. Zero and negative values parse well and fail the range test instead.
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > maximum)
        return std::nullopt;
    return value;
}

// Shared by the value setters and CheckExtension, so refusals read alike: invalid value 'abc' for
// --count (a number of sheets, from 1 to 1000000).
OptionError BadValue(const std::string& option, const std::string& value, const std::string& expected)
{
    return {"invalid value '" + value + "' for " + option + " (" + expected + ")"};
}

// Page numbers stay far below the largest int however many pages a batch writes.
constexpr int kMaxBatchStart = 999999999;
// Even a full count of two-sided sheets from the highest start, 999999999 + 2000000, stays below
// the int limit of 2147483647.
constexpr int kMaxCount = 1000000;

// Options that take a value, and what they do with it; an empty result is success.
using ValueSetter = std::function<std::optional<OptionError>(ScanOptions&, const std::string& option,
                                                             const std::string& value)>;

// Serves both spellings of the option; the option argument carries the one the user typed into the
// message. Only an empty name is refused here, so a name that no scanner has still passes.
std::optional<OptionError> SetDeviceName(ScanOptions& o, const std::string& option, const std::string& value)
{
    if (value.empty())
        return BadValue(option, value, "a device name that q480-scan -L lists, such as 0000");
    o.deviceName = value;
    return std::nullopt;
}

// Maps each option that takes a value to its setter. ParseOptions looks up the setter to run, and
// CommandForTheRest looks up whether the next word belongs to an option, so an entry added here
// takes effect in both. The table is built on the first call and shared afterwards.
const std::map<std::string, ValueSetter>& ValueOptions()
{
    static const std::map<std::string, ValueSetter> options = {
        {"-d", SetDeviceName},
        {"--device-name", SetDeviceName},
        {"--resolution",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             // The result is stored before it is tested; on a refusal the field is left empty,
             // which does no harm because ParseOptions then returns the error and drops the
             // options. The bound only limits the number, it does not say that a scanner offers
             // it.
             o.resolution = PositiveNumber(value, 100000);
             if (!o.resolution)
                 return BadValue(option, value, "dots per inch, a positive number");
             return std::nullopt;
         }},
        {"--mode",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             // Names match exactly, so "gray" or "color" is refused.
             static const std::map<std::string, ColourMode> modes = {
                 {"Lineart", ColourMode::Lineart}, {"Gray", ColourMode::Gray}, {"Color", ColourMode::Color}};
             const auto found = modes.find(value);
             if (found == modes.end())
                 return BadValue(option, value, "Lineart, Gray or Color");
             o.mode = found->second;
             return std::nullopt;
         }},
        {"--source",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             if (value != "ADF" && value != "ADF-Duplex")
                 return BadValue(option, value, "ADF or ADF-Duplex");
             // Set both ways, so a later --source ADF undoes an earlier ADF-Duplex.
             o.duplex = value == "ADF-Duplex";
             return std::nullopt;
         }},
        {"--format",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             if (value != "png" && value != "jpeg")
                 return BadValue(option, value, "jpeg or png");
             o.format = value == "jpeg" ? FileFormat::Jpeg : FileFormat::Png;
             return std::nullopt;
         }},
        {"--batch",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             // Parsed only to test it; the text itself is kept. CheckExtension relies on this test
             // when it parses the stored pattern again and uses the result unchecked.
             if (!BatchPattern::Parse(value))
                 return BadValue(option, value, "a file name with one page number such as %d or %03d");
             o.batch = value;
             return std::nullopt;
         }},
        {"--batch-start",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             const auto start = PositiveNumber(value, kMaxBatchStart);
             if (!start)
                 return BadValue(option, value, "the page number of the first page's name, from 1 to " +
                                                    std::to_string(kMaxBatchStart));
             o.batchStart = *start;
             return std::nullopt;
         }},
        {"--count",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             // Without --count the field is not touched, and CommandForTheRest tells a limited
             // batch from an unlimited one by whether it holds a value.
             o.sheets = PositiveNumber(value, kMaxCount);
             if (!o.sheets)
                 return BadValue(option, value, "a number of sheets, from 1 to " + std::to_string(kMaxCount));
             return std::nullopt;
         }},
        {"--length-detection",
         [](ScanOptions& o, const std::string& option, const std::string& value) -> std::optional<OptionError> {
             if (value != "on" && value != "off")
                 return BadValue(option, value, "on or off");
             o.lengthDetection = value == "on";
             return std::nullopt;
         }},
    };
    return options;
}

// The file names of the batch end in the format's extension, or in none that names an image
// type: a PNG page named .jpg (or the other way round) is refused before scanning.
std::optional<OptionError> CheckExtension(const ScanOptions& options)
{
    // With no pattern there is no name to test, and the names DefaultBatch gives follow the format
    // anyway.
    if (options.batch.empty())
        return std::nullopt;
    // The extension is taken from a finished name, not from the pattern: "scan%d.jpg" becomes
    // "scan1.jpg" and gives ".jpg", while "page.%d" gives ".1".
    std::string extension = std::filesystem::path(BatchPattern::Parse(options.batch)->Name(1)).extension().string();
    // Makes the comparison ignore case, so ".JPG" counts as ".jpg". The cast to unsigned char is
    // needed because tolower is undefined for negative values, which bytes of non-ASCII names can
    // be.
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool jpeg = options.format == FileFormat::Jpeg;
    const bool formats = jpeg ? extension == ".jpg" || extension == ".jpeg" : extension == ".png";
    static const std::set<std::string> images = {".png", ".jpg", ".jpeg", ".tif", ".tiff", ".gif", ".bmp", ".pdf",
                                                 ".pnm", ".ppm", ".pgm", ".pbm"};
    // An extension outside the list passes, as does none at all, so ".1" or ".scan" is accepted;
    // ".tif" is refused for both formats.
    if (formats || !images.contains(extension))
        return std::nullopt;
    return BadValue("--batch", options.batch,
                    "a " + extension + " name for --format " + (jpeg ? "jpeg: use .jpg" : "png: use .png"));
}

// The word as a shell reads it back: as it is when it holds no character the shell treats
// specially, else in single quotes.
std::string ShellWord(const std::string& word)
{
    // An empty word is not plain: it must come out as '' or it would vanish from the command and
    // shift the words after it. A name such as page-%03d.png passes unquoted.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("%+,-./:=@_", c) != nullptr;
    });
    if (plain)
        return word;
    std::string quoted(1, '\'');
    for (char c : word) {
        // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'.
        if (c == '\'')
            quoted.append("'\\''"); // ends the quote, a quoted quote, starts another
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

} // namespace

// Reads the words from left to right and stops at the first error. A repeated option overrides the
// earlier one, and --help or -L does not end the reading, so a bad option after them is still
// reported. Checks that involve two options wait until the loop is done.
std::variant<ScanOptions, OptionError> ParseOptions(const std::vector<std::string>& arguments)
{
    ScanOptions options;
    // Kept word for word, because CommandForTheRest rebuilds the command from them.
    options.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The flags are compared as whole words, so "--progress=1" matches none of them, is looked
        // up in the table and ends as an unknown option.
        if (argument == "-L" || argument == "--list-devices") {
            options.listScanners = true;
            continue;
        }
        if (argument == "-h" || argument == "--help") {
            options.help = true;
            continue;
        }
        if (argument == "-p" || argument == "--progress") {
            options.progress = true;
            continue;
        }
        // "--name=value" or "--name value".
        const auto equals = argument.find('=');
        // Splits at the first equals sign, so a value may hold more of them: "--batch=a=b%d.png"
        // gives the value "a=b%d.png". With no sign, find returns npos and substr gives the whole
        // word.
        const std::string name = argument.substr(0, equals);
        const auto setter = ValueOptions().find(name);
        if (setter == ValueOptions().end())
            return OptionError{"unknown option '" + argument + "' (see --help)"};
        std::string value;
        // "--name=" means an empty value and does not reach for the next word. Without the sign
        // the next word is taken even if it starts with a dash: "--mode -p" is refused as a bad
        // mode, not read as --progress.
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return OptionError{"option " + name + " needs a value"};
        if (auto error = setter->second(options, name, value))
            return *error;
    }
    // Tested after the loop because --mode and --format may come in either order.
    if (options.format == FileFormat::Jpeg && options.mode == ColourMode::Lineart)
        return OptionError{"--format jpeg needs --mode Gray or Color"};
    if (auto error = CheckExtension(options))
        return *error;
    return options;
}

// The number is padded to three digits, so page 7 is page-007.png; larger numbers simply grow
// wider.
std::string DefaultBatch(FileFormat format) { return format == FileFormat::Jpeg ? "page-%03d.jpg" : "page-%03d.png"; }

// Repeats the run's own words with a new start and count. For "--mode Gray --count 10
// --batch-start 5" with firstPage 9 and sheetsDone 4 it gives the program, then "--mode Gray
// --batch-start=9 --count=6". ParseOptions does not set options.program, so the caller has to.
std::string CommandForTheRest(const ScanOptions& options, int firstPage, int sheetsDone)
{
    std::string command = ShellWord(options.program);
    const auto& arguments = options.arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // The words must be split here just as ParseOptions splits them, or a value could be
        // mistaken for an option.
        const bool joined = argument.find('=') != std::string::npos;
        const std::string name = argument.substr(0, argument.find('='));
        // An option's value in the next word goes with it, whatever it looks like.
        const std::size_t words = !joined && ValueOptions().contains(name) && i + 1 < arguments.size() ? 2 : 1;
        // Leaving out both words of "--count 10" keeps a stray 10 out of the command.
        if (name != "--batch-start" && name != "--count") // else given anew below
            for (std::size_t word = i; word < i + words; ++word)
                command.append(" ").append(ShellWord(arguments[word]));
        // Steps over a value that went with its option; the loop's own increment steps over the
        // option.
        i += words - 1;
    }
    command.append(" --batch-start=").append(std::to_string(firstPage));
    // The count appears only if the run had one, otherwise the new command would limit a batch
    // that had no limit. It is at least 1 because --count refuses 0.
    if (options.sheets)
        command.append(" --count=").append(std::to_string(std::max(1, *options.sheets - sheetsDone)));
    return command;
}

// The text is fixed, so the defaults, value names and exit codes in it must be changed by hand
// along with the setters, DefaultBatch and ExitCode.
std::string UsageText()
{
    return "usage: q480-scan [options]\n"
           "Scans sheets from the feeder of a Norvy Q480 Scanner and writes each side as an image file.\n"
           "\n"
           "  -L, --list-devices          list the installed scanners and exit\n"
           "  -d, --device-name NAME      the scanner to scan with, by the name -L lists it under\n"
           "                              (\"device 0000: ...\"; default: the first connected one)\n"
           "  --resolution DPI            dots per inch, one the scanner offers (default: its current one)\n"
           "  --mode Lineart|Gray|Color   1-bit, 8-bit grey or 24-bit colour images (default Color)\n"
           "  --source ADF|ADF-Duplex     one side or both sides of each sheet (default ADF)\n"
           "  --format jpeg|png           JPEG as the scanner delivers it, or PNG (default png)\n"
           "  --batch=PATTERN             file names, with one page number: %d, or %0Nd for N digits\n"
           "                              (default page-%03d.png, page-%03d.jpg for jpeg); a page never\n"
           "                              replaces a file: a name that exists is refused\n"
           "  --batch-start N             the page number of the first page's name (default 1); a batch\n"
           "                              that ends early names the command that scans the rest\n"
           "  --count N                   scan at most N sheets, each as a job of its own, so the sheets\n"
           "                              after them stay in the feeder (default: until it is empty)\n"
           "  --length-detection on|off   off: grey and colour PNG pages as long as the scan window, a\n"
           "                              shorter sheet filled up with the background; JPEG and line-art\n"
           "                              pages, which the scanner compresses, keep the sheet's length\n"
           "                              (default: the scanner's setting)\n"
           "  -p, --progress              one line per page: sheet, side, pixels, bytes of its file\n"
           "  -h, --help                  this text\n"
           "\n"
           "Exit codes:\n"
           "  0 done               1 other failure        2 bad option or value   3 no scanner\n"
           "  4 scanner in use     5 paper jam, double feed, misfeed or open cover 6 feeder empty\n"
           "  7 the HAL service went away (stopped or ended): scan again once it runs\n"
           "  8 cancelled          9 a page cannot be written: checked before the first sheet is fed,\n"
           "                         and it ends a running batch too (a full disk, a read-only folder)\n"
           "  10 the connection to the scanner failed or was lost\n"
           "  11 the scanner did not respond in time\n"
           "  78 the machine root cannot be used (the message names it and why)\n"
           "  130 stopped at once by a second Ctrl-C\n"
           "Each sheet is scanned as a job of its own, so Ctrl-C, SIGTERM, a hang-up or a closed output\n"
           "pipe ends the batch once the sheet being read is saved (exit code 8) and the sheets after it\n"
           "stay in the feeder; the pages written stay whole.\n";
}

} // namespace scan
