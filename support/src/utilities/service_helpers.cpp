// The installer log, service stop, process termination and console-session object creation.
#include "support/service_helpers.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/remote.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "support/utilities.h"

namespace {

// Stops a Windows service, ends its process when it does not stop in time, and creates COM objects
// in the console session. StopService looks the service up in the registry, opens it, sends the
// stop control and polls its status until it settles or the timeout passes. On a timeout
// KillTheProcess tries to switch on the debug privilege for the calling thread and terminates the
// process. Progress and failures of these steps go to WriteCoInstallerLog, which writes only while
// the log folder exists.
constexpr const char16_t* kLogFolder = u"C:\\Log";
constexpr const char16_t* kDebugPrivilege = u"SeDebugPrivilege";
// With a poll every 1000 ms the status is read at about 0, 1, 2 and so on up to 15 seconds; the
// first reading at or past 15000 ms is the one that counts as a timeout.
constexpr DWORD kStopTimeoutMs = 15000;
constexpr DWORD kStopPollMs = 1000;
constexpr UINT kKilledExitCode = 0xFFFFFFFF;

// Closes a service-manager handle when the scope ends.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle()
    {
        if (handle_)
            CloseServiceHandle(handle_);
    }
    // A copy would close the same handle a second time, so each handle has exactly one owner.
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// A privilege's LUID is assigned by the local system and may differ after a restart, so it is
// looked up by name at each use and not stored as a constant.
bool LookUpDebugPrivilege(LUID& luid)
{
    if (LookupPrivilegeValueW(nullptr, kDebugPrivilege, &luid))
        return true;
    WriteCoInstallerLog(u"SetThePrivilege: LookupPrivilegeValue failed because 0x%08X", GetLastError());
    return false;
}

// The calling thread's token, impersonating the process when the thread has none. Null when
// neither works (logged).
HANDLE OpenOwnThreadToken()
{
    // Adjusting needs TOKEN_ADJUST_PRIVILEGES; the same rights are asked for in both attempts
    // below.
    constexpr ACCESS_MASK kAccess = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), kAccess, FALSE, &token))
        return token;
    // Kept in a local because it is both tested and logged. Only ERROR_NO_TOKEN, the normal state
    // of a thread that is not impersonating, leads on to the second attempt.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_TOKEN) {
        WriteCoInstallerLog(u"KillTheProcess Open thread token failed with 0x%08X", error);
        return nullptr;
    }
    // Gives the thread its own copy of the process token, so a privilege switched on later applies
    // to this thread and leaves the process token as it was.
    if (!ImpersonateSelf(SecurityImpersonation)) {
        WriteCoInstallerLog(u"KillTheProcess Impersonation failed with 0x%08X", GetLastError());
        return nullptr;
    }
    if (!OpenThreadToken(GetCurrentThread(), kAccess, FALSE, &token)) {
        WriteCoInstallerLog(u"KillTheProcess Impersonation succeeded but open thread token still failed 0x%08X",
                            GetLastError());
        return nullptr;
    }
    return token;
}

void TerminateById(DWORD processId)
{
    // Fails, and is logged, when the process has already gone or the id is 0, as it is for a
    // service without a process.
    HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId);
    if (!process) {
        WriteCoInstallerLog(u"KillTheProcess Open Process failed with 0x%08X", GetLastError());
        return;
    }
    if (TerminateProcess(process, kKilledExitCode))
        WriteCoInstallerLog(u"KillTheProcess Terminate Process successful.");
    else
        WriteCoInstallerLog(u"KillTheProcess Terminate Process failed with 0x%08X", GetLastError());
    CloseHandle(process);
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status)
{
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                &needed) != FALSE;
}

void LogStartType(SC_HANDLE service, const char16_t* serviceName)
{
    DWORD needed = 0;
    // Called without a buffer to learn the size: the record is followed by the strings its
    // pointers refer to, so sizeof alone would be too small.
    QueryServiceConfigW(service, nullptr, 0, &needed);
    if (needed < sizeof(QUERY_SERVICE_CONFIGW))
        return;
    // Rounds up to whole 8-byte units: 300 bytes give (300 + 7) / 8 = 38 units, or 304 bytes.
    std::vector<std::uint64_t> storage((needed + 7) / 8); // aligned for the record and its strings
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(storage.data());
    if (!QueryServiceConfigW(service, config, needed, &needed))
        return;
    WriteCoInstallerLog(u"StopService QueryServiceConfig %s ServiceType: %s", serviceName,
                        ServiceStartTypeName(config->dwStartType).c_str());
}

// Pending or running: still worth watching.
bool StillStopping(DWORD state) { return state >= SERVICE_START_PENDING && state <= SERVICE_PAUSE_PENDING; }

