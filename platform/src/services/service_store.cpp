// Service entries in the registry and the status files of the machine root.
#include "service_store.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::services {
namespace {

// The trailing separator lets ServiceKeyPath append the name directly.
constexpr std::u16string_view kServicesKey = u"SYSTEM\\CurrentControlSet\\Services\\";
constexpr std::size_t kMaxServiceName = 256;

// The hash gives a stem of fixed length whatever the name's length or characters, and the suffix
// alone tells a service's files apart. Changing the hash or the case folding would cut off files
// already written under the old stems.
std::filesystem::path ServiceFile(std::u16string_view name, const char* suffix)
{
    // FNV-1a over the lower-cased UTF-8 name: names that differ only in case share their files.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : ToUtf8(ToLowerAscii(name))) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char stem[32];
    // Zero padding keeps the stem at 16 digits: a hash of 0x1f gives 000000000000001f. With the
    // terminator that takes 17 of the 32 bytes.
    std::snprintf(stem, sizeof stem, "%016" PRIx64, hash);
    return MachineRoot() / "services" / (std::string(stem) + suffix);
}

// Gives nullopt when the file is absent or any of the nine numbers fails to parse, so a partial
// record is never returned.
std::optional<PublishedStatus> ReadPublishedStatus(std::u16string_view name)
{
    std::ifstream in(StatusFilePath(name));
    PublishedStatus p;
    SERVICE_STATUS& s = p.status;
    // The fields carry no labels, so this order must match the one PublishStatus writes.
    if (!(in >> s.dwServiceType >> s.dwCurrentState >> s.dwControlsAccepted >> s.dwWin32ExitCode >>
          s.dwServiceSpecificExitCode >> s.dwCheckPoint >> s.dwWaitHint >> p.processId >> p.processStartTime))
        return std::nullopt;
    return p;
}

SERVICE_STATUS_PROCESS StoppedStatus(DWORD exitCode)
{
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = SERVICE_STOPPED;
    status.dwWin32ExitCode = exitCode;
    return status;
}

} // namespace

bool IsValidServiceName(std::u16string_view name)
{
    // The length counts UTF-16 units, so 256 passes and 257 fails. A backslash would make the name
    // address a nested registry key.
    return !name.empty() && name.size() <= kMaxServiceName && name.find_first_of(u"/\\") == std::u16string_view::npos;
}

// Does not validate the name; an empty one would yield the parent key of all services, which
// RemoveService would then delete as a tree.
std::u16string ServiceKeyPath(std::u16string_view name)
{
    return std::u16string(kServicesKey) + std::u16string(name);
}

std::filesystem::path StatusFilePath(std::u16string_view name) { return ServiceFile(name, ".status"); }
std::filesystem::path StartSocketPath(std::u16string_view name) { return ServiceFile(name, ".start"); }
std::filesystem::path ControlSocketPath(std::u16string_view name) { return ServiceFile(name, ".ctl"); }
std::filesystem::path OutputLogPath(std::u16string_view name) { return ServiceFile(name, ".log"); }

bool PublishStatus(std::u16string_view name, const PublishedStatus& p)
{
    const std::filesystem::path path = StatusFilePath(name);
    std::error_code error;
    // The error is not checked here: without the directory the stream below fails to open and the
    // flush test returns false.
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path temp = path;
    // Process and thread ids keep concurrent writers off each other's temporary file, and staying
    // in the same directory keeps the rename within one file system.
    temp += ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(GetCurrentThreadId());
    {
        std::ofstream out(temp, std::ios::trunc);
        const SERVICE_STATUS& s = p.status;
        out << s.dwServiceType << ' ' << s.dwCurrentState << ' ' << s.dwControlsAccepted << ' '
            << s.dwWin32ExitCode << ' ' << s.dwServiceSpecificExitCode << ' ' << s.dwCheckPoint << ' '
            << s.dwWaitHint << ' ' << p.processId << ' ' << p.processStartTime << '\n';
        // Flushing brings buffered write errors to light before the rename can replace the last
        // good status.
        if (!out.flush())
            return false;
    }
    std::filesystem::rename(temp, path, error);
    if (error) {
        std::filesystem::remove(temp, error);
        return false;
    }
    return true;
}

SERVICE_STATUS_PROCESS CurrentStatus(std::u16string_view name)
{
    std::optional<PublishedStatus> published = ReadPublishedStatus(name);
    if (!published)
        return StoppedStatus(ERROR_SUCCESS);
    // The start time goes along with the id because the system reuses process ids. A record with
    // id 0 names no process to check and is taken as it stands.
    if (published->status.dwCurrentState != SERVICE_STOPPED && published->processId != 0 &&
        !IsProcessAlive(published->processId, published->processStartTime)) {
        // A process that wrote its last status and ended between the read and the check stopped
        // as it reported; read once more, since an ended process writes no more.
        published = ReadPublishedStatus(name);
        // For example, a first read of running and a second of stopped with exit code 5 falls
        // through and reports 5; a second read still showing running reports
        // ERROR_PROCESS_ABORTED.
        if (!published || published->status.dwCurrentState != SERVICE_STOPPED) {
            RemoveIfMarkedForDeletion(name);
            return StoppedStatus(ERROR_PROCESS_ABORTED);
        }
    }
    const SERVICE_STATUS& s = published->status;
    SERVICE_STATUS_PROCESS status{};
    status.dwServiceType = s.dwServiceType;
    status.dwCurrentState = s.dwCurrentState;
    status.dwControlsAccepted = s.dwControlsAccepted;
    status.dwWin32ExitCode = s.dwWin32ExitCode;
    status.dwServiceSpecificExitCode = s.dwServiceSpecificExitCode;
    status.dwCheckPoint = s.dwCheckPoint;
    status.dwWaitHint = s.dwWaitHint;
    // A stopped service reports id 0 even if its last record still names the process.
    status.dwProcessId = s.dwCurrentState == SERVICE_STOPPED ? 0 : published->processId;
    return status;
}

bool RemoveIfMarkedForDeletion(std::u16string_view name)
{
    // An absent DeleteFlag counts as 0, meaning not marked.
    if (RegistryReadDword(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), u"DeleteFlag").value_or(0) == 0)
        return false;
    RemoveService(name);
    return true;
}

void RemoveService(std::u16string_view name)
{
    // The result is ignored, so the files are removed even when the key is already gone.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str());
    std::error_code ignored;
    std::filesystem::remove(StatusFilePath(name), ignored);
    std::filesystem::remove(OutputLogPath(name), ignored);
}

SocketFileRemover::~SocketFileRemover()
{
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

} // namespace platform::services
