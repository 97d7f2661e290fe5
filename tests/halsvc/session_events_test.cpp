// Session, power, device and stop events at the scanner objects against the driver double: a
// client object passes them to its driver object; the service's own object runs its poll
// thread while the device is present and the machine awake.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>

#include "fake_driver.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "scanner.h"
#include "temp_machine_root.h"

namespace {

using namespace halsvc_test;

constexpr DWORD kSessionStateChanged = 0x94000018;
constexpr DWORD kOpen = 0x48000004;
constexpr DWORD kClose = 0x80000005;

halsvc::ScannerSettings SettingsFor(bool own)
{
    halsvc::ScannerSettings settings;
    settings.symbolicName = u"\\\\?\\usb#vid_1a2b&pid_0507#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    settings.driverFile = DriverPath(FAKE_LLD_FOLDER);
    settings.ownObject = own;
    return settings;
}

// The own object with a poll body the test controls: it may refuse to start or to stop.
class OwnScanner : public halsvc::CZNRHALScanner {
public:
    explicit OwnScanner(halsvc::IHALScannerParent* parent, DWORD waitMs = 60000)
        : CZNRHALScanner(parent, SettingsFor(true))
    {
        pollThreadWaitMs_ = waitMs;
    }
    ~OwnScanner() override
    {
        release.Set();
        if (ignoreStop)
            WaitForSingleObject(finished.event, 10000);
    }

    std::atomic<int> starts{0};
    bool giveUp = false;
    bool ignoreStop = false;
    struct Gate {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Gate() { CloseHandle(event); }
        void Set() { SetEvent(event); }
    } release, finished;

protected:
    DWORD PollThreadProc() override
    {
        ++starts;
        if (giveUp) {
            threadInitialised_ = false;
            SetEvent(readyEvent_);
            return 0;
        }
        if (ignoreStop) {
            threadInitialised_ = true;
            SetEvent(readyEvent_);
            WaitForSingleObject(release.event, 10000);
            finished.Set();
            return 0;
        }
        return CZNRHALScanner::PollThreadProc();
    }
};

class SessionEventsTest : public testing_support::MachineRootTest {
protected:
    // The input words of the session-state calls the driver saw, in order.
    std::vector<DWORD> SessionWords() const
    {
        std::vector<DWORD> words;
        for (const auto& call : driver_.Calls())
            if (call.code == kSessionStateChanged) {
                DWORD word = 0;
                std::memcpy(&word, call.firstBytesIn, sizeof word);
                words.push_back(word);
            }
        return words;
    }
    int CountOf(DWORD code) const
    {
        const auto codes = driver_.Codes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }

