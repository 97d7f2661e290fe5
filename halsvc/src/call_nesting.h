// The driver calls in progress on a thread, and what a call that nests inside them may do.
//
// The driver's waits pump messages, so on the service's COM thread the next COM call runs
// inside the driver wait of the call before it, on the same thread and on top of its stack.
// Such a nested call can never wait for the call beneath it to end, and the call beneath
// answers only once the nested one has ended (a lock overtaken by the holder's nested Read
// answers after that Read). The rules:
//  - Inside a driver call that is not waiting for the scanner (it reads or talks to the
//    scanner, closes a driver object, ...), no other driver call starts: it is answered as the
//    driver answers a busy object ("in use", 0x8008), before it reaches the driver.
//  - Inside a wait for the scanner (a lock, or an open, waiting for its holder), other driver
//    calls run, so the holder can read on and unlock. A nested lock waits no longer than any
//    lock it is nested in has left (no time at all inside an open), so no caller waits past
//    its own time-out; a nested open is answered "in use" (opens run one at a time and the
//    nested one could not wait for the outer one to end).
//  - A lock waits in the driver in slices (scanner.cpp), asked again while the driver answers
//    "in use" and its time is not up, so a service stop ends any lock wait within a slice.
//  - A client object released inside a scanner wait (its client died) is destroyed at once, so
//    its unlock ends the wait of whoever waits for it; inside a driver call that is no wait, or
//    while a call of its own is in progress beneath, it is destroyed at the top of the loop.
#pragma once

#include "platform/types.h"

namespace halsvc {

enum class DriverCallKind {
    LockWait, // LLD_CC_LOCK_SCANNER: waits for the scanner up to its time-out
    Open,     // LLD_CC_OPEN_SCANNER: may wait for the scanner's holder
    Other,    // every other call: talks to the scanner or the driver's own state
};

// One driver call in progress on this thread, from its start to its end.
class DriverCallFrame {
public:
    // timeoutMs: the wait of a lock (INFINITE: no limit); unused for the other kinds.
    explicit DriverCallFrame(DriverCallKind kind, DWORD timeoutMs = 0);
    ~DriverCallFrame();
    DriverCallFrame(const DriverCallFrame&) = delete;
    DriverCallFrame& operator=(const DriverCallFrame&) = delete;
};

// Whether a driver call of this kind may start on this thread now (see the rules above).
bool DriverCallAllowed(DriverCallKind kind);
// The longest a lock that starts now may wait: requested, cut to what the locks it is nested in
// have left (0 inside an open).
DWORD BoundedLockTimeout(DWORD requested);

} // namespace halsvc
