// Security identifiers and access tokens, as far as the system asks them: SIDs in binary and
// text form, the process's token (user, groups, primary group, elevation), membership tests,
// and privilege calls that succeed without effect.
//
// The token model: Q480_TOKEN = "elevated" (an administrator with the Administrators group
// active), "admin" (a member whose administrator rights are filtered, so the group is
// deny-only) or "user" (no member). Unset, the machine root's owner and root are "elevated"
// and every other user of the root is a "user". The user's SID is platform::CurrentUserSid().
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/types.h"

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
// A SID in Windows' binary layout: revision 1, count, 48-bit authority (big-endian), then
// `SubAuthorityCount` 32-bit sub-authorities.
struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
};
using PSID = void*;

inline constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr DWORD SECURITY_BUILTIN_DOMAIN_RID = 32;
inline constexpr DWORD DOMAIN_ALIAS_RID_ADMINS = 544;
inline constexpr DWORD DOMAIN_ALIAS_RID_USERS = 545;
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
inline constexpr SID_IDENTIFIER_AUTHORITY SECURITY_NT_AUTHORITY = {{0, 0, 0, 0, 0, 5}};

// Frees memory the layer handed out with "free with LocalFree" (SID texts and SIDs from
// ConvertStringSidToSidW). Null is fine. Returns null.
void* LocalFree(void* memory);

// Whether the SID is well formed (revision 1, at most 15 sub-authorities).
BOOL IsValidSid(PSID sid);
// The SID's size in bytes (8 + 4 per sub-authority); 0 for an invalid SID.
DWORD GetLengthSid(PSID sid);
// Whether two valid SIDs are equal; FALSE with ERROR_INVALID_SID when one is invalid.
BOOL EqualSid(PSID first, PSID second);
// Builds a SID of `count` (1..8) sub-authorities; free it with FreeSid. FALSE with
// ERROR_INVALID_PARAMETER.
BOOL AllocateAndInitializeSid(const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, DWORD sub0, DWORD sub1,
                              DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5, DWORD sub6, DWORD sub7, PSID* sid);
void* FreeSid(PSID sid);
// "S-1-5-32-544" and back; results are freed with LocalFree. FALSE with ERROR_INVALID_SID
// (bad SID or text) or ERROR_INVALID_PARAMETER (null output).
BOOL ConvertSidToStringSidW(PSID sid, LPWSTR* text);
BOOL ConvertStringSidToSidW(LPCWSTR text, PSID* sid);

// ---- tokens ----
inline constexpr ACCESS_MASK TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr ACCESS_MASK TOKEN_QUERY = 0x0008;
inline constexpr ACCESS_MASK TOKEN_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | 0x01FF;

inline constexpr DWORD SE_GROUP_MANDATORY = 0x00000001;
inline constexpr DWORD SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr DWORD SE_GROUP_ENABLED = 0x00000004;
inline constexpr DWORD SE_GROUP_USE_FOR_DENY_ONLY = 0x00000010;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;

enum TOKEN_INFORMATION_CLASS { TokenUser = 1, TokenGroups = 2, TokenPrimaryGroup = 5, TokenElevation = 20 };

struct SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER {
    SID_AND_ATTRIBUTES User;
};
struct TOKEN_GROUPS {
    DWORD GroupCount;
    SID_AND_ATTRIBUTES Groups[1];
};
struct TOKEN_PRIMARY_GROUP {
    PSID PrimaryGroup;
};
struct TOKEN_ELEVATION {
    DWORD TokenIsElevated;
};
struct LUID {
    DWORD LowPart;
    LONG HighPart;
};
struct LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
};

enum SECURITY_IMPERSONATION_LEVEL { SecurityAnonymous, SecurityIdentification, SecurityImpersonation, SecurityDelegation };

// The token of this process (GetCurrentProcess() or a handle naming this process). Other
// processes: FALSE with ERROR_ACCESS_DENIED. The caller closes the handle.
BOOL OpenProcessToken(HANDLE process, ACCESS_MASK desiredAccess, HANDLE* token);
// The calling thread's impersonation token: only after ImpersonateSelf on that thread; else
// FALSE with ERROR_NO_TOKEN. The thread is named by GetCurrentThread() (impersonation is kept
// per thread, and no other thread's token can be opened): any other handle, null included,
// gives FALSE with ERROR_INVALID_HANDLE.
BOOL OpenThreadToken(HANDLE thread, ACCESS_MASK desiredAccess, BOOL openAsSelf, HANDLE* token);
// The calling thread takes (drops) a copy of the process's token. Always TRUE.
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL level);
BOOL RevertToSelf();

// Fills TokenUser, TokenGroups (Everyone, Users, Administrators per the model),
// TokenPrimaryGroup or TokenElevation; needs TOKEN_QUERY. *returnLength: the bytes needed;
// FALSE with ERROR_INSUFFICIENT_BUFFER when they do not fit, ERROR_INVALID_PARAMETER for
// another class.
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, void* information, DWORD length,
                         DWORD* returnLength);
// Whether the SID is an enabled group (or the user) of the token; null token: the caller's.
BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember);
// Whether this process runs as an elevated administrator.
BOOL IsUserAnAdmin();

namespace platform {

// The token model applied to another process, as its connection names its user and process:
// whether it runs as an elevated administrator. Its user must administer the machine root (root,
// the root's owner); the process's Q480_TOKEN, when it set one, then decides, as this process's
// does for itself. Any other user of a shared root is a standard user there, whatever its
// process sets.
bool IsElevatedAdministrator(std::uint32_t userId, DWORD processId);

} // namespace platform

