// The service control manager's calls: entries, start, controls, status and configuration.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <system_error>

#include "../usb/frame_socket.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service_store.h"

namespace {

using namespace platform::services;
namespace wire = platform::usbwire;

// Keeps services as registry entries and runs the programs those entries name. Handles hold just a
// service name, so calls read the registry and the published status afresh. StartService claims
// the start socket, spawns the program and lets AwaitDispatcher pass it its arguments there; later
// DeliverControl sends each control over the service's control socket as one request and one
// reply. What processes share lies in the registry, the published status and the sockets. Most
// public functions check handle, rights and arguments, then report failures through SetLastError.
class ServiceManagerObject : public platform::KernelObject {};

// Holds a name and no state of the entry, so a handle can outlive its service; calls made through
// it look the service up again by name.
class ServiceObject : public platform::KernelObject {
public:
    explicit ServiceObject(std::u16string name) : name_(std::move(name)) {}
    const std::u16string& name() const { return name_; }

private:
    std::u16string name_;
};

// AwaitDispatcher checks between these waits whether the program has ended, so this bounds how
// late it notices.
constexpr DWORD kStartPollMs = 20;
constexpr int kHandshakeReceiveMs = 5000;

// Returns the code it sets, so that a caller can record and return an error in one expression.
DWORD Fail(DWORD error)
{
    ::SetLastError(error);
    return error;
}

SC_HANDLE NewHandle(std::shared_ptr<platform::KernelObject> object, DWORD access)
{
    try {
        return platform::RegisterHandle(std::move(object), access);
    } catch (const std::bad_alloc&) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// An entry marked for deletion still counts as existing, as long as its key is there.
bool ServiceExists(const std::u16string& name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ServiceKeyPath(name).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

bool MarkedForDeletion(const std::u16string& name)
{
    // A missing flag reads as not marked; DeleteService writes 1.
    return platform::RegistryReadDword(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), u"DeleteFlag").value_or(0) != 0;
}

// A REG_MULTI_SZ value as its raw list (each string NUL-terminated, one more NUL at the end).
std::u16string ReadMultiString(const std::u16string& keyPath, const char16_t* valueName)
{
    HKEY key = nullptr;
    // Two NULs are an empty list, so callers get a valid list even when the key can't be opened.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::u16string(2, u'\0');
    DWORD type = 0;
    DWORD size = 0;
    std::u16string list;
    // The first query asks only for type and size; a value of another type is treated like a
    // missing one.
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
        // The size is in bytes, a char16_t takes two: A, NUL, B, NUL, NUL is 10 bytes and gives 5
        // units.
        list.resize(size / 2);
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size) !=
            ERROR_SUCCESS)
            list.clear();
    }
    RegCloseKey(key);
    // Strips all trailing NULs and puts back exactly two, however the value was stored. An empty
    // or unreadable value ends up as the empty list.
    while (!list.empty() && list.back() == u'\0')
        list.pop_back();
    list.append(2, u'\0');
    return list;
}

// Length of a double-NUL-terminated list including its final NUL.
std::size_t MultiStringLength(const char16_t* list)
{
    // The list must really end in two NULs, since nothing else stops the loop. For A, NUL, B, NUL,
    // NUL it stops at index 3 and returns 5; for an empty list it stops at 0 and returns 2.
    std::size_t length = 0;
    while (list[length] != u'\0' || list[length + 1] != u'\0')
        ++length;
    return length + 2;
}

