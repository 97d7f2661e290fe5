// Critical sections, unnamed events and semaphores, waits and the handle table, in one process.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace {

// Closes the handles it was given when the test ends.
struct Handles {
    std::vector<HANDLE> all;
    // Returns the handle so that creating and registering fit in one expression. A registered
    // handle belongs to this object, and the test must not close it as well.
    HANDLE Add(HANDLE h)
    {
        all.push_back(h);
        return h;
    }
    // Runs on every way out of the test, also when a failed ASSERT returns early. A null from a
    // failed create is passed on too; CloseHandle just refuses it.
    ~Handles()
    {
        for (HANDLE h : all)
            CloseHandle(h);
    }
};

TEST(CriticalSection, ReentersAndRefusesOtherThreadsUntilFullyLeft)
{
    CRITICAL_SECTION section{};
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner enters a second time, so two leaves are needed before another thread can get in.
    ASSERT_TRUE(TryEnterCriticalSection(&section));

    // The attempt needs a thread of its own, since the owner would simply re-enter. When it gets
    // in it leaves again, so the section is not left held by a finished thread, and the join makes
    // its result visible before it is returned.
    auto tryFromOtherThread = [&] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section);
            if (entered)
                LeaveCriticalSection(&section);
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(tryFromOtherThread());
    LeaveCriticalSection(&section);
    EXPECT_FALSE(tryFromOtherThread()) << "still held once";
    LeaveCriticalSection(&section);
    EXPECT_TRUE(tryFromOtherThread());
    DeleteCriticalSection(&section);
}

TEST(CriticalSection, SerialisesContendedIncrements)
{
    static CRITICAL_SECTION section; // zero-initialised storage is usable without Initialize
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Both locks are taken before the increment and dropped after it, the inner one
                // first, so re-entry is exercised while other threads compete. The counter is a
                // plain long: a gap in the exclusion could lose increments and miss 4 * 20000 =
                // 80000.
                platform::CriticalSectionLock outer(section);
                platform::CriticalSectionLock inner(section);
                ++counter;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
}

TEST(Events, AutoResetWakesOneWaiterManualResetStays)
{
    Handles h;
    // The second argument chooses manual reset, the third the initial state; both events start
    // signalled.
    HANDLE autoEvent = h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE manualEvent = h.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    ASSERT_NE(autoEvent, nullptr);
    ASSERT_NE(manualEvent, nullptr);

    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    // The wait before consumed the signal, as auto-reset does; the manual event below answers
    // twice and stays set until ResetEvent.
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(manualEvent));
    EXPECT_EQ(WaitForSingleObject(manualEvent, 10), WAIT_TIMEOUT);
}

TEST(Events, EachSetReleasesExactlyOneOfSeveralWaiters)
{
    Handles h;
    HANDLE event = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // A semaphore counts the wakes, where an event would merge two into one and hide a second
    // waiter. Its maximum of 10 leaves room for more than the three expected.
    HANDLE woke = h.Add(CreateSemaphoreW(nullptr, 0, 10, nullptr));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, 10000) == WAIT_OBJECT_0) {
                // Counted before the unit is released, so once the main thread has taken that
                // unit, it finds this wake in released.
                ++released;
                ReleaseSemaphore(woke, 1, nullptr);
            }
        });
    }
    for (int round = 1; round <= 3; ++round) {
        // A set that comes before any thread waits is kept until one takes it, so the start of the
        // threads needs no ordering. The next set must follow the previous wake, though, or two
        // sets would merge into one.
        ASSERT_TRUE(SetEvent(event));
        ASSERT_EQ(WaitForSingleObject(woke, 10000), WAIT_OBJECT_0);
        // A second waiter released by the same SetEvent would show up here.
        EXPECT_EQ(WaitForSingleObject(woke, 50), WAIT_TIMEOUT);
        EXPECT_EQ(released.load(), round);
    }
    for (auto& waiter : waiters)
        waiter.join();
}

