// Who sits at the console, from the registry or from the session class in the console session.
#include "interactive_user.h"

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/processes.h"
#include "platform/text.h"
#include "registry_text.h"
#include "support/service_helpers.h"
#include "znr/znr_session.h"

namespace halsvc {
namespace {

constexpr DWORD kMaxSidChars = 260;   // 259 and the terminator
constexpr DWORD kMaxShellChars = 128; // 127 and the terminator

std::u16string ConfiguredUserSid()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvane\\ZNR", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return {};
    std::u16string sid = ReadStringValue(key, u"CurrentUserSID", kMaxSidChars).value_or(u"");
    RegCloseKey(key);
    return sid;
}

std::u16string ConsoleSessionUserSid()
{
    znr::RegisterSessionMarshalling(); // the session class is served by another process
    CComPtr<IZNRSessionLauncher> launcher;
    if (FAILED(::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                reinterpret_cast<void**>(&launcher))))
        return {};
    CComPtr<IZNRSessionInfo> info;
    if (FAILED(launcher->QueryInterface(IID_IZNRSessionInfo, reinterpret_cast<void**>(&info))))
        return {};
    CComBSTR name(u"UserSID");
    CComBSTR value;
    if (FAILED(info->raw_GetValue(name, &value)) || !value)
        return {};
    return std::u16string(platform::BstrView(value));
}

std::u16string ShellName()
{
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return {};
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return {};
    std::u16string shell = ReadStringValue(key, u"Shell", kMaxShellChars).value_or(u"");
    RegCloseKey(key);
    return shell;
}

} // namespace

std::u16string GetCurrentUserSID()
{
    std::u16string sid = ConfiguredUserSid();
    if (sid.empty() && IsUserLoggedOn())
        sid = ConsoleSessionUserSid();
    return sid;
}

bool IsUserLoggedOn()
{
    const std::u16string shell = platform::ToUpperAscii(ShellName());
    if (shell.empty())
        return true;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    bool running = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && !running; more = Process32NextW(snapshot, &entry))
        running = platform::ToUpperAscii(entry.szExeFile) == shell;
    CloseHandle(snapshot);
    return running;
}

} // namespace halsvc