LSTATUS WriteServiceValues(const std::u16string& keyPath, const std::u16string& name, LPCWSTR displayName,
                           DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                           LPCWSTR dependencies, LPCWSTR serviceStartName)
{
    using platform::RegistryWriteDword;
    using platform::RegistryWriteString;
    // Each write runs only if the one before succeeded, and values already written stay;
    // CreateServiceW removes the whole entry on failure. The path is stored as REG_EXPAND_SZ
    // because StartService expands environment variables in it.
    LSTATUS status = RegistryWriteString(HKEY_LOCAL_MACHINE, keyPath, u"ImagePath", binaryPathName, REG_EXPAND_SZ);
    if (status == ERROR_SUCCESS)
        status = RegistryWriteDword(HKEY_LOCAL_MACHINE, keyPath, u"Type", serviceType);
    if (status == ERROR_SUCCESS)
        status = RegistryWriteDword(HKEY_LOCAL_MACHINE, keyPath, u"Start", startType);
    if (status == ERROR_SUCCESS)
        status = RegistryWriteDword(HKEY_LOCAL_MACHINE, keyPath, u"ErrorControl", errorControl);
    if (status == ERROR_SUCCESS)
        status = RegistryWriteString(HKEY_LOCAL_MACHINE, keyPath, u"DisplayName",
                                     displayName && *displayName ? displayName : name.c_str());
    if (status == ERROR_SUCCESS)
        status = RegistryWriteString(HKEY_LOCAL_MACHINE, keyPath, u"ObjectName",
                                     serviceStartName && *serviceStartName ? serviceStartName : u"LocalSystem");
    // With no dependencies the value isn't written at all, and ReadMultiString later gives the
    // empty list for it.
    if (status == ERROR_SUCCESS && dependencies && *dependencies) {
        HKEY key = nullptr;
        status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS) {
            const auto bytes = static_cast<DWORD>(MultiStringLength(dependencies) * sizeof(char16_t));
            status = RegSetValueExW(key, u"DependOnService", 0, REG_MULTI_SZ,
                                    reinterpret_cast<const BYTE*>(dependencies), bytes);
            RegCloseKey(key);
        }
    }
    return status;
}

bool ValidServiceType(DWORD type)
{
    // The interactive flag may accompany either type, so it is masked out first: 0x110 becomes
    // 0x10 and passes. Both types at once (0x30) match neither comparison and are refused.
    const DWORD base = type & ~SERVICE_INTERACTIVE_PROCESS;
    return base == SERVICE_WIN32_OWN_PROCESS || base == SERVICE_WIN32_SHARE_PROCESS;
}

// ---- start ----

PublishedStatus PendingStatus(DWORD processId)
{
    PublishedStatus published;
    published.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    published.status.dwCurrentState = SERVICE_START_PENDING;
    published.processId = processId;
    // A process id can be reused once its process has ended; together with the start time it names
    // one particular process. 0 stands for a start time that couldn't be read.
    published.processStartTime = platform::ProcessStartTime(processId).value_or(0);
    return published;
}

// programExitCode: what the started program ended with, kept beside the error of a program that
// ended before its dispatcher connected.
DWORD PublishStoppedAndFail(const std::u16string& name, DWORD error, DWORD programExitCode = 0)
{
    PublishedStatus stopped;
    stopped.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    stopped.status.dwCurrentState = SERVICE_STOPPED;
    stopped.status.dwWin32ExitCode = error;
    stopped.status.dwServiceSpecificExitCode = programExitCode;
    PublishStatus(name, stopped);
    // Set last, so that nothing done while publishing can replace the error the caller will read.
    return Fail(error);
}

// The exit code of a process that has ended; 0 while it runs.
DWORD ExitCodeOfEnded(HANDLE process)
{
    DWORD exitCode = 0;
    // A timeout of 0 only polls. The check has to come first because GetExitCodeProcess reports
    // STILL_ACTIVE for a running process, which would look like an exit code.
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(process, &exitCode))
        return 0;
    return exitCode;
}

// The program of a command line's first argument, as a host path that exists.
std::optional<std::filesystem::path> ProgramOf(const std::u16string& windowsPath)
{
    std::optional<std::filesystem::path> host = platform::HostPath(windowsPath);
    if (!host)
        return std::nullopt;
    std::error_code error;
    // With an error_code a path that can't be examined gives false instead of an exception.
    if (std::filesystem::is_regular_file(*host, error))
        return host;
    // Lets an entry written for Windows name a host program without the extension: if app.exe
    // isn't a file, app is tried. Only these two spellings qualify, so App.Exe gets no second try.
    if (host->extension() == ".exe" || host->extension() == ".EXE") {
        std::filesystem::path bare = *host;
        bare.replace_extension();
        if (std::filesystem::is_regular_file(bare, error))
            return bare;
    }
    return std::nullopt;
}

