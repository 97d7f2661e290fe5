// The scanner's device class key (found by the HAL class identifier) and the administrator checks.
#include "module_base.h"
#include <cstdint>
#include <vector>

#include "platform/handles.h"
#include "platform/registry.h"
#include "platform/security.h"

namespace {

const std::u16string kImageClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";
constexpr DWORD kValueBufferBytes = 1024;

// Closes a registry key on scope exit.
struct KeyHolder {
    HKEY key = nullptr;
    ~KeyHolder()
    {
        if (key)
            RegCloseKey(key);
    }
};

// A string value read into a zeroed buffer of 1024 bytes, up to its first NUL; empty when the
// value is missing or does not fit.
std::u16string ReadValue(HKEY key, const char16_t* name)
{
    char16_t buffer[kValueBufferBytes / sizeof(char16_t) + 1] = {};
    DWORD size = kValueBufferBytes;
    if (RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return {};
    return std::u16string(buffer);
}

// Walks the class key's subkeys in order until visit answers true; visit gets each subkey that
// opens and has a HAL_CLSID, with that value. The subkey name of the stop, or empty.
template <class Visit>
std::u16string FindSubkey(DWORD nameCapacity, Visit&& visit)
{
    KeyHolder classKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kImageClassKey.c_str(), 0, KEY_READ, &classKey.key) != ERROR_SUCCESS)
        return {};
    for (DWORD index = 0;; ++index) {
        std::u16string name(nameCapacity, u'\0');
        DWORD length = nameCapacity;
        LSTATUS status = RegEnumKeyExW(classKey.key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            return {};
        if (status != ERROR_SUCCESS)
            continue;
        name.resize(length);
        KeyHolder subkey;
        if (RegOpenKeyExW(classKey.key, name.c_str(), 0, KEY_READ, &subkey.key) != ERROR_SUCCESS)
            continue;
        std::u16string halClsid = ReadValue(subkey.key, u"HAL_CLSID");
        if (!halClsid.empty() && visit(subkey.key, halClsid))
            return name;
    }
}

// Whether the token's groups (of the thread, else of the process) hold BUILTIN\Administrators,
// whatever the group's attributes.
bool TokenHasAdministratorsGroup(HANDLE token, PSID administrators)
{
    DWORD needed = 0;
    GetTokenInformation(token, TokenGroups, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<std::uint8_t> buffer(needed);
    if (!GetTokenInformation(token, TokenGroups, buffer.data(), needed, &needed))
        return false;
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i)
        if (EqualSid(groups->Groups[i].Sid, administrators))
            return true;
    return false;
}

// BUILTIN\Administrators, freed with FreeSid; null when it cannot be built.
PSID AdministratorsSid()
{
    PSID sid = nullptr;
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &sid))
        return nullptr;
    return sid;
}

} // namespace

std::u16string CNQScannerQTModuleBase::FindDeviceKey()
{
    std::u16string found = FindSubkey(256, [this](HKEY, const std::u16string& halClsid) { return halClsid == m_strGuid; });
    return found.empty() ? std::u16string() : kImageClassKey + u"\\" + found;
}

std::u16string CNQScannerQTModuleBase::GetDeviceValue(const std::u16string& valueName)
{
    KeyHolder key;
    if (m_strDeviceKey.empty() ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_strDeviceKey.c_str(), 0, KEY_READ, &key.key) != ERROR_SUCCESS)
        return {};
    return ReadValue(key.key, valueName.c_str());
}

bool CNQScannerQTModuleBase::HasCombineWith()
{
    return !FindSubkey(261, [this](HKEY subkey, const std::u16string& halClsid) {
                return halClsid == m_strGuid && !ReadValue(subkey, u"CombineWith").empty();
            }).empty();
}

bool CNQScannerQTModuleBase::IsElevatedAdmin()
{
    PSID administrators = AdministratorsSid();
    if (!administrators)
        return false;
    BOOL member = FALSE;
    bool elevated = CheckTokenMembership(nullptr, administrators, &member) && member;
    FreeSid(administrators);
    return elevated;
}

bool CNQScannerQTModuleBase::IsAdminGroupMember()
{
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    PSID administrators = AdministratorsSid();
    bool member = administrators && TokenHasAdministratorsGroup(token, administrators);
    if (administrators)
        FreeSid(administrators);
    CloseHandle(token);
    return member;
}
