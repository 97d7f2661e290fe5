// The calling process's and thread's ids, and the debugger output channel (standard error).
#pragma once

#include "platform/types.h"

// The process id (as the kernel numbers it). Never fails.
DWORD GetCurrentProcessId();
// The kernel thread id of the calling thread; unique among the system's live threads and equal
// to the process id on the main thread. Never fails.
DWORD GetCurrentThreadId();

// Writes the text to standard error unchanged (no line feed added; wide text as UTF-8). Each
// call's text is written whole, never interleaved with another thread's call. A null text
// writes nothing. Blocks only while standard error does; errors are ignored, as there is no
// one to report them to.
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);
