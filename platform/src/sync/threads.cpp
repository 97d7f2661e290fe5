// Threads with waitable handles, their exit codes, a lower priority and the platform::Thread owner.
#include <algorithm>
#include <cerrno>
#include <semaphore>
#include <utility>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "message_queue.h"
#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/threads.h"
#include "wait_core.h"

namespace platform::sync {
namespace {

// Signalled (word 1) once the thread's routine has returned and its queue is gone.
class ThreadObject final : public WaitableObject {
public:
    // The exit code is stored before ended_, whose release store pairs with the acquire load in
    // ExitCode. A caller that sees the thread ended therefore also sees its final code. The wake
    // comes last, so woken waiters find the word at 1.
    void Finish(DWORD exitCode)
    {
        exitCode_.store(exitCode, std::memory_order_relaxed);
        ended_.store(1, std::memory_order_release);
        WakeWaiters(ended_, false);
    }
    DWORD ExitCode() const
    {
        return ended_.load(std::memory_order_acquire) ? exitCode_.load(std::memory_order_relaxed) : STILL_ACTIVE;
    }

    // Nothing is consumed: ended_ never returns to 0, so any number of waits on a finished thread
    // succeed.
    bool TryAcquire() override { return IsSignalled(); }
    bool IsSignalled() const override { return ended_.load(std::memory_order_acquire) != 0; }
    WaitWord SleepWord() override { return {&ended_, 0, false}; }

private:
    std::atomic<std::uint32_t> ended_{0};
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

// What the new thread needs, shared by creator and thread for the start handshake.
struct ThreadStart {
    ThreadStart(LPTHREAD_START_ROUTINE start, void* param, std::shared_ptr<ThreadObject> thread)
        : routine(start), parameter(param), object(std::move(thread))
    {
    }

    LPTHREAD_START_ROUTINE routine;
    void* parameter;
    std::shared_ptr<ThreadObject> object;
    // Starts at 0, so the creator blocks until the new thread releases it. id is written before
    // that release and read after the acquire, so it needs no lock.
    std::binary_semaphore started{0};
    DWORD id = 0;
};

void* RunThread(void* argument)
{
    // Takes ownership of the heap-allocated pointer that CreateThread released to this thread.
    std::unique_ptr<std::shared_ptr<ThreadStart>> owned(static_cast<std::shared_ptr<ThreadStart>*>(argument));
    std::shared_ptr<ThreadStart> start = std::move(*owned);
    // A separate reference is kept because start is dropped before Finish, and the creator may
    // have closed its handle by then.
    std::shared_ptr<ThreadObject> object = start->object;
    start->id = CurrentThreadId();
    // Done before the release, so the priority is already settled when CreateThread returns.
    platform::TakeProcessPriority();
    start->started.release();
    DWORD exitCode = start->routine(start->parameter);
    start.reset();
    // Must come before Finish, since a waiter may assume that the queue is gone as soon as the
    // handle is signalled.
    EndThreadQueue();
    object->Finish(exitCode);
    return nullptr;
}

} // namespace
} // namespace platform::sync

using namespace platform::sync;

HANDLE CreateThread(SECURITY_ATTRIBUTES*, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId)
{
    constexpr DWORD kKnownFlags = STACK_SIZE_PARAM_IS_A_RESERVATION | CREATE_SUSPENDED;
    if (!start || (flags & ~kKnownFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // This flag is recognised but not supported, so it gets its own error instead of
    // ERROR_INVALID_PARAMETER.
    if (flags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    // The handle is registered before the thread exists. If registration fails, no running thread
    // has to be stopped.
    HANDLE handle = platform::RegisterHandle(object, THREAD_ALL_ACCESS);
    if (!handle)
        return nullptr;
    auto launch = std::make_shared<ThreadStart>(start, parameter, object);
    // pthread_create passes a single raw pointer, so a shared_ptr is placed on the heap to carry
    // the new thread's reference.
    auto threadReference = std::make_unique<std::shared_ptr<ThreadStart>>(launch);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Nobody calls pthread_join; waiters use the ThreadObject, and a detached thread frees its own
    // resources when it ends.
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // A size below PTHREAD_STACK_MIN would be rejected by pthreads, so it is raised to that. 0
    // keeps the default size.
    if (stackSize > 0)
        pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, &RunThread, threadReference.get());
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // The error is set after CloseHandle so that closing cannot replace it.
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    threadReference.release(); // the thread adopts it
    // Waits until the thread has stored its id. The local launch reference keeps the structure
    // alive even if the thread has already finished.
    launch->started.acquire();
    if (threadId)
        *threadId = launch->id;
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode)
{
    auto object = platform::ReferenceHandleAs<ThreadObject>(thread, THREAD_QUERY_INFORMATION);
    if (!object)
        return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

namespace platform {
namespace {

// The body is destroyed on the new thread before the routine returns. Whatever it captured is
// therefore gone by the time a Join succeeds.
DWORD RunBody(void* parameter)
{
    std::unique_ptr<std::function<DWORD()>> body(static_cast<std::function<DWORD()>*>(parameter));
    return (*body)();
}

} // namespace

bool LowerThreadPriority()
{
    constexpr int kLower = 10, kLowest = 19; // nice values
    // On Linux a thread id given with PRIO_PROCESS selects one thread.
    const auto thread = static_cast<id_t>(::gettid()); // of this thread alone, not the process
    errno = 0;
    // -1 is a valid nice value, so errno, cleared beforehand, is what tells a failure.
    const int now = ::getpriority(PRIO_PROCESS, thread);
    // A nice value of 5 becomes 15, while 12 stops at 19. Repeated calls keep lowering the
    // priority until that limit.
    if (errno == 0 && ::setpriority(PRIO_PROCESS, thread, std::min(now + kLower, kLowest)) == 0)
        return true;
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
}

// A new Linux thread inherits its creator's nice value, so one started from a lowered thread would
// begin lowered too. This moves it to the value of the process's main thread. A refused change is
// ignored and the thread runs on as it is.
void TakeProcessPriority()
{
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int process = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0 && now != process)
        ::setpriority(PRIO_PROCESS, thread, process);
}

// Closes the handle without waiting: a body that is still running carries on, so whatever it uses
// must outlive it.
Thread::~Thread() { Release(); }

Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

Thread& Thread::operator=(Thread&& other) noexcept
{
    // Without this check, a self-assignment would close the handle it is about to keep.
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

void Thread::Release()
{
    if (handle_)
        CloseHandle(handle_);
    handle_ = nullptr;
    id_ = 0;
}

bool Thread::Start(std::function<DWORD()> body, SIZE_T stackSize)
{
    // Refused while a handle is held, even if that thread has already ended.
    if (handle_) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    auto owned = std::make_unique<std::function<DWORD()>>(std::move(body));
    // If this fails, owned still holds the body and frees it.
    handle_ = CreateThread(nullptr, stackSize, &RunBody, owned.get(), 0, &id_);
    if (!handle_)
        return false;
    owned.release(); // the thread owns it now
    return true;
}

// False when never started, timed out or failed. The handle stays open after success, so ExitCode
// and further joins still work.
bool Thread::Join(DWORD timeoutMs) { return handle_ && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0; }

DWORD Thread::ExitCode() const
{
    // This is also the answer before Start, or when the query fails and leaves code untouched.
    DWORD code = STILL_ACTIVE;
    if (handle_)
        GetExitCodeThread(handle_, &code);
    return code;
}

} // namespace platform