std::u16string ExpandedImagePath(const std::u16string& imagePath)
{
    // Called without a buffer, it returns the size needed, terminator included.
    const DWORD needed = ExpandEnvironmentStringsW(imagePath.c_str(), nullptr, 0);
    std::u16string expanded(needed, u'\0');
    ExpandEnvironmentStringsW(imagePath.c_str(), expanded.data(), needed);
    // Cuts the string at its terminator, which the size above had counted in.
    expanded.resize(platform::WideLength(expanded.c_str()));
    return expanded;
}

std::vector<std::uint8_t> ArgumentsPayload(DWORD argCount, LPCWSTR* args)
{
    std::vector<std::uint8_t> payload;
    // A null args gives an empty payload whatever argCount says.
    for (DWORD i = 0; args && i < argCount; ++i) {
        // A null argument is sent as an empty string, so that those after it keep their positions.
        const char16_t* arg = args[i] ? args[i] : u"";
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(arg);
        // Each argument goes with its terminator, which is where ArgumentsFrom in the dispatcher
        // splits them. The text ab takes 6 bytes: two units and the NUL.
        payload.insert(payload.end(), bytes, bytes + (platform::WideLength(arg) + 1) * sizeof(char16_t));
    }
    return payload;
}

bool PeerIs(int fd, DWORD processId)
{
    // The kernel supplies the credentials of the connected process, so the answer doesn't depend
    // on anything the peer sends.
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
           static_cast<DWORD>(credentials.pid) == processId;
}

// Waits for the started program's dispatcher on the start socket and hands it its arguments.
DWORD AwaitDispatcher(const std::u16string& name, int listenFd, HANDLE process, DWORD processId,
                      const std::vector<std::uint8_t>& arguments)
{
    // The steady clock keeps the limit right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(platform::kServiceStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked in every round, so a program that ends early fails the start at once instead of
        // using up the whole timeout.
        if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0)
            return ERROR_PROCESS_ABORTED;
        if (wire::WaitReadable({listenFd}, static_cast<int>(kStartPollMs)).empty())
            continue;
        std::optional<wire::UniqueFd> connection = wire::AcceptFrom(listenFd);
        if (!connection || !PeerIs(connection->get(), processId))
            continue; // not the program we started
        wire::FrameSocket socket(std::move(*connection));
        wire::Frame hello;
        // A connection that brings no hello is dropped, and waiting goes on for another one until
        // the deadline.
        if (socket.Receive(hello, kHandshakeReceiveMs) != wire::ReceiveResult::Frame || hello.type != kFrameHello)
            continue;
        // Replaces the starter's process id with the program's. It has to come before the start
        // frame: once that arrives, the service's main function runs and may report its own
        // status, which a later write here would overwrite.
        PublishStatus(name, PendingStatus(processId));
        wire::Frame start;
        start.type = kFrameStart;
        start.payload = arguments;
        return socket.Send(start) ? ERROR_SUCCESS : ERROR_PROCESS_ABORTED;
    }
    // Reached only when the deadline has passed; StartService ends the program on this code.
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

