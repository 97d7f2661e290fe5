// Copy identity from the program's file name, and the registration switches of its command line.
#include "instance_identity.h"

#include <array>
#include <vector>

#include "platform/text.h"

namespace halsvc {
namespace {

struct InstanceRow {
    CLSID clsid;
    CLSID appId;
};

// A row's position is its class digit, both for InstanceClassId and for the digit read from a file
// name. Moving a row would give existing program names another class and AppID.
constexpr std::array<InstanceRow, 10> kInstances = {{
    {{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}},
     {0x47735D8B, 0xD630, 0x45B5, {0xAF, 0xBB, 0xAE, 0x71, 0xE4, 0xF2, 0x13, 0xBE}}},
    {{0x437FEF66, 0x1CDD, 0x42F5, {0x9F, 0x90, 0x62, 0x0D, 0x1E, 0xB3, 0x51, 0x67}},
     {0x642EAE2D, 0xCEE3, 0x4D5C, {0xA0, 0xEE, 0xB5, 0xB0, 0x22, 0x22, 0xF3, 0x78}}},
    {{0x2BA343FF, 0x7851, 0x4FEC, {0xBC, 0xC9, 0x88, 0xFE, 0x91, 0x7B, 0xCB, 0x3C}},
     {0x6540FDA0, 0x1F85, 0x4E74, {0x8D, 0x48, 0x5C, 0x57, 0x5F, 0xA9, 0x86, 0xEF}}},
    {{0xD4F391B4, 0xAD3E, 0x4167, {0x82, 0x58, 0x55, 0x57, 0xE4, 0x6E, 0xAF, 0x29}},
     {0xC68097CF, 0x01D6, 0x4DE1, {0x88, 0xF9, 0x11, 0x40, 0x7D, 0x01, 0x7F, 0x43}}},
    {{0xF78DEB37, 0xD2A5, 0x42EE, {0xB0, 0x79, 0xD4, 0x30, 0x87, 0x8E, 0x81, 0xDD}},
     {0xC2C4373A, 0x2852, 0x4978, {0xA2, 0xEF, 0x64, 0x3E, 0xA7, 0x2F, 0x6F, 0x82}}},
    {{0x82B85E50, 0x15FC, 0x4AA1, {0xA7, 0x0B, 0x63, 0xCF, 0x52, 0xE4, 0x1F, 0xD8}},
     {0x69E45063, 0x9F98, 0x451D, {0x97, 0xA8, 0x23, 0x5B, 0x10, 0x36, 0x27, 0xF8}}},
    {{0x63769E3F, 0x9047, 0x414E, {0xA9, 0x9A, 0xA2, 0xD9, 0xB5, 0xED, 0xFE, 0xF3}},
     {0xDDEEAE60, 0xD5AE, 0x47C6, {0x81, 0xB2, 0xBA, 0xC2, 0xD0, 0xA2, 0xB9, 0x70}}},
    {{0xDD126B73, 0x60A7, 0x4BC5, {0x81, 0xCC, 0x95, 0xBC, 0x29, 0xCF, 0xE9, 0xAC}},
     {0x5FF0D928, 0x3670, 0x472E, {0x87, 0x49, 0x71, 0x4F, 0x26, 0x00, 0xA4, 0x83}}},
    {{0x7C6F92AD, 0x06CE, 0x4434, {0x92, 0xD4, 0x7A, 0x2E, 0x7D, 0xC1, 0x16, 0xBD}},
     {0xD9D5E196, 0x43D0, 0x47D7, {0x9A, 0x17, 0xC9, 0x9F, 0xE1, 0xC6, 0x2A, 0x37}}},
    {{0xC831DF3A, 0xFDAD, 0x4BE1, {0x81, 0x52, 0x20, 0xD4, 0xA4, 0x1E, 0x1A, 0xCD}},
     {0x00835127, 0x09E5, 0x4999, {0x8D, 0x0F, 0xA1, 0x1A, 0xBF, 0xE9, 0x1D, 0x89}}},
}};

// Ends in a backslash because the four-character instance is appended directly.
constexpr std::u16string_view kClassKeyRoot =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\";

// The folder is cut off first, so a dot in a folder name is never taken for the extension.
// "C:\x\scanhalsvc_0001_3.exe" gives "scanhalsvc_0001_3"; a name without a dot is returned whole.
std::u16string_view BaseName(std::u16string_view path)
{
    const auto slash = path.find_last_of(u"\\/");
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind(u'.');
    return dot == std::u16string_view::npos ? name : name.substr(0, dot);
}

} // namespace

