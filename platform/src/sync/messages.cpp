// Per-thread message queues, message-only windows, sent-message delivery and MsgWait.
#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "message_queue.h"
#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "wait_core.h"

namespace platform::sync {
namespace {

// Gives a thread a message queue on first use and finds queues and windows through one
// process-wide registry. Posts wait for the owner to take them; a send to another thread is queued
// with a completion word on which the sender sleeps until the owner has run the window's
// procedure. Arrivals raise a counter that the owner reads before it looks for input, and it
// sleeps only while that count is unchanged, so no arrival is slept through. When a thread ends,
// its queue and windows leave the registry before the queue is closed and its waiting senders are
// released.
constexpr std::size_t kMaxPostedMessages = 10000;
// As a filter, selects messages posted without a window. It cannot equal a window handle:
// AddWindow gives out even values, and this one has every bit set.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));

// A SendMessageW call from another thread; the sender sleeps on `done`.
struct SentCall {
    SentCall(HWND target, UINT msg, WPARAM w, LPARAM l) : hwnd(target), message(msg), wParam(w), lParam(l) {}

    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    std::atomic<std::uint32_t> done{0};

    // The result is written before `done` is set with release order, so a sender that loads `done`
    // as 1 with acquire order also sees the result.
    void Complete(LRESULT value)
    {
        result = value;
        done.store(1, std::memory_order_release);
        WakeWaiters(done, false);
    }
};

struct Window {
    Window(DWORD owner, WindowProcedure proc) : threadId(owner), procedure(std::move(proc)) {}

    DWORD threadId;
    WindowProcedure procedure;
};

class MessageQueue;

// Process-wide tables of queues (by thread id) and windows. Never destroyed: threads may end
// (and leave their queues) during process exit.
class Registry {
public:
    static Registry& Get()
    {
        static Registry* registry = new Registry();
        return *registry;
    }

    void AddQueue(DWORD threadId, std::shared_ptr<MessageQueue> queue)
    {
        std::lock_guard lock(mutex_);
        queues_[threadId] = std::move(queue);
    }
    std::shared_ptr<MessageQueue> FindQueue(DWORD threadId)
    {
        std::lock_guard lock(mutex_);
        auto it = queues_.find(threadId);
        return it == queues_.end() ? nullptr : it->second;
    }
    // Removes the thread's queue and windows.
    void RemoveThread(DWORD threadId)
    {
        // Declared before the lock and so destroyed after it is released. Destroying a window
        // destroys its procedure, and whatever that captured could call back into the registry,
        // whose mutex is not recursive.
        std::vector<std::shared_ptr<Window>> gone; // released outside the lock
        std::lock_guard lock(mutex_);
        queues_.erase(threadId);
        for (auto it = windows_.begin(); it != windows_.end();) {
            if (it->second->threadId == threadId) {
                gone.push_back(std::move(it->second));
                it = windows_.erase(it);
            } else {
                ++it;
            }
        }
    }

