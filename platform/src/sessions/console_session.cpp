// The active console session and the session users (files in the machine root), and the
// sessions of processes.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "../security/sids.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/process_identity.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// Keeps the active console session's number and each session's user in small text files under the
// machine root, and answers session queries from them. The setters replace a file through
// WriteWhole; the readers open it afresh on each call, so no state is cached here and other
// processes see a change at their next query. A missing console file means session 1. A missing
// user file means the session's default user, while an empty one means nobody. Another process's
// session comes from its environment instead. InteractiveUserId goes from console session to SID
// to user id, and SessionOfUser searches the other way.
constexpr DWORD kDefaultSession = 1;

std::filesystem::path ConsoleFile() { return platform::MachineRoot() / "sessions" / "console"; }

// The user setting of a session: its name and SID on two lines; empty when nobody is logged on.
std::filesystem::path UserFile(DWORD sessionId)
{
    // Session 3 gives "user-3". SessionsWithSettings parses this name back, so the prefix must
    // change in both places.
    return platform::MachineRoot() / "sessions" / ("user-" + std::to_string(sessionId));
}

// Writes the file aside and renames it into place, so a reader never sees half of it.
bool WriteWhole(const std::filesystem::path& file, const std::string& text)
{
    // The result of creating the folders is not looked at: without the folder the open below
    // fails, and the flush check reports it.
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    std::filesystem::path temporary = file;
    // The process id keeps writers in different processes off each other's temporary file. Staying
    // in the same folder keeps the rename within one file system.
    temporary += ".new-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc | std::ios::binary);
        out << text;
        // A failed open or write leaves the stream failed, so this one check covers both. The
        // enclosing block closes the file before the rename.
        if (!out.flush()) {
            SetLastError(ERROR_CANTWRITE);
            return false;
        }
    }
    std::filesystem::rename(temporary, file, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    return true;
}

// A session's user setting as its file holds it; `stored` false when the session has none, and
// its default holds (the service's user in the default session, nobody elsewhere).
struct UserSetting {
    bool stored = false;
    std::optional<platform::SessionUser> user;
};

// Tells three cases apart: no file that can be opened (`stored` false), an empty first line
// (stored, but nobody), and a name with its SID.
UserSetting ReadUserSetting(DWORD sessionId)
{
    std::ifstream file(UserFile(sessionId), std::ios::binary);
    if (!file)
        return {};
    std::string name, sid;
    if (!std::getline(file, name) || name.empty())
        return {true, std::nullopt};
    // Without a second line the SID stays empty and the name still counts.
    std::getline(file, sid);
    return {true, platform::SessionUser{platform::FromUtf8(name), platform::FromUtf8(sid)}};
}

std::optional<platform::SessionUser> DefaultUserOf(DWORD sessionId)
{
    if (sessionId != kDefaultSession)
        return std::nullopt;
    char16_t name[260];
    DWORD size = 260;
    if (!GetUserNameW(name, &size))
        return std::nullopt;
    return platform::SessionUser{name, platform::CurrentUserSid()};
}