// Privileges have no effect here. The lookup knows "SeDebugPrivilege" and a few others
// (else ERROR_NO_SUCH_PRIVILEGE); the adjustment answers TRUE with the last error 0 for an
// elevated administrator, ERROR_NOT_ALL_ASSIGNED otherwise, as Windows does.
BOOL LookupPrivilegeValueW(LPCWSTR systemName, LPCWSTR name, LUID* luid);
BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState, DWORD bufferLength,
                           TOKEN_PRIVILEGES* previousState, DWORD* returnLength);

// ---- security descriptors and access lists ----
// Built as on Windows and kept in Windows' binary layouts, so a self-relative descriptor can be
// stored (registry values) and read back by any process. Access is not checked against them:
// the layer's objects are restricted by the machine root's file modes instead.
inline constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
inline constexpr DWORD ACL_REVISION = 2;
inline constexpr WORD SE_OWNER_DEFAULTED = 0x0001;
inline constexpr WORD SE_GROUP_DEFAULTED = 0x0002;
inline constexpr WORD SE_DACL_PRESENT = 0x0004;
inline constexpr WORD SE_DACL_DEFAULTED = 0x0008;
inline constexpr WORD SE_SELF_RELATIVE = 0x8000;
inline constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize; // bytes, header and entries
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;
struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
// An allow entry: the header, the mask, then the SID from SidStart on.
struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;
};

// The absolute form, pointing at SIDs and lists the caller keeps alive.
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
// The self-relative form's header; offsets from its start (0: absent), the parts follow it.
struct SECURITY_DESCRIPTOR_RELATIVE {
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
inline constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);

// An empty absolute descriptor: no owner, group or lists. FALSE with ERROR_INVALID_PARAMETER
// (null) or ERROR_UNKNOWN_REVISION.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
// Set the parts of an absolute descriptor (the pointers are kept, not copied); FALSE with
// ERROR_INVALID_SECURITY_DESCR for a null or self-relative one.
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);
BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID group, BOOL defaulted);
// A present DACL that is null lets everyone in; an absent one as well (as Windows reads it).
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL dacl, BOOL defaulted);
// Whether an absolute or self-relative descriptor is well formed (revision, each part's SID or
// list). A self-relative descriptor of unknown size is read trustingly: use
// IsValidRelativeSecurityDescriptor for bytes from elsewhere.
BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor);
// Whether `length` bytes hold a well-formed self-relative descriptor, every offset, list and SID
// inside them.
BOOL IsValidRelativeSecurityDescriptor(const void* descriptor, DWORD length);
// The bytes of the self-relative form of a valid descriptor (of either form); 0 when invalid.
DWORD GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR descriptor);
// The self-relative form of an absolute descriptor, parts in Windows' order (SACL, DACL, owner,
// group). *length too small: FALSE with ERROR_INSUFFICIENT_BUFFER and *length the size needed;
// ERROR_INVALID_SECURITY_DESCR for an invalid or self-relative source.
BOOL MakeSelfRelativeSD(PSECURITY_DESCRIPTOR absolute, PSECURITY_DESCRIPTOR selfRelative, DWORD* length);
// The parts of a descriptor of either form (pointing into it); FALSE with
// ERROR_INVALID_SECURITY_DESCR.
BOOL GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID* owner, BOOL* defaulted);
BOOL GetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR descriptor, PSID* group, BOOL* defaulted);
BOOL GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL* present, PACL* dacl, BOOL* defaulted);

// An empty list of `length` bytes (at least the header, a multiple of 4); FALSE with
// ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER or ERROR_UNKNOWN_REVISION.
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
// Appends an allow entry for a copy of the SID; FALSE with ERROR_ALLOTTED_SPACE_EXCEEDED when
// the list's size has no room, ERROR_INVALID_SID, ERROR_INVALID_ACL.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid);
// The entry at index (pointing into the list); FALSE with ERROR_INVALID_PARAMETER.
BOOL GetAce(PACL acl, DWORD index, void** ace);

namespace platform {

// Security attributes whose DACL lets Everyone wait on and signal a named event or semaphore
// (SYNCHRONIZE and EVENT_MODIFY_STATE / SEMAPHORE_MODIFY_STATE), for the objects another
// user's program must signal. Pass get() to CreateEventW / CreateSemaphoreW.
class EveryoneMaySignal {
public:
    EveryoneMaySignal();
    EveryoneMaySignal(const EveryoneMaySignal&) = delete;
    EveryoneMaySignal& operator=(const EveryoneMaySignal&) = delete;
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    alignas(DWORD) BYTE acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + 8]{};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// Security attributes whose DACL lets one user (besides the creator and root, who need no grant)
// wait on and signal a named event or semaphore, for objects that only that user's program must
// signal. Pass get() to CreateEventW / CreateSemaphoreW.
class UserMaySignal {
public:
    explicit UserMaySignal(std::uint32_t userId);
    UserMaySignal(const UserMaySignal&) = delete;
    UserMaySignal& operator=(const UserMaySignal&) = delete;
    SECURITY_ATTRIBUTES* get() { return &attributes_; }

private:
    alignas(DWORD) BYTE acl_[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + sizeof(SID) + 4 * SID_MAX_SUB_AUTHORITIES]{};
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

} // namespace platform
