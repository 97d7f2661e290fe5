// Long-lived threads that run jobs handed to them.
#include "worker_pool.h"

#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace platform {

bool WorkerPool::Run(std::function<void()> job)
{
    std::shared_ptr<Worker> worker;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            worker = std::move(idle_.back());
            idle_.pop_back();
            worker->job = std::move(job);
        }
    }
    if (worker) {
        worker->woken.notify_one();
        return true;
    }
    try {
        std::thread([this, fresh = std::make_shared<Worker>(), job = std::move(job)]() mutable {
            TakeProcessPriority(); // its later jobs are anyone's
            Serve(std::move(fresh), std::move(job));
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerPool::Serve(std::shared_ptr<Worker> self, std::function<void()> job)
{
    for (;;) {
        job();
        job = nullptr; // what the job holds is let go before the worker sleeps
        std::unique_lock lock(mutex_);
        if (idle_.size() >= maxIdle_)
            return;
        idle_.push_back(self);
        self->woken.wait(lock, [&] { return self->job != nullptr; });
        job = std::move(self->job);
        self->job = nullptr;
    }
}

WorkerPool& SharedWorkers()
{
    static auto* pool = new WorkerPool(16);
    return *pool;
}

} // namespace platform