    HWND AddWindow(std::shared_ptr<Window> window)
    {
        std::lock_guard lock(mutex_);
        // The first handle is 0x10002. A removed window's value is not given out again, so a
        // message still queued for it cannot reach a newer window.
        nextWindow_ += 2;
        windows_.emplace(nextWindow_, std::move(window));
        return reinterpret_cast<HWND>(nextWindow_);
    }
    std::shared_ptr<Window> FindWindow(HWND hwnd)
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(hwnd));
        return it == windows_.end() ? nullptr : it->second;
    }
    void RemoveWindow(HWND hwnd)
    {
        std::shared_ptr<Window> gone;
        std::lock_guard lock(mutex_);
        auto it = windows_.find(reinterpret_cast<std::uintptr_t>(hwnd));
        if (it != windows_.end()) {
            gone = std::move(it->second);
            windows_.erase(it);
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows_;
    std::uintptr_t nextWindow_ = 0x10000;
};

// Looks the window up when the message is run, since it may have been destroyed after the message
// was queued; then the answer is 0. The local reference keeps the procedure alive even if it
// destroys its own window.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = Registry::Get().FindWindow(hwnd);
    if (!window || window->threadId != CurrentThreadId())
        return 0;
    return window->procedure(hwnd, message, wParam, lParam);
}

// A null filter takes everything, and a range of 0 to 0 means no range. Otherwise both ends are
// included: 0x400 to 0x400 passes just 0x400.
bool Matches(const MSG& msg, HWND filter, UINT filterMin, UINT filterMax)
{
    bool window = filter == nullptr || (filter == kThreadMessagesOnly ? msg.hwnd == nullptr : msg.hwnd == filter);
    bool range = (filterMin == 0 && filterMax == 0) || (msg.message >= filterMin && msg.message <= filterMax);
    return window && range;
}

// Keeps the low 32 bits, so the value wraps to 0 about every 49.7 days; compare two times by
// unsigned subtraction.
DWORD NowMilliseconds()
{
    return static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Thread-safe for posting and sending; the Run/Take/MarkSeen/HasNewInput members belong to the
// owner thread. `arrivals` counts everything that came (posts, sends, quit) and is the word the
// owner sleeps on; new input is a post not yet seen by a peek, or a send not yet run.
class MessageQueue final : public InputSource {
public:
    bool Post(const MSG& msg)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                SetLastError(ERROR_INVALID_THREAD_ID);
                return false;
            }
            // The limit counts posted messages alone; sent calls and a pending quit are not held
            // back by it.
            if (posted_.size() >= kMaxPostedMessages) {
                SetLastError(ERROR_NOT_ENOUGH_QUOTA);
                return false;
            }
            posted_.push_back(msg);
        }
        // Raised after the message is stored and before `arrivals_`. A MarkSeen that counts this
        // post is thus followed by a scan that can find it, and an owner that sees the new arrival
        // also sees the new post count.
        posts_.fetch_add(1, std::memory_order_acq_rel);
        Arrived();
        return true;
    }

    bool Send(std::shared_ptr<SentCall> call)
    {
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            sent_.push_back(std::move(call));
            // Changed under the lock together with the push, so the count matches `sent_` and
            // neither NextSentCall nor Close can take it below zero.
            sentWaiting_.fetch_add(1, std::memory_order_acq_rel);
        }
        Arrived();
        return true;
    }

    void Quit(int exitCode)
    {
        {
            std::lock_guard lock(mutex_);
            // A quit is a flag, not a queued message: a second one before the first is taken just
            // replaces the exit code.
            quitPending_ = true;
            quitCode_ = exitCode;
        }
        posts_.fetch_add(1, std::memory_order_acq_rel);
        Arrived();
    }

    // Runs every call sent by other threads, in arrival order.
    void RunSentCalls()
    {
        // NextSentCall drops the lock before the procedure runs, so the procedure may itself post,
        // send or peek. Calls that arrive during the loop are run too.
        while (std::shared_ptr<SentCall> call = NextSentCall()) {
            struct CompleteOnExit { // the sender is never left waiting, even if the procedure throws
                SentCall& call;
                LRESULT result = 0;
                ~CompleteOnExit() { call.Complete(result); }
            } completion{*call};
            completion.result = CallProcedure(call->hwnd, call->message, call->wParam, call->lParam);
        }
    }

    bool TakePosted(MSG& out, HWND filter, UINT filterMin, UINT filterMax, bool remove)
    {
        std::lock_guard lock(mutex_);
        for (auto it = posted_.begin(); it != posted_.end(); ++it) {
            if (Matches(*it, filter, filterMin, filterMax)) {
                out = *it;
                if (remove)
                    posted_.erase(it);
                return true;
            }
        }
        // A pending quit is given only when no posted message matches, and then whatever the
        // filter. A WM_QUIT posted as a message is an ordinary entry and must pass the filter.
        if (!quitPending_)
            return false;
        out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, NowMilliseconds(), {0, 0}};
        if (remove)
            quitPending_ = false;
        return true;
    }

    bool HasQuit()
    {
        std::lock_guard lock(mutex_);
        return quitPending_ ||
               std::any_of(posted_.begin(), posted_.end(), [](const MSG& msg) { return msg.message == WM_QUIT; });
    }

    void MarkSeen() { seenPosts_ = posts_.load(std::memory_order_acquire); }
    std::uint32_t Arrivals() const { return arrivals_.load(std::memory_order_acquire); }
    std::atomic<std::uint32_t>& ArrivalsWord() { return arrivals_; }

    bool HasNewInput() override
    {
        observedArrivals_ = Arrivals(); // anything after this ends the next sleep at once
        return posts_.load(std::memory_order_acquire) != seenPosts_ ||
               sentWaiting_.load(std::memory_order_acquire) != 0;
    }
    // Uses the count stored by the last HasNewInput, which must therefore be called before each
    // sleep. If it stored 7 and an arrival makes it 8, the sleep returns at once.
    WaitWord SleepWord() override { return {&arrivals_, observedArrivals_, false}; }

    // Refuses further input and releases every sender still waiting.
    void Close()
    {
        // Send refuses once `closed_` is set, so the swap catches every call not yet started. They
        // are completed after the lock is released, which keeps the wake-ups out of it.
        std::deque<std::shared_ptr<SentCall>> pending;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            pending.swap(sent_);
            sentWaiting_.store(0, std::memory_order_release);
            posted_.clear();
        }
        for (auto& call : pending)
            call->Complete(0);
    }

