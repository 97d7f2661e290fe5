// Other users' rights on a named object: the DACL's allow entries for the groups every user is in.
#include "object_access.h"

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

ACCESS_MASK AllowedByDacl(PACL dacl, ACCESS_MASK modifyRight)
{
    ACCESS_MASK allowed = 0;
    for (DWORD index = 0; index < dacl->AceCount; ++index) {
        void* entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            break;
        auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && NamesEveryUser(&ace->SidStart))
            allowed |= MapGeneric(ace->Mask, modifyRight);
    }
    return allowed;
}

ACCESS_MASK Requested(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!attributes || !attributes->lpSecurityDescriptor ||
        !GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted) || !present)
        return SYNCHRONIZE;
    return dacl ? AllowedByDacl(dacl, modifyRight) : SYNCHRONIZE | modifyRight;
}

} // namespace

ACCESS_MASK OtherUsersAccess(const SECURITY_ATTRIBUTES* attributes, ACCESS_MASK modifyRight, bool waitsTakeSignals)
{
    const ACCESS_MASK requested = Requested(attributes, modifyRight);
    if (requested & modifyRight)
        return SYNCHRONIZE | modifyRight;
    return (requested & SYNCHRONIZE) && !waitsTakeSignals ? SYNCHRONIZE : 0;
}

} // namespace platform::sync
