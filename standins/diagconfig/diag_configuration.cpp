// Reading the diagnostics configuration file.
#include "diag_configuration.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/machine_root.h"
#include "platform/text.h"

namespace diagconfig {
namespace {

// Turns the configuration file's text into a Configuration and answers lookups on it.
// LoadConfiguration reads the whole file into memory and hands it to ParseConfiguration, which
// walks it line by line, trimming with Trim and reading level words with ParseLevel. A section
// header decides where the settings after it go, so line order matters. StampOf works apart from
// parsing: a caller compares two stamps to decide whether to load again.
std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Adds up the digits in 64 bits and checks the 32-bit limit after each one, so the next
// multiplication cannot overflow: "0x1F" gives 1 * 16 + 15 = 31, and "4294967296" is refused. A
// sign, an inner space or a bare "0x" also fails, and level is left untouched on failure.
bool ParseLevel(const std::string& text, DWORD& level)
{
    if (text.empty())
        return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    unsigned long long value = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0xFFFFFFFFull)
            return false;
    }
    level = static_cast<DWORD>(value);
    return true;
}

} // namespace

DWORD Configuration::LevelOf(const std::u16string& application, const std::u16string& feature) const
{
    const auto found = applications.find(application);
    if (found == applications.end())
        return 0;
    // Names compare exactly, and the first entry wins when a feature is listed twice.
    for (const auto& [name, level] : found->second)
        if (name == feature)
            return level;
    return 0;
}

std::vector<std::u16string> Configuration::ItemsOf(const std::u16string& application) const
{
    std::vector<std::u16string> names;
    if (const auto found = applications.find(application); found != applications.end())
        for (const auto& entry : found->second)
            names.push_back(entry.first);
    return names;
}

std::filesystem::path ConfigurationFilePath() { return platform::MachineRoot() / "diagnostics" / "diagconfig.ini"; }

Configuration ParseConfiguration(const std::string& text)
{
    Configuration configuration;
    std::istringstream lines(text);
    std::string line;
    const std::u16string* section = nullptr;
    std::u16string sectionName;
    while (std::getline(lines, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            sectionName = platform::FromUtf8(Trim(line.substr(1, line.size() - 2)));
            // Creates the entry even if no setting follows; a repeated header keeps its earlier
            // features and adds to them.
            configuration.applications[sectionName];
            section = &sectionName;
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::u16string key = platform::FromUtf8(Trim(line.substr(0, equals)));
        const std::string value = Trim(line.substr(equals + 1));
        if (key.empty())
            continue;
        // Only above the first header do these two keys name files; below it the same words are
        // taken as feature names with a level.
        if (!section) {
            if (key == u"OutputModule")
                configuration.outputModule = platform::FromUtf8(value);
            else if (key == u"LogFile")
                configuration.logFile = platform::FromUtf8(value);
            continue;
        }
        DWORD level;
        if (ParseLevel(value, level))
            configuration.applications[*section].emplace_back(key, level);
    }
    return configuration;
}

Configuration LoadConfiguration(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseConfiguration(text.str());
}

FileStamp StampOf(const std::filesystem::path& file)
{
    std::error_code error;
    FileStamp stamp;
    // With the error_code overload a missing file yields the default stamp instead of an
    // exception.
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return stamp;
    stamp.exists = true;
    stamp.modified = modified;
    stamp.size = std::filesystem::file_size(file, error);
    return stamp;
}

} // namespace diagconfig