private:
    std::shared_ptr<SentCall> NextSentCall()
    {
        std::lock_guard lock(mutex_);
        if (sent_.empty())
            return nullptr;
        std::shared_ptr<SentCall> call = std::move(sent_.front());
        sent_.pop_front();
        sentWaiting_.fetch_sub(1, std::memory_order_acq_rel);
        return call;
    }

    void Arrived()
    {
        // Raised before the wake: an owner about to sleep finds the word changed, and one already
        // asleep gets the wake.
        arrivals_.fetch_add(1, std::memory_order_acq_rel);
        WakeWaiters(arrivals_, false);
    }

    std::mutex mutex_;
    std::deque<MSG> posted_;
    std::deque<std::shared_ptr<SentCall>> sent_;
    bool quitPending_ = false;
    int quitCode_ = 0;
    bool closed_ = false;
    std::atomic<std::uint32_t> arrivals_{0};
    std::atomic<std::uint32_t> posts_{0};
    std::atomic<std::uint32_t> sentWaiting_{0};
    std::uint32_t seenPosts_ = 0;        // owner thread only
    std::uint32_t observedArrivals_ = 0; // owner thread only
};

// The calling thread's queue; ended by EndThreadQueue or, for threads not made by
// CreateThread, when the thread's locals are destroyed.
struct QueueSlot {
    std::shared_ptr<MessageQueue> queue;
    ~QueueSlot() { EndThreadQueue(); }
};
thread_local QueueSlot t_slot;

// Until a thread's first call here it is not in the registry, and PostThreadMessageW to it fails
// with ERROR_INVALID_THREAD_ID.
MessageQueue& CurrentQueue()
{
    if (!t_slot.queue) {
        t_slot.queue = std::make_shared<MessageQueue>();
        Registry::Get().AddQueue(CurrentThreadId(), t_slot.queue);
    }
    return *t_slot.queue;
}

bool IsWindowFilter(HWND hwnd) { return hwnd != nullptr && hwnd != kThreadMessagesOnly; }

// While it waits, the sender runs calls sent to its own thread, so two threads sending to each
// other both finish. A target whose queue is gone or closed gives 0.
LRESULT SendToOtherThread(const Window& window, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<MessageQueue> target = Registry::Get().FindQueue(window.threadId);
    auto call = std::make_shared<SentCall>(hwnd, message, wParam, lParam);
    if (!target || !target->Send(call))
        return 0;
    MessageQueue& own = CurrentQueue();
    for (;;) {
        // Read before RunSentCalls: a call that arrives after the run has changed the count, and
        // the sleep below ends at once instead of missing it.
        std::uint32_t arrivals = own.Arrivals();
        own.RunSentCalls();
        if (call->done.load(std::memory_order_acquire))
            return call->result;
        WaitWord words[] = {{&call->done, 0, false}, {&own.ArrivalsWord(), arrivals, false}};
        SleepOnWords(words, Deadline::Never());
    }
}

} // namespace

