// Threads: CreateThread with waitable thread handles, exit codes, thread ids, a lower priority
// for work in bulk, and the platform::Thread owner with a start handshake and a join with time-out. There is no
// TerminateThread: a thread that must stop is asked to (stop event, cancelled I/O) and joined;
// one that does not end in time is left running detached and keeps what it uses alive.
#pragma once

#include <functional>

#include "platform/handles.h"
#include "platform/process_identity.h" // GetCurrentThreadId
#include "platform/types.h"

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD STACK_SIZE_PARAM_IS_A_RESERVATION = 0x00010000;
inline constexpr ACCESS_MASK THREAD_QUERY_INFORMATION = 0x0040;
inline constexpr ACCESS_MASK THREAD_ALL_ACCESS = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Starts `start(parameter)` on a new thread and returns once it runs; its handle is signalled
// when the routine has returned (the return value becomes the exit code). stackSize 0: default;
// else at least that many bytes. flags: 0 or STACK_SIZE_PARAM_IS_A_RESERVATION; CREATE_SUSPENDED
// gives ERROR_NOT_SUPPORTED. threadId may be null. Null start: ERROR_INVALID_PARAMETER; no thread
// could be made: ERROR_NOT_ENOUGH_MEMORY. Closing the handle does not stop the thread.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId);

// The exit code, or STILL_ACTIVE while the thread runs. Needs THREAD_QUERY_INFORMATION.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);

namespace platform {

// Lowers the calling thread's priority for good, ten steps of nice below where it was: on a busy
// processor it gets a small share beside the process's other threads, so work in bulk on it does
// not hold up those that pass data along. False (last error set) when the system refused.
// A thread's priority is that of the thread that started it, lowered perhaps.
bool LowerThreadPriority();

// Gives the calling thread its process's priority (that of the process's first thread) where the
// system lets it (raising a priority takes the privilege to): for a thread that serves the whole
// process, started by whichever thread needed it first. The threads CreateThread starts begin
// so, as Windows' start at normal priority whatever their starter's.
void TakeProcessPriority();

// Owns one thread. Not thread-safe itself: one owner thread calls its members.
class Thread {
public:
    Thread() = default;
    // Closes the handle; a thread still running keeps running, detached (Join first to wait).
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body on a new thread; returns once it has started. False (last error set) when a
    // thread could not be made or this owner already holds one.
    bool Start(std::function<DWORD()> body, SIZE_T stackSize = 0);
    // Waits up to timeoutMs (INFINITE: no limit) for the end; true once the thread has ended.
    // On false the thread keeps running; Join may be called again.
    bool Join(DWORD timeoutMs);
    // STILL_ACTIVE while running (or never started).
    DWORD ExitCode() const;
    bool Started() const { return handle_ != nullptr; }
    HANDLE handle() const { return handle_; }
    DWORD id() const { return id_; }

private:
    void Release();

    HANDLE handle_ = nullptr;
    DWORD id_ = 0;
};

} // namespace platform
