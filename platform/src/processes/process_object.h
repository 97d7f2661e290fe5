// Internal: the kernel object behind a process handle, and the watcher that signals it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "../common/unique_fd.h"
#include "platform/handles.h"
#include "platform/types.h"

namespace platform::processes {

// One process, held through a pidfd, so a later process with the same id is never mistaken
// for it. Signalled (word 1) once the process has ended. Thread-safe.
class ProcessObject final : public WaitableObject {
public:
    // `isChild`: this process started it and reaps it (its exit code is known).
    ProcessObject(UniqueFd pidfd, DWORD processId, bool isChild);
    ~ProcessObject() override;

    DWORD processId() const { return processId_; }
    bool isChild() const { return isChild_; }
    int pidfd() const { return pidfd_.get(); }
    bool HasEnded() const { return ended_.load(std::memory_order_acquire) != 0; }
    // The exit code once ended; nullopt while running or when it cannot be known.
    std::optional<DWORD> ExitCode() const;
    // Signal the end to every waiter: with the code the program returned, after a signal (the
    // code TerminateProcess noted, else 128 + the signal), or with the code unknown.
    void MarkExited(DWORD exitCode);
    void MarkKilled(int signal);
    void MarkEnded();
    // Called before this process kills it: the code its end reports.
    void NoteTermination(DWORD exitCode);
    // The watcher's key for this object (0 while not watched).
    std::uint64_t watchKey = 0;

    bool TryAcquire() override { return IsSignalled(); }
    bool IsSignalled() const override { return HasEnded(); }
    WaitWord SleepWord() override { return {&ended_, 0, false}; }

private:
    UniqueFd pidfd_;
    DWORD processId_;
    bool isChild_;
    std::atomic<std::uint32_t> ended_{0};
    mutable std::mutex mutex_; // guards the two codes
    std::optional<DWORD> exitCode_;
    std::optional<DWORD> terminationCode_;
};

// Starts watching a process: its object is signalled when it ends. A child is kept (and
// reaped) until it ends even when every handle is closed; any other process is watched only
// while its object lives. Never blocks beyond a short lock.
void WatchProcess(const std::shared_ptr<ProcessObject>& process);

} // namespace platform::processes
