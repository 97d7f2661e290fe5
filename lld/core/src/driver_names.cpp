// Names of the driver's named kernel objects and of the device-online event.
#include "driver_names.h"

#include "support/utilities.h"

namespace lld_names {
namespace {

// Builds kernel object names from a device's interface path or friendly name by pure string work,
// so the same input yields the same name in each process. Functions that must find a marker in the
// path return nullopt when it is absent; the others accept any text.
constexpr std::u16string_view kImagingClassSuffix = u"#{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

bool IsAsciiLetterOrDigit(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

} // namespace

std::optional<std::u16string> DeviceInstance(std::u16string_view devicePath)
{
    const std::size_t product = devicePath.find(u"pid_");
    if (product == std::u16string_view::npos) return std::nullopt;
    const std::size_t first = devicePath.find(u'#', product);
    if (first == std::u16string_view::npos) return std::nullopt;
    const std::size_t next = devicePath.find(u'#', first + 1);
    // An empty instance counts as none: in "pid_0507##" the second '#' directly follows the first,
    // so nullopt results.
    if (next == std::u16string_view::npos || next == first + 1) return std::nullopt;
    return std::u16string(devicePath.substr(first + 1, next - first - 1));
}

std::u16string LettersAndDigits(std::u16string_view text)
{
    std::u16string kept;
    for (char16_t c : text)
        if (IsAsciiLetterOrDigit(c)) kept += c;
    return kept;
}

std::u16string ButtonThreadTokenName(std::u16string_view devicePath)
{
    // Dropping punctuation also removes the path's backslashes, which Windows does not allow in an
    // object name after the "Global\" prefix.
    return u"Global\\" + LettersAndDigits(devicePath) + u"_ButtonThreadEvent";
}

std::u16string OldDriverEventName(std::u16string_view prefix, std::u16string_view devicePath)
{
    return std::u16string(prefix) + LettersAndDigits(devicePath);
}

std::u16string WakeupEventName(std::u16string_view prefix, std::u16string_view friendlyName)
{
    std::u16string name(friendlyName);
    // The count of 1 matters: without it erase would cut everything after the '#' too.
    if (const std::size_t hash = name.find(u'#'); hash != std::u16string::npos) name.erase(hash, 1);
    return std::u16string(prefix) + u"WakeupTransaction" + name;
}

std::optional<std::u16string> DeviceOnlineEventName(std::u16string_view devicePath)
{
    const std::u16string upper = ToUpperString(std::u16string(devicePath));
    const std::size_t start = upper.find(u"VID_");
    if (start == std::u16string::npos) return std::nullopt;
    // Searching from start keeps end at or after it, so the length end - start cannot wrap.
    const std::size_t end = upper.find(kImagingClassSuffix, start);
    if (end == std::u16string::npos) return std::nullopt;
    std::u16string id = upper.substr(start, end - start);
    ReplaceChar(id, u'&', u'_');
    return u"Global\\ZNR_" + id + u"_ON";
}

} // namespace lld_names
