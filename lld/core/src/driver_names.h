// The names the driver derives from a device's interface path and friendly name: the named
// kernel objects it shares with other processes and the device-online event it tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lld_names {

// The device-instance part of the path: after the first '#' that follows "pid_" (lower case, as
// the system spells device paths), up to the next '#'. Nullopt when the path has none.
std::optional<std::u16string> DeviceInstance(std::u16string_view devicePath);

// Every ASCII letter and digit of the text, in order.
std::u16string LettersAndDigits(std::u16string_view text);

// "Global\" + letters and digits of the path + "_ButtonThreadEvent".
std::u16string ButtonThreadTokenName(std::u16string_view devicePath);

// prefix + letters and digits of the path (no "Global\": the older driver's name).
std::u16string OldDriverEventName(std::u16string_view prefix, std::u16string_view devicePath);

// prefix + "WakeupTransaction" + the friendly name with its first '#' removed.
std::u16string WakeupEventName(std::u16string_view prefix, std::u16string_view friendlyName);

// "Global\ZNR_" + the upper-cased path from "VID_" up to the imaging class suffix, '&' made '_',
// + "_ON". Nullopt when the path lacks either.
std::optional<std::u16string> DeviceOnlineEventName(std::u16string_view devicePath);

} // namespace lld_names
