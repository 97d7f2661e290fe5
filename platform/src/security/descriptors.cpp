// Security descriptors and access lists in Windows' binary layouts (no system ACL).
#include <cstring>

#include "platform/errors.h"
#include "platform/security.h"

namespace {

// Builds, checks, measures and reads Windows security descriptors and their access lists as bytes
// in memory. A descriptor has two forms, told apart by SE_SELF_RELATIVE in its control word: the
// absolute form points at SIDs and a list kept elsewhere, the self-relative form holds offsets
// into one block. A caller initializes a list and a descriptor, adds entries, attaches the parts,
// and can then pack the result with MakeSelfRelativeSD. The setters take the absolute form alone,
// while the getters read either form through PartsOf. Failures set the last error, except in
// IsValidRelativeSecurityDescriptor, which just returns FALSE.
constexpr BYTE kMaxAclRevision = 4; // ACL_REVISION_DS

// Copies the value out instead of casting the pointer, because a part of a packed block may start
// at an address that T's alignment does not allow. T must be trivially copyable, and the bytes at
// the offset must be known to exist.
template <class T>
T ReadAt(const void* base, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const BYTE*>(base) + offset, sizeof value);
    return value;
}

// Next multiple of four: 13 becomes 16, and 12 stays 12.
constexpr DWORD RoundUp4(DWORD size) { return (size + 3) & ~3u; }

// Works before the form is known, because the control word lies at the same offset in both.
WORD ControlOf(const void* descriptor) { return ReadAt<WORD>(descriptor, offsetof(SECURITY_DESCRIPTOR, Control)); }
bool IsSelfRelative(const void* descriptor) { return (ControlOf(descriptor) & SE_SELF_RELATIVE) != 0; }

// Whether `available` bytes hold a SID whose sub-authorities all fit.
bool IsValidSidBytes(const BYTE* sid, std::size_t available)
{
    // Eight fixed bytes (revision, count, six of authority) are followed by four per
    // sub-authority, so a count of 2 needs 16. The first test must stay in front, since the others
    // read the revision and the count.
    return available >= 8 && sid[0] == 1 && sid[1] <= SID_MAX_SUB_AUTHORITIES && available >= 8u + 4u * sid[1];
}

// Whether `available` bytes hold a list whose entries lie inside its stated size; allow entries
// must hold a whole SID.
bool IsValidAclBytes(const BYTE* acl, std::size_t available)
{
    if (available < sizeof(ACL))
        return false;
    const auto header = ReadAt<ACL>(acl, 0);
    // The stated size may be less than the room available but never more; from here on the entries
    // are held to AclSize.
    if (header.AclRevision < ACL_REVISION || header.AclRevision > kMaxAclRevision || header.AclSize < sizeof(ACL) ||
        header.AclSize > available)
        return false;
    // `at` never passes AclSize, so the unsigned subtractions in the loop cannot wrap.
    std::size_t at = sizeof(ACL);
    for (WORD i = 0; i < header.AceCount; ++i) {
        if (header.AclSize - at < sizeof(ACE_HEADER))
            return false;
        const auto ace = ReadAt<ACE_HEADER>(acl, at);
        // The lower bound keeps the walk moving, as an entry of size zero would be read again and
        // again; the upper bound keeps the next `at` inside the list.
        if (ace.AceSize < sizeof(ACE_HEADER) || ace.AceSize > header.AclSize - at)
            return false;
        constexpr std::size_t kSidStart = offsetof(ACCESS_ALLOWED_ACE, SidStart);
        // Entries of other types are checked for size alone. An allow entry has its SID at offset
        // 8, so with a 12-byte SID it needs an AceSize of at least 20.
        if (ace.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (ace.AceSize < kSidStart || !IsValidSidBytes(acl + at + kSidStart, ace.AceSize - kSidStart)))
            return false;
        at += ace.AceSize;
    }
    // Bytes left over after the last entry are allowed: they are the room AddAccessAllowedAce
    // fills.
    return true;
}

