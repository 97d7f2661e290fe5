// The service control manager: service entries, start, controls, status and configuration,
// and, inside a service program, the dispatcher, the control handler and the status reports.
//
// A service's entry is the registry key HKLM "SYSTEM\CurrentControlSet\Services\<name>"
// (ImagePath, Type, Start, ErrorControl, DisplayName, ObjectName, DependOnService). Its run-time
// status lives in "<machine root>/services": a status file the service rewrites with every
// SetServiceStatus, and the control socket (owner-only) through which a running service's
// dispatcher receives controls. A status naming a process that has ended reads as stopped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/handles.h"
#include "platform/types.h"

using SC_HANDLE = HANDLE;
using SERVICE_STATUS_HANDLE = void*;
using HDEVNOTIFY = void*;

// ---- Values ---------------------------------------------------------------------------------

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;

inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;

inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x01;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x04;
inline constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x08;
inline constexpr DWORD SERVICE_ACCEPT_NETBINDCHANGE = 0x10;
inline constexpr DWORD SERVICE_ACCEPT_HARDWAREPROFILECHANGE = 0x20;
inline constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;
inline constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr DWORD SERVICE_CONTROL_NETBINDADD = 7;
inline constexpr DWORD SERVICE_CONTROL_NETBINDREMOVE = 8;
inline constexpr DWORD SERVICE_CONTROL_NETBINDENABLE = 9;
inline constexpr DWORD SERVICE_CONTROL_NETBINDDISABLE = 10;
inline constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
inline constexpr DWORD SERVICE_CONTROL_HARDWAREPROFILECHANGE = 12;
inline constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;
inline constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;
// Codes 128 to 255 are the service's own.
inline constexpr DWORD SERVICE_CONTROL_USER_FIRST = 128;
inline constexpr DWORD SERVICE_CONTROL_USER_LAST = 255;

// Power event types (dwEventType of SERVICE_CONTROL_POWEREVENT).
inline constexpr DWORD PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr DWORD PBT_APMSUSPEND = 0x0004;
inline constexpr DWORD PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr DWORD PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr DWORD PBT_APMRESUMEAUTOMATIC = 0x0012;

// Session event types (dwEventType of SERVICE_CONTROL_SESSIONCHANGE).
inline constexpr DWORD WTS_CONSOLE_CONNECT = 1;
inline constexpr DWORD WTS_CONSOLE_DISCONNECT = 2;
inline constexpr DWORD WTS_REMOTE_CONNECT = 3;
inline constexpr DWORD WTS_REMOTE_DISCONNECT = 4;
inline constexpr DWORD WTS_SESSION_LOGON = 5;
inline constexpr DWORD WTS_SESSION_LOGOFF = 6;
inline constexpr DWORD WTS_SESSION_LOCK = 7;
inline constexpr DWORD WTS_SESSION_UNLOCK = 8;

inline constexpr DWORD SC_STATUS_PROCESS_INFO = 0;

inline constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0;
inline constexpr DWORD DEVICE_NOTIFY_SERVICE_HANDLE = 1;
inline constexpr DWORD DEVICE_NOTIFY_ALL_INTERFACE_CLASSES = 4;

// ---- Records --------------------------------------------------------------------------------

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId; // 0 while stopped
    DWORD dwServiceFlags;
};

// The strings point into the same buffer, after the record.
struct QUERY_SERVICE_CONFIGW {
    DWORD dwServiceType;
    DWORD dwStartType;
    DWORD dwErrorControl;
    LPWSTR lpBinaryPathName;
    LPWSTR lpLoadOrderGroup;
    DWORD dwTagId;
    LPWSTR lpDependencies; // double-NUL-terminated list
    LPWSTR lpServiceStartName;
    LPWSTR lpDisplayName;
};

// Data of a SERVICE_CONTROL_SESSIONCHANGE control.
struct WTSSESSION_NOTIFICATION {
    DWORD cbSize;
    DWORD dwSessionId;
};

// Header of every device broadcast.
struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

// A device-interface broadcast: the filter of RegisterDeviceNotificationW and the data of a
// SERVICE_CONTROL_DEVICEEVENT control. dbcc_name runs on to dbcc_size.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, void* eventData, void* context);

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// ---- Service control manager ----------------------------------------------------------------
// SC_HANDLEs live in the handle table: CloseServiceHandle (or CloseHandle) frees them. All calls
// are thread-safe and safe across processes; they block only as noted.

// Connects to the manager. machineName must be null or empty (else ERROR_INVALID_PARAMETER);
// databaseName null or "ServicesActive" (else ERROR_INVALID_NAME).
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);

// Writes a new entry. Names: 1 to 256 characters, no '/' or '\' (else ERROR_INVALID_NAME);
// binaryPathName is the command line (quote a program path with blanks). The password is
// never stored. Null with ERROR_SERVICE_EXISTS when an entry of that name exists,
// ERROR_SERVICE_MARKED_FOR_DELETE when it exists and awaits deletion, ERROR_INVALID_PARAMETER
// for a missing path or an unknown type, start type or error control.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, DWORD* tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);

