// Threads: exit codes, waitable handles, a lower priority, the start handshake and joins with
// time-out.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace {

// The parameter is the event handle itself, not a pointer to one. The wait's result is ignored, so
// the body returns 42 whether the event was set or ten seconds ran out; a test that fails early
// doesn't leave this thread blocked for good.
DWORD WaitForStopEvent(void* parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), 10000);
    return 42;
}

TEST(Threads, HandleSignalsAtExitWithTheExitCode)
{
    // Manual-reset and initially unsignalled: once set it stays set, so the thread sees it even if
    // it begins waiting after SetEvent.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &WaitForStopEvent, stop, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);

    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
    // Closed only once the thread has ended, since its body waits on this handle.
    CloseHandle(stop);
}

TEST(Threads, RefusesWhatItCannotDo)
{
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The body is valid here, so the suspended flag is the one reason left to refuse.
    EXPECT_EQ(CreateThread(nullptr, 0, &WaitForStopEvent, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

// On Linux the nice value belongs to a thread, so passing a thread id with PRIO_PROCESS reads this
// thread's own value.
int NiceOfThisThread() { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); }

// Ten steps of nice at a time, down to the lowest, for the calling thread and not its process.
TEST(Threads, ALowerPriorityIsTheCallingThreadsAlone)
{
    const int before = NiceOfThisThread();
    bool lowered = false, loweredAgain = false;
    int once = 0, twice = 0;
    // A thread of its own takes the lowering, so the test's thread keeps its priority. It inherits
    // `before` as its starting value, and join() orders its writes before the reads below.
    std::thread([&] {
        lowered = platform::LowerThreadPriority();
        once = NiceOfThisThread();
        loweredAgain = platform::LowerThreadPriority();
        twice = NiceOfThisThread();
    }).join();
    EXPECT_TRUE(lowered);
    EXPECT_TRUE(loweredAgain);
    EXPECT_EQ(once, std::min(before + 10, 19));
    // Nice stops at 19: starting from 0, the two calls give 10 and then 19, not 20.
    EXPECT_EQ(twice, std::min(before + 20, 19));
    EXPECT_EQ(NiceOfThisThread(), before);
}

// A thread CreateThread starts begins at its process's priority, also when a lowered thread
// starts it (as a thread serving another user's object may start one the whole process uses).
TEST(Threads, AThreadStartedByALoweredOneBeginsAtItsProcesssPriority)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs the privilege to raise a thread's priority";
    const int process = NiceOfThisThread(); // the test's thread is the process's first
    int started = -1;
    std::thread([&] {
        // A failed ASSERT leaves only this lambda; the test still goes on to the join and the
        // final comparison.
        ASSERT_TRUE(platform::LowerThreadPriority());
        HANDLE thread = CreateThread(
            nullptr, 0, [](void* nice) -> DWORD { return static_cast<DWORD>(*static_cast<int*>(nice) = NiceOfThisThread()); },
            &started, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        // The new thread writes through a pointer to `started`, a local of the test, so it must
        // end before the test does.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }).join();
    EXPECT_EQ(started, process);
}

TEST(Thread, StartsBeforeReturningAndJoinsWithTimeOut)
{
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<DWORD> runningOn{0};
    platform::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        runningOn = GetCurrentThreadId();
        WaitForSingleObject(stop, 10000);
        return DWORD{7};
    }));
    EXPECT_FALSE(thread.Start([] { return DWORD{0}; })) << "one thread per owner";

    // A join that times out must leave the thread joinable, because the same object is joined
    // again after the event is set.
    EXPECT_FALSE(thread.Join(30)) << "still waiting for its stop event";
    EXPECT_EQ(thread.ExitCode(), STILL_ACTIVE);
    SetEvent(stop);
    ASSERT_TRUE(thread.Join(10000));
    EXPECT_EQ(thread.ExitCode(), 7u);
    EXPECT_EQ(runningOn.load(), thread.id());
    CloseHandle(stop);
}

TEST(Thread, OwnerGoneLeavesTheThreadRunningWithWhatItOwns)
{
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        auto shared = std::make_shared<int>(5);
        platform::Thread thread;
        // Captured by value because the body outlives this block, whose own `shared` and `thread`
        // are gone before the event is set.
        ASSERT_TRUE(thread.Start([shared, stop, done] {
            WaitForSingleObject(stop, 10000);
            *shared += 1; // still alive: the body owns its copy
            SetEvent(done);
            return DWORD{0};
        }));
        EXPECT_FALSE(thread.Join(10));
    }
    SetEvent(stop);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    CloseHandle(stop);
    CloseHandle(done);
}

} // namespace
