// A client object's thread: calls run there for the thread that asks and under its caller, a
// call arriving while another waits with messages pumped runs inside that wait, jobs run only
// between calls, and the thread ends after every job posted before.
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "object_thread.h"
#include "platform/com/remote.h"
#include "platform/sync.h"
#include "support/utilities.h"

namespace {

using halsvc::ObjectThread;

TEST(ObjectThreadTest, ACallRunsOnTheThreadUnderTheCallerOfTheCallItServes)
{
    ObjectThread thread;
    std::thread::id ranOn;
    DWORD callerSeen = 0;
    // The scope is opened on the test's thread while 4242 is read on the object's thread, so
    // Invoke has to carry the caller's identity across.
    const platform::CallerScope caller(platform::CallerIdentity{4242, 7});
    EXPECT_EQ(thread.Invoke([&] {
        ranOn = std::this_thread::get_id();
        callerSeen = platform::CurrentCallerProcessId();
        return HRESULT{3};
    }),
              3);
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_EQ(callerSeen, 4242u);
    // An exception thrown by a call reaches the caller as E_UNEXPECTED. The return after the throw
    // is not reached; it gives the lambda its HRESULT type.
    EXPECT_EQ(thread.Invoke([] { throw std::runtime_error("fault"); return S_OK; }), E_UNEXPECTED);
}

TEST(ObjectThreadTest, ACallArrivingDuringAPumpingWaitRunsInsideItAndAJobWaitsForBoth)
{
    ObjectThread thread;
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string step) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(step));
    };
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> outerRunning{false};
    // The outer call needs a thread of its own: Invoke blocks until the call ends, and the test's
    // thread must go on to make the inner call.
    auto outer = std::async(std::launch::async, [&] {
        return thread.Invoke([&] {
            outerRunning = true;
            record("outer starts");
            SetEvent(started);
            WaitWithMessagePump(release, 10000);
            record("outer ends");
            outerRunning = false;
            return S_OK;
        });
    });
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    // Posted before the inner call, yet it must run after it, because the outer call's wait lets
    // calls in and holds jobs back.
    thread.Post([&] { record(outerRunning ? "job inside" : "job"); });
    EXPECT_EQ(thread.Invoke([&] {
        record(outerRunning ? "inner inside" : "inner");
        return S_OK;
    }),
              S_OK);
    // Set only after the inner call has returned. Had that call waited for the outer one to give
    // up after 10 seconds, it would have recorded "inner".
    SetEvent(release);
    EXPECT_EQ(outer.get(), S_OK);
    EXPECT_EQ(thread.Invoke([] { return S_OK; }), S_OK); // the job has run by the next call's turn
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"outer starts", "inner inside", "outer ends", "job"}));
    CloseHandle(started);
    CloseHandle(release);
}

TEST(ObjectThreadTest, ACallArrivingWhileAJobWaitsWithMessagesPumpedStartsAfterTheJob)
{
    ObjectThread thread;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> jobRunning{false};
    thread.Post([&] {
        jobRunning = true;
        SetEvent(started);
        WaitWithMessagePump(release, 10000);
        jobRunning = false;
    });
    ASSERT_EQ(WaitForSingleObject(started, 10000), WAIT_OBJECT_0);
    auto call = std::async(std::launch::async, [&] { return thread.Invoke([&] { return jobRunning ? E_FAIL : S_OK; }); });
    // The job still waits for release, so the call must still be pending after 300 ms. Had it
    // started inside the job's wait, it would have returned E_FAIL, as jobRunning was true.
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    SetEvent(release);
    EXPECT_EQ(call.get(), S_OK);
    CloseHandle(started);
    CloseHandle(release);
}

TEST(ObjectThreadTest, TheThreadEndsAfterTheJobsPostedBefore)
{
    int ran = 0;
    std::thread::id ranOn;
    {
        // The block ends the thread object while jobs may still be queued. The plain variables ran
        // and ranOn can be read after it only because the destructor waits for the five jobs.
        ObjectThread thread;
        for (int job = 0; job < 5; ++job)
            thread.Post([&] {
                ++ran;
                ranOn = std::this_thread::get_id();
            });
    }
    EXPECT_EQ(ran, 5);
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

} // namespace