void EndThreadQueue()
{
    // Moving the pointer out makes a second call do nothing, as when the slot's destructor follows
    // an explicit call.
    std::shared_ptr<MessageQueue> queue = std::move(t_slot.queue);
    if (!queue)
        return;
    // New senders no longer find the queue after this; those that already hold a reference are
    // refused once Close has run.
    Registry::Get().RemoveThread(CurrentThreadId());
    queue->Close();
}

bool QuitWaiting() { return t_slot.queue && t_slot.queue->HasQuit(); }

} // namespace platform::sync

using namespace platform::sync;
using platform::WaitWord;

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<MessageQueue> queue = Registry::Get().FindQueue(threadId);
    if (!queue) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return queue->Post(MSG{nullptr, message, wParam, lParam, NowMilliseconds(), {0, 0}}) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    MSG msg{hwnd, message, wParam, lParam, NowMilliseconds(), {0, 0}};
    if (!hwnd)
        return CurrentQueue().Post(msg) ? TRUE : FALSE;
    std::shared_ptr<Window> window = Registry::Get().FindWindow(hwnd);
    std::shared_ptr<MessageQueue> queue = window ? Registry::Get().FindQueue(window->threadId) : nullptr;
    if (!queue) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return queue->Post(msg) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<Window> window = Registry::Get().FindWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A send within the thread is a direct call, so it runs ahead of anything queued.
    if (window->threadId == CurrentThreadId())
        return window->procedure(hwnd, message, wParam, lParam);
    return SendToOtherThread(*window, hwnd, message, wParam, lParam);
}

BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsWindowFilter(hwnd) && !Registry::Get().FindWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MessageQueue& queue = CurrentQueue();
    // Must come before the scan. A post landing in between is then still new, at worst costing one
    // needless look; marking afterwards could hide a post the scan had missed.
    queue.MarkSeen();
    queue.RunSentCalls();
    return queue.TakePosted(*msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    // Checked here to return -1: PeekMessageW answers FALSE for these errors, which the loop below
    // would take for an empty queue.
    if (!msg || (IsWindowFilter(hwnd) && !Registry::Get().FindWindow(hwnd))) {
        SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
        return -1;
    }
    for (;;) {
        if (PeekMessageW(msg, hwnd, filterMin, filterMax, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        MessageQueue& queue = CurrentQueue();
        // Catches input that came since the peek, and stores the arrival count that SleepWord
        // hands to the sleep.
        if (queue.HasNewInput())
            continue;
        WaitWord word = queue.SleepWord();
        SleepOnWords({&word, 1}, Deadline::Never());
    }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    return CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) { CurrentQueue().Quit(exitCode); }

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                DWORD wakeMask)
{
    if (waitAll) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return WAIT_FAILED;
    }
    // A zero mask waits on the handles alone; any other value adds this thread's queue, whichever
    // bits are set.
    InputSource* input = wakeMask != 0 ? &CurrentQueue() : nullptr;
    return WaitForObjects(count, handles, false, milliseconds, input);
}

BOOL DestroyWindow(HWND hwnd)
{
    std::shared_ptr<Window> window = Registry::Get().FindWindow(hwnd);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->threadId != CurrentThreadId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The window is still registered while WM_DESTROY runs, so the procedure can use its handle.
    // Messages left in the queue for it are later dispatched to nothing and give 0.
    window->procedure(hwnd, WM_DESTROY, 0, 0);
    Registry::Get().RemoveWindow(hwnd);
    return TRUE;
}

HWND platform::CreateMessageWindow(WindowProcedure procedure)
{
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Makes the queue before the window can be found, so a post or send to the new handle has
    // somewhere to go.
    CurrentQueue();
    return Registry::Get().AddWindow(std::make_shared<Window>(CurrentThreadId(), std::move(procedure)));
}
