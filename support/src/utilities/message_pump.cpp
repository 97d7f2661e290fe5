// The wait that keeps the calling thread's window messages flowing.
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "support/utilities.h"

namespace {

// Waits for a handle while still dispatching the thread's messages, so its windows keep
// responding. The shared loop gets its wait, dispatch and clock through a table of functions, and
// the until-quit variant swaps in versions that watch for WM_QUIT. This value is the next round's
// timeout once messages have used up the caller's time.
constexpr DWORD kRoundAfterTimeUsedUp = 50; // milliseconds

DWORD WaitForHandleOrInput(void*, HANDLE handle, DWORD milliseconds)
{
    return MsgWaitForMultipleObjects(1, &handle, FALSE, milliseconds, QS_ALLINPUT);
}

void DispatchQueuedMessages(void*)
{
    MSG message{};
    // The queue must be emptied: MsgWaitForMultipleObjects does not wake again for messages
    // already seen but left in it.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

DWORD TickCount(void*) { return GetTickCount(); }

// A quit met by the pump: the next round ends the wait.
struct QuitSeen {
    bool seen = false;
    WPARAM code = 0;
};

DWORD WaitUnlessQuit(void* context, HANDLE handle, DWORD milliseconds)
{
    return static_cast<QuitSeen*>(context)->seen ? kWaitEndedByQuit : WaitForHandleOrInput(nullptr, handle, milliseconds);
}

void DispatchUntilQuit(void* context)
{
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // Messages behind the quit stay queued. The next wait round sees the flag and ends the
        // loop without testing the handle again.
        if (message.message == WM_QUIT) {
            *static_cast<QuitSeen*>(context) = {true, message.wParam};
            return;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

} // namespace

DWORD support::detail::WaitWithMessagePump(const MessagePumpOps& ops, HANDLE handle, DWORD milliseconds)
{
    DWORD start = ops.tickCount(ops.context);
    for (;;) {
        const DWORD result = ops.waitForHandleOrInput(ops.context, handle, milliseconds);
        // With one handle, index 1 means that input arrived.
        if (result != WAIT_OBJECT_0 + 1) {
            return result; // signalled, timed out or failed
        }
        ops.dispatchQueuedMessages(ops.context);
        // Zero and INFINITE are passed on unchanged in each round.
        if (milliseconds != 0 && milliseconds != INFINITE) {
            const DWORD now = ops.tickCount(ops.context);
            // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is
            // 32.
            const DWORD elapsed = now - start; // wraps correctly
            // Of 100 ms, a round of 30 leaves 70. Once nothing is left, rounds of 50 ms follow, so
            // steady input can stretch the wait past its limit.
            milliseconds = elapsed < milliseconds ? milliseconds - elapsed : kRoundAfterTimeUsedUp;
            start = now;
        }
    }
}

DWORD WaitWithMessagePump(HANDLE handle, DWORD milliseconds)
{
    const support::detail::MessagePumpOps ops{WaitForHandleOrInput, DispatchQueuedMessages, TickCount, nullptr};
    return support::detail::WaitWithMessagePump(ops, handle, milliseconds);
}

DWORD WaitWithMessagePumpUntilQuit(HANDLE handle, DWORD milliseconds)
{
    QuitSeen quit;
    const support::detail::MessagePumpOps ops{WaitUnlessQuit, DispatchUntilQuit, TickCount, &quit};
    const DWORD result = support::detail::WaitWithMessagePump(ops, handle, milliseconds);
    // The pump removed the quit from the queue, so it is posted again for the caller's own message
    // loop.
    if (quit.seen)
        PostQuitMessage(static_cast<int>(quit.code));
    return result;
}