// Accepts only a whole decimal number: "7" gives 7, while "", "-1", "7a" and a number too large
// for DWORD give nothing.
std::optional<DWORD> ParseSessionId(std::string_view text)
{
    DWORD value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check also turns away WriteWhole's temporary files: for "user-3.new-812" parsing
    // stops at the dot.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The Q480_SESSION_ID another process was started with; kDefaultSession without one.
std::optional<DWORD> SessionFromEnvironment(DWORD processId, DWORD& error)
{
    // This is the environment the process was started with; what it sets for itself later does not
    // show here.
    std::ifstream file("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
    if (!file) {
        // A process that exists but whose environment cannot be opened is "access denied"; one
        // without a /proc folder is an invalid id.
        error = ::access(("/proc/" + std::to_string(processId)).c_str(), F_OK) == 0 ? ERROR_ACCESS_DENIED
                                                                                     : ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    constexpr std::string_view kPrefix = "Q480_SESSION_ID=";
    for (std::string entry; std::getline(file, entry, '\0');) {
        // A value that is no number counts as the default session, not as an error.
        if (entry.starts_with(kPrefix))
            return ParseSessionId(std::string_view(entry).substr(kPrefix.size())).value_or(kDefaultSession);
    }
    return kDefaultSession;
}

// The sessions that may have a user: the default session and each one with a user setting.
std::set<DWORD> SessionsWithSettings()
{
    // The default session is put in first because it can have a user without any file.
    std::set<DWORD> sessions{kDefaultSession};
    std::error_code error;
    // If the folder cannot be read, the iterator equals the end and only the default session is
    // returned.
    for (const auto& entry : std::filesystem::directory_iterator(ConsoleFile().parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("user-"))
            if (std::optional<DWORD> session = ParseSessionId(std::string_view(name).substr(5)))
                sessions.insert(*session);
    }
    return sessions;
}

bool IsLoggedOnIn(DWORD sessionId, std::uint32_t userId)
{
    const std::optional<std::u16string> sid = platform::UserSidOfSession(sessionId);
    // A SID without a user id gives an empty optional, which equals no number, so it matches
    // nobody.
    return sid && platform::security::UserIdOfSid(*sid) == userId;
}

} // namespace

DWORD WTSGetActiveConsoleSessionId()
{
    std::ifstream file(ConsoleFile());
    std::string text;
    if (!file || !std::getline(file, text))
        return kDefaultSession;
    // A damaged file counts as a missing one. A stored kNoConsoleSession comes back as it is, so
    // callers must test for it.
    return ParseSessionId(text).value_or(kDefaultSession);
}

BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId)
{
    if (!sessionId) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (processId == GetCurrentProcessId()) {
        *sessionId = platform::CurrentSessionId();
        return TRUE;
    }
    DWORD error = ERROR_SUCCESS;
    std::optional<DWORD> session = SessionFromEnvironment(processId, error);
    if (!session) {
        SetLastError(error);
        return FALSE;
    }
    *sessionId = *session;
    return TRUE;
}

BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytes)
{
    // Only the user name on the local server is answered, and only for a real session id.
    if (server != WTS_CURRENT_SERVER_HANDLE || infoClass != WTSUserName || sessionId == platform::kNoConsoleSession ||
        !buffer || !bytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::optional<platform::SessionUser> user = platform::UserOfSession(sessionId);
    // Nobody logged on is a success with an empty string, not an error.
    const std::u16string name = user ? user->name : std::u16string();
    // The size is in bytes and includes the terminator: a name of 4 characters takes (4 + 1) * 2 =
    // 10.
    const std::size_t size = (name.size() + 1) * sizeof(char16_t);
    auto* text = static_cast<char16_t*>(std::malloc(size));
    if (!text) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(text, name.c_str(), size);
    *buffer = text;
    *bytes = static_cast<DWORD>(size);
    return TRUE;
}

// Pairs with the malloc in WTSQuerySessionInformationW, whose buffer belongs to the caller.
void WTSFreeMemory(void* memory) { std::free(memory); }

namespace platform {

bool SetActiveConsoleSession(DWORD sessionId) { return WriteWhole(ConsoleFile(), std::to_string(sessionId) + '\n'); }

std::optional<SessionUser> UserOfSession(DWORD sessionId)
{
    UserSetting setting = ReadUserSetting(sessionId);
    return setting.stored ? std::move(setting.user) : DefaultUserOf(sessionId);
}

// Follows the same rule as UserOfSession but never asks for the default user's name, so a failed
// name lookup cannot hide the SID.
std::optional<std::u16string> UserSidOfSession(DWORD sessionId)
{
    UserSetting setting = ReadUserSetting(sessionId);
    if (setting.stored)
        return setting.user ? std::optional(std::move(setting.user->sid)) : std::nullopt;
    return sessionId == kDefaultSession ? std::optional(CurrentUserSid()) : std::nullopt;
}

// Passing no user records that nobody is logged on, which overrides the default user. An empty
// name is refused because it would read back as nobody.
bool SetSessionUser(DWORD sessionId, const std::optional<SessionUser>& user)
{
    // A line break in either part would change what the next reader takes for the other.
    if (user && (user->name.empty() || user->name.find_first_of(u"\r\n") != std::u16string::npos ||
                 user->sid.find_first_of(u"\r\n") != std::u16string::npos)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return WriteWhole(UserFile(sessionId), user ? ToUtf8(user->name) + '\n' + ToUtf8(user->sid) + '\n' : std::string());
}

// Deletes the setting so that the session's default holds again. Removing a file that is not there
// sets no error and counts as success.
bool ClearSessionUser(DWORD sessionId)
{
    std::error_code error;
    std::filesystem::remove(UserFile(sessionId), error);
    if (error) {
        SetLastError(ERROR_CANTWRITE);
        return false;
    }
    return true;
}

std::optional<std::uint32_t> InteractiveUserId()
{
    const DWORD console = WTSGetActiveConsoleSessionId();
    const std::optional<std::u16string> sid = console == kNoConsoleSession ? std::nullopt : UserSidOfSession(console);
    if (!sid)
        return std::nullopt;
    const std::optional<uid_t> userId = security::UserIdOfSid(*sid);
    return userId ? std::optional<std::uint32_t>(*userId) : std::nullopt;
}

// The console session is tried first, so a user logged on in several sessions gets that one;
// otherwise the lowest session number wins, as the set is sorted.
std::optional<DWORD> SessionOfUser(std::uint32_t userId)
{
    const DWORD console = WTSGetActiveConsoleSessionId();
    if (console != kNoConsoleSession && IsLoggedOnIn(console, userId))
        return console;
    for (DWORD session : SessionsWithSettings())
        if (IsLoggedOnIn(session, userId))
            return session;
    return std::nullopt;
}

} // namespace platform