DWORD StartService(const std::u16string& name, DWORD argCount, LPCWSTR* args)
{
    const std::u16string keyPath = ServiceKeyPath(name);
    const std::optional<std::u16string> imagePath =
        platform::RegistryReadString(HKEY_LOCAL_MACHINE, keyPath, u"ImagePath");
    // The image path is the one value a start can't do without. If it is missing, the key decides
    // whether the service is unknown or merely has no program.
    if (!imagePath)
        return ServiceExists(name) ? ERROR_FILE_NOT_FOUND : ERROR_SERVICE_DOES_NOT_EXIST;
    if (MarkedForDeletion(name))
        return ERROR_SERVICE_MARKED_FOR_DELETE;
    // An entry without a Start value counts as startable on demand.
    if (platform::RegistryReadDword(HKEY_LOCAL_MACHINE, keyPath, u"Start").value_or(SERVICE_DEMAND_START) ==
        SERVICE_DISABLED)
        return ERROR_SERVICE_DISABLED;
    if (CurrentStatus(name).dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    // The start socket doubles as the lock against a second start: only one starter can listen.
    std::optional<wire::UniqueFd> listener = wire::ListenAt(StartSocketPath(name));
    // The status is read again because another starter may have finished between the first check
    // and our getting the socket; its service would then be running already.
    if (!listener || CurrentStatus(name).dwCurrentState != SERVICE_STOPPED)
        return ERROR_SERVICE_ALREADY_RUNNING;
    // Created only once the socket is ours, so a starter that was turned away doesn't remove the
    // file of the one that got it.
    const SocketFileRemover removeSocketFile(StartSocketPath(name));

    // Pending under the starter's own process until the program connects: a starter that dies
    // midway leaves a service that reads as stopped.
    PublishStatus(name, PendingStatus(GetCurrentProcessId()));
    const std::u16string commandLine = ExpandedImagePath(*imagePath);
    const std::vector<std::u16string> argv = platform::SplitCommandLine(commandLine);
    // An empty command line gives no arguments, so argv[0] may be read only after this check.
    const std::optional<std::filesystem::path> program = argv.empty() ? std::nullopt : ProgramOf(argv[0]);
    if (!program)
        return PublishStoppedAndFail(name, ERROR_FILE_NOT_FOUND);

    platform::SpawnOptions options;
    // RunDispatcher in the program takes its service name from this variable and refuses to run
    // without it.
    options.environment.emplace_back(kStartMarkerVariable, platform::ToUtf8(name));
    options.commandLine = commandLine;
    // Started for whoever asked, it outlives the asker's terminal and process group.
    options.detached = true;
    options.outputLog = OutputLogPath(name);
    DWORD processId = 0;
    // These come from the stored command line. The caller's args take another way: they go over
    // the start socket to the service's main function.
    const std::vector<std::u16string> arguments(argv.begin() + 1, argv.end());
    HANDLE process = platform::SpawnProcess(*program, arguments, options, &processId);
    // The last error is read while the arguments are evaluated, before publishing could change it.
    if (!process)
        return PublishStoppedAndFail(name, ::GetLastError());
    const DWORD result = AwaitDispatcher(name, listener->get(), process, processId, ArgumentsPayload(argCount, args));
    // A program that never connected is ended here, with up to a second to go, before the service
    // is published as stopped.
    if (result == ERROR_SERVICE_REQUEST_TIMEOUT) {
        TerminateProcess(process, ERROR_SERVICE_REQUEST_TIMEOUT);
        WaitForSingleObject(process, 1000);
    }
    // ERROR_PROCESS_ABORTED also covers a failed send, where the program may still be running; the
    // exit code is then 0.
    const DWORD programExitCode = result == ERROR_PROCESS_ABORTED ? ExitCodeOfEnded(process) : 0;
    // Closing the handle doesn't end the program, which runs on by itself after a successful
    // start.
    CloseHandle(process);
    if (result != ERROR_SUCCESS)
        return PublishStoppedAndFail(name, result, programExitCode);
    return ERROR_SUCCESS;
}

// ---- controls ----

DWORD AcceptFlagFor(DWORD control)
{
    // Gives the bit a service must have set in dwControlsAccepted before DeliverControl passes the
    // control on.
    switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN: return SERVICE_ACCEPT_SHUTDOWN;
    case SERVICE_CONTROL_PARAMCHANGE: return SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_ACCEPT_NETBINDCHANGE;
    case SERVICE_CONTROL_HARDWAREPROFILECHANGE: return SERVICE_ACCEPT_HARDWAREPROFILECHANGE;
    case SERVICE_CONTROL_POWEREVENT: return SERVICE_ACCEPT_POWEREVENT;
    case SERVICE_CONTROL_SESSIONCHANGE: return SERVICE_ACCEPT_SESSIONCHANGE;
    default: return 0; // interrogate, device events and the service's own codes always arrive
    }
}

