// Internal: the per-thread message queue, shared between the thread and the Wait* functions.
#pragma once

namespace platform::sync {

// Ends the calling thread's queue, if it has one: its windows are removed, messages sent to it
// and not yet run complete with 0, and later posts to the thread fail. Runs when a thread ends.
void EndThreadQueue();

} // namespace platform::sync