// One second (or the poll interval) with the thread's messages flowing.
void PumpedPause(DWORD milliseconds)
{
    // The event starts unsignalled and no code sets it; it only gives the pump something to wait
    // for, so the length of the pause comes from the timeout. Without an event there is no pause
    // at all.
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!never)
        return;
    WaitWithMessagePump(never, milliseconds);
    CloseHandle(never);
}

} // namespace

// Callers pass GetLastError() as an argument, so it is read before the calls in here can change
// it. The folder test comes first: without the folder nothing is formatted or written. The file is
// opened for appending and closed again for each line, so earlier lines are kept if the process
// ends. A message that cannot be formatted comes back empty, and the line then carries just the
// time and the ids.
void WriteCoInstallerLog(const char16_t* format, ...)
{
    if (format == nullptr || GetFileAttributesW(kLogFolder) == INVALID_FILE_ATTRIBUTES)
        return;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    va_list args;
    va_start(args, format);
    const std::u16string message = FormatStringCV(format, args);
    va_end(args);
    const std::u16string line =
        FormatStringC(u"%d/%02d/%02d %02d:%02d:%02d:%03d ", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
                      now.wSecond, 0) +
        FormatStringC(u"PID:%08X TID:%08X ", GetCurrentProcessId(), GetCurrentThreadId()) + message + u"\r\n";
    std::FILE* file = platform::OpenFileW(kCoInstallerLogPath, u"a");
    if (!file)
        return;
    platform::WriteWideText(file, line);
    std::fclose(file);
}

bool SetThePrivilege(HANDLE token, bool enable, const LUID& privilege)
{
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = privilege;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    SetLastError(ERROR_SUCCESS);
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr)) {
        WriteCoInstallerLog(u"SetThePrivilege: AdjustTokenPrivilegeValue failed because 0x%08X", GetLastError());
        return false;
    }
    // AdjustTokenPrivileges reports success even when the token does not hold the privilege; only
    // this error code tells that nothing was enabled.
    return GetLastError() != ERROR_NOT_ALL_ASSIGNED;
}

// The thread keeps the impersonation it may have taken: nothing here needs its own context back.
void KillTheProcess(DWORD processId)
{
    // The privilege is a help, not a condition: with no token, or when enabling fails, the
    // termination below is still tried with the rights the thread has.
    HANDLE token = OpenOwnThreadToken();
    bool enabled = false;
    LUID debug{};
    if (token) {
        enabled = LookUpDebugPrivilege(debug) && SetThePrivilege(token, true, debug);
        if (!enabled)
            WriteCoInstallerLog(u"KillTheProcess Set debug privilege failed with 0x%08X", GetLastError());
    }
    TerminateById(processId);
    if (token) {
        // Switched off only when the enabling above succeeded; the token is closed in either case.
        if (enabled && LookUpDebugPrivilege(debug))
            SetThePrivilege(token, false, debug);
        CloseHandle(token);
    }
}

// Installed means that the service's registry key can be opened for reading, so a key that exists
// but refuses access also counts as not installed. The name must not be null, since it is appended
// to a string; StopService tests that first.
bool IsServiceInstalled(const char16_t* serviceName)
{
    const std::u16string path = std::u16string(u"SYSTEM\\CurrentControlSet\\services\\") + serviceName;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegCloseKey(key);
        return true;
    }
    WriteCoInstallerLog(u"The service %s is not installed", serviceName);
    return false;
}

bool StopService(const char16_t* serviceName) { return support::detail::StopService(serviceName, kStopTimeoutMs, kStopPollMs); }