DWORD DeliverControl(const std::u16string& name, DWORD control, DWORD eventType,
                     const std::vector<std::uint8_t>& eventData)
{
    const SERVICE_STATUS_PROCESS status = CurrentStatus(name);
    if (status.dwCurrentState == SERVICE_STOPPED)
        return ERROR_SERVICE_NOT_ACTIVE;
    // Holds for every control, interrogate included. While a service starts, its control socket
    // may already be listening, so the socket alone wouldn't hold controls back.
    if (status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING)
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    // A stop sent to a service that accepts only shutdown ends here with
    // ERROR_INVALID_SERVICE_CONTROL, while a code such as 128 needs no flag and goes on.
    const DWORD needed = AcceptFlagFor(control);
    if (needed != 0 && (status.dwControlsAccepted & needed) == 0)
        return ERROR_INVALID_SERVICE_CONTROL;
    // The status may have said running a moment ago; a program that no longer listens is reported
    // as not active.
    std::optional<wire::UniqueFd> connection = wire::ConnectTo(ControlSocketPath(name));
    if (!connection)
        return ERROR_SERVICE_NOT_ACTIVE;
    wire::FrameSocket socket(std::move(*connection));
    wire::Frame request;
    request.type = kFrameControl;
    request.arg0 = control;
    request.arg1 = eventType;
    request.payload = eventData;
    if (!socket.Send(request))
        return ERROR_SERVICE_NOT_ACTIVE;
    wire::Frame reply;
    // The dispatcher replies after the handler has returned, so this wait includes the handler's
    // own work. A timeout doesn't take the control back: the handler may still carry it out.
    switch (socket.Receive(reply, static_cast<int>(platform::kServiceControlTimeoutMs))) {
    // arg0 carries what the handler returned, so the service's own error code becomes the result
    // of the call.
    case wire::ReceiveResult::Frame: return reply.type == kFrameControlReply ? reply.arg0 : ERROR_INVALID_DATA;
    case wire::ReceiveResult::Timeout: return ERROR_SERVICE_REQUEST_TIMEOUT;
    case wire::ReceiveResult::Closed: return ERROR_SERVICE_NOT_ACTIVE; // it stopped meanwhile
    }
    return ERROR_SERVICE_NOT_ACTIVE;
}

// The access right ControlService needs for a control; 0 for codes it may not send.
DWORD RightForControl(DWORD control)
{
    // The service's own codes, 128 to 255, share one right.
    if (control >= SERVICE_CONTROL_USER_FIRST && control <= SERVICE_CONTROL_USER_LAST)
        return SERVICE_USER_DEFINED_CONTROL;
    switch (control) {
    case SERVICE_CONTROL_STOP: return SERVICE_STOP;
    case SERVICE_CONTROL_INTERROGATE: return SERVICE_INTERROGATE;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE: return SERVICE_PAUSE_CONTINUE;
    // Shutdown, device, power and session events end up here, so ControlService refuses them;
    // platform::SendServiceControl doesn't ask this function and can send them.
    default: return 0;
    }
}

// SERVICE_STATUS has no room for the process id and service flags, so those are left behind.
void CopyStatus(const SERVICE_STATUS_PROCESS& from, SERVICE_STATUS* to)
{
    to->dwServiceType = from.dwServiceType;
    to->dwCurrentState = from.dwCurrentState;
    to->dwControlsAccepted = from.dwControlsAccepted;
    to->dwWin32ExitCode = from.dwWin32ExitCode;
    to->dwServiceSpecificExitCode = from.dwServiceSpecificExitCode;
    to->dwCheckPoint = from.dwCheckPoint;
    to->dwWaitHint = from.dwWaitHint;
}

// ---- configuration ----

