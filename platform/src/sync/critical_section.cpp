// Re-entrant critical sections over a futex word (0 free, 1 held, 2 held with sleepers).
#include "../common/told_once.h"
#include "platform/sync.h"
#include "wait_core.h"

namespace {

// Lets one thread at a time into a section and lets that thread enter again. The owner is
// recognised by its thread id and only raises recursionCount; others must move lockWord from 0,
// first by spinning up to spinCount times, then by storing 2 and sleeping. A woken thread also
// takes the word with 2, since it cannot know whether others still sleep; at worst that costs one
// needless wake. The last leave clears the owner and then frees the word.
void LockWord(CRITICAL_SECTION* section)
{
    std::atomic<std::uint32_t>& word = section->lockWord;
    std::uint32_t expected = 0;
    if (word.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return;
    for (DWORD spin = 0; spin < section->spinCount; ++spin) {
        expected = 0;
        if (word.load(std::memory_order_relaxed) == 0 &&
            word.compare_exchange_weak(expected, 1, std::memory_order_acquire))
            return;
    }
    // Mark contended and sleep until an unlock finds the mark and wakes one sleeper.
    while (word.exchange(2, std::memory_order_acquire) != 0)
        platform::sync::SleepWhileEqual(word, 2);
}

void UnlockWord(CRITICAL_SECTION* section)
{
    // The exchange frees the word and reads the old mark in one step, so a sleeper's 2 cannot slip
    // in between unnoticed.
    if (section->lockWord.exchange(0, std::memory_order_release) == 2)
        platform::sync::WakeOne(section->lockWord);
}

} // namespace

void InitializeCriticalSection(CRITICAL_SECTION* section) { InitializeCriticalSectionAndSpinCount(section, 0); }

BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spinCount)
{
    section->lockWord.store(0, std::memory_order_relaxed);
    section->owningThread.store(0, std::memory_order_relaxed);
    section->recursionCount = 0;
    section->spinCount = spinCount;
    return TRUE;
}

void EnterCriticalSection(CRITICAL_SECTION* section)
{
    DWORD self = platform::sync::CurrentThreadId();
    // Relaxed order is enough: only this thread stores its own id here, so a stale value from
    // another thread never matches.
    if (section->owningThread.load(std::memory_order_relaxed) == self) {
        ++section->recursionCount;
        return;
    }
    LockWord(section);
    section->owningThread.store(self, std::memory_order_relaxed);
    section->recursionCount = 1;
}

BOOL TryEnterCriticalSection(CRITICAL_SECTION* section)
{
    DWORD self = platform::sync::CurrentThreadId();
    if (section->owningThread.load(std::memory_order_relaxed) == self) {
        ++section->recursionCount;
        return TRUE;
    }
    std::uint32_t expected = 0;
    // Fails at once, without spinning or sleeping.
    if (!section->lockWord.compare_exchange_strong(expected, 1, std::memory_order_acquire))
        return FALSE;
    section->owningThread.store(self, std::memory_order_relaxed);
    section->recursionCount = 1;
    return TRUE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section)
{
    if (section->owningThread.load(std::memory_order_relaxed) != platform::sync::CurrentThreadId()) {
        platform::LogLine("platform: LeaveCriticalSection by a thread that does not own the section\n");
        return;
    }
    // Three enters need three leaves; only the last goes on to unlock.
    if (--section->recursionCount > 0)
        return;
    // The owner is cleared while the word is still held; done later, it could wipe the next
    // owner's id.
    section->owningThread.store(0, std::memory_order_relaxed);
    UnlockWord(section);
}

void DeleteCriticalSection(CRITICAL_SECTION* section)
{
    if (section->lockWord.load(std::memory_order_relaxed) != 0)
        platform::LogLine("platform: DeleteCriticalSection on a held section\n");
    InitializeCriticalSectionAndSpinCount(section, 0);
}