bool support::detail::StopService(const char16_t* serviceName, DWORD timeoutMs, DWORD pollMs)
{
    if (serviceName == nullptr)
        return false;
    WriteCoInstallerLog(u"Attempt to stop service %s", serviceName);
    if (!IsServiceInstalled(serviceName))
        return false;
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        WriteCoInstallerLog(u"Failed to open service manager with error %08X", GetLastError());
        return false;
    }
    // Declared after the manager, so it is closed before it when the function returns.
    ServiceHandle service(OpenServiceW(manager.get(), serviceName, SERVICE_ALL_ACCESS));
    if (!service) {
        WriteCoInstallerLog(u"Failed to open Service %s with error %08X", serviceName, GetLastError());
        return false;
    }
    LogStartType(service.get(), serviceName);

    SERVICE_STATUS ignored{};
    ControlService(service.get(), SERVICE_CONTROL_STOP, &ignored); // the watch below tells the outcome
    const DWORD start = GetTickCount();
    SERVICE_STATUS_PROCESS status{};
    while (QueryStatus(service.get(), status)) {
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to
        // 0x00000100 gives 0x200, or 512 ms.
        const DWORD elapsed = GetTickCount() - start;
        WriteCoInstallerLog(u"StopService-QueryServiceStatusEx: %s state: %s (dwCurrent-dwStart):%i dwTimeOut:%i",
                            serviceName, ServiceStateName(status.dwCurrentState).c_str(), static_cast<int>(elapsed),
                            static_cast<int>(timeoutMs));
        if (elapsed >= timeoutMs) {
            WriteCoInstallerLog(u"StopService %s  TimeOut", serviceName);
            // Uses the process id from the reading just taken. The status is not read again after
            // the kill, so the final log line and the result still describe that last reading.
            KillTheProcess(status.dwProcessId);
            break;
        }
        // States 2 to 6 keep the loop going. Stopped (1) ends it with success; paused (7) ends it
        // too, but the function then returns false.
        if (!StillStopping(status.dwCurrentState))
            break;
        PumpedPause(pollMs);
    }
    WriteCoInstallerLog(u"StopService-QueryServiceStatusEx: %s state: %s", serviceName,
                        ServiceStateName(status.dwCurrentState).c_str());
    // When the very first query fails, the status is still all zero, so the state is 0 and the
    // result is false.
    return status.dwCurrentState == SERVICE_STOPPED;
}

std::u16string ServiceStateName(DWORD state)
{
    static const char16_t* const kNames[] = {u"SERVICE_STOPPED %08X",          u"SERVICE_START_PENDING %08X",
                                             u"SERVICE_STOP_PENDING %08X",     u"SERVICE_RUNNING %08X",
                                             u"SERVICE_CONTINUE_PENDING %08X", u"SERVICE_PAUSE_PENDING %08X",
                                             u"SERVICE_PAUSED %08X"};
    // States start at 1 while the table starts at 0: state 4 takes entry 3 and gives
    // "SERVICE_RUNNING 00000004". States 0 and 8 lie outside the table and give "Undefine" with
    // the number.
    const char16_t* format = state >= 1 && state <= 7 ? kNames[state - 1] : u"Undefine %08X";
    return FormatStringC(format, state);
}

std::u16string ServiceStartTypeName(DWORD startType)
{
    static const char16_t* const kNames[] = {u"SERVICE_BOOT_START %08X", u"SERVICE_SYSTEM_START %08X",
                                             u"SERVICE_AUTO_START %08X", u"SERVICE_DEMAND_START %08X",
                                             u"SERVICE_DISABLED %08X"};
    // Start types begin at 0, so the value is the index itself: 3 gives "SERVICE_DEMAND_START
    // 00000003". The type is unsigned and needs no lower bound.
    const char16_t* format = startType <= 4 ? kNames[startType] : u"Undefine %08X";
    return FormatStringC(format, startType);
}

namespace {

// "Session:0!clsid:" before Windows XP, else "Session:Console!clsid:" (also when the version is unknown).
std::u16string SessionMonikerPrefix()
{
    OSVERSIONINFOW version{};
    // GetVersionExW fails unless the size is filled in before the call.
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExW(&version) &&
        (version.dwMajorVersion == 4 || (version.dwMajorVersion == 5 && version.dwMinorVersion == 0)))
        return u"Session:0!clsid:";
    return u"Session:Console!clsid:";
}

} // namespace

// Parses a session moniker for the class, binds it to the class factory and lets the factory
// create the object. The caller needs COM initialised on its thread and owns the reference
// returned in object, which stays null when a step fails before the factory is asked. Each
// interface taken along the way is released whether or not the later steps succeed.
HRESULT CreateInstanceInConsoleSession(REFCLSID classId, REFIID interfaceId, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    char16_t text[40] = {};
    if (StringFromGUID2(classId, text, 40) == 0)
        return E_INVALIDARG;
    std::u16string braced(text);
    // The GUID text is 38 characters with its braces, 39 with the terminator, so it fits the 40
    // above. Dropping the first and last character leaves the 36 that the clsid moniker is given.
    const std::u16string name = SessionMonikerPrefix() + braced.substr(1, braced.size() - 2);

    IBindCtx* context = nullptr;
    HRESULT result = CreateBindCtx(0, &context);
    if (FAILED(result))
        return result;
    IMoniker* moniker = nullptr;
    ULONG eaten = 0;
    result = MkParseDisplayName(context, name.c_str(), &eaten, &moniker);
    if (SUCCEEDED(result)) {
        IClassFactory* factory = nullptr;
        result = moniker->BindToObject(context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (SUCCEEDED(result)) {
            result = factory->CreateInstance(nullptr, interfaceId, object);
            factory->Release();
        }
        moniker->Release();
    }
    context->Release();
    return result;
}
