// Kernel-object handles: the process-wide handle table, CloseHandle/DuplicateHandle and the
// base classes through which every area registers its own handle-bearing (and waitable) objects.
//
// Registering another object type (e.g. a device handle, a process handle):
//   class MyObject : public platform::KernelObject { ... };                 // not waitable
//   class MyWaitable : public platform::WaitableObject { ... };             // waitable
//   HANDLE h = platform::RegisterHandle(std::make_shared<MyObject>(...), MY_ALL_ACCESS);
//   auto obj = platform::ReferenceHandleAs<MyObject>(h, needed);            // null + last error
// A waitable object keeps its state in a 32-bit atomic word (its "sleep word"). Waiters sleep
// on that word while it holds the object's idle value; whoever changes the state stores the new
// value and then calls platform::WakeWaiters(word, shared). Overlapped-completion events need
// no type of their own: they are ordinary events (CreateEventW / SetEvent from sync.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/types.h"

using HANDLE = void*;
using PHANDLE = HANDLE*;
using ACCESS_MASK = DWORD;

// INVALID_HANDLE_VALUE doubles as the current-process pseudo-handle, as on Windows.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Standard access rights shared by every object type.
inline constexpr ACCESS_MASK DELETE = 0x00010000;
inline constexpr ACCESS_MASK READ_CONTROL = 0x00020000;
inline constexpr ACCESS_MASK WRITE_DAC = 0x00040000;
inline constexpr ACCESS_MASK WRITE_OWNER = 0x00080000;
inline constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
inline constexpr ACCESS_MASK STANDARD_RIGHTS_REQUIRED = 0x000F0000;

// Accepted wherever Windows takes one. Handles are never inherited by spawned programs
// (everything is close-on-exec), so bInheritHandle is accepted and ignored; the security
// descriptor only counts for named events and semaphores (what other users may do, sync.h).
struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;


inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002;

// Closes a handle of the table. FALSE with ERROR_INVALID_HANDLE for null, unknown, already
// closed and pseudo-handles; never crashes. The object lives on while other handles (or a wait
// in progress) still reference it. Thread-safe.
BOOL CloseHandle(HANDLE handle);

// The current-process pseudo-handle (not in the table; only DuplicateHandle understands it).
HANDLE GetCurrentProcess();
// The current-thread pseudo-handle (not in the table), for calls that name the calling thread.
HANDLE GetCurrentThread();

// Duplicates a handle within this process (both process arguments must be GetCurrentProcess()):
// the new handle names the same object with `desiredAccess`, or the source's access with
// DUPLICATE_SAME_ACCESS; asking for more than the source has fails with ERROR_ACCESS_DENIED.
// DUPLICATE_CLOSE_SOURCE closes the source (also when the duplication fails). Other processes:
// FALSE with ERROR_NOT_SUPPORTED. Bad handle: ERROR_INVALID_HANDLE. Null target: ERROR_INVALID_PARAMETER.
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE sourceHandle, HANDLE targetProcess, HANDLE* targetHandle,
                     ACCESS_MASK desiredAccess, BOOL inheritHandle, DWORD options);

namespace platform {

// Base of everything a HANDLE can name. Lifetime is shared: the table holds one reference per handle.
class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// The word a waiter sleeps on: it sleeps while *word == idleValue. `shared` is true when the
// word lives in memory shared between processes (named objects).
struct WaitWord {
    std::atomic<std::uint32_t>* word;
    std::uint32_t idleValue;
    bool shared;
};

// A kernel object that WaitForSingleObject / WaitForMultipleObjects can wait on. All members
// are thread-safe and never block.
class WaitableObject : public KernelObject {
public:
    // Takes the signal when there is one: consumes it for auto-reset events and semaphores,
    // only observes it for manual-reset events and ended threads.
    virtual bool TryAcquire() = 0;
    // Whether TryAcquire would succeed now, without consuming anything.
    virtual bool IsSignalled() const = 0;
    // Gives back a signal TryAcquire consumed (a wait-all that could not take every object).
    virtual void ReturnAcquired() {}
    virtual WaitWord SleepWord() = 0;
};

// Wakes every thread (in any process, when shared) sleeping on the word. Call after changing it.
void WakeWaiters(std::atomic<std::uint32_t>& word, bool shared);

// Adds an object to the table; the new handle carries `grantedAccess`. Never fails but for
// memory (then null with ERROR_NOT_ENOUGH_MEMORY). Handle values are never reused.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object, ACCESS_MASK grantedAccess);

// The object behind a handle when it grants every bit of `neededAccess`. Null with
// ERROR_INVALID_HANDLE (unknown handle) or ERROR_ACCESS_DENIED (missing rights).
std::shared_ptr<KernelObject> ReferenceHandle(HANDLE handle, ACCESS_MASK neededAccess);

// As ReferenceHandle, also null with ERROR_INVALID_HANDLE when the object is not a T.
template <class T>
std::shared_ptr<T> ReferenceHandleAs(HANDLE handle, ACCESS_MASK neededAccess);

// Number of open handles in this process (tests check for leaks with it).
std::size_t OpenHandleCount();

} // namespace platform

// ---- implementation of the template ----
#include "platform/errors.h"

template <class T>
std::shared_ptr<T> platform::ReferenceHandleAs(HANDLE handle, ACCESS_MASK neededAccess)
{
    std::shared_ptr<KernelObject> any = ReferenceHandle(handle, neededAccess);
    if (!any)
        return nullptr;
    auto object = std::dynamic_pointer_cast<T>(std::move(any));
    if (!object)
        ::SetLastError(ERROR_INVALID_HANDLE);
    return object;
}
