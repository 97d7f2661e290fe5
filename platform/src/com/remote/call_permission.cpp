// Who may call a class served by another process: the AccessPermission of the class's AppID.
#include "call_permission.h"

#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../security/sids.h"
#include "platform/registry.h"
#include "platform/security.h"

namespace platform::com {
namespace {

// Decides from the registry who may call a class. AccessPermissionOf goes from class id to AppID
// to a security descriptor, SidsAllowedToCall reduces that to a list of SID texts, and the two
// public functions compare the list with a user's SID. Nothing is cached, so each question reads
// the registry again.
constexpr ACCESS_MASK kComRightsExecute = 1;
constexpr char16_t kEveryone[] = u"S-1-1-0";

// The AccessPermission of the class's AppID, when it has a well-formed one.
std::optional<std::vector<BYTE>> AccessPermissionOf(REFCLSID clsid)
{
    const auto appId = RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidToString(clsid), u"AppID");
    HKEY key = nullptr;
    // The short-circuit matters: appId is dereferenced only when it holds a value.
    if (!appId || RegOpenKeyExW(HKEY_CLASSES_ROOT, (u"AppID\\" + *appId).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    // A descriptor of more than 4096 bytes makes the query fail and is treated like a missing one.
    std::vector<BYTE> descriptor(4096);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(descriptor.size());
    const LSTATUS read = RegQueryValueExW(key, u"AccessPermission", nullptr, &type, descriptor.data(), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || type != REG_BINARY || !IsValidRelativeSecurityDescriptor(descriptor.data(), size))
        return std::nullopt;
    descriptor.resize(size);
    return descriptor;
}

// The SIDs the descriptor's DACL lets execute; Everyone's for no DACL (Windows' reading).
std::vector<std::u16string> SidsAllowedToCall(std::vector<BYTE>& descriptor)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted))
        return {};
    // No DACL is different from an empty one: the first admits Everyone, the second yields an
    // empty list and so admits nobody.
    if (!present || !dacl)
        return {kEveryone};
    std::vector<std::u16string> allowed;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            break;
        const auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is only the first part of a variable-length SID, so its address is passed on,
        // not its value.
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && (ace->Mask & kComRightsExecute) != 0)
            allowed.push_back(security::SidText(const_cast<DWORD*>(&ace->SidStart)));
    }
    return allowed;
}

// Uid 1000 becomes S-1-5-21-1000-1000-1000-1000. The text is plain ASCII, so widening it character
// by character is exact.
std::u16string SidOfUser(uid_t uid)
{
    const std::string text = "S-1-5-21-1000-1000-1000-" + std::to_string(uid);
    return std::u16string(text.begin(), text.end());
}

} // namespace

std::optional<bool> AccessPermissionLets(REFCLSID clsid, uid_t uid)
{
    std::optional<std::vector<BYTE>> descriptor = AccessPermissionOf(clsid);
    if (!descriptor)
        return std::nullopt;
    for (const std::u16string& sid : SidsAllowedToCall(*descriptor)) {
        if (sid == kEveryone || sid == SidOfUser(uid))
            return true;
    }
    return false;
}

bool OthersMayCallClass(REFCLSID clsid)
{
    std::optional<std::vector<BYTE>> descriptor = AccessPermissionOf(clsid);
    if (!descriptor)
        return false;
    // Any SID other than this user's own counts, Everyone included.
    for (const std::u16string& sid : SidsAllowedToCall(*descriptor)) {
        if (sid != SidOfUser(::geteuid()))
            return true;
    }
    return false;
}

} // namespace platform::com
