// Internal: sleeping on futex words (one or several, private or shared) and the wait loop
// behind WaitForSingleObject, WaitForMultipleObjects and MsgWaitForMultipleObjects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>

#include "platform/handles.h"
#include "platform/types.h"

namespace platform::sync {

using Clock = std::chrono::steady_clock;

// The end of a wait: none for INFINITE.
class Deadline {
public:
    static Deadline AfterMilliseconds(DWORD milliseconds);
    static Deadline Never() { return Deadline(); }
    bool infinite() const { return infinite_; }
    Clock::time_point at() const { return at_; }
    bool Passed() const { return !infinite_ && Clock::now() >= at_; }

private:
    bool infinite_ = true;
    Clock::time_point at_{};
};

// Sleeps until one of the words may no longer hold its idle value (a wake, a changed word),
// or the deadline. May return early; callers re-check their condition and call again.
void SleepOnWords(std::span<const WaitWord> words, const Deadline& deadline);

// Sleeps on one private word while it holds `idle` (no deadline); for the internal locks.
void SleepWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t idle);
void WakeOne(std::atomic<std::uint32_t>& word);

// GetCurrentThreadId, kept per thread (critical sections ask on every entry).
DWORD CurrentThreadId();

// A further reason for a wait to end: the waiting thread's message queue.
class InputSource {
public:
    virtual bool HasNewInput() = 0;
    virtual WaitWord SleepWord() = 0;

protected:
    ~InputSource() = default;
};

// Shared body of the Wait* calls: WAIT_OBJECT_0 + i, WAIT_OBJECT_0 + count when `input` (may be
// null) has new input, WAIT_TIMEOUT, or WAIT_FAILED with the last error set. count may be 0 only
// with an input source.
DWORD WaitForObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, InputSource* input);

} // namespace platform::sync
