// Sessions: the active console session is machine-wide and settable; sessions of processes.
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/errors.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

// Exits with the active console session it sees (low byte).
Q480_TEST_CHILD(report_console_session)
{
    // An exit status carries only eight bits, so the mask makes that cut explicit: session 3
    // reaches the parent as exit code 3.
    return static_cast<int>(WTSGetActiveConsoleSessionId() & 0xFF);
}

// The child half of ProcessesReportTheirSessions: it reports that it runs, then stays alive so
// that its process id can be looked up.
Q480_TEST_CHILD(sleep_in_session)
{
    // The parent makes this event before it spawns the child, so the name is there to open;
    // setting it needs no right beyond EVENT_MODIFY_STATE.
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\session-child");
    SetEvent(started);
    CloseHandle(started);
    // Longer than the parent's 20 second wait, yet bounded, so a child whose parent failed before
    // TerminateProcess still ends by itself.
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
}

using Sessions = testing_support::MachineRootTest;

TEST_F(Sessions, TheConsoleSessionIsSetForEveryProcess)
{
    // Has to come before the first set, as it reads the state in which no console session was ever
    // chosen.
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 1u) << "unset: the default session";
    ASSERT_TRUE(platform::SetActiveConsoleSession(3));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), 3u);
    // A separate process shows that the setting is not kept in this process's memory alone.
    testing_support::ChildProcess child("report_console_session");
    EXPECT_EQ(child.Wait(), 3);

    // Having no console session is a setting of its own: it reads back as kNoConsoleSession, while
    // the unset state reads as 1.
    ASSERT_TRUE(platform::SetActiveConsoleSession(platform::kNoConsoleSession));
    EXPECT_EQ(WTSGetActiveConsoleSessionId(), platform::kNoConsoleSession);
}

TEST_F(Sessions, ProcessesReportTheirSessions)
{
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    EXPECT_EQ(session, platform::CurrentSessionId());

    platform::SpawnOptions options;
    // The child takes its session from this variable. 4 is not the default session 1, so a lookup
    // that fell back to the default would fail below.
    options.environment = {{"Q480_SESSION_ID", "4"}};
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, u"Global\\session-child");
    DWORD pid = 0;
    HANDLE child = platform::SpawnProcess(testing_support::SelfExecutable(), {u"--child", u"sleep_in_session"},
                                          options, &pid);
    ASSERT_NE(child, nullptr);
    // Once the event is set the child is surely running, so the lookup by id that follows meets a
    // live process.
    ASSERT_EQ(WaitForSingleObject(started, 20000), WAIT_OBJECT_0);
    CloseHandle(started);
    ASSERT_TRUE(ProcessIdToSessionId(pid, &session));
    EXPECT_EQ(session, 4u);
    TerminateProcess(child, 1);
    // TerminateProcess does not wait for the end, so without this wait the id could still name a
    // process in the last lookup.
    WaitForSingleObject(child, 20000);
    CloseHandle(child);

    EXPECT_FALSE(ProcessIdToSessionId(pid, &session)) << "the id names no process now";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The id is valid here, which leaves the null result pointer as the reason for the refusal.
    EXPECT_FALSE(ProcessIdToSessionId(GetCurrentProcessId(), nullptr));
}

// A user's session is where the session settings log them on, the console's first; the
// interactive user is the console session's.
TEST_F(Sessions, AUsersSessionIsWhereTheSettingsLogThemOn)
{
    const std::uint32_t me = ::getuid();
    // The SIDs set below end in this same number, which ties them to this user id.
    constexpr std::uint32_t kOther = 65534;
    EXPECT_EQ(platform::SessionOfUser(me), 1u) << "unset: the default session has this process's user";
    EXPECT_EQ(platform::InteractiveUserId(), me);
    EXPECT_EQ(platform::SessionOfUser(kOther), std::nullopt);

    // Session 5 is set before 3, so the answer 3 below cannot come from the order of the calls.
    ASSERT_TRUE(platform::SetSessionUser(5, platform::SessionUser{u"nobody", u"S-1-5-21-1000-1000-1000-65534"}));
    ASSERT_TRUE(platform::SetSessionUser(3, platform::SessionUser{u"nobody", u"S-1-5-21-1000-1000-1000-65534"}));
    EXPECT_EQ(platform::SessionOfUser(kOther), 3u) << "the lowest of its sessions";
    EXPECT_EQ(platform::InteractiveUserId(), me);
    ASSERT_TRUE(platform::SetActiveConsoleSession(5));
    EXPECT_EQ(platform::SessionOfUser(kOther), 5u) << "the console's before the others";
    EXPECT_EQ(platform::InteractiveUserId(), kOther);
    EXPECT_EQ(platform::SessionOfUser(me), 1u);

    // Storing nullopt says that nobody is logged on, which overrides the default user of session
    // 1; ClearSessionUser in the next test removes the setting and brings that user back.
    ASSERT_TRUE(platform::SetSessionUser(1, std::nullopt));
    EXPECT_EQ(platform::SessionOfUser(me), std::nullopt) << "logged on nowhere";
    // Sessions 3 and 5 still have their user, but without a console session nobody counts as
    // interactive.
    ASSERT_TRUE(platform::SetActiveConsoleSession(platform::kNoConsoleSession));
    EXPECT_EQ(platform::InteractiveUserId(), std::nullopt);
}

// The SID alone answers as the whole user does, in each state of a session's setting.
TEST_F(Sessions, AUsersSidAloneIsTheSessionsUsersSid)
{
    const std::u16string kOtherSid = u"S-1-5-21-1000-1000-1000-65534";
    ASSERT_TRUE(platform::SetSessionUser(3, platform::SessionUser{u"nobody", kOtherSid}));
    ASSERT_TRUE(platform::SetSessionUser(4, std::nullopt));
    ASSERT_TRUE(platform::SetSessionUser(1, platform::SessionUser{u"nobody", kOtherSid}));
    ASSERT_TRUE(platform::ClearSessionUser(1));
    const struct {
        DWORD session;
        std::optional<std::u16string> sid;
    } cases[] = {
        {1, platform::CurrentUserSid()}, // no setting (any more): the default session's user is this process's
        {3, kOtherSid},                  // the user the setting names
        {4, std::nullopt},               // nobody logged on there
        {7, std::nullopt},               // no setting outside the default session: nobody
    };
    for (const auto& expected : cases) {
        EXPECT_EQ(platform::UserSidOfSession(expected.session), expected.sid) << "session " << expected.session;
        // The whole user and the SID alone are two lookups; both must give the same SID, or both
        // nothing.
        const auto user = platform::UserOfSession(expected.session);
        EXPECT_EQ(user ? std::optional(user->sid) : std::nullopt, expected.sid) << "session " << expected.session;
    }
}

} // namespace
