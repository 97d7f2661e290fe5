// q480-sc: the service control tool of the machine root (PLATFORM_ROOT).
//   q480-sc start NAME | stop NAME | query NAME
//   q480-sc list
//   q480-sc power NAME suspend|resume
//   q480-sc session NAME logon|logoff|lock|unlock|connect|disconnect
// start waits until the service runs (a service that stops again has failed to start, a program
// that ends before it becomes a service is told with its exit code), stop until the process it
// asked has ended (telling a new copy that a client started meanwhile, by its own process);
// a session event names the active console session. Errors come with the system's message for
// their number. Exit code 0 done, 1 refused or failed, 64 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error_messages.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

constexpr const char* kUsage = "usage: q480-sc start|stop|query NAME\n"
                               "       q480-sc list\n"
                               "       q480-sc power NAME suspend|resume\n"
                               "       q480-sc session NAME logon|logoff|lock|unlock|connect|disconnect\n";

// How often a start or a stop is looked at until it has settled.
constexpr DWORD kStatePollMs = 10;
constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

struct EventName {
    const char* word;
    DWORD type;
};
constexpr EventName kPowerEvents[] = {{"suspend", PBT_APMSUSPEND}, {"resume", PBT_APMRESUMEAUTOMATIC}};
constexpr EventName kSessionEvents[] = {{"connect", WTS_CONSOLE_CONNECT}, {"disconnect", WTS_CONSOLE_DISCONNECT},
                                        {"logon", WTS_SESSION_LOGON},     {"logoff", WTS_SESSION_LOGOFF},
                                        {"lock", WTS_SESSION_LOCK},       {"unlock", WTS_SESSION_UNLOCK}};

int Usage()
{
    std::fputs(kUsage, stderr);
    return 64;
}

int Failed(const char* what, DWORD error)
{
    std::fprintf(stderr, "q480-sc: %s failed with error %lu: %s\n", what, static_cast<unsigned long>(error),
                 platform::ErrorMessage(error).c_str());
    return 1;
}

// A service's exit code is a Win32 error number or, with the high bit set, an HRESULT.
std::string ExitCodeWords(DWORD code)
{
    const auto hr = static_cast<HRESULT>(code);
    return FAILED(hr) ? platform::HResultMessage(hr) : platform::ErrorMessage(code);
}

const char* StateName(DWORD state)
{
    static const char* const kNames[] = {"?",       "STOPPED",          "START_PENDING", "STOP_PENDING",
                                         "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state < 8 ? kNames[state] : "?";
}

// Runs one request on the service's handle; the handles are closed whatever happens.
int WithService(const std::u16string& name, DWORD access, int (*request)(SC_HANDLE, const std::u16string&))
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return Failed("OpenSCManager", GetLastError());
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), access);
    const DWORD error = GetLastError();
    int result = service ? request(service, name) : Failed("OpenService", error);
    if (service)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}

// The status once the start has settled (or the start time-out has passed).
SERVICE_STATUS SettledStatus(SC_HANDLE service)
{
    SERVICE_STATUS status{};
    const DWORD started = GetTickCount();
    while (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_START_PENDING &&
           GetTickCount() - started < platform::kServiceStartTimeoutMs)
        Sleep(kStatePollMs);
    return status;
}

// Starts the service and waits until it runs; a service that stopped again is a failed start,
// told with its exit code.
int Start(SC_HANDLE service, const std::u16string& name)
{
    if (!StartServiceW(service, 0, nullptr)) {
        const DWORD error = GetLastError();
        SERVICE_STATUS status{};
        if (error != ERROR_PROCESS_ABORTED || !QueryServiceStatus(service, &status))
            return Failed("StartService", error);
        // The program ended before it became a service: its own exit code says why.
        std::fprintf(stderr, "q480-sc: StartService failed with error %lu: %s %s ended with exit code 0x%08lX: %s\n",
                     static_cast<unsigned long>(error), platform::ErrorMessage(error).c_str(),
                     platform::ToUtf8(name).c_str(), static_cast<unsigned long>(status.dwServiceSpecificExitCode),
                     ExitCodeWords(status.dwServiceSpecificExitCode).c_str());
        return 1;
    }
    const SERVICE_STATUS status = SettledStatus(service);
    if (status.dwCurrentState == SERVICE_STOPPED) {
        std::fprintf(stderr, "q480-sc: %s did not start: exit code 0x%08lX: %s\n", platform::ToUtf8(name).c_str(),
                     static_cast<unsigned long>(status.dwWin32ExitCode), ExitCodeWords(status.dwWin32ExitCode).c_str());
        return 1;
    }
    std::printf("%s\n", StateName(status.dwCurrentState));
    return 0;
}

// The process of the service's status; 0 when none runs or the status cannot be read.
DWORD ServiceProcess(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return 0;
    return status.dwCurrentState == SERVICE_STOPPED ? 0 : status.dwProcessId;
}

// Whether the process ended within the control time-out.
bool ProcessEnded(HANDLE process)
{
    return WaitForSingleObject(process, platform::kServiceControlTimeoutMs) == WAIT_OBJECT_0;
}

