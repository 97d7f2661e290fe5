// Security attributes for named objects that other users' programs must signal.
#include <string>

#include "platform/security.h"
#include "platform/sync.h"
#include "sids.h"

namespace platform {

EveryoneMaySignal::EveryoneMaySignal()
{
    // S-1-1-0 is a one-part SID; its entry fits the list's fixed room.
    SID everyone{1, 1, SECURITY_WORLD_SID_AUTHORITY, {0}};
    auto* acl = reinterpret_cast<PACL>(acl_);
    InitializeAcl(acl, sizeof acl_, ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | EVENT_MODIFY_STATE, &everyone);
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
}

UserMaySignal::UserMaySignal(std::uint32_t userId)
{
    const std::vector<BYTE> user = security::SidBytes(security::UserSidText(userId));
    auto* acl = reinterpret_cast<PACL>(acl_);
    InitializeAcl(acl, sizeof acl_, ACL_REVISION);
    AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | EVENT_MODIFY_STATE, const_cast<BYTE*>(user.data()));
    InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
    attributes_ = {sizeof attributes_, &descriptor_, FALSE};
}

} // namespace platform
