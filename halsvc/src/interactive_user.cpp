// Who sits at the console, from the registry or from the session class in the console session.
#include "interactive_user.h"

#include <atomic>
#include <mutex>

#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/machine_root.h"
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

// The session class's object in the console session, kept from one lookup to the next: making
// one costs a connection to its server and four calls, and the panel looks the user up at every
// pass of the button poll. Each lookup asks it again (no answer is kept); a new one is made when
// the kept one fails (its server went away), belongs to an earlier machine root, or was made
// before the console last connected or disconnected (an object answers for the session it was
// made in). Guarded by its mutex; dropped by the lookup itself, on the thread that uses it.
// Never destroyed: its proxy is not released while the process's COM runtime ends.
struct KeptSessionObject {
    std::mutex mutex;
    CComPtr<IZNRSessionInfo> info;
    unsigned rootGeneration = 0;
    unsigned consoleChange = 0;
};

// Counts the console's connects and disconnects.
std::atomic<unsigned> g_consoleChanges{0};

KeptSessionObject& Kept()
{
    static auto* kept = new KeptSessionObject;
    return *kept;
}

// The user the object names (empty: nobody); nullopt when the call failed.
std::optional<std::u16string> AskUserSid(IZNRSessionInfo* info)
{
    CComBSTR name(u"UserSID");
    CComBSTR value;
    if (FAILED(info->raw_GetValue(name, &value)))
        return std::nullopt;
    return value ? std::u16string(platform::BstrView(value)) : std::u16string();
}

// A new session object in the console session.
HRESULT MakeSessionObject(CComPtr<IZNRSessionInfo>& info)
{
    znr::RegisterSessionMarshalling(); // the session class is served by another process
    CComPtr<IZNRSessionLauncher> launcher;
    const HRESULT created = ::CreateInstanceInConsoleSession(CLSID_ZNRSessionLauncher, IID_IZNRSessionLauncher,
                                                             reinterpret_cast<void**>(&launcher));
    if (FAILED(created))
        return created;
    return launcher->QueryInterface(IID_IZNRSessionInfo, reinterpret_cast<void**>(&info));
}

// The SID the session class names; nullopt when it could not be asked.
std::optional<std::u16string> ConsoleSessionUserSid()
{
    KeptSessionObject& kept = Kept();
    std::lock_guard lock(kept.mutex);
    const unsigned root = platform::MachineRootGeneration();
    const unsigned consoleChange = g_consoleChanges.load();
    if (kept.info && (kept.rootGeneration != root || kept.consoleChange != consoleChange))
        kept.info.Release();
    if (kept.info) {
        if (auto sid = AskUserSid(kept.info))
            return sid;
        kept.info.Release(); // its server went away: a new object is asked once
    }
    CComPtr<IZNRSessionInfo> info;
    const HRESULT made = MakeSessionObject(info);
    if (made == REGDB_E_CLASSNOTREG)
        return std::u16string();
    if (FAILED(made))
        return std::nullopt;
    std::optional<std::u16string> sid = AskUserSid(info);
    if (sid) {
        kept.info = info;
        kept.rootGeneration = root;
        kept.consoleChange = consoleChange;
    }
    return sid;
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

std::optional<std::u16string> GetCurrentUserSID()
{
    std::u16string sid = ConfiguredUserSid();
    if (sid.empty() && IsUserLoggedOn())
        return ConsoleSessionUserSid();
    return sid;
}

void ForgetConsoleSessionObject() { ++g_consoleChanges; }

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