// Whether the service's status reads stopped within the control time-out.
bool StatusStopped(SC_HANDLE service, SERVICE_STATUS& status)
{
    const DWORD asked = GetTickCount();
    while (status.dwCurrentState != SERVICE_STOPPED && GetTickCount() - asked < platform::kServiceControlTimeoutMs &&
           QueryServiceStatus(service, &status))
        Sleep(kStatePollMs);
    return status.dwCurrentState == SERVICE_STOPPED;
}

// Asks the service to stop and waits until the process asked has ended, so that a start may
// follow at once. A client's activation may start a new copy as soon as it has: that one is
// told, not taken for the copy that did not stop.
int Stop(SC_HANDLE service, const std::u16string& name)
{
    const DWORD processId = ServiceProcess(service);
    HANDLE process = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        const DWORD error = GetLastError();
        if (process)
            CloseHandle(process);
        return Failed("ControlService", error);
    }
    const bool stopped = process ? ProcessEnded(process) : StatusStopped(service, status);
    if (process)
        CloseHandle(process);
    if (!stopped) {
        QueryServiceStatus(service, &status);
        std::printf("%s\n", StateName(status.dwCurrentState));
        std::fprintf(stderr, "q480-sc: %s did not stop within %lu s\n", platform::ToUtf8(name).c_str(),
                     static_cast<unsigned long>(platform::kServiceControlTimeoutMs / 1000));
        return 1;
    }
    std::printf("%s\n", StateName(SERVICE_STOPPED));
    if (const DWORD found = ServiceProcess(service); process && found != 0 && found != processId) {
        // Until its program has connected, a start is pending under the process that asked for it
        // (a client's activation): the new copy is named once its start has settled.
        status = SettledStatus(service);
        const DWORD newCopy = ServiceProcess(service);
        if (status.dwCurrentState == SERVICE_START_PENDING)
            std::printf("q480-sc: a new copy of %s is being started\n", platform::ToUtf8(name).c_str());
        else if (newCopy != 0)
            std::printf("q480-sc: a new copy of %s was started meanwhile: process %lu, %s\n",
                        platform::ToUtf8(name).c_str(), static_cast<unsigned long>(newCopy),
                        StateName(status.dwCurrentState));
    }
    return 0;
}

// Every service entry with its state, in the registry's order.
int List()
{
    HKEY services = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServicesKey, 0, KEY_READ, &services) != ERROR_SUCCESS)
        return 0; // no service installed yet
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    for (DWORD index = 0; manager; ++index) {
        char16_t name[257];
        DWORD length = 257;
        if (RegEnumKeyExW(services, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        SERVICE_STATUS status{};
        SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
        const bool known = service && QueryServiceStatus(service, &status);
        if (service)
            CloseServiceHandle(service);
        std::printf("%s: %s\n", platform::ToUtf8(std::u16string(name, length)).c_str(),
                    known ? StateName(status.dwCurrentState) : "?");
    }
    RegCloseKey(services);
    if (!manager)
        return Failed("OpenSCManager", GetLastError());
    CloseServiceHandle(manager);
    return 0;
}

int Query(SC_HANDLE service, const std::u16string& name)
{
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed))
        return Failed("QueryServiceStatusEx", GetLastError());
    std::printf("%s: %s, process %lu, exit code 0x%08lX\n", platform::ToUtf8(name).c_str(), StateName(status.dwCurrentState),
                static_cast<unsigned long>(status.dwProcessId), static_cast<unsigned long>(status.dwWin32ExitCode));
    return 0;
}

template <std::size_t N>
const EventName* Find(const EventName (&events)[N], const char* word)
{
    for (const EventName& event : events)
        if (std::strcmp(event.word, word) == 0)
            return &event;
    return nullptr;
}

int SendEvent(const std::u16string& name, DWORD control, DWORD type, const std::vector<std::uint8_t>& data)
{
    const DWORD result = platform::SendServiceControl(name, control, type, data);
    return result == NO_ERROR ? 0 : Failed("the event", result);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "list") == 0)
        return List();
    if (argc < 3)
        return Usage();
    const std::string action = argv[1];
    const std::u16string name = platform::FromUtf8(argv[2]);
    if (argc == 3) {
        if (action == "start")
            return WithService(name, SERVICE_START | SERVICE_QUERY_STATUS, &Start);
        if (action == "stop")
            return WithService(name, SERVICE_STOP | SERVICE_QUERY_STATUS, &Stop);
        if (action == "query")
            return WithService(name, SERVICE_QUERY_STATUS, &Query);
        return Usage();
    }
    if (argc != 4)
        return Usage();
    if (action == "power") {
        const EventName* event = Find(kPowerEvents, argv[3]);
        return event ? SendEvent(name, SERVICE_CONTROL_POWEREVENT, event->type, {}) : Usage();
    }
    if (action == "session") {
        const EventName* event = Find(kSessionEvents, argv[3]);
        if (!event)
            return Usage();
        WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), WTSGetActiveConsoleSessionId()};
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&notification);
        return SendEvent(name, SERVICE_CONTROL_SESSIONCHANGE, event->type,
                         std::vector<std::uint8_t>(bytes, bytes + sizeof notification));
    }
    return Usage();
}
