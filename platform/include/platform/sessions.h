// Sessions: the active console session of the machine and the session of a process.
//
// The active console session is machine-wide state in the machine root, so tests and tools
// set it for every process at once. Without a setting it is session 1, the session processes
// run in by default (platform::CurrentSessionId, sync.h).
#pragma once

#include "platform/types.h"

// The session attached to the console, or kNoConsoleSession when none is. Never fails.
DWORD WTSGetActiveConsoleSessionId();

// The session of a process: this process's platform::CurrentSessionId(), another process's
// from the Q480_SESSION_ID it was started with (1 without). FALSE with ERROR_INVALID_PARAMETER
// for a null output or an id that names no process, ERROR_ACCESS_DENIED for a process of
// another user.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

namespace platform {

inline constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;

// Makes `sessionId` (kNoConsoleSession: none) the active console session for every process of
// the machine. False with the last error set when the setting cannot be written.
bool SetActiveConsoleSession(DWORD sessionId);

} // namespace platform
