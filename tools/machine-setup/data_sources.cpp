// Placing and removing the installation's TWAIN data sources.
#include "data_sources.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/devices.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "service_copy.h"

namespace machine_setup {
namespace {

namespace fs = std::filesystem;

// Copies the installation's two data-source files to the paths that an instance's device key
// names, and deletes them again. PlaceDataSources puts the 64-bit file first and stops at a
// problem; a 32-bit file that was not built gives only a note. Both directions read the same two
// key values, so removal has to run while the key still exists, and a path shared with another
// scanner's key is left alone.
constexpr char kDataSource[] = "libq480twainds.so";
constexpr char16_t kDataSource32Value[] = u"TWAIN_DS_PATH";
constexpr char16_t kDataSource64Value[] = u"TWAIN_64_PATH";

std::optional<std::u16string> KeyValue(std::u16string_view instance, const char16_t* name)
{
    return platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(instance), name);
}

std::optional<fs::path> Source64()
{
    const auto tool = ToolPath();
    return tool ? std::optional(tool->parent_path() / kDataSource) : std::nullopt;
}

// An environment variable that is set but empty counts as not set, and the path fixed at build
// time is used.
fs::path Source32()
{
    const char* chosen = std::getenv("Q480_TWAIN_DS32");
    return chosen && *chosen ? fs::path(chosen) : fs::path(Q480_TWAIN_DS32_FILE);
}

// Places `source` where the key's value names the data source; a problem text, else empty.
std::string Place(std::u16string_view instance, const char16_t* value, const fs::path& source)
{
    const auto windowsPath = KeyValue(instance, value);
    if (!windowsPath)
        return {}; // the key names no data source of this width
    const auto target = platform::HostPath(*windowsPath);
    std::error_code error;
    // The folder is made first because the copy needs it. With the error_code overload a failure
    // comes back as a problem text, not as an exception; a path with no host counterpart fails the
    // same way.
    if (target)
        fs::create_directories(target->parent_path(), error);
    if (!target || error || !PlaceFile(source, *target))
        return "cannot place the TWAIN data source at " + platform::ToUtf8(*windowsPath);
    return {};
}

// Whether another installed scanner's key names this data-source path.
bool NamedByAnother(std::u16string_view instance, const char16_t* value, const std::u16string& path)
{
    // The instance's own key is passed over, or a path would always count as shared. Paths are
    // compared without regard to case, as Windows treats them.
    for (const platform::DeviceEntry& device : platform::ListDevices(false))
        if (device.instance != instance)
            if (const auto other = KeyValue(device.instance, value); other && platform::EqualsNoCase(*other, path))
                return true;
    return false;
}

} // namespace

DataSourcePlacement PlaceDataSources(std::u16string_view instance)
{
    DataSourcePlacement placement;
    const auto source64 = Source64();
    if (!source64 || !fs::exists(*source64)) {
        placement.problem = std::string("no ") + kDataSource + " beside q480-machine-setup";
        return placement;
    }
    placement.problem = Place(instance, kDataSource64Value, *source64);
    if (!placement.problem.empty())
        return placement;
    const fs::path source32 = Source32();
    if (fs::exists(source32)) {
        placement.problem = Place(instance, kDataSource32Value, source32);
    } else {
        placement.note = "the 32-bit TWAIN data source is not built (no " + source32.string() + "): nothing is at " +
                         platform::ToUtf8(KeyValue(instance, kDataSource32Value).value_or(u"")) +
                         ", so the button application's bridge cannot scan from this machine root";
    }
    return placement;
}

void RemoveDataSources(std::u16string_view instance)
{
    for (const char16_t* value : {kDataSource32Value, kDataSource64Value}) {
        const auto windowsPath = KeyValue(instance, value);
        if (!windowsPath || NamedByAnother(instance, value, *windowsPath))
            continue;
        if (const auto host = platform::HostPath(*windowsPath)) {
            std::error_code error;
            // The result is ignored, so a file already gone does not stop the removal.
            fs::remove(*host, error);
        }
    }
}

} // namespace machine_setup