// A digit outside 0-9 throws std::out_of_range; a negative one becomes a huge index in the cast
// and throws as well.
const CLSID& InstanceClassId(int digit) { return kInstances.at(static_cast<std::size_t>(digit)).clsid; }

std::optional<InstanceIdentity> IdentityFromModulePath(std::u16string_view path)
{
    InstanceIdentity identity;
    identity.halName = std::u16string(BaseName(path));
    // The search runs over the whole path, so an underscore in a folder name counts too.
    const auto last = path.rfind(u'_');
    // With the last '_' at position 0 there is no room for an earlier one. Returning nullopt also
    // drops the halName already set.
    if (last == std::u16string_view::npos || last == 0)
        return std::nullopt;
    const std::u16string_view left = path.substr(0, last);
    const auto previous = left.rfind(u'_');
    if (previous == std::u16string_view::npos)
        return std::nullopt;
    // Takes the first four characters after the earlier '_', whatever they are: "_0001_3" and
    // "_0001x_3" both give "0001". With fewer than four, the three fields stay empty but the digit
    // is still read, so a caller can get a valid class without a class key.
    if (left.size() - previous - 1 >= 4) {
        identity.classKeyInstance = std::u16string(left.substr(previous + 1, 4));
        identity.classKeyPath = std::u16string(kClassKeyRoot) + identity.classKeyInstance;
        identity.modulePath = std::u16string(path);
    }
    // The length is tested before the character is read, as the path may end in '_'. Only one
    // character counts: "_12.exe" gives digit 1.
    if (last + 1 >= path.size() || path[last + 1] < u'0' || path[last + 1] > u'9')
        return std::nullopt;
    identity.digit = path[last + 1] - u'0';
    const InstanceRow& row = kInstances[static_cast<std::size_t>(identity.digit)];
    identity.clsid = row.clsid;
    identity.clsidText = platform::GuidToString(row.clsid);
    identity.appIdText = platform::GuidToString(row.appId);
    return identity;
}

CommandLineAction ParseCommandLineSwitches(std::u16string_view commandLine)
{
    std::vector<std::u16string_view> tokens;
    // The search goes on one character later, not after the token, so a '-' or '/' inside a token
    // starts another: "/a-Service" gives "a-Service" and "Service". The program's own path, if it
    // is on the line, is searched in the same way.
    for (std::size_t at = commandLine.find_first_of(u"-/"); at != std::u16string_view::npos;
         at = commandLine.find_first_of(u"-/", at + 1)) {
        std::u16string_view token = commandLine.substr(at + 1);
        tokens.push_back(token.substr(0, token.find_first_of(u" \t")));
    }
    // Tokens are compared whole, so "RegServerPerUser" does not match "RegServer" and the order of
    // these rows does not matter.
    constexpr std::pair<std::u16string_view, CommandLineAction> kRegistration[] = {
        {u"UnregServer", CommandLineAction::UnregServer},
        {u"RegServer", CommandLineAction::RegServer},
        {u"UnregServerPerUser", CommandLineAction::UnregServerPerUser},
        {u"RegServerPerUser", CommandLineAction::RegServerPerUser},
    };
    // Tokens form the outer loop, so the first registration switch on the line wins: "/RegServer
    // /UnregServer" registers.
    for (std::u16string_view token : tokens)
        for (const auto& [name, action] : kRegistration)
            if (platform::EqualsNoCase(token, name))
                return action;
    // A second pass, so that a registration switch wins even when it stands later: "/Service
    // /RegServer" gives RegServer.
    for (std::u16string_view token : tokens)
        if (platform::EqualsNoCase(token, u"Service"))
            return CommandLineAction::Service;
    return CommandLineAction::None;
}

} // namespace halsvc
