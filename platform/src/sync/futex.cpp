// Futex sleeps and wakes: one word with FUTEX_WAIT_BITSET, several at once with futex_waitv.
#include <cerrno>
#include <climits>
#include <ctime>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "wait_core.h"

namespace platform::sync {
namespace {

// Set once futex_waitv was found missing (kernels before 5.16).
std::atomic<bool> g_waitvMissing{false};

// Splits the time into whole seconds and the remainder: 2.5 s since the epoch gives 2 and
// 500000000. The result is an absolute time, which both sleep calls expect.
timespec ToTimespec(Clock::time_point at)
{
    auto since = at.time_since_epoch(); // steady_clock is CLOCK_MONOTONIC
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanos.count())};
}

std::uint32_t* Address(std::atomic<std::uint32_t>& word)
{
    // The kernel compares a plain 32-bit word, so the cast needs an atomic with no extra storage
    // beside its value.
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
    return reinterpret_cast<std::uint32_t*>(&word);
}

// FUTEX_WAIT_BITSET takes an absolute timeout where FUTEX_WAIT takes a relative one, so sleeping
// again with the same deadline does not extend it. The result is dropped: a wake, a changed word,
// a signal and a timeout look alike, and the caller must re-check its condition.
void SleepOnOne(const WaitWord& w, const Deadline& deadline)
{
    timespec until{};
    if (!deadline.infinite())
        until = ToTimespec(deadline.at());
    int op = FUTEX_WAIT_BITSET | (w.shared ? 0 : FUTEX_PRIVATE_FLAG);
    syscall(SYS_futex, Address(*w.word), op, w.idleValue, deadline.infinite() ? nullptr : &until, nullptr,
            FUTEX_BITSET_MATCH_ANY);
}

bool SleepOnMany(std::span<const WaitWord> words, const Deadline& deadline)
{
    futex_waitv entries[FUTEX_WAITV_MAX] = {};
    for (std::size_t i = 0; i < words.size(); ++i) {
        entries[i].val = words[i].idleValue;
        entries[i].uaddr = reinterpret_cast<std::uintptr_t>(Address(*words[i].word));
        entries[i].flags = FUTEX_32 | (words[i].shared ? 0 : FUTEX_PRIVATE_FLAG);
    }
    timespec until{};
    if (!deadline.infinite())
        until = ToTimespec(deadline.at());
    long r = syscall(SYS_futex_waitv, entries, static_cast<unsigned>(words.size()), 0u,
                     deadline.infinite() ? nullptr : &until, CLOCK_MONOTONIC);
    // Only ENOSYS asks for the fallback; a timeout, a signal or an already changed word counts as
    // a finished sleep.
    return r >= 0 || errno != ENOSYS;
}

} // namespace

Deadline Deadline::AfterMilliseconds(DWORD milliseconds)
{
    Deadline d;
    if (milliseconds != INFINITE) {
        d.infinite_ = false;
        d.at_ = Clock::now() + std::chrono::milliseconds(milliseconds);
    }
    return d;
}

void SleepOnWords(std::span<const WaitWord> words, const Deadline& deadline)
{
    if (words.empty() || words.size() > FUTEX_WAITV_MAX)
        return;
    if (words.size() == 1) {
        SleepOnOne(words[0], deadline);
        return;
    }
    if (!g_waitvMissing.load(std::memory_order_relaxed)) {
        if (SleepOnMany(words, deadline))
            return;
        g_waitvMissing.store(true, std::memory_order_relaxed);
    }
    // Without futex_waitv: sleep on the first word and let the caller re-check every millisecond.
    Deadline tick = Deadline::AfterMilliseconds(1);
    // With 0.4 ms left, the deadline replaces the 1 ms tick, so the fallback does not sleep past
    // it.
    if (!deadline.infinite() && deadline.at() < tick.at())
        tick = deadline;
    SleepOnOne(words[0], tick);
}

DWORD CurrentThreadId()
{
    thread_local const DWORD id = static_cast<DWORD>(::gettid());
    return id;
}

// The kernel compares the word with `idle` before it sleeps, so a change made just before the call
// is not missed. There is no timeout.
void SleepWhileEqual(std::atomic<std::uint32_t>& word, std::uint32_t idle)
{
    syscall(SYS_futex, Address(word), FUTEX_WAIT | FUTEX_PRIVATE_FLAG, idle, nullptr, nullptr, 0);
}

void WakeOne(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, Address(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

} // namespace platform::sync

// INT_MAX wakes every sleeper on the word. `shared` must match the sleeper's WaitWord, because
// private and shared futexes are looked up under different keys.
void platform::WakeWaiters(std::atomic<std::uint32_t>& word, bool shared)
{
    syscall(SYS_futex, sync::Address(word), FUTEX_WAKE | (shared ? 0 : FUTEX_PRIVATE_FLAG), INT_MAX, nullptr,
            nullptr, 0);
}
