// Process objects and the one watcher thread that notices their ends (epoll over pidfds).
#include "process_object.h"

#include <cerrno>
#include <thread>
#include <unordered_map>

#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>

#include "../common/told_once.h"
#include "platform/threads.h"

namespace platform::processes {
namespace {

// Every watched process: children strongly (they must be reaped), others weakly.
struct WatchEntry {
    // One of the two is set. The strong reference keeps a child's pidfd open until it has been
    // reaped, even with no handle left; the weak one lets any other object die and take itself out
    // through Remove.
    std::shared_ptr<ProcessObject> child;
    std::weak_ptr<ProcessObject> other;
};

// Add registers a pidfd with epoll under a fresh key, Run receives the key when the process ends,
// and Ended takes the entry out and settles the object. Epoll carries keys and not pointers, so a
// late event for an object that is gone finds no entry and is dropped.
class ProcessWatcher {
public:
    ProcessWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

    bool valid() const { return epoll_.valid(); }

    void Add(const std::shared_ptr<ProcessObject>& process)
    {
        // The lock is held until the entry is stored. A process that has already ended can raise
        // its event at once, and Ended must wait here or it would find nothing.
        std::lock_guard lock(mutex_);
        // Keys start at 1, which leaves 0 to mean "not watched".
        process->watchKey = ++lastKey_;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = process->watchKey;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, process->pidfd(), &event) != 0) {
            LogLine("platform: cannot watch process %u (errno %d)\n", process->processId(), errno);
            return;
        }
        WatchEntry entry;
        if (process->isChild())
            entry.child = process;
        else
            entry.other = process;
        entries_.emplace(process->watchKey, std::move(entry));
    }

    // A watched non-child's object is going away; its pidfd is still open.
    void Remove(const ProcessObject& process)
    {
        std::lock_guard lock(mutex_);
        // When Ended has already taken the entry out, nothing is erased and the epoll call is
        // skipped.
        if (entries_.erase(process.watchKey) != 0)
            ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, process.pidfd(), nullptr);
    }

    // The watcher thread's body; never returns.
    void Run()
    {
        epoll_event events[16];
        for (;;) {
            // An interrupted wait returns -1, so the inner loop does nothing and the wait starts
            // again.
            int count = ::epoll_wait(epoll_.get(), events, 16, -1);
            for (int i = 0; i < count; ++i)
                Ended(events[i].data.u64);
        }
    }

private:
    void Ended(std::uint64_t key)
    {
        // Declared outside the locked block on purpose: this can become the last reference, and
        // the destructor of a non-child calls Remove, which takes the same mutex.
        std::shared_ptr<ProcessObject> process;
        {
            std::lock_guard lock(mutex_);
            auto found = entries_.find(key);
            if (found == entries_.end())
                return;
            // lock() gives null when the last owner has already let go of the object; otherwise it
            // keeps the object alive after the mutex is released.
            process = found->second.child ? found->second.child : found->second.other.lock();
            if (process)
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, process->pidfd(), nullptr);
            entries_.erase(found);
        }
        if (!process)
            return;
        if (process->isChild())
            Reap(*process);
        else
            process->MarkEnded();
    }

    static void Reap(ProcessObject& process)
    {
        // WEXITED covers normal exits and deaths by signal; si_code tells them apart. The
        // successful wait also frees the zombie.
        siginfo_t info{};
        int result;
        do
            result = ::waitid(P_PIDFD, static_cast<id_t>(process.pidfd()), &info, WEXITED);
        while (result != 0 && errno == EINTR);
        if (result != 0)
            process.MarkEnded(); // reaped elsewhere: the code is lost
        else if (info.si_code == CLD_EXITED)
            process.MarkExited(static_cast<DWORD>(info.si_status));
        else
            process.MarkKilled(info.si_status);
    }

    UniqueFd epoll_;
    std::mutex mutex_;
    std::uint64_t lastKey_ = 0;
    std::unordered_map<std::uint64_t, WatchEntry> entries_;
};

// The watcher lives as long as its thread, which runs until the process ends.
std::shared_ptr<ProcessWatcher> Watcher()
{
    // The thread holds its own reference, so the destruction of this static at exit does not take
    // the watcher away from it. If epoll could not be created no thread starts, and WatchProcess
    // adds nothing.
    static std::shared_ptr<ProcessWatcher> watcher = [] {
        auto made = std::make_shared<ProcessWatcher>();
        if (made->valid())
            std::thread([made] {
                TakeProcessPriority(); // it tells every waiter of the process
                made->Run();
            }).detach();
        return made;
    }();
    return watcher;
}

} // namespace

ProcessObject::ProcessObject(UniqueFd pidfd, DWORD processId, bool isChild)
    : pidfd_(std::move(pidfd)), processId_(processId), isChild_(isChild)
{
}

ProcessObject::~ProcessObject()
{
    // A child needs no removal: its entry holds a strong reference, so this destructor cannot run
    // while the entry exists.
    if (watchKey != 0 && !isChild_)
        Watcher()->Remove(*this);
}

std::optional<DWORD> ProcessObject::ExitCode() const
{
    std::lock_guard lock(mutex_);
    return exitCode_;
}

void ProcessObject::NoteTermination(DWORD exitCode)
{
    // The noted code counts only if a signal ends the process; a program that exits by itself
    // first keeps its own code.
    std::lock_guard lock(mutex_);
    terminationCode_ = exitCode;
}

void ProcessObject::MarkExited(DWORD exitCode)
{
    {
        std::lock_guard lock(mutex_);
        // The code is stored before MarkEnded sets the flag, so whoever sees the end also finds
        // the code.
        exitCode_ = exitCode;
    }
    MarkEnded();
}

void ProcessObject::MarkKilled(int signal)
{
    {
        std::lock_guard lock(mutex_);
        // Without a noted code, a child ended by signal 11 reports 128 + 11 = 139.
        exitCode_ = terminationCode_ ? *terminationCode_ : 128u + static_cast<DWORD>(signal);
    }
    MarkEnded();
}

void ProcessObject::MarkEnded()
{
    // The flag changes before the wake-up, so a woken waiter finds it set. The release store pairs
    // with the acquire load in HasEnded.
    ended_.store(1, std::memory_order_release);
    WakeWaiters(ended_, false);
}

void WatchProcess(const std::shared_ptr<ProcessObject>& process)
{
    std::shared_ptr<ProcessWatcher> watcher = Watcher();
    if (watcher->valid())
        watcher->Add(process);
}

} // namespace platform::processes
