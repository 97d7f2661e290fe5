// What a copy of the service learns from its own file name and command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/guid.h"

namespace halsvc {

// The class, AppID and device class key of one copy (scanhalsvc_NNNN_D: class-key instance
// NNNN, class digit D).
struct InstanceIdentity {
    int digit = -1;
    CLSID clsid{};
    std::u16string clsidText; // braced upper-case
    std::u16string appIdText; // braced upper-case
    std::u16string halName;   // file name without its last extension; also the service name
    std::u16string classKeyInstance;
    std::u16string classKeyPath; // under HKLM; empty when the name holds no four-character instance
    std::u16string modulePath;   // the full program path when the instance is known
};

// The identity read from a full program path (Windows or host form): nullopt when no digit
// follows the path's last '_' or there is no '_' before it.
std::optional<InstanceIdentity> IdentityFromModulePath(std::u16string_view path);

// The class id of instance digit 0-9.
const CLSID& InstanceClassId(int digit);

// Registration switches on the command line; None means run.
enum class CommandLineAction { None, UnregServer, RegServer, UnregServerPerUser, RegServerPerUser, Service };

// Tokens follow each '-' or '/'; a token matches a switch (without regard to case) up to the
// next blank, tab or end. The four registration switches are looked for first, "Service" after.
CommandLineAction ParseCommandLineSwitches(std::u16string_view commandLine);

} // namespace halsvc
