// The thread a scanner object is bound to: a client's, or the service's own object (which gets
// jobs only: its events). Every call of the object and every job for it (an event, its release)
// runs there, so the object is used by one thread only, and its waits in the driver hold up no
// other client nor the service's controls: a lock waits its own time-out while another client
// reads on a thread of its own.
//
// The rules of the thread:
//  - A call (Invoke, from the thread serving a client's COM call, which waits for it) arrives as
//    a message, in order. It runs when the thread is idle, or inside a message-pumping driver
//    wait of a call in progress there: the object then refuses it as one that came while another
//    of its calls was in progress (but a cancel during its Read), so it is answered at once.
//  - A job (Post, returns at once) runs only when no call or job is in progress on the thread,
//    in the order posted, before the next call that starts there; a job never runs inside
//    another, and a call that arrives while a job waits with messages pumped starts after it.
//  - The caller of the COM call an invoked call serves stays its caller on this thread.
//  - The thread ends at End (or when the ObjectThread goes), after every job posted before; a
//    call still queued then is answered RPC_E_DISCONNECTED, and what is posted later never runs.
//    End is never called on the thread itself: its owner ends it, a client object's
//    (client_object.h) from the thread of the COM object's last release, the service's own
//    object's from the service thread.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/handles.h"
#include "platform/messages.h"
#include "platform/types.h"

namespace halsvc {

class ObjectThread {
public:
    // Starts the thread; throws std::system_error when it cannot be started.
    ObjectThread();
    // Ends the thread as End does.
    ~ObjectThread();
    ObjectThread(const ObjectThread&) = delete;
    ObjectThread& operator=(const ObjectThread&) = delete;

    // Runs call on the thread and answers its result once it has run (at once on the thread
    // itself). E_OUTOFMEMORY when it could not be queued.
    HRESULT Invoke(const std::function<HRESULT()>& call);
    // Queues job for the thread, to run between its calls.
    void Post(std::function<void()> job);
    // Ends the thread after the jobs posted before and waits for it; again: nothing to do.
    void End();
    // Posts WM_QUIT to the thread while it runs, from any thread: a message-pumping driver wait
    // that ends on it (the wait for the scanner's semaphore, a USB transfer's) ends now, and so
    // does each later one until the quit reaches the thread's loop, which ignores it. Only for a
    // thread whose object goes (a stop, a client that died).
    void PostQuit();
    // On the thread: drops a quit left by PostQuit for a call that ended before it waited, so
    // the job that follows talks to the scanner in full.
    static void DropPendingQuit();
    bool IsCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    struct PendingCall;
    void Run();
    void RunJobs();
    // Serves the window's message: the oldest queued call.
    void RunNextCall();
    std::function<void()> NextJob();
    void FailQueuedCalls();

    std::mutex mutex_;
    std::deque<std::shared_ptr<PendingCall>> calls_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    // On the thread only: a job is running, and the calls that arrived meanwhile.
    bool jobInProgress_ = false;
    int callsHeldBack_ = 0;
    HANDLE jobQueued_ = nullptr;
    HWND window_ = nullptr; // made and destroyed on the thread
    DWORD threadId_ = 0;
    bool ended_ = false; // with mutex_: the thread has left its loop, its id may be another's
    std::thread thread_;
};

} // namespace halsvc
