// The active console session (a file in the machine root) and the sessions of processes.
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/process_identity.h"
#include "platform/sessions.h"
#include "platform/sync.h"

namespace {

constexpr DWORD kDefaultSession = 1;

std::filesystem::path ConsoleFile() { return platform::MachineRoot() / "sessions" / "console"; }

std::optional<DWORD> ParseSessionId(std::string_view text)
{
    DWORD value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The Q480_SESSION_ID another process was started with; kDefaultSession without one.
std::optional<DWORD> SessionFromEnvironment(DWORD processId, DWORD& error)
{
    std::ifstream file("/proc/" + std::to_string(processId) + "/environ", std::ios::binary);
    if (!file) {
        error = ::access(("/proc/" + std::to_string(processId)).c_str(), F_OK) == 0 ? ERROR_ACCESS_DENIED
                                                                                     : ERROR_INVALID_PARAMETER;
        return std::nullopt;
    }
    constexpr std::string_view kPrefix = "Q480_SESSION_ID=";
    for (std::string entry; std::getline(file, entry, '\0');) {
        if (entry.starts_with(kPrefix))
            return ParseSessionId(std::string_view(entry).substr(kPrefix.size())).value_or(kDefaultSession);
    }
    return kDefaultSession;
}

} // namespace

DWORD WTSGetActiveConsoleSessionId()
{
    std::ifstream file(ConsoleFile());
    std::string text;
    if (!file || !std::getline(file, text))
        return kDefaultSession;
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

namespace platform {

bool SetActiveConsoleSession(DWORD sessionId)
{
    std::filesystem::path file = ConsoleFile();
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    // Written aside and renamed into place, so a reader never sees half a number.
    std::filesystem::path temporary = file;
    temporary += ".new-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << sessionId << '\n';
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

} // namespace platform