// Opens an existing entry (names compared without regard to case); ERROR_SERVICE_DOES_NOT_EXIST.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);

// Frees a manager or service handle; FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL CloseServiceHandle(SC_HANDLE handle);

// Starts the service: runs the entry's command line (program and arguments, no shell) and waits
// until the program's dispatcher has connected, at most kServiceStartTimeoutMs. The service main
// function receives the service name followed by `args`. Errors: ERROR_SERVICE_ALREADY_RUNNING,
// ERROR_SERVICE_DISABLED, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_FILE_NOT_FOUND (program
// missing), ERROR_PROCESS_ABORTED (the program ended before connecting: the stopped status
// then keeps the program's exit code in dwServiceSpecificExitCode), ERROR_SERVICE_REQUEST_TIMEOUT
// (it did not connect in time; it is then killed).
BOOL StartServiceW(SC_HANDLE service, DWORD argCount, LPCWSTR* args);

// Sends a control (1 to 4, 6 to 10, 128 to 255) and waits for the handler's answer, at most
// kServiceControlTimeoutMs; `status` receives the status read afterwards. Errors:
// ERROR_SERVICE_NOT_ACTIVE (stopped), ERROR_SERVICE_CANNOT_ACCEPT_CTRL (start or stop pending),
// ERROR_INVALID_SERVICE_CONTROL (not accepted by the service), ERROR_INVALID_PARAMETER (a code
// only the system sends: 5, 11 to 14), ERROR_SERVICE_REQUEST_TIMEOUT, or the handler's own
// non-zero result.
BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);

// infoLevel must be SC_STATUS_PROCESS_INFO (else ERROR_INVALID_LEVEL); a buffer smaller than
// SERVICE_STATUS_PROCESS gives ERROR_INSUFFICIENT_BUFFER with the size in *bytesNeeded.
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, BYTE* buffer, DWORD bufferSize, DWORD* bytesNeeded);

// The entry's configuration. Ask with a null or small buffer first: ERROR_INSUFFICIENT_BUFFER and
// the size in *bytesNeeded.
BOOL QueryServiceConfigW(SC_HANDLE service, QUERY_SERVICE_CONFIGW* config, DWORD bufferSize, DWORD* bytesNeeded);

// Removes a stopped service's entry at once; a running one is marked and removed when it
// reports SERVICE_STOPPED (or its process ends). ERROR_SERVICE_MARKED_FOR_DELETE when already marked.
BOOL DeleteService(SC_HANDLE service);

// ---- Inside the service program -------------------------------------------------------------

// Connects to the manager that started this program and runs the service of the table's first
// entry: its main function runs on a thread of its own while this (main) thread delivers the
// controls to the registered handler. Returns TRUE when the service has reported
// SERVICE_STOPPED and its main function has returned. FALSE with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when the program was not started by StartServiceW,
// ERROR_INVALID_PARAMETER for an empty table, ERROR_SERVICE_ALREADY_RUNNING when a dispatcher
// already runs in this process.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);

// Registers the service's control handler (called on the dispatcher's thread, one control at a
// time). Null with ERROR_SERVICE_DOES_NOT_EXIST when the name is not the dispatched service's.
// The handle stays valid until the dispatcher returns; it is never closed.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler, void* context);

// Publishes the service's status. SERVICE_STOPPED lets the dispatcher return (and removes an
// entry marked for deletion). FALSE with ERROR_INVALID_HANDLE or ERROR_INVALID_DATA (state
// outside 1 to 7).
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, const SERVICE_STATUS* status);

// Device-interface notifications for a service: with DEVICE_NOTIFY_SERVICE_HANDLE and a status
// handle, every arrival (DBT_DEVICEARRIVAL) and removal (DBT_DEVICEREMOVECOMPLETE) of an imaging
// device reaches the handler as SERVICE_CONTROL_DEVICEEVENT with a DEV_BROADCAST_DEVICEINTERFACE_W
// (unless the filter names another interface class and DEVICE_NOTIFY_ALL_INTERFACE_CLASSES is not
// given). Window recipients are not supported (ERROR_NOT_SUPPORTED); a bad filter gives
// ERROR_INVALID_DATA.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, void* notificationFilter, DWORD flags);
// Ends a registration (waits for a delivery in progress); FALSE with ERROR_INVALID_HANDLE.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle);

namespace platform {

// The longest StartServiceW waits for the program's dispatcher.
inline constexpr DWORD kServiceStartTimeoutMs = 30000;
// The longest a control waits for the handler's answer.
inline constexpr DWORD kServiceControlTimeoutMs = 30000;

// Delivers any control (1 to 255) with its event type and data to a running service, as the
// system delivers power (13), session (14, data a WTSSESSION_NOTIFICATION), shutdown (5) and
// device (11) events; for tests and tools. Returns the handler's result, or the error
// ControlService would give (the accepted-controls rule applies to 5, 13 and 14).
DWORD SendServiceControl(const std::u16string& serviceName, DWORD control, DWORD eventType,
                         const std::vector<std::uint8_t>& eventData = {});

} // namespace platform
