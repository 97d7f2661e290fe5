// Internal: the per-thread message queue, shared between the thread and the Wait* functions.
#pragma once

namespace platform::sync {

// Ends the calling thread's queue, if it has one: its windows are removed, messages sent to it
// and not yet run complete with 0, and later posts to the thread fail. Runs when a thread ends.
void EndThreadQueue();

// Whether a quit waits in the calling thread's queue (a WM_QUIT posted to the thread, or
// PostQuitMessage's), left there: for the layer's own waits that a quit ends, as it ends a
// message-pumping wait. False for a thread that has no queue.
bool QuitWaiting();

} // namespace platform::sync
