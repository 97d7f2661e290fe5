// Other users' rights on a named object: the DACL's allow entries for the groups every user is in.
#include "object_access.h"

#include <optional>
#include <vector>

#include "../security/sids.h"
#include "platform/security.h"

namespace platform::sync {
namespace {

constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kGenericExecute = 0x20000000;
constexpr ACCESS_MASK kGenericAll = 0x10000000;

// The events' and semaphores' generic mapping, as far as waiting and signalling go.
ACCESS_MASK MapGeneric(ACCESS_MASK mask, ACCESS_MASK modifyRight)
{
    if (mask & kGenericAll)
        mask |= SYNCHRONIZE | modifyRight;
    if (mask & kGenericWrite)
        mask |= modifyRight;
    if (mask & kGenericExecute)
        mask |= SYNCHRONIZE;
    return mask & (SYNCHRONIZE | modifyRight);
}

bool NamesEveryUser(PSID sid)
{
    static const std::vector<BYTE> groups[] = {
        security::SidBytes(u"S-1-1-0"),      // Everyone
        security::SidBytes(u"S-1-5-11"),     // Authenticated Users
        security::SidBytes(u"S-1-5-32-545"), // Users
    };
    for (const auto& group : groups) {
        if (EqualSid(sid, const_cast<BYTE*>(group.data())))
            return true;
    }
    return false;
}

// The local user an entry's SID names, if it is one.
std::optional<uid_t> NamedUser(PSID sid)
{
    return IsValidSid(sid) ? security::UserIdOfSid(security::SidText(sid)) : std::nullopt;
}

// What the DACL's allow entries give the SIDs `names` accepts.
template <class Names>
ACCESS_MASK AllowedByDacl(PACL dacl, ACCESS_MASK modifyRight, const Names& names)
{
    ACCESS_MASK allowed = 0;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            break;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && names(&ace->SidStart))
            allowed |= MapGeneric(ace->Mask, modifyRight);
    }
    return allowed;
}

// The DACL the attributes carry; nullopt without attributes, a descriptor or a DACL (the
// default), a present null DACL as nullptr.
std::optional<PACL> DaclOf(const SECURITY_ATTRIBUTES* attributes)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!attributes || !attributes->lpSecurityDescriptor ||
        !GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) || !present)
        return std::nullopt;
    return dacl;
}

ACCESS_MASK Requested(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight)
{
    const std::optional<PACL> dacl = DaclOf(attributes);
    if (!dacl)
        return SYNCHRONIZE;
    return *dacl ? AllowedByDacl(*dacl, modifyRight, NamesEveryUser) : SYNCHRONIZE | modifyRight;
}

// The rights a state page can enforce of those requested.
ACCESS_MASK Enforceable(ACCESS_MASK requested, ACCESS_MASK modifyRight, bool waitsTakeSignals)
{
    if (requested & modifyRight)
        return SYNCHRONIZE | modifyRight;
    return (requested & SYNCHRONIZE) && !waitsTakeSignals ? SYNCHRONIZE : 0;
}

} // namespace

ACCESS_MASK OtherUsersAccess(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight, bool waitsTakeSignals)
{
    return Enforceable(Requested(attributes, modifyRight), modifyRight, waitsTakeSignals);
}

UserGrant NamedUserAccess(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight, bool waitsTakeSignals)
{
    const std::optional<PACL> dacl = DaclOf(attributes);
    if (!dacl || !*dacl)
        return {};
    std::optional<uid_t> user;
    for (DWORD index = 0; !user && index < (*dacl)->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(*dacl, index, &entry))
            break;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
            user = NamedUser(&ace->SidStart);
    }
    if (!user)
        return {};
    const ACCESS_MASK requested =
        AllowedByDacl(*dacl, modifyRight, [&](PSID sid) { return NamedUser(sid) == user; });
    return {*user, Enforceable(requested, modifyRight, waitsTakeSignals)};
}

} // namespace platform::sync
