// Installation and maintenance helpers: the installer log, stopping a service (asked, watched,
// then its process ended), ending a process with the debug privilege, and creating a COM object
// in the active console session. None of them throws.
#pragma once

#include <string>

#include "platform/com/unknown.h"
#include "platform/handles.h"
#include "platform/security.h"
#include "platform/types.h"

// The installer log's file; entries are dropped while its folder does not exist.
inline constexpr const char16_t* kCoInstallerLogPath = u"C:\\Log\\CoInstaller.log";

// Appends one line: local date and time, process and thread ids, the formatted message.
void WriteCoInstallerLog(const char16_t* format, ...);

// Enables or disables one privilege of the token; false when the system did not assign it.
bool SetThePrivilege(HANDLE token, bool enable, const LUID& privilege);

// Ends the process with exit code 0xFFFFFFFF, with the debug privilege enabled for the try.
// The installer log tells the outcome.
void KillTheProcess(DWORD processId);

// Whether HKLM "SYSTEM\CurrentControlSet\services\<name>" exists.
bool IsServiceInstalled(const char16_t* serviceName);

// Asks the service to stop and watches it for 15 seconds, then ends its process. True when the
// last state seen is SERVICE_STOPPED (so false after a time-out, even when the kill worked).
bool StopService(const char16_t* serviceName);

// "SERVICE_RUNNING 00000004" and the like; "Undefine %08X" for values without a name.
std::u16string ServiceStateName(DWORD state);
std::u16string ServiceStartTypeName(DWORD startType);

// Creates the class's object in the active console session through the session moniker; the
// HRESULT of the first step that failed.
HRESULT CreateInstanceInConsoleSession(REFCLSID classId, REFIID interfaceId, void** object);

namespace support::detail {

// StopService with its watch time and poll interval, so a test need not wait 15 seconds.
bool StopService(const char16_t* serviceName, DWORD timeoutMs, DWORD pollMs);

} // namespace support::detail
