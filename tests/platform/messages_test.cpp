// Per-thread message queues, message windows, cross-thread sends and the message-pumping wait.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/messages.h"
#include "platform/sync.h"
#include "platform/threads.h"

namespace {

// A thread that owns a message window and pumps until WM_QUIT.
class WindowThread {
public:
    // Returns once the new thread has created its window, or after ten seconds, so window() can be
    // used straight away. The window has to be created on the thread itself, because messages for
    // a window go to the queue of the thread that created it.
    explicit WindowThread(platform::WindowProcedure procedure)
    {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        thread_.Start([this, procedure, ready] {
            window_ = platform::CreateMessageWindow(procedure);
            SetEvent(ready);
            MSG msg;
            // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the
            // loop on both.
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
            return static_cast<DWORD>(msg.wParam);
        });
        WaitForSingleObject(ready, 10000);
        CloseHandle(ready);
    }
    ~WindowThread()
    {
        // WM_QUIT goes to the thread, not the window, and ends the loop above. The join must come
        // before the members are destroyed, because the thread's function uses them through this.
        PostThreadMessageW(thread_.id(), WM_QUIT, 0, 0);
        thread_.Join(10000);
    }
    HWND window() const { return window_; }
    platform::Thread& thread() { return thread_; }

private:
    platform::Thread thread_;
    // Atomic because the new thread writes it while other threads read it.
    std::atomic<HWND> window_{nullptr};
};

TEST(MessageQueue, PostedMessagesComeInOrderThroughFiltersThenQuit)
{
    std::vector<UINT> dispatched;
    HWND window = platform::CreateMessageWindow([&](HWND, UINT message, WPARAM, LPARAM) {
        dispatched.push_back(message);
        return LRESULT{0};
    });
    ASSERT_NE(window, nullptr);
    // Posted to the thread without a window, so it never reaches the window procedure and is
    // missing from the dispatched list below.
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 11, 0);
    PostMessageW(window, WM_USER + 2, 0, 0);
    PostMessageW(window, WM_APP, 0, 0);
    PostQuitMessage(3);

    MSG msg{};
    // The filter skips the two messages posted earlier. PM_NOREMOVE leaves WM_APP in the queue, so
    // the loop below still dispatches it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
    EXPECT_EQ(msg.message, WM_APP) << "range filter";
    // A window handle of -1 selects only messages that belong to no window.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1u) << "thread messages only";
    EXPECT_EQ(msg.wParam, 11u);
    EXPECT_EQ(msg.hwnd, nullptr);

    int got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0)
        DispatchMessageW(&msg);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(dispatched, (std::vector<UINT>{WM_USER + 2, WM_APP})) << "WM_QUIT only after the posted ones";
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "quit is delivered once";
    EXPECT_TRUE(DestroyWindow(window));
    // No message loop runs between the two lines, so DestroyWindow must have called the procedure
    // directly.
    EXPECT_EQ(dispatched.back(), WM_DESTROY);
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageQueue, PostingNeedsAQueueAndRespectsTheQuota)
{
    // Keeps the thread alive but idle while the post is tried, so the failure comes from the
    // missing queue and not from a thread that has already ended.
    HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    platform::Thread quiet;
    quiet.Start([&] {
        WaitForSingleObject(proceed, 10000);
        return DWORD{0};
    });
    EXPECT_FALSE(PostThreadMessageW(quiet.id(), WM_USER, 0, 0)) << "no queue before its first queue call";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    SetEvent(proceed);
    quiet.Join(10000);

    MSG msg;
    // Any queue call gives the calling thread its queue; without this the posts below could fail
    // for lack of one.
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    int posted = 0;
    // The 10000th post succeeds and the next one fails, which leaves posted at 10000. The second
    // condition only stops the loop if no quota is applied.
    while (PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0) && posted <= 10000)
        ++posted;
    EXPECT_EQ(posted, 10000);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_QUOTA);
    // The queue belongs to the thread, so leftovers would show up in later tests that run on it.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    CloseHandle(proceed);
}

