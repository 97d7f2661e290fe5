// Sessions: the active console session of the machine, the session of a process and the user
// logged on in a session.
//
// The active console session and the session users are machine-wide state in the machine
// root, so tests and tools set them for every process at once. Without a setting the console
// is session 1, the session processes run in by default (platform::CurrentSessionId, sync.h),
// and session 1 holds the user processes run as (GetUserNameW, platform::CurrentUserSid);
// other sessions have nobody logged on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/handles.h"
#include "platform/types.h"

// The session attached to the console, or kNoConsoleSession when none is. Never fails.
DWORD WTSGetActiveConsoleSessionId();

// The session of a process: this process's platform::CurrentSessionId(), another process's
// from the Q480_SESSION_ID it was started with (1 without). FALSE with ERROR_INVALID_PARAMETER
// for a null output or an id that names no process, ERROR_ACCESS_DENIED for a process of
// another user.
BOOL ProcessIdToSessionId(DWORD processId, DWORD* sessionId);

// What WTSQuerySessionInformationW answers: the user's name only.
enum WTS_INFO_CLASS { WTSUserName = 5 };
inline constexpr HANDLE WTS_CURRENT_SERVER_HANDLE = nullptr;

// The session's user name as a NUL-terminated text (empty when nobody is logged on), freed
// with WTSFreeMemory; *bytes its size with the terminator. FALSE with ERROR_INVALID_PARAMETER
// for another server, info class or session kNoConsoleSession, or a null output.
BOOL WTSQuerySessionInformationW(HANDLE server, DWORD sessionId, WTS_INFO_CLASS infoClass, LPWSTR* buffer,
                                 DWORD* bytes);
void WTSFreeMemory(void* memory);

namespace platform {

inline constexpr DWORD kNoConsoleSession = 0xFFFFFFFF;

// Makes `sessionId` (kNoConsoleSession: none) the active console session for every process of
// the machine. False with the last error set when the setting cannot be written.
bool SetActiveConsoleSession(DWORD sessionId);

struct SessionUser {
    std::u16string name;
    std::u16string sid; // text form, "S-1-5-21-..."
};

// The user logged on in the session; nullopt when nobody is.
std::optional<SessionUser> UserOfSession(DWORD sessionId);
// That user's SID alone, which needs no look-up of the user's name (the default session's user,
// this process's, has its SID whether or not its name can be found).
std::optional<std::u16string> UserSidOfSession(DWORD sessionId);
// Logs `user` on in the session for every process of the machine (nullopt: nobody is logged
// on); ClearSessionUser returns the session to its default. False with the last error set
// when the setting cannot be written.
bool SetSessionUser(DWORD sessionId, const std::optional<SessionUser>& user);
bool ClearSessionUser(DWORD sessionId);

// The local user logged on in the active console session (the interactive user); nullopt when
// no session is attached to the console, nobody is logged on there or its user is no local user.
std::optional<std::uint32_t> InteractiveUserId();
// The session the local user `userId` is logged on in, as the session settings say (never what a
// process of theirs declares): the active console session when they are its user, else the
// lowest-numbered other session that has them; nullopt when they are logged on in none.
std::optional<DWORD> SessionOfUser(std::uint32_t userId);

} // namespace platform
