// The process's button presses, recorded by the one button thread of the process and read by the
// button codes, and the start and stop of that thread.
//
// Threading: every function may be called from any thread. The table lock is held only while the
// table is read or written, never around device I/O. The thread's start and stop are serialised by
// a lock of their own, which the thread itself never takes.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "platform/handles.h"
#include "platform/types.h"

namespace button_table {

inline constexpr std::size_t kButtonCount = 16;
inline constexpr BYTE kNoPress = 0;
inline constexpr BYTE kShortPress = 1;
inline constexpr BYTE kLongPress = 2;

// Clears every entry, or only when the last event was recorded before `tick` (GetTickCount64).
void ClearPresses(ULONGLONG recordedBefore = ~0ULL);
// Every entry and the function number of the last event; the entries are cleared.
std::array<BYTE, kButtonCount> TakePresses(BYTE& function);
// One entry (index below kButtonCount), cleared.
BYTE TakePress(std::size_t index);
// Clears the lowest entry that holds `press`; false when none does.
bool TakeFirstPress(BYTE press);
// An interrupt event record (16 bytes): byte 0 bit 7 a press, bit 6 long, bits 0-3 the count of
// indexes from byte 1 on; byte 6 the panel's function number. It replaces the whole table, recorded now.
void RecordEvent(std::span<const BYTE> record);

} // namespace button_table

// Starts the process's button thread on the device unless one runs already in this process or
// `token` (the device's token event) cannot be taken at once. The thread owns a copy of the path
// and of the token handle and gives the token back when it ends; a thread that does not report
// its start within timeoutMs is asked to end. A failed start only logs.
void StartButtonThreadFor(const std::u16string& devicePath, HANDLE token, DWORD timeoutMs);
// Asks the thread to end and waits up to timeoutMs: 0, also when none runs, or LLD_ERR_CRASHED
// when it did not end in time (it is left to end by itself and keeps what it uses).
DWORD StopButtonThread(DWORD timeoutMs);
// The count of open driver objects of the process. The last close ends the thread and clears the
// table, under the same lock as an open's count and thread start, so an object opened on another
// thread meanwhile keeps its thread; it answers true.
void NoteDriverObjectOpened();
bool NoteDriverObjectClosed(DWORD timeoutMs);
