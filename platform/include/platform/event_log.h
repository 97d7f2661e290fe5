// The event log: entries reported under a source name, kept in a journal file of the machine root.
//
// The journal is "<machine root>/eventlog/journal.log", one line per entry, appended whole under
// a lock so that entries of several processes never interleave. A line holds tab-separated
// fields: time (UTC, ISO 8601 with milliseconds), type name (Error, Warning, Information,
// AuditSuccess, AuditFailure, Success), source, category, event id, process id, then each string;
// tab, line feed, carriage return and backslash inside a field are written \t \n \r \\.
// Raw data, when given, is a last field "data=" followed by its bytes in hexadecimal.
#pragma once

#include <filesystem>

#include "platform/handles.h"
#include "platform/types.h"

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;
inline constexpr WORD EVENTLOG_AUDIT_SUCCESS = 0x0008;
inline constexpr WORD EVENTLOG_AUDIT_FAILURE = 0x0010;

// Opens a source for reporting (a handle of the handle table). serverName must be null or empty
// (else ERROR_INVALID_PARAMETER); a null or empty source gives ERROR_INVALID_PARAMETER.
HANDLE RegisterEventSourceW(LPCWSTR serverName, LPCWSTR sourceName);

// Appends one entry. FALSE with ERROR_INVALID_HANDLE for a handle that is not an open source,
// ERROR_INVALID_PARAMETER for an unknown type or a missing string, or the file error when the
// journal cannot be written. userSid is not recorded. Blocks only while another process appends.
BOOL ReportEventW(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid, WORD numStrings,
                  DWORD dataSize, LPCWSTR* strings, void* rawData);

// Closes a source handle; FALSE with ERROR_INVALID_HANDLE for anything else.
BOOL DeregisterEventSource(HANDLE eventLog);

namespace platform {

// The journal file of the current machine root (it may not exist yet).
std::filesystem::path EventLogPath();

} // namespace platform
