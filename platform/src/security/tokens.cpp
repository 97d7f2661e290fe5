// Access tokens: the token model of this process and of a peer's, token queries, membership and
// privileges.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "../common/file_locks.h"
#include "../processes/proc_files.h"
#include "platform/errors.h"
#include "platform/process_identity.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "sids.h"

namespace {

using platform::security::SidBytes;

// Models Windows access tokens with two flags: membership of the administrators group and
// elevation. The flags come from the Q480_TOKEN setting or, without it, from who owns the machine
// root. Opening a token stores the flags of that moment in a TokenObject behind a handle, and
// later queries on the handle answer from that copy. Group lists and membership answers are worked
// out from the flags when asked for. Impersonation is a mark on the calling thread that decides
// whether OpenThreadToken succeeds; it does not change the user.
struct TokenModel {
    bool administratorMember;
    bool elevated;
};

// The model a Q480_TOKEN setting names; any other text is an elevated administrator's.
TokenModel ModelOf(std::string_view kind)
{
    if (kind == "user")
        return {false, false};
    // An administrator who is not elevated: GroupsOf lists the administrators group as deny-only,
    // so CheckTokenMembership does not count it.
    if (kind == "admin")
        return {true, false};
    return {true, true};
}

// The setting is read again on each call, so a change affects tokens opened later but not those
// already open.
TokenModel CurrentModel()
{
    const char* text = std::getenv("Q480_TOKEN");
    // Unset, the machine root's owner and root administer it; any other user of a shared root
    // is a standard user there.
    const bool administersRoot = ::geteuid() == 0 || platform::OwnsMachineRoot();
    return ModelOf(text ? text : administersRoot ? "elevated" : "user");
}

bool AdministersMachineRoot(std::uint32_t userId)
{
    struct stat root {};
    // When the root folder cannot be examined, only user 0 counts as its administrator.
    return userId == 0 || (::stat(platform::MachineRoot().c_str(), &root) == 0 && root.st_uid == userId);
}

struct Group {
    std::vector<BYTE> sid;
    DWORD attributes;
};

constexpr DWORD kEnabledGroup = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Everyone and Users are in each token. The "user" model has just these two, "admin" adds
// Administrators as deny-only, and an elevated model adds it enabled.
std::vector<Group> GroupsOf(const TokenModel& model)
{
    std::vector<Group> groups{{SidBytes(u"S-1-1-0"), kEnabledGroup}, {SidBytes(u"S-1-5-32-545"), kEnabledGroup}};
    if (model.administratorMember)
        groups.push_back({SidBytes(u"S-1-5-32-544"), model.elevated ? kEnabledGroup : SE_GROUP_USE_FOR_DENY_ONLY});
    return groups;
}

std::vector<BYTE> UserSid() { return SidBytes(platform::CurrentUserSid()); }

// The user's domain "None" group (the user's SID with the last part 513).
std::vector<BYTE> PrimaryGroupSid()
{
    std::u16string user = platform::CurrentUserSid();
    std::size_t dash = user.rfind(u'-');
    // For "S-1-5-21-1000-1000-1000-1000" this gives "S-1-5-21-1000-1000-1000-513". If the result
    // is no SID, the Users group stands in, so the answer is never empty.
    std::vector<BYTE> group = SidBytes(user.substr(0, dash) + u"-513");
    return group.empty() ? SidBytes(u"S-1-5-32-545") : group;
}

// A token: the process's model when it was opened.
class TokenObject final : public platform::KernelObject {
public:
    TokenModel model = CurrentModel();
};

// Each thread starts without impersonation and changes only its own mark.
thread_local bool t_impersonating = false;

HANDLE NewToken(ACCESS_MASK access) { return platform::RegisterHandle(std::make_shared<TokenObject>(), access); }

// Copies the laid-out answer to the caller when it fits; the size needed either way.
BOOL Deliver(const std::vector<BYTE>& bytes, void* information, DWORD length, DWORD* returnLength)
{
    // Written before the room is checked, so a first call with no buffer learns the size for the
    // second.
    if (returnLength)
        *returnLength = static_cast<DWORD>(bytes.size());
    if (!information || length < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(information, bytes.data(), bytes.size());
    return TRUE;
}

// Copies the SIDs after the fixed part, then points the fixed part's entries at them.
std::vector<BYTE> WithSids(std::size_t fixedSize, const std::vector<std::vector<BYTE>>& sids, std::vector<std::size_t>& at)
{
    // Only offsets are recorded, and the fixed part stays zero. Pointers into this vector would be
    // useless, as it may move while growing and its bytes are copied elsewhere; the callers fill
    // them in afterwards.
    std::vector<BYTE> bytes(fixedSize);
    for (const auto& sid : sids) {
        at.push_back(bytes.size());
        bytes.insert(bytes.end(), sid.begin(), sid.end());
    }
    return bytes;
}

BOOL FillTokenInformation(const TokenModel& model, TOKEN_INFORMATION_CLASS kind, void* information, DWORD length,
                          DWORD* returnLength)
{
    std::vector<std::size_t> at;
    switch (kind) {
    case TokenElevation: {
        TOKEN_ELEVATION elevation{model.elevated ? 1u : 0u};
        std::vector<BYTE> bytes(sizeof elevation);
        std::memcpy(bytes.data(), &elevation, sizeof elevation);
        return Deliver(bytes, information, length, returnLength);
    }
    case TokenUser:
    case TokenPrimaryGroup: {
        // TOKEN_USER's size serves both kinds, because a TOKEN_PRIMARY_GROUP is a single pointer
        // and fits inside it.
        std::vector<BYTE> bytes = WithSids(sizeof(TOKEN_USER), {kind == TokenUser ? UserSid() : PrimaryGroupSid()}, at);
        if (!Deliver(bytes, information, length, returnLength))
            return FALSE;
        // The pointers must refer to the caller's buffer, so they are set only after Deliver has
        // copied the bytes there.
        BYTE* base = static_cast<BYTE*>(information);
        if (kind == TokenUser)
            reinterpret_cast<TOKEN_USER*>(base)->User = {base + at[0], 0};
        else
            reinterpret_cast<TOKEN_PRIMARY_GROUP*>(base)->PrimaryGroup = base + at[0];
        return TRUE;
    }
    case TokenGroups: {
        std::vector<Group> groups = GroupsOf(model);
        std::vector<std::vector<BYTE>> sids;
        for (const Group& group : groups)
            sids.push_back(group.sid);
        // Groups is declared as a short array at the end of the struct, so the size is counted
        // from its offset. On a 64-bit build three groups take 8 + 3 * 16 = 56 bytes, which puts
        // the SIDs at 56, 68 and 84.
        std::size_t fixed = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES);
        std::vector<BYTE> bytes = WithSids(fixed, sids, at);
        if (!Deliver(bytes, information, length, returnLength))
            return FALSE;
        BYTE* base = static_cast<BYTE*>(information);
        auto* list = reinterpret_cast<TOKEN_GROUPS*>(base);
        list->GroupCount = static_cast<DWORD>(groups.size());
        for (std::size_t i = 0; i < groups.size(); ++i)
            list->Groups[i] = {base + at[i], groups[i].attributes};
        return TRUE;
    }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

} // namespace

BOOL OpenProcessToken(HANDLE process, ACCESS_MASK desiredAccess, HANDLE* token)
{
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Accepts the pseudo handle or a real handle to this same process. The token describes the
    // calling process, so a handle to another one is refused.
    if (process != GetCurrentProcess() && GetProcessId(process) != GetCurrentProcessId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *token = NewToken(desiredAccess);
    return *token ? TRUE : FALSE;
}

BOOL OpenThreadToken(HANDLE thread, ACCESS_MASK desiredAccess, BOOL, HANDLE* token)
{
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the pseudo handle is accepted; a real handle fails even if it names the calling thread.
    if (thread != GetCurrentThread()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Without a prior ImpersonateSelf on this thread there is no thread token, and a caller can
    // fall back to OpenProcessToken on this error.
    if (!t_impersonating) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *token = NewToken(desiredAccess);
    return *token ? TRUE : FALSE;
}

BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL)
{
    t_impersonating = true;
    return TRUE;
}

// There is no nesting: one call undoes any number of ImpersonateSelf calls.
BOOL RevertToSelf()
{
    t_impersonating = false;
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, void* information, DWORD length,
                         DWORD* returnLength)
{
    auto object = platform::ReferenceHandleAs<TokenObject>(token, TOKEN_QUERY);
    if (!object)
        return FALSE;
    return FillTokenInformation(object->model, informationClass, information, length, returnLength);
}

BOOL CheckTokenMembership(HANDLE token, PSID sid, BOOL* isMember)
{
    if (!isMember || !IsValidSid(sid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Used when no token is passed; otherwise the token's own copy replaces it, which may differ
    // if the setting has changed since.
    TokenModel model = CurrentModel();
    if (token) {
        auto object = platform::ReferenceHandleAs<TokenObject>(token, TOKEN_QUERY);
        if (!object)
            return FALSE;
        model = object->model;
    }
    std::vector<BYTE> wanted(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    // The user's own SID counts as a membership under every model.
    bool member = wanted == UserSid();
    // A group counts only while enabled, so asking for S-1-5-32-544 gives TRUE for an elevated
    // model and FALSE for "admin".
    for (const Group& group : GroupsOf(model))
        member = member || (group.sid == wanted && (group.attributes & SE_GROUP_ENABLED));
    *isMember = member ? TRUE : FALSE;
    return TRUE;
}

// Reports elevation, not group membership, so the "admin" model gives FALSE.
BOOL IsUserAnAdmin() { return CurrentModel().elevated ? TRUE : FALSE; }

BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR name, LUID* luid)
{
    struct Known {
        std::u16string_view name;
        DWORD value;
    };
    static constexpr Known kKnown[] = {{u"SeShutdownPrivilege", 19}, {u"SeDebugPrivilege", 20},
                                       {u"SeBackupPrivilege", 17}, {u"SeRestorePrivilege", 18}};
    if (!name || !luid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Names must match exactly, including case, and the system name argument is ignored.
    for (const Known& known : kKnown) {
        if (known.name == name) {
            *luid = {known.value, 0};
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_SUCH_PRIVILEGE);
    return FALSE;
}

BOOL AdjustTokenPrivileges(HANDLE token, BOOL, TOKEN_PRIVILEGES*, DWORD, TOKEN_PRIVILEGES*, DWORD* returnLength)
{
    auto object = platform::ReferenceHandleAs<TokenObject>(token, TOKEN_ADJUST_PRIVILEGES);
    if (!object)
        return FALSE;
    if (returnLength)
        *returnLength = 0;
    // No privilege is changed, and the call returns TRUE either way. The caller must read the last
    // error to learn whether the privileges count as held.
    SetLastError(object->model.elevated ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

bool platform::IsElevatedAdministrator(std::uint32_t userId, DWORD processId)
{
    // A user who does not administer the root is refused before the process's setting is looked
    // up.
    if (!AdministersMachineRoot(userId))
        return false;
    const std::optional<std::string> kind = platform::processes::ProcessVariable(processId, "Q480_TOKEN");
    // Follows the same rule as CurrentModel: with no setting found, an administrator of the root
    // counts as elevated, and only "user" or "admin" turns that off.
    return ModelOf(kind.value_or("elevated")).elevated;
}
