// Per-thread message queues, message-only windows and the message-pumping wait, with Windows'
// names and semantics.
//
// A thread's queue exists from its first call that uses it (PeekMessageW, GetMessageW,
// MsgWaitForMultipleObjects, SendMessageW, CreateMessageWindow) until the thread ends; posting
// to a thread without one fails. A window belongs to the thread that created it; its procedure
// runs on that thread only. A queue holds at most 10000 posted messages.
#pragma once

#include <functional>

#include "platform/handles.h"
#include "platform/errors.h"
#include "platform/types.h"

struct HWND__;
using HWND = HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time; // milliseconds of the monotonic clock when posted
    POINT pt;   // always 0, 0: there is no pointer
};
using LPMSG = MSG*;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

inline constexpr DWORD QS_ALLINPUT = 0x04FF;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;


// Posts a message to the thread's queue (hwnd null in the message). FALSE with
// ERROR_INVALID_THREAD_ID (no such thread, or it has no queue yet) or ERROR_NOT_ENOUGH_QUOTA.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to the queue of the window's thread; hwnd null posts to the caller's own queue.
// ERROR_INVALID_WINDOW_HANDLE for an unknown window.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the window's procedure and returns its result. On the window's thread: directly.
// From another thread: the call is queued to the window's thread, which runs it inside its
// next PeekMessageW/GetMessageW; the sender waits without time-out, running messages sent to
// its own thread meanwhile (so two threads sending to each other do not deadlock). A window
// or thread gone before the call ran gives 0. Unknown window: 0 with ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// First runs every message sent to this thread by other threads; then looks for a posted
// message for hwnd (null: any; (HWND)-1: thread messages only) within [filterMin, filterMax]
// (0, 0: all), oldest first. WM_QUIT (after PostQuitMessage) comes once no other posted
// message matches. TRUE and *msg filled when found (removed with PM_REMOVE). Never blocks.
BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// As PeekMessageW with PM_REMOVE, but waits (without time-out) for a message. 0 for WM_QUIT,
// -1 (ERROR_INVALID_WINDOW_HANDLE) for an unknown window filter, else non-zero.
BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// There is no keyboard: no message is translated; always FALSE.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd (which must belong to the calling thread) and returns its
// result; 0 for thread messages and for windows that are gone or belong to another thread.
LRESULT DispatchMessageW(const MSG* msg);
// Makes the calling thread's queue deliver WM_QUIT (wParam = exitCode) after its posted messages.
void PostQuitMessage(int exitCode);

// Waits as WaitForMultipleObjects (waitAll must be FALSE, else ERROR_NOT_SUPPORTED; count may
// be 0) and also ends with WAIT_OBJECT_0 + count when input has come to the caller's queue
// since its last PeekMessageW/GetMessageW (input seen by those calls does not count again).
// Any non-zero wakeMask means all input; 0 watches no input.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask);

// Destroys a window of the calling thread: its procedure gets WM_DESTROY, then the handle is
// gone. Another thread's window: FALSE with ERROR_ACCESS_DENIED; unknown: ERROR_INVALID_WINDOW_HANDLE.
BOOL DestroyWindow(HWND hwnd);

namespace platform {

using WindowProcedure = std::function<LRESULT(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// Creates a message-only window of the calling thread with the given procedure (called on that
// thread only). Windows still open when their thread ends are destroyed without WM_DESTROY.
// Null with ERROR_INVALID_PARAMETER for an empty procedure.
HWND CreateMessageWindow(WindowProcedure procedure);

} // namespace platform
