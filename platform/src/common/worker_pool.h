// Long-lived threads that run jobs handed to them, for work that must leave the calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A job starts on a sleeping worker, woken alone, instead of a new thread: on a busy machine a
// new thread waits for the scheduler's next time slice before it runs, a woken sleeper does not.
// Idle workers beyond maxIdle end when their job is done, so the pool shrinks after a burst.
// Thread-safe.
class WorkerPool {
public:
    explicit WorkerPool(std::size_t maxIdle) : maxIdle_(maxIdle) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs job on an idle worker, or on a new one; false when no thread could be started
    // (job did not run). Never waits for a job to end.
    bool Run(std::function<void()> job);

private:
    struct Worker {
        std::condition_variable woken;
        std::function<void()> job; // guarded by the pool's mutex
    };

    void Serve(std::shared_ptr<Worker> self, std::function<void()> job);

    const std::size_t maxIdle_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Worker>> idle_; // the most recently idle last
};

// The process's pool, never destroyed (its workers may outlive static destruction).
WorkerPool& SharedWorkers();

} // namespace platform
