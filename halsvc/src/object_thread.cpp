// A client object's own thread: calls arrive as messages to its window, jobs through a queue
// the thread's loop serves between them.
#include "object_thread.h"

#include <future>
#include <optional>
#include <system_error>

#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/process_identity.h"
#include "platform/sync.h"

namespace halsvc {
namespace {

// Runs calls and jobs one at a time on a thread with a message window. Invoke puts a PendingCall
// in calls_, posts one message for it and waits on its future; Post puts a job in jobs_ and sets
// an event. Run wakes for either, empties the jobs first, and the window procedure then takes the
// oldest call for each message. The mutex guards both queues and the two end flags.
constexpr UINT kCallMessage = WM_APP + 1;

HRESULT RunGuarded(const std::function<HRESULT()>& call)
{
    try {
        return call();
    } catch (...) {
        return E_UNEXPECTED; // nothing leaves a COM method
    }
}

} // namespace

// The function is held by reference to Invoke's argument, so an entry may be used only while
// Invoke waits for its result.
struct ObjectThread::PendingCall {
    const std::function<HRESULT()>& call;
    std::optional<platform::CallerIdentity> caller;
    std::promise<HRESULT> result;
};

ObjectThread::ObjectThread() : jobQueued_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!jobQueued_)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::promise<bool> started;
    std::future<bool> windowMade = started.get_future();
    thread_ = std::thread([this, &started] {
        threadId_ = GetCurrentThreadId();
        window_ = platform::CreateMessageWindow([this](HWND, UINT message, WPARAM, LPARAM) {
            // The message is used up here while its call stays in calls_; the count tells RunJobs
            // how many calls to start without a message.
            if (message == kCallMessage && jobInProgress_)
                ++callsHeldBack_; // never inside a job: its driver wait holds the object
            else if (message == kCallMessage)
                RunNextCall();
            return LRESULT{0};
        });
        started.set_value(window_ != nullptr);
        if (window_)
            Run();
        std::lock_guard lock(mutex_);
        ended_ = true;
    });
    // The wait ends only after the thread has stored threadId_ and window_, so other threads can
    // read them once the constructor returns. After a throw no destructor runs, hence the join and
    // the close here.
    if (!windowMade.get()) {
        thread_.join();
        CloseHandle(jobQueued_);
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
}

ObjectThread::~ObjectThread()
{
    End();
    CloseHandle(jobQueued_);
}

void ObjectThread::End()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    // Set after ending_: the event resets itself on one wake, and a thread that woke before the
    // flag was set would go back to waiting.
    SetEvent(jobQueued_);
    if (thread_.joinable())
        thread_.join();
}

void ObjectThread::PostQuit()
{
    // Holding the lock while posting keeps the thread from setting ended_ and exiting in between.
    std::lock_guard lock(mutex_);
    if (!ended_)
        PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
}

void ObjectThread::DropPendingQuit()
{
    MSG quit;
    while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
}

HRESULT ObjectThread::Invoke(const std::function<HRESULT()>& call)
{
    // A wait for its own queue would never end on this thread, so the call runs directly, ahead of
    // the queued ones.
    if (IsCurrent())
        return RunGuarded(call);
    auto pending = std::make_shared<PendingCall>(PendingCall{call, platform::CurrentCaller(), {}});
    std::future<HRESULT> result = pending->result.get_future();
    {
        std::lock_guard lock(mutex_);
        if (ending_)
            return RPC_E_DISCONNECTED;
        // Queued before the message is posted: the message carries no call, and one that came
        // first would find the queue empty and be lost.
        calls_.push_back(pending);
    }
    if (!PostMessageW(window_, kCallMessage, 0, 0)) {
        std::lock_guard lock(mutex_);
        std::erase(calls_, pending);
        return E_OUTOFMEMORY;
    }
    return result.get();
}

void ObjectThread::Post(std::function<void()> job)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    SetEvent(jobQueued_);
}

void ObjectThread::Run()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        RunJobs();
        {
            std::lock_guard lock(mutex_);
            if (ending_ && jobs_.empty())
                break;
        }
        // This wait reports only input that is new since the queue was last examined, so the loop
        // below must empty it; a message left behind could lie there until another arrives.
        MsgWaitForMultipleObjects(1, &jobQueued_, FALSE, INFINITE, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message != WM_QUIT)
                DispatchMessageW(&message);
            RunJobs(); // the jobs posted during a call run before the next call
        }
    }
    DestroyWindow(window_);
    FailQueuedCalls();
    CoUninitialize();
}

void ObjectThread::RunJobs()
{
    while (std::function<void()> job = NextJob()) {
        jobInProgress_ = true;
        try {
            job();
        } catch (...) {
            // a job's failure is its own: the thread serves on
        }
        jobInProgress_ = false;
    }
    // The calls that came while a job pumped messages start now, in their order.
    for (; callsHeldBack_ > 0; --callsHeldBack_)
        RunNextCall();
}

void ObjectThread::RunNextCall()
{
    std::shared_ptr<PendingCall> next;
    {
        std::lock_guard lock(mutex_);
        if (calls_.empty())
            return;
        next = std::move(calls_.front());
        calls_.pop_front();
    }
    HRESULT result = E_UNEXPECTED;
    {
        const platform::CallerScope caller(next->caller);
        result = RunGuarded(next->call);
    }
    // Set last, because it wakes Invoke, after which the function behind the reference may be
    // gone.
    next->result.set_value(result);
}

std::function<void()> ObjectThread::NextJob()
{
    std::lock_guard lock(mutex_);
    if (jobs_.empty())
        return {};
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ObjectThread::FailQueuedCalls()
{
    std::deque<std::shared_ptr<PendingCall>> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(calls_);
    }
    for (const auto& call : left)
        call->result.set_value(RPC_E_DISCONNECTED);
}

} // namespace halsvc