DWORD AclSizeOf(const void* acl) { return ReadAt<ACL>(acl, 0).AclSize; }

// The parts of a descriptor of either form, pointing into it.
struct Parts {
    WORD control;
    PSID owner;
    PSID group;
    PACL dacl;
};

Parts PartsOf(PSECURITY_DESCRIPTOR descriptor)
{
    auto* base = static_cast<BYTE*>(descriptor);
    if (!IsSelfRelative(descriptor)) {
        const auto* absolute = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
        return {absolute->Control, absolute->Owner, absolute->Group, absolute->Dacl};
    }
    const auto relative = ReadAt<SECURITY_DESCRIPTOR_RELATIVE>(descriptor, 0);
    // Offset zero means the part is absent and becomes null, as in the absolute form. Other
    // offsets are used as they stand, so they must already be known to lie inside the block.
    auto at = [&](DWORD offset) { return offset ? base + offset : nullptr; };
    return {relative.Control, at(relative.Owner), at(relative.Group), reinterpret_cast<PACL>(at(relative.Dacl))};
}

bool IsValidAbsolute(const SECURITY_DESCRIPTOR& descriptor)
{
    if (descriptor.Owner && !IsValidSid(descriptor.Owner))
        return false;
    if (descriptor.Group && !IsValidSid(descriptor.Group))
        return false;
    const BYTE* dacl = reinterpret_cast<const BYTE*>(descriptor.Dacl);
    return !dacl || IsValidAclBytes(dacl, AclSizeOf(dacl));
}

// Guards the setters: a pointer stored into a self-relative block would overwrite its offsets. It
// reads the control word, so InitializeSecurityDescriptor must have run on the memory first.
SECURITY_DESCRIPTOR* WritableAbsolute(PSECURITY_DESCRIPTOR descriptor)
{
    if (!descriptor || IsSelfRelative(descriptor)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return static_cast<SECURITY_DESCRIPTOR*>(descriptor);
}

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    if (!descriptor)
        return Fail(ERROR_INVALID_PARAMETER);
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return Fail(ERROR_UNKNOWN_REVISION);
    *static_cast<SECURITY_DESCRIPTOR*>(descriptor) = SECURITY_DESCRIPTOR{SECURITY_DESCRIPTOR_REVISION, 0, 0, nullptr,
                                                                         nullptr, nullptr, nullptr};
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted)
{
    SECURITY_DESCRIPTOR* absolute = WritableAbsolute(descriptor);
    if (!absolute)
        return FALSE;
    // Only the pointer is kept, so the SID must live as long as the descriptor is used. Null
    // removes the owner.
    absolute->Owner = owner;
    absolute->Control = static_cast<WORD>((absolute->Control & ~SE_OWNER_DEFAULTED) | (defaulted ? SE_OWNER_DEFAULTED : 0));
    return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted)
{
    SECURITY_DESCRIPTOR* absolute = WritableAbsolute(descriptor);
    if (!absolute)
        return FALSE;
    absolute->Group = group;
    absolute->Control = static_cast<WORD>((absolute->Control & ~SE_GROUP_DEFAULTED) | (defaulted ? SE_GROUP_DEFAULTED : 0));
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted)
{
    SECURITY_DESCRIPTOR* absolute = WritableAbsolute(descriptor);
    if (!absolute)
        return FALSE;
    // Both bits are cleared first so that nothing of an earlier call remains; the defaulted bit is
    // then set only together with the present bit.
    WORD control = absolute->Control & ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED);
    if (present)
        control |= SE_DACL_PRESENT | (defaulted ? SE_DACL_DEFAULTED : 0);
    absolute->Control = control;
    // A list can be present and still null, which in Windows means unrestricted access, whereas a
    // list without entries grants nothing. When `present` is false, the pointer passed in is
    // ignored.
    absolute->Dacl = present ? dacl : nullptr;
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor)
{
    // Just the revision byte is read at this point, since its place does not depend on the form.
    if (!descriptor || ReadAt<BYTE>(descriptor, 0) != SECURITY_DESCRIPTOR_REVISION)
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    if (!IsSelfRelative(descriptor))
        return IsValidAbsolute(*static_cast<const SECURITY_DESCRIPTOR*>(descriptor)) ? TRUE
                                                                                      : Fail(ERROR_INVALID_SECURITY_DESCR);
    // Of unknown size: each part is read as far as it says it reaches.
    const Parts parts = PartsOf(descriptor);
    const bool valid = (!parts.owner || IsValidSid(parts.owner)) && (!parts.group || IsValidSid(parts.group)) &&
                       (!parts.dacl || IsValidAclBytes(reinterpret_cast<const BYTE*>(parts.dacl), AclSizeOf(parts.dacl)));
    return valid ? TRUE : Fail(ERROR_INVALID_SECURITY_DESCR);
}