struct ServiceConfig {
    DWORD type;
    DWORD startType;
    DWORD errorControl;
    std::u16string imagePath;
    std::u16string dependencies; // double-NUL-terminated
    std::u16string startName;
    std::u16string displayName;
};

std::optional<ServiceConfig> ReadConfig(const std::u16string& name)
{
    using platform::RegistryReadDword;
    using platform::RegistryReadString;
    const std::u16string keyPath = ServiceKeyPath(name);
    // Only the image path is required; without it the service counts as having no configuration.
    // Missing values of the other kinds get defaults.
    std::optional<std::u16string> imagePath = RegistryReadString(HKEY_LOCAL_MACHINE, keyPath, u"ImagePath");
    if (!imagePath)
        return std::nullopt;
    // The values are matched to ServiceConfig's fields by position, so the order here has to
    // follow the struct.
    return ServiceConfig{
        RegistryReadDword(HKEY_LOCAL_MACHINE, keyPath, u"Type").value_or(SERVICE_WIN32_OWN_PROCESS),
        RegistryReadDword(HKEY_LOCAL_MACHINE, keyPath, u"Start").value_or(SERVICE_DEMAND_START),
        RegistryReadDword(HKEY_LOCAL_MACHINE, keyPath, u"ErrorControl").value_or(SERVICE_ERROR_NORMAL),
        *imagePath,
        ReadMultiString(keyPath, u"DependOnService"),
        RegistryReadString(HKEY_LOCAL_MACHINE, keyPath, u"ObjectName").value_or(u"LocalSystem"),
        RegistryReadString(HKEY_LOCAL_MACHINE, keyPath, u"DisplayName").value_or(name),
    };
}

// Copies the text (with its terminator, or the whole list) after the record; returns where it went.
LPWSTR PlaceString(char16_t*& cursor, const std::u16string& text, bool isList)
{
    LPWSTR placed = cursor;
    // A list already contains its terminators, a plain string needs one more unit: ab takes 3, an
    // empty list 2. Nothing here checks for room; QueryServiceConfigW has counted the same units
    // beforehand.
    const std::size_t units = isList ? text.size() : text.size() + 1;
    std::memcpy(cursor, text.c_str(), units * sizeof(char16_t));
    cursor += units;
    return placed;
}

// The rights that start, stop, control, change or delete a service.
constexpr DWORD kChangingRights = SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                  SERVICE_USER_DEFINED_CONTROL | DELETE | WRITE_DAC | WRITE_OWNER;

// Services are the machine root's owner's (its keys list them) and root's to start, stop and
// control; another user of a shared root may only query them.
bool MayChangeServices()
{
    struct stat root {};
    // If the root can't be examined, only the superuser passes.
    return ::geteuid() == 0 || (::stat(platform::MachineRoot().c_str(), &root) == 0 && root.st_uid == ::geteuid());
}

// Null when the handle isn't a service or wasn't opened with the access asked for; the public
// functions then return FALSE.
std::shared_ptr<ServiceObject> ServiceOf(SC_HANDLE handle, DWORD access)
{
    return platform::ReferenceHandleAs<ServiceObject>(handle, access);
}

} // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    // Only the local machine is served, given as null or an empty name.
    if (machineName && *machineName) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Null stands for the active database, the only one there is; its name is compared without
    // regard to case.
    if (databaseName && !platform::EqualsNoCase(databaseName, u"ServicesActive")) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The rights asked for stay with the handle; CreateServiceW later needs
    // SC_MANAGER_CREATE_SERVICE among them.
    return NewHandle(std::make_shared<ServiceManagerObject>(), desiredAccess);
}

SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR /*loadOrderGroup*/, DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR /*password: never stored*/)
{
    if (!platform::ReferenceHandleAs<ServiceManagerObject>(manager, SC_MANAGER_CREATE_SERVICE))
        return nullptr;
    if (!serviceName || !IsValidServiceName(serviceName)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // Start types run from automatic (2) through demand (3) to disabled (4). The lower ones, boot
    // and system, are for drivers, which ValidServiceType doesn't admit either.
    if (!binaryPathName || !*binaryPathName || !ValidServiceType(serviceType) || startType < SERVICE_AUTO_START ||
        startType > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string name = serviceName;
    const std::u16string keyPath = ServiceKeyPath(name);
    HKEY key = nullptr;
    DWORD disposition = 0;
    // One call creates the key and tells through the disposition whether it was there before, so
    // no earlier existence check can go stale.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) {
        ::SetLastError(status);
        return nullptr;
    }
    RegCloseKey(key);
    // An existing entry is left untouched; the error tells a live service from one that is waiting
    // to be deleted.
    if (disposition == REG_OPENED_EXISTING_KEY) {
        ::SetLastError(MarkedForDeletion(name) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    status = WriteServiceValues(keyPath, name, displayName, serviceType, startType, errorControl, binaryPathName,
                                dependencies, serviceStartName);
    if (status != ERROR_SUCCESS) {
        // Removes the half-written entry, which would otherwise block the name for a second try.
        // The error is set afterwards, so the removal can't replace it.
        RemoveService(name);
        ::SetLastError(status);
        return nullptr;
    }
    std::error_code ignored;
    std::filesystem::remove(StatusFilePath(name), ignored); // a leftover of an earlier service of that name
    if (tagId)
        *tagId = 0;
    return NewHandle(std::make_shared<ServiceObject>(name), desiredAccess);
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    if (!platform::ReferenceHandleAs<ServiceManagerObject>(manager, 0))
        return nullptr;
    if (!serviceName || !IsValidServiceName(serviceName)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // An entry marked for deletion can still be opened; StartService and DeleteService refuse it
    // later.
    if (!ServiceExists(serviceName)) {
        ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    // Ownership matters only when a changing right is requested, so a handle for queries alone is
    // open to other users. Later calls rely on the rights recorded in the handle.
    if ((desiredAccess & kChangingRights) != 0 && !MayChangeServices()) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return NewHandle(std::make_shared<ServiceObject>(serviceName), desiredAccess);
}

BOOL CloseServiceHandle(SC_HANDLE handle)
{
    // Accepts both kinds of service handle and no other, so unrelated handles aren't closed
    // through this call.
    if (!platform::ReferenceHandleAs<ServiceObject>(handle, 0) &&
        !platform::ReferenceHandleAs<ServiceManagerObject>(handle, 0)) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CloseHandle(handle);
}

BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args)
{
    auto object = ServiceOf(service, SERVICE_START);
    if (!object)
        return FALSE;
    try {
        const DWORD error = StartService(object->name(), argCount, args);
        // The comma expression records the error and then yields FALSE.
        return error == ERROR_SUCCESS ? TRUE : (Fail(error), FALSE);
    } catch (const std::exception&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status)
{
    // The code is judged before the handle, because it decides which right the handle must have.
    const DWORD right = RightForControl(control);
    if (right == 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto object = ServiceOf(service, right);
    if (!object)
        return FALSE;
    try {
        const DWORD result = DeliverControl(object->name(), control, 0, {});
        // Filled in even when the control failed, and before the error is set, so that reading the
        // status can't change what the caller finds.
        if (status)
            CopyStatus(CurrentStatus(object->name()), status);
        return result == ERROR_SUCCESS ? TRUE : (Fail(result), FALSE);
    } catch (const std::exception&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status)
{
    auto object = ServiceOf(service, SERVICE_QUERY_STATUS);
    if (!object)
        return FALSE;
    if (!status) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    CopyStatus(CurrentStatus(object->name()), status);
    return TRUE;
}

BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, BYTE* buffer, DWORD bufferSize, DWORD* bytesNeeded)
{
    auto object = ServiceOf(service, SERVICE_QUERY_STATUS);
    if (!object)
        return FALSE;
    if (infoLevel != SC_STATUS_PROCESS_INFO) {
        ::SetLastError(ERROR_INVALID_LEVEL);
        return FALSE;
    }
    if (!bytesNeeded) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    // The needed size has been stored by now, so a caller may pass no buffer first and call again
    // with one that is large enough.
    if (!buffer || bufferSize < sizeof(SERVICE_STATUS_PROCESS)) {
        ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    const SERVICE_STATUS_PROCESS status = CurrentStatus(object->name());
    // Copied as bytes, since a BYTE buffer need not be aligned for the structure.
    std::memcpy(buffer, &status, sizeof status);
    return TRUE;
}

BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, DWORD* bytesNeeded)
{
    auto object = ServiceOf(service, SERVICE_QUERY_CONFIG);
    if (!object)
        return FALSE;
    if (!bytesNeeded) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        const std::optional<ServiceConfig> read = ReadConfig(object->name());
        if (!read) {
            ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
            return FALSE;
        }
        // Always empty, as CreateServiceW doesn't store a load order group.
        const std::u16string group;
        // Counts what PlaceString will write: a terminator for each string, none extra for the
        // list. A path of 10 units, no dependencies, LocalSystem and a display name of 3 give 11 +
        // 1 + 2 + 12 + 4 = 30 units, so 60 bytes beyond the record.
        const std::size_t units = read->imagePath.size() + 1 + group.size() + 1 + read->dependencies.size() +
                                  read->startName.size() + 1 + read->displayName.size() + 1;
        *bytesNeeded = static_cast<DWORD>(sizeof(QUERY_SERVICE_CONFIGW) + units * sizeof(char16_t));
        if (!config || bufferSize < *bytesNeeded) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        // The strings follow the record in the caller's own buffer, and the pointers lead into it.
        // They stay valid only as long as that buffer does.
        auto* cursor = reinterpret_cast<char16_t*>(config + 1);
        config->dwServiceType = read->type;
        config->dwStartType = read->startType;
        config->dwErrorControl = read->errorControl;
        config->dwTagId = 0;
        config->lpBinaryPathName = PlaceString(cursor, read->imagePath, false);
        config->lpLoadOrderGroup = PlaceString(cursor, group, false);
        config->lpDependencies = PlaceString(cursor, read->dependencies, true);
        config->lpServiceStartName = PlaceString(cursor, read->startName, false);
        config->lpDisplayName = PlaceString(cursor, read->displayName, false);
        return TRUE;
    } catch (const std::exception&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL DeleteService(SC_HANDLE service)
{
    auto object = ServiceOf(service, DELETE);
    if (!object)
        return FALSE;
    // A reference is enough: the object held above keeps the name alive until the function
    // returns.
    const std::u16string& name = object->name();
    if (!ServiceExists(name)) {
        ::SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return FALSE;
    }
    if (MarkedForDeletion(name)) {
        ::SetLastError(ERROR_SERVICE_MARKED_FOR_DELETE);
        return FALSE;
    }
    // Only marks the entry. A running service keeps it until its dispatcher publishes the stop and
    // removes it; until then new starts are refused.
    const LSTATUS status = platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, ServiceKeyPath(name), u"DeleteFlag", 1);
    if (status != ERROR_SUCCESS) {
        ::SetLastError(status);
        return FALSE;
    }
    // Stopped now (also when it stopped while being marked): the entry goes at once.
    if (CurrentStatus(name).dwCurrentState == SERVICE_STOPPED)
        RemoveIfMarkedForDeletion(name);
    return TRUE;
}

// Works by name without a handle and returns the error directly instead of setting the last error.
// It also takes event data and codes that ControlService refuses.
DWORD platform::SendServiceControl(const std::u16string& serviceName, DWORD control, DWORD eventType,
                                   const std::vector<std::uint8_t>& eventData)
{
    if (control == 0 || control > SERVICE_CONTROL_USER_LAST)
        return ERROR_INVALID_PARAMETER;
    if (!IsValidServiceName(serviceName))
        return ERROR_INVALID_NAME;
    // There is no handle whose rights were checked on opening, so the ownership check is made on
    // every call.
    if (!MayChangeServices())
        return ERROR_ACCESS_DENIED;
    try {
        return DeliverControl(serviceName, control, eventType, eventData);
    } catch (const std::exception&) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}
