// Console control events from signals, handled on the layer's thread; the message box's default answers.
#include <csignal>
#include <future>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/process_identity.h"

namespace {

std::promise<std::pair<DWORD, DWORD>> seen; // control type and the thread it ran on

BOOL KeepRunning(DWORD ctrlType)
{
    seen.set_value({ctrlType, GetCurrentThreadId()});
    return TRUE;
}

BOOL Decline(DWORD) { return FALSE; }

TEST(ConsoleControl, SignalBecomesAnEventOnAnotherThreadAndTrueKeepsTheProcess)
{
    ASSERT_TRUE(SetConsoleCtrlHandler(Decline, TRUE));
    ASSERT_TRUE(SetConsoleCtrlHandler(KeepRunning, TRUE)); // the newest runs first
    auto result = seen.get_future();
    std::raise(SIGHUP);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto [ctrlType, thread] = result.get();
    EXPECT_EQ(ctrlType, CTRL_LOGOFF_EVENT);
    EXPECT_NE(thread, GetCurrentThreadId());
    EXPECT_TRUE(SetConsoleCtrlHandler(KeepRunning, FALSE));
    EXPECT_TRUE(SetConsoleCtrlHandler(Decline, FALSE));
    EXPECT_FALSE(SetConsoleCtrlHandler(Decline, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

Q480_TEST_CHILD(declining_console)
{
    SetConsoleCtrlHandler(Decline, TRUE);
    std::raise(SIGTERM);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ConsoleControl, WhenNoHandlerTakesTheEventTheSignalEndsTheProcess)
{
    testing_support::ChildProcess child("declining_console");
    EXPECT_EQ(child.Wait(20000), -1) << "ended by its signal, not by an exit code";
}

// SIGTERM ignored as nohup or a script's background job leaves it; the hang-up after it ends the
// child with whether the ignored signal reached the handler (the events come in signal order).
bool terminateSeen = false;

BOOL ExitOnHangUp(DWORD ctrlType)
{
    if (ctrlType == CTRL_CLOSE_EVENT)
        terminateSeen = true;
    if (ctrlType == CTRL_LOGOFF_EVENT)
        ::_exit(terminateSeen ? 1 : 0);
    return TRUE;
}

Q480_TEST_CHILD(ignoring_terminate)
{
    std::signal(SIGTERM, SIG_IGN);
    SetConsoleCtrlHandler(ExitOnHangUp, TRUE);
    std::raise(SIGTERM);
    std::raise(SIGHUP);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(ConsoleControl, ASignalIgnoredBeforeTheHandlersStaysIgnored)
{
    testing_support::ChildProcess child("ignoring_terminate");
    EXPECT_EQ(child.Wait(20000), 0) << "1: the ignored SIGTERM reached the handler; -1: it ended the child";
}

TEST(MessageBox, AnswersTheDefaultButtonAtOnce)
{
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK | MB_ICONERROR, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_RETRYCANCEL | MB_DEFBUTTON4, IDCANCEL}, // past the last button: the last
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageBoxW(nullptr, u"Could not open service", u"q480svc", c.type), c.answer) << c.type;
    EXPECT_EQ(MessageBoxW(nullptr, u"text", nullptr, 0x7), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