BOOL IsValidRelativeSecurityDescriptor(const void* descriptor, DWORD length)
{
    if (!descriptor || length < sizeof(SECURITY_DESCRIPTOR_RELATIVE))
        return FALSE;
    const auto header = ReadAt<SECURITY_DESCRIPTOR_RELATIVE>(descriptor, 0);
    if (header.Revision != SECURITY_DESCRIPTOR_REVISION || !(header.Control & SE_SELF_RELATIVE))
        return FALSE;
    const auto* base = static_cast<const BYTE*>(descriptor);
    // Parts may not overlap the header, and an accepted offset is below `length`, so `length -
    // offset` cannot wrap. With a length of 60, a SID at 48 has 12 bytes left, enough for one
    // sub-authority.
    auto inside = [&](DWORD offset) { return offset >= sizeof header && offset < length; };
    for (DWORD sidOffset : {header.Owner, header.Group})
        if (sidOffset && (!inside(sidOffset) || !IsValidSidBytes(base + sidOffset, length - sidOffset)))
            return FALSE;
    if (header.Dacl && (!inside(header.Dacl) || !IsValidAclBytes(base + header.Dacl, length - header.Dacl)))
        return FALSE;
    return TRUE;
}

DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor)
{
    if (!IsValidSecurityDescriptor(descriptor))
        return 0;
    const Parts parts = PartsOf(descriptor);
    // The packed size, whichever form is passed in: a 28-byte list and a 12-byte owner give 20 +
    // 28 + 12 = 60. The rounding must match `place` in MakeSelfRelativeSD, which fills a buffer of
    // this size.
    DWORD length = sizeof(SECURITY_DESCRIPTOR_RELATIVE);
    if (parts.dacl)
        length += RoundUp4(AclSizeOf(parts.dacl));
    if (parts.owner)
        length += RoundUp4(GetLengthSid(parts.owner));
    if (parts.group)
        length += RoundUp4(GetLengthSid(parts.group));
    return length;
}

BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative, DWORD* length)
{
    if (!length)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!absolute || IsSelfRelative(absolute) || !IsValidSecurityDescriptor(absolute))
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    const DWORD needed = GetSecurityDescriptorLength(absolute);
    // A caller can pass a null buffer to learn the size, then call again with enough room.
    if (!selfRelative || *length < needed) {
        *length = needed;
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const Parts parts = PartsOf(absolute);
    auto* out = static_cast<BYTE*>(selfRelative);
    // Zeroing first gives the padding between parts a fixed value.
    std::memset(out, 0, needed);
    SECURITY_DESCRIPTOR_RELATIVE header{SECURITY_DESCRIPTOR_REVISION, 0,
                                        static_cast<WORD>(parts.control | SE_SELF_RELATIVE), 0, 0, 0, 0};
    DWORD at = sizeof header;
    // Appends one part and returns its offset, leaving `at` on the next multiple of four. With a
    // 28-byte list and an owner, the list lands at 20 and the owner at 48.
    auto place = [&](const void* part, DWORD size) {
        std::memcpy(out + at, part, size);
        const DWORD offset = at;
        at += RoundUp4(size);
        return offset;
    };
    if (parts.dacl)
        header.Dacl = place(parts.dacl, AclSizeOf(parts.dacl));
    if (parts.owner)
        header.Owner = place(parts.owner, GetLengthSid(parts.owner));
    if (parts.group)
        header.Group = place(parts.group, GetLengthSid(parts.group));
    // The header goes in last because its offsets are known only once the parts are placed. A part
    // that is missing keeps offset zero, so a present but null list reads back the same way.
    std::memcpy(out, &header, sizeof header);
    *length = needed;
    return TRUE;
}

BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, BOOL* defaulted)
{
    if (!descriptor || !owner || !defaulted)
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    // The pointer handed out refers to the descriptor's own part, so the caller must not free it
    // or use it after that memory is gone.
    const Parts parts = PartsOf(descriptor);
    *owner = parts.owner;
    *defaulted = (parts.control & SE_OWNER_DEFAULTED) != 0;
    return TRUE;
}

BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, BOOL* defaulted)
{
    if (!descriptor || !group || !defaulted)
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    const Parts parts = PartsOf(descriptor);
    *group = parts.group;
    *defaulted = (parts.control & SE_GROUP_DEFAULTED) != 0;
    return TRUE;
}

BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted)
{
    if (!descriptor || !present || !dacl || !defaulted)
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    // Presence comes from the control bit and not from the pointer, so a present null list can be
    // told from no list at all.
    const Parts parts = PartsOf(descriptor);
    *present = (parts.control & SE_DACL_PRESENT) != 0;
    *dacl = parts.dacl;
    *defaulted = (parts.control & SE_DACL_DEFAULTED) != 0;
    return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision)
{
    // AclSize is a 16-bit field, so 65532 is the largest length accepted. A length of 6 fails
    // here, while 4 passes and fails the header test below.
    if (!acl || length % 4 != 0 || length > 0xFFFF)
        return Fail(ERROR_INVALID_PARAMETER);
    if (length < sizeof(ACL))
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    if (revision < ACL_REVISION || revision > kMaxAclRevision)
        return Fail(ERROR_UNKNOWN_REVISION);
    *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(length), 0, 0};
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid)
{
    if (!acl || !IsValidAclBytes(reinterpret_cast<const BYTE*>(acl), acl->AclSize))
        return Fail(ERROR_INVALID_ACL);
    if (revision < ACL_REVISION || revision > kMaxAclRevision)
        return Fail(ERROR_UNKNOWN_REVISION);
    if (!IsValidSid(sid))
        return Fail(ERROR_INVALID_SID);
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    // Walks the existing entries to find the first free byte. The check above proved that they
    // fit, so `used` stays within AclSize.
    DWORD used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i)
        used += ReadAt<ACE_HEADER>(bytes, used).AceSize;
    const DWORD sidLength = GetLengthSid(sid);
    // Everyone's SID (S-1-1-0) has 12 bytes, so its entry takes 8 + 12 = 20 and a list holding
    // just that entry needs 28.
    const DWORD aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength;
    if (acl->AclSize - used < aceSize)
        return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    const ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
    std::memcpy(bytes + used, &header, sizeof header);
    std::memcpy(bytes + used + offsetof(ACCESS_ALLOWED_ACE, Mask), &mask, sizeof mask);
    std::memcpy(bytes + used + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength);
    // The count goes up after the entry is fully written, and a failure above leaves the list as
    // it was.
    ++acl->AceCount;
    // The revision is only ever raised, so entries already in the list stay covered by it.
    if (acl->AclRevision < revision)
        acl->AclRevision = static_cast<BYTE>(revision);
    return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, void** ace)
{
    if (!acl || !ace || index >= acl->AceCount)
        return Fail(ERROR_INVALID_PARAMETER);
    // Entries vary in size, so reaching one means stepping over those before it. Their sizes are
    // not checked here: the list must already be valid. The result points into the list itself.
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    DWORD at = sizeof(ACL);
    for (DWORD i = 0; i < index; ++i)
        at += ReadAt<ACE_HEADER>(bytes, at).AceSize;
    *ace = bytes + at;
    return TRUE;
}
