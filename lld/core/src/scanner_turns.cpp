// The order of a process's locks and opens at a scanner's semaphore.
#include "scanner_turns.h"

#include <map>
#include <mutex>

#include "platform/sync.h"
#include "support/utilities.h"

namespace scanner_turns {
namespace {

// One scanner's waiting locks, and the event that is set while there are none.
struct Turn {
    int locksWaiting = 0;
    HANDLE noLockWaiting = CreateEventW(nullptr, TRUE, TRUE, nullptr);
};

// Process-wide, one entry per scanner ever locked or opened; never destroyed, as threads may
// still wait on an event during process exit.
struct Turns {
    std::mutex lock;
    std::map<std::u16string, Turn> byScanner;
};

Turns& AllTurns()
{
    static Turns* turns = new Turns();
    return *turns;
}

} // namespace

LockWaiting::LockWaiting(std::u16string scanner) : scanner_(std::move(scanner))
{
    Turns& turns = AllTurns();
    std::lock_guard guard(turns.lock);
    Turn& turn = turns.byScanner[scanner_];
    if (turn.locksWaiting++ == 0)
        ResetEvent(turn.noLockWaiting);
}

LockWaiting::~LockWaiting()
{
    Turns& turns = AllTurns();
    std::lock_guard guard(turns.lock);
    Turn& turn = turns.byScanner[scanner_];
    if (--turn.locksWaiting == 0)
        SetEvent(turn.noLockWaiting);
}

bool LockWaits(const std::u16string& scanner)
{
    Turns& turns = AllTurns();
    std::lock_guard guard(turns.lock);
    const auto found = turns.byScanner.find(scanner);
    return found != turns.byScanner.end() && found->second.locksWaiting > 0;
}

DWORD WaitUntilNoLockWaits(const std::u16string& scanner, DWORD milliseconds)
{
    HANDLE noLockWaiting = nullptr;
    {
        Turns& turns = AllTurns();
        std::lock_guard guard(turns.lock);
        noLockWaiting = turns.byScanner[scanner].noLockWaiting; // the entry, and its event, stay
    }
    return WaitWithMessagePumpUntilQuit(noLockWaiting, milliseconds);
}

} // namespace scanner_turns
