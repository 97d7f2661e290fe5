// Who of a process's driver objects takes a scanner's semaphore next: a lock that waits for it
// goes before the process's opens, which hold it only for their talk with the scanner and may
// follow each other back to back (the service's clients), so that a lock, the service's button
// poll every half second among them, gets its turn within its wait. Other processes' holders are
// not ordered: the semaphore is taken as it comes free. Thread-safe; a scanner is named by its
// semaphore's name.
#pragma once

#include <string>

#include "platform/types.h"

namespace scanner_turns {

// Marks a lock of the process as waiting for the scanner's semaphore, for the object's life.
class LockWaiting {
public:
    explicit LockWaiting(std::u16string scanner);
    ~LockWaiting();
    LockWaiting(const LockWaiting&) = delete;
    LockWaiting& operator=(const LockWaiting&) = delete;

private:
    std::u16string scanner_;
};

// Whether a lock of the process waits for the scanner's semaphore.
bool LockWaits(const std::u16string& scanner);

// Waits until no lock of the process waits for the scanner's semaphore, dispatching the thread's
// messages: WAIT_OBJECT_0, WAIT_TIMEOUT once milliseconds (may be INFINITE) have passed,
// kWaitEndedByQuit when a WM_QUIT posted to the thread ended the wait, or WAIT_FAILED.
DWORD WaitUntilNoLockWaits(const std::u16string& scanner, DWORD milliseconds);

} // namespace scanner_turns
