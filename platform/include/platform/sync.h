// Synchronisation: re-entrant critical sections, events and semaphores (unnamed, or named and
// shared between processes) and the waits on them, with Windows' names, results and errors.
//
// Named objects. "Global\name" is machine-wide (within the machine root), "Local\name" and a
// bare "name" belong to the caller's session (platform::CurrentSessionId()). Names are
// case-sensitive, at most MAX_PATH characters, and hold no further backslash (such a name
// fails with ERROR_PATH_NOT_FOUND, as Windows' object manager answers a missing directory).
// An object exists while any process holds a handle to it, also after holders crashed.
// Access: the creating user and root get every right. Other users get what the creator's
// security attributes give Everyone, Authenticated Users or Users, enforced by the kernel on
// the object's shared state, so limited to: SYNCHRONIZE and EVENT_MODIFY_STATE /
// SEMAPHORE_MODIFY_STATE (any grant of the right to change the state brings both);
// SYNCHRONIZE alone on a manual-reset event (a wait there takes nothing); else nothing (a wait
// on an auto-reset event or a semaphore takes its signal, a change of its state). Without
// attributes, a descriptor or a DACL they get SYNCHRONIZE; with a present null DACL both
// rights. Create* finding an existing object made by another user who is not root refuses it
// (ERROR_ACCESS_DENIED, logged): an open-or-create is for the caller's own objects; Open*
// opens anyone's within the rights. Handles are per process and never inherited.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handles.h"
#include "platform/types.h"

// ---- waits ----
inline constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;
// WAIT_TIMEOUT (258) comes from errors.h.

// ---- access rights ----
inline constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK EVENT_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;
inline constexpr ACCESS_MASK SEMAPHORE_MODIFY_STATE = 0x0002;
inline constexpr ACCESS_MASK SEMAPHORE_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3;

// CreateEventExW flags.
inline constexpr DWORD CREATE_EVENT_MANUAL_RESET = 0x00000001;
inline constexpr DWORD CREATE_EVENT_INITIAL_SET = 0x00000002;

// ---- critical sections ----
// Re-entrant lock of one process. Zero-initialised storage is a valid, unlocked section, so a
// static CRITICAL_SECTION needs no constructor; InitializeCriticalSection may still be called.
// Owner: the thread that entered it; only the owner may leave it. Not copyable while in use.
struct CRITICAL_SECTION {
    std::atomic<std::uint32_t> lockWord; // 0 free, 1 held, 2 held with sleepers
    std::atomic<DWORD> owningThread;     // thread id of the owner, 0 when free
    LONG recursionCount;                 // touched by the owner only
    DWORD spinCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(CRITICAL_SECTION* section);
// Spins up to spinCount times before sleeping when the section is busy. Always TRUE.
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount);
// Blocks without time-out until the section is free or already the caller's; counts re-entries.
void EnterCriticalSection(CRITICAL_SECTION* section);
// Enters without blocking: TRUE when entered (or re-entered), FALSE when another thread holds it.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
// Undoes one Enter. A call by a thread that does not own the section is reported on stderr and ignored.
void LeaveCriticalSection(CRITICAL_SECTION* section);
// Returns the section to its initial state; it must not be held.
void DeleteCriticalSection(CRITICAL_SECTION* section);

// ---- events ----
// Creates (or, when the name exists, opens with every right and sets ERROR_ALREADY_EXISTS) an
// event. name null or empty: unnamed. Failures: null with ERROR_INVALID_HANDLE (the name is
// another type's), ERROR_ACCESS_DENIED (another user's object: refused, or beyond the rights
// its creator gave), ERROR_PATH_NOT_FOUND,
// ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE (bad name), ERROR_NOT_ENOUGH_QUOTA (the
// namespace is full). On success without an existing object the last error is 0.
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
// As CreateEventW with CREATE_EVENT_* flags; an existing object is opened with desiredAccess.
HANDLE CreateEventExW(SECURITY_ATTRIBUTES* attributes, LPCWSTR name, DWORD flags, ACCESS_MASK desiredAccess);
// Opens an existing named event. Null with ERROR_FILE_NOT_FOUND (no such object),
// ERROR_INVALID_HANDLE (another type), ERROR_ACCESS_DENIED (rights beyond the caller's share),
// ERROR_INVALID_PARAMETER (null or empty name) or the name errors above.
HANDLE OpenEventW(ACCESS_MASK desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Signal / unsignal; need EVENT_MODIFY_STATE. An auto-reset event releases one waiter (in any
// process) per SetEvent; with no waiter it stays signalled until one comes.
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// ---- semaphores ----
// Counts 0 <= initial <= maximum, maximum >= 1, else ERROR_INVALID_PARAMETER. Names and
// existing objects as for CreateEventW (an existing semaphore keeps its own counts).
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
HANDLE OpenSemaphoreW(ACCESS_MASK desiredAccess, BOOL inheritHandle, LPCWSTR name);
// Adds releaseCount (> 0, else ERROR_INVALID_PARAMETER); needs SEMAPHORE_MODIFY_STATE. Past the
// maximum: FALSE with ERROR_TOO_MANY_POSTS and the count unchanged. previousCount may be null.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// ---- waits ----
// Waits up to `milliseconds` (INFINITE: no limit; 0: test only) for the object; needs
// SYNCHRONIZE. WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE /
// ERROR_ACCESS_DENIED. Waiting consumes the signal of auto-reset events and semaphores.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Up to MAXIMUM_WAIT_OBJECTS handles, named and unnamed mixed. waitAll FALSE: WAIT_OBJECT_0 + i
// for the lowest signalled index i; TRUE: WAIT_OBJECT_0 once every object was signalled at the
// same moment, all taken together. WAIT_FAILED with ERROR_INVALID_PARAMETER for a count of 0 or
// above 64, a null array, or the same object twice in a wait-all; handle errors as above.
// Sleeping is in the kernel on all the objects' words at once (futex_waitv); on kernels before
// 5.16 a wait on several objects re-checks them every millisecond instead.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

namespace platform {

// Whether the named event or semaphore was made by this process's user or root, or, with
// `orInteractiveUser`, by the user logged on at the active console session: for an object a
// program opens by name and acts on, which another user may have made first. False for any
// other maker, an unnamed object or an invalid handle.
bool IsMadeByTrustedUser(HANDLE object, bool orInteractiveUser);

// The caller's session for "Local\" and bare object names: Q480_SESSION_ID when set to a number,
// else 1. Read at every call.
DWORD CurrentSessionId();

// Holds a critical section for a scope.
class CriticalSectionLock {
public:
    explicit CriticalSectionLock(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
    ~CriticalSectionLock() { LeaveCriticalSection(&section_); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    CRITICAL_SECTION& section_;
};

} // namespace platform