TEST(Semaphores, CountsReleasesAndRefusesPastMaximum)
{
    Handles h;
    HANDLE semaphore = h.Add(CreateSemaphoreW(nullptr, 1, 3, nullptr));
    LONG previous = -1;
    // The count goes from 1 to 3, the maximum, and previous gets the value before the release. One
    // more would make 4, so that release is refused whole and the three waits below still find
    // three units.
    ASSERT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    struct Bad {
        LONG initial, maximum;
    };
    // The maximum must be at least 1 and the initial count between 0 and the maximum; each case
    // breaks one of these.
    for (Bad bad : {Bad{0, 0}, Bad{-1, 1}, Bad{2, 1}}) {
        EXPECT_EQ(CreateSemaphoreW(nullptr, bad.initial, bad.maximum, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Waits, AnyReportsLowestSignalledIndexAndAllTakesAllOrNothing)
{
    Handles h;
    HANDLE a = h.Add(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE b = h.Add(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE c = h.Add(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    HANDLE three[] = {a, b, c};

    // Only b (index 1) and c (index 2) are ready. The first wait takes b alone, the second then
    // finds c, and the third finds nothing.
    EXPECT_EQ(WaitForMultipleObjects(3, three, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, three, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, three, FALSE, 20), WAIT_TIMEOUT);

    // Wait-all with one object missing takes nothing from the others.
    SetEvent(b);
    ReleaseSemaphore(c, 1, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 20), WAIT_TIMEOUT);
    // This wait proves that b was left signalled but also consumes it, so b is set again for the
    // wait-all below. The unit of c has not been touched.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    SetEvent(b);

    // a is set only after a pause, so that the wait-all is likely to be blocked already and has to
    // complete on a later signal.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(a);
    });
    EXPECT_EQ(WaitForMultipleObjects(3, three, TRUE, 10000), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForMultipleObjects(3, three, FALSE, 0), WAIT_TIMEOUT) << "all three were taken";
}

TEST(Waits, RefusesBadArguments)
{
    Handles h;
    // Manual reset and signalled from the start, so an accepted wait succeeds at once and changes
    // nothing for the next case.
    HANDLE event = h.Add(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Nothing creates a handle after this close, so the stale value cannot have been given out
    // again when it is tried below.
    ASSERT_TRUE(CloseHandle(closed));
    // One more than the 64 handles a single wait accepts; the same array with a count of 64 passes
    // at the end.
    std::vector<HANDLE> many(65, event);
    HANDLE twice[] = {event, event};

    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    } cases[] = {
        {0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {65, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {1, nullptr, FALSE, ERROR_INVALID_PARAMETER},
        {2, twice, TRUE, ERROR_INVALID_PARAMETER},
        {1, &closed, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(WaitForMultipleObjects(64, many.data(), FALSE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "duplicates are fine in a wait-any";
}

TEST(Handles, CloseAndDuplicateFollowTheTable)
{
    // This test closes its handles itself instead of using Handles, because the open count must be
    // back at this value before the test returns.
    std::size_t before = platform::OpenHandleCount();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE copy = nullptr;
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 irrelevant: the copy gets the rights of
    // its source.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_TRUE(SetEvent(copy)) << "the object outlives the first handle";
    EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);

    HANDLE waitOnly = nullptr;
    // Without that flag the requested access counts, so this handle may wait but lacks the right
    // to set the event.
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &waitOnly, SYNCHRONIZE, FALSE, 0));
    EXPECT_EQ(WaitForSingleObject(waitOnly, 0), WAIT_OBJECT_0);
    EXPECT_FALSE(SetEvent(waitOnly));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE wider = nullptr;
    // A duplicate cannot gain rights its source lacks, so the call fails, yet it still closes
    // waitOnly. The CloseHandle below must therefore fail.
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), waitOnly, GetCurrentProcess(), &wider, EVENT_ALL_ACCESS, FALSE,
                                 DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CloseHandle(waitOnly)) << "closed by DUPLICATE_CLOSE_SOURCE even on failure";

    ASSERT_TRUE(CloseHandle(copy));
    // A handle already closed, a null one and the invalid value all answer the same error.
    for (HANDLE bad : {copy, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    EXPECT_FALSE(SetEvent(semaphore)) << "a semaphore is not an event";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(semaphore);
    EXPECT_EQ(platform::OpenHandleCount(), before);
}

} // namespace
