// What the driver reads from the system: the device's class-key values, file versions, the
// power-off switch and the region.
#pragma once

#include <cstring>
#include <string>

#include "platform/types.h"

// The device class key value of the device whose SymbolicName equals the path exactly (case
// matters), at most 1024 bytes; empty when no key matches or the value is missing. A subkey
// that cannot be opened is skipped.
std::u16string ReadDriverKeyValue(const std::u16string& valueName, const std::u16string& devicePath);

// The FileVersion string of the file's first translation; "X, X, X, X" when it has none.
std::u16string GetFileVersionString(const std::u16string& path);

// HKLM "software\corvane" (64-bit view) DWORD DisablePowerOff exists and is not 0.
bool IsPowerOffDisabled();

// The system's region is the United States (244), Canada (39) or Mexico (166); also when the
// region cannot be read.
bool IsNorthAmericaLocale();

// The DisplayVersion of the installed product whose installer upgrade code (32 hexadecimal
// characters, the installer's packed form) is given; empty when it is not installed.
std::u16string GetInstalledProductVersion(const std::u16string& upgradeCode);

// The first DWORD of an input buffer (the caller's bytes, read by copy; at least four of them).
inline DWORD FirstDword(const void* pIn)
{
    DWORD value = 0;
    std::memcpy(&value, pIn, sizeof value);
    return value;
}