TEST(SendMessage, RunsOnTheWindowThreadAndServesSendsBackMeanwhile)
{
    std::atomic<int> callsOnMain{0};
    DWORD mainThread = GetCurrentThreadId();
    HWND mainWindow = platform::CreateMessageWindow([&](HWND, UINT, WPARAM wParam, LPARAM) {
        EXPECT_EQ(GetCurrentThreadId(), mainThread);
        ++callsOnMain;
        return static_cast<LRESULT>(wParam * 2);
    });
    std::atomic<DWORD> ranOn{0};
    WindowThread worker([&](HWND, UINT message, WPARAM wParam, LPARAM) -> LRESULT {
        if (message != WM_USER)
            return 0;
        ranOn = GetCurrentThreadId();
        // A send back to the waiting sender's thread must not deadlock.
        return SendMessageW(mainWindow, WM_USER, wParam + 1, 0) + 1;
    });
    // The worker gets 20 and sends 21 back, the main window doubles it to 42, and the worker adds
    // 1: 43. Meanwhile this thread is blocked in SendMessageW and has to run mainWindow's
    // procedure from there.
    EXPECT_EQ(SendMessageW(worker.window(), WM_USER, 20, 0), 43);
    EXPECT_EQ(ranOn.load(), worker.thread().id());
    EXPECT_EQ(callsOnMain.load(), 1);
    // Comes after the check of callsOnMain, since this call raises the count as well.
    EXPECT_EQ(SendMessageW(mainWindow, WM_USER, 5, 0), 10) << "same thread: a direct call";
    DestroyWindow(mainWindow);
}

TEST(SendMessage, ASenderIsReleasedWhenTheWindowThreadEnds)
{
    std::atomic<HWND> window{nullptr};
    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE leave = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    platform::Thread owner;
    owner.Start([&] {
        // The procedure would answer 99, so the 0 expected below shows that the send ended without
        // it ever running.
        window = platform::CreateMessageWindow([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{99}; });
        SetEvent(created);
        WaitForSingleObject(leave, 10000); // never pumps
        return DWORD{0};
    });
    WaitForSingleObject(created, 10000);
    std::thread releaser([&] {
        // Gives the main thread time to be waiting in SendMessageW before the window's thread
        // ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SetEvent(leave);
    });
    EXPECT_EQ(SendMessageW(window.load(), WM_USER, 0, 0), 0);
    releaser.join();
    EXPECT_TRUE(owner.Join(10000));
    EXPECT_FALSE(PostMessageW(window.load(), WM_USER, 0, 0)) << "its windows went with it";
    EXPECT_FALSE(DestroyWindow(window.load()));
    CloseHandle(created);
    CloseHandle(leave);
}

TEST(DestroyWindow, OnlyTheOwnerThreadMay)
{
    WindowThread worker([](HWND, UINT, WPARAM, LPARAM) { return LRESULT{0}; });
    EXPECT_FALSE(DestroyWindow(worker.window()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A null procedure is refused and no window is made.
    EXPECT_EQ(platform::CreateMessageWindow(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(MsgWait, EndsForNewInputOnlyAndKeepsMessagesFlowingDuringAWait)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    MSG msg;
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    // The index just past the handles stands for input: with one handle that is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    // The filter matches nothing, so WM_USER stays queued, but the peek marks it as seen. The next
    // wait therefore times out although the queue is not empty.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE) == FALSE);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT)
        << "input already seen by PeekMessageW does not end a wait again";
    // Waiting for all handles together with input is not supported here and fails at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &done, TRUE, 10, QS_ALLINPUT), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // Removes the WM_USER still queued from above before the second half starts.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }

    int dispatched = 0;
    HWND window = platform::CreateMessageWindow([&](HWND, UINT, WPARAM, LPARAM) {
        // A plain int is enough: the poster only posts, and the procedure runs on this thread.
        ++dispatched;
        return LRESULT{0};
    });
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            PostMessageW(window, WM_USER, 0, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Set after the last post, so the wait may report the event while messages are still
        // queued.
        SetEvent(done);
    });
    DWORD result;
    while ((result = MsgWaitForMultipleObjects(1, &done, FALSE, 10000, QS_ALLINPUT)) == WAIT_OBJECT_0 + 1) {
        // Has to empty the queue before waiting again, because a message that was seen but left
        // behind would not end the next wait.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    poster.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    // Picks up messages that arrived between the last inner loop and the event; without it the
    // count could fall short of 50.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
    EXPECT_EQ(dispatched, 50);
    DestroyWindow(window);
    CloseHandle(done);
}

} // namespace