    FakeDriver driver_;
    RecordingParent parent_;
};

TEST_F(SessionEventsTest, ClientObjectPassesEveryEventToItsOpenDriverObjectAndReportsAFailure)
{
    halsvc::CZNRHALScanner client(&parent_, SettingsFor(false));
    // Not open: nothing reaches the driver.
    EXPECT_EQ(client.SessionStateChanged(7), S_OK);
    EXPECT_TRUE(SessionWords().empty());
    ASSERT_TRUE(client.OpenScanner());
    for (DWORD type : {0u, 1u, 2u, 5u, 6u, 7u, 8u, 0x4004u, 0x4012u, 0x8000u, 0x8004u})
        EXPECT_EQ(client.SessionStateChanged(type), S_OK);
    EXPECT_EQ(SessionWords(), (std::vector<DWORD>{0, 1, 2, 5, 6, 7, 8, 0x4004, 0x4012, 0x8000, 0x8004}));
    driver_.Fail(kSessionStateChanged, 0x8001);
    EXPECT_EQ(client.SessionStateChanged(2), halsvc::kHalDriverFailed);
    EXPECT_FALSE(client.PollThreadRunning());
}

TEST_F(SessionEventsTest, OwnObjectRunsOnePollThreadFromArrivalToRemovalAndAcrossSuspend)
{
    OwnScanner own(&parent_);
    own.SessionStateChanged(0x8000);
    own.SessionStateChanged(0x8000); // a second arrival starts no second thread
    EXPECT_TRUE(own.PollThreadRunning());
    EXPECT_EQ(own.starts, 1);
    EXPECT_EQ(CountOf(kOpen), 1);
    // Session changes other than connect and logon leave the own object as it is.
    for (DWORD type : {2u, 6u, 7u, 8u, 0x8002u})
        own.SessionStateChanged(type);
    EXPECT_TRUE(SessionWords().empty());

    own.SessionStateChanged(0x4004);
    EXPECT_FALSE(own.PollThreadRunning());
    EXPECT_FALSE(own.IsOpen());
    EXPECT_EQ(CountOf(kClose), 1);
    own.SessionStateChanged(0x4012);
    EXPECT_TRUE(own.PollThreadRunning());
    EXPECT_EQ(own.starts, 2);
    EXPECT_EQ(CountOf(kOpen), 2);
    // A resume of a running thread starts none but tells the driver once per resume.
    own.SessionStateChanged(0x4006);
    EXPECT_EQ(own.starts, 2);
    EXPECT_EQ(SessionWords(), (std::vector<DWORD>{0x8024, 0x4112, 0x4112}));

    own.SessionStateChanged(0x8004);
    EXPECT_FALSE(own.PollThreadRunning());
    EXPECT_FALSE(own.IsOpen());
    EXPECT_TRUE(own.HasDriver());
}

TEST_F(SessionEventsTest, FailedStartsAndAThreadThatWillNotStop)
{
    {
        // The open fails: no thread, the driver stays.
        OwnScanner own(&parent_);
        driver_.Fail(kOpen, 0x8001);
        own.SessionStateChanged(0x8000);
        EXPECT_FALSE(own.PollThreadRunning());
        EXPECT_EQ(own.starts, 0);
        EXPECT_TRUE(own.HasDriver());
        driver_.Script(kOpen, fake_lld::Answer{});
    }
    {
        // The thread gives up at its start: the device is closed and the driver let go.
        OwnScanner own(&parent_);
        own.giveUp = true;
        own.SessionStateChanged(0x8000);
        EXPECT_FALSE(own.PollThreadRunning());
        EXPECT_FALSE(own.IsOpen());
        EXPECT_FALSE(own.HasDriver());
    }
    {
        // A thread that does not stop in time is left running with what it uses, and no
        // second one starts.
        OwnScanner own(&parent_, 200);
        own.ignoreStop = true;
        own.SessionStateChanged(0x8000);
        ASSERT_TRUE(own.PollThreadRunning());
        own.SessionStateChanged(0x4004);
        EXPECT_TRUE(own.PollThreadAbandoned());
        EXPECT_TRUE(own.IsOpen());
        own.SessionStateChanged(0x4012);
        EXPECT_EQ(own.starts, 1);
        own.release.Set();
    }
}

TEST_F(SessionEventsTest, ThePlainThreadStartAndStopOpenAndCloseAroundTheThread)
{
    OwnScanner own(&parent_);
    own.StartPollThread();
    EXPECT_TRUE(own.PollThreadRunning());
    EXPECT_TRUE(own.IsOpen());
    own.StartPollThread(); // a running thread is not started again
    EXPECT_EQ(own.starts, 1);
    own.StopPollThread();
    EXPECT_FALSE(own.PollThreadRunning());
    EXPECT_FALSE(own.IsOpen());

    OwnScanner givesUp(&parent_);
    givesUp.giveUp = true;
    givesUp.StartPollThread();
    EXPECT_FALSE(givesUp.PollThreadRunning());
    EXPECT_FALSE(givesUp.IsOpen());
    EXPECT_FALSE(givesUp.HasDriver());
}

TEST_F(SessionEventsTest, SleepTimeSwitchesAndNamedEvents)
{
    using Scanner = halsvc::CZNRHALScannerBase;
    const std::u16string key = u"Software\\Corvane\\Q480\\SleepTime";
    DWORD extended = 7;
    DWORD maximum = 0;
    EXPECT_FALSE(Scanner::GetSleepTime(u"Q480", extended, maximum)); // no key
    EXPECT_EQ(extended, 0u);
    for (auto [name, value] : {std::pair{u"ExtendedSleepTime", 30u}, {u"Max", 60u}, {u"Min", 60u}})
        ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, key, name, value, KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_TRUE(Scanner::GetSleepTime(u"Q480", extended, maximum));
    EXPECT_EQ(extended, 30u);
    EXPECT_EQ(maximum, 60u);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, key, u"Min", 10, KEY_WOW64_32KEY), ERROR_SUCCESS);
    EXPECT_FALSE(Scanner::GetSleepTime(u"Q480", extended, maximum)); // Min differs from Max
    EXPECT_EQ(extended, 0u);

    constexpr char16_t kName[] = u"Global\\SessionEventsTestTimed";
    EXPECT_EQ(Scanner::SignalNamedEvent(kName), 1); // none: nothing to do
    EXPECT_FALSE(Scanner::CheckTimedEvent(kName, 60, 10));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kName);
    ASSERT_TRUE(event);
    EXPECT_EQ(Scanner::SignalNamedEvent(kName), 1);
    EXPECT_EQ(Scanner::ClearNamedEvent(kName), 1); // consumes the signal
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(Scanner::CheckTimedEvent(kName, 0, 10));
    EXPECT_FALSE(Scanner::CheckTimedEvent(kName, 5, 10));
    EXPECT_TRUE(Scanner::CheckTimedEvent(kName, 60, 10)); // the first call starts the period
    EXPECT_FALSE(Scanner::CheckTimedEvent(kName, 60, 10)); // not due again at once
    SetEvent(event);
    EXPECT_FALSE(Scanner::CheckTimedEvent(kName, 60, 10)); // a signal starts the period again
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    CloseHandle(event);
}

} // namespace
