// The button-poll thread against a scripted host: the driver's button answers, the DisableButtons
// masks, the signals that reach the stand-in button application in its own process, the first
// poll after a pause, and the device key values written at the thread's start.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "button_poll.h"
#include "child_process.h"
#include "other_user.h"
#include "platform/com/bstr_holders.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scanlld/scanlld.h"
#include "support/utilities.h"
#include "temp_machine_root.h"

namespace {

using namespace halsvc;

// The application is started here without a device name, so its own default has to be this same
// text; otherwise its objects would carry other names and no press would reach it.
constexpr char16_t kFriendlyName[] = u"Norvy Q480 Scanner";
constexpr char16_t kClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";

// The id goes in twice, as the button's ID and inside the XPath: Press(2, 4, u"Short") gives
// Button ID="2", Function="4", the text Short and Item[@ID='Button2'].
std::u16string Press(int id, int function, const char16_t* kind)
{
    std::u16string xml;
    platform::FormatWide(xml, platform::NumberLocale::Classic,
                         u"<Buttons><Button ID=\"%d\"><Event Function=\"%d\">%s</Event><XPath>/Scanner/Buttons/List/"
                         u"Item[@ID='Button%d']</XPath></Button></Buttons>",
                         id, function, kind, id);
    return xml;
}

TEST(ButtonsXmlTest, PressesFunctionsAndWhatIsNoPress)
{
    struct Case {
        std::u16string xml;
        bool result, simplex, duplex, longPress;
        int function;
    };
    // Button 2 is simplex and button 3 duplex; without a Function attribute the function is 1. A
    // false result does not mean an untouched press: the "Medium" case fails and still leaves
    // simplex set with function 3, so callers must go by the result first.
    const Case cases[] = {
        {Press(2, 4, u"Short"), true, true, false, false, 4},
        {Press(3, 9, u"Long"), true, false, true, true, 9},
        {u"<Buttons><Button ID=\"2\"><Event>Long</Event></Button></Buttons>", true, true, false, true, 1},
        {u"<Buttons><Event Function=\"7\"/></Buttons>", true, false, false, false, 7}, // function only
        {Press(5, 3, u"Short"), false, false, false, false, 1},
        {Press(2, 3, u"Medium"), false, true, false, false, 3},
        {u"<Buttons DocumentSource=\"Flatbed\"/>", false, false, false, false, 1},
        {u"not xml", false, false, false, false, 1},
    };
    for (const Case& c : cases) {
        // A new press for each case, so the expected defaults (no side, not long, function 1)
        // cannot be hidden or faked by what an earlier case left.
        ButtonPress press;
        EXPECT_EQ(ParseButtonsXml(c.xml, press), c.result) << platform::ToUtf8(c.xml);
        EXPECT_EQ(press.simplex, c.simplex) << platform::ToUtf8(c.xml);
        EXPECT_EQ(press.duplex, c.duplex) << platform::ToUtf8(c.xml);
        EXPECT_EQ(press.longPress, c.longPress) << platform::ToUtf8(c.xml);
        EXPECT_EQ(press.function, c.function) << platform::ToUtf8(c.xml);
    }
}

TEST(ButtonsXmlTest, DisableButtonsMasks)
{
    struct Case {
        DWORD mask;
        bool longPress;
        bool simplexLeft, duplexLeft;
    };
    // The plain bits drop their side for short and long presses alike, as the long duplex case
    // shows, while the Long bits act only when longPress is set: kIgnoreSimplexLong leaves a short
    // simplex press and drops a long one.
    const Case cases[] = {
        {0, true, true, true},
        {kIgnoreSimplex, false, false, true},
        {kIgnoreDuplex, true, true, false},
        {kIgnoreSimplexLong, false, true, true},
        {kIgnoreSimplexLong, true, false, true},
        {kIgnoreDuplexLong, true, true, false},
        {kIgnoreSimplexLong | kIgnoreDuplexLong, false, true, true},
        {0x4000 | 0x8000, true, true, true}, // the settings model's bits
    };
    for (const Case& c : cases) {
        // Both sides start set, so a case also shows that the mask left the other side alone.
        ButtonPress press{true, true, c.longPress, 1};
        ApplyDisableButtons(c.mask, press);
        EXPECT_EQ(press.simplex, c.simplexLeft) << std::hex << c.mask << " long " << c.longPress;
        EXPECT_EQ(press.duplex, c.duplexLeft) << std::hex << c.mask << " long " << c.longPress;
    }
}

// The scanner object as the thread sees it: each poll answers the next scripted text (then no
// press) with polling enabled or not as scripted; every call is counted.
class ScriptedHost : public ButtonPollHost {
public:
    // One pass of the thread. An entry with enabled false is used up by IsButtonPollEnabled and
    // its answer is never handed out.
    struct Poll {
        std::u16string answer;
        bool enabled = true;
    };

    std::optional<std::u16string> CurrentUserSid() override { return std::u16string(); }
    std::u16string PanelFriendlyName() override { return kFriendlyName; }
    void WriteScreen(const std::u16string&, std::vector<BYTE>&) override { ++screens; }

    BOOL CallPollDriver(DWORD code, BSTR, BSTR* textOut, void*, std::size_t) override
    {
        // The script and the counters are shared with the test's thread, which may replace the
        // script or wait on it during a call.
        std::lock_guard lock(mutex_);
        // Counted before the outcome is known, so refused locks are in the count too; a test that
        // compares locks with unlocks has to subtract them.
        ++calls[code];
        if (code == LLD_CC_GET_SUPPORTED) {
            *textOut = SysAllocString(supported.c_str());
            return TRUE;
        }
        if (code == LLD_CC_LOCK_SCANNER && failLocks > 0) {
            --failLocks; // a client holds the scanner
            return FALSE;
        }
        if (code == LLD_CC_POLL_BUTTONS) {
            // A copy, not a reference, because pop_front below destroys the entry. An empty script
            // answers with a document that holds no press, so the thread can go on polling for as
            // long as the test needs.
            const std::u16string answer = polls.empty() ? u"<Buttons/>" : polls.front().answer;
            if (!polls.empty())
                polls.pop_front();
            ++polled;
            changed_.notify_all();
            *textOut = SysAllocString(answer.c_str());
            return TRUE;
        }
        return TRUE;
    }
    bool HasDeviceHandle() override { return true; }
    bool IsConnected() override { return true; }
    // An enabled entry stays at the front for the poll that follows, which removes it. A paused
    // one has to be removed here, since no poll comes to do it and the script would never move on.
    // An empty script counts as enabled.
    bool IsButtonPollEnabled() override
    {
        std::lock_guard lock(mutex_);
        if (polls.empty() || polls.front().enabled)
            return true;
        polls.pop_front(); // a pass that found polling paused
        changed_.notify_all();
        return false;
    }
    void PurgeDeadClients() override { ++purges; }
    std::u16string ClassKeyPath() override { return kClassKey; }
    // Read without the mutex, so a test has to set the mask before it starts the thread.
    DWORD GetDisableButtons() override { return disableButtons; }

    // Replaces the script while the thread may run.
    void Script(std::deque<Poll> script)
    {
        std::lock_guard lock(mutex_);
        polls = std::move(script);
        // Forgets the baseline of the script before; with the old one, WaitForScript could return
        // as soon as the new script is empty, without waiting for a further poll.
        drainedAt = -1;
    }

    // Waits until the script is used up and one more poll happened.
    bool WaitForScript(int timeoutMs = 15000)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            if (!polls.empty())
                return false;
            // Notes the poll count when the script is first seen empty, then waits for it to grow.
            // With one entry, the count is 1 when the script runs out and the wait ends at 2. That
            // further poll shows that the thread is done with the last scripted answer, so a test
            // may then check that nothing was signalled.
            if (drainedAt < 0)
                drainedAt = polled;
            return polled > drainedAt;
        });
    }

    // The members from here on are open to the tests: set them before the thread starts, and read
    // the plain counters after it is joined.
    std::deque<Poll> polls;
    std::u16string supported = u"<Scanner><Buttons><List><Item ID=\"Button2\"/></List></Buttons></Scanner>";
    DWORD disableButtons = 0;
    int failLocks = 0;
    std::map<DWORD, int> calls;
    int polled = 0;
    int drainedAt = -1;
    // Atomic because WriteScreen and PurgeDeadClients count without taking the mutex.
    std::atomic<int> screens{0};
    std::atomic<int> purges{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// The thread on the host, stopped and joined at the end of the scope.
class PollThread {
public:
    // Both events reset themselves when a wait succeeds. The constructor's wait therefore uses up
    // the first ready signal, and the destructor's check can pass only on a second one. The host
    // is held by reference and must outlive this object.
    explicit PollThread(ScriptedHost& host)
        : stop_(CreateEventW(nullptr, FALSE, FALSE, nullptr)), ready_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
    {
        // Started in the body, when the events and the flag the thread is given already exist.
        thread_ = std::thread([this, &host] { RunButtonPollThread(host, {stop_, ready_, &initialised_}); });
        EXPECT_EQ(WaitForSingleObject(ready_, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(initialised_);
    }
    ~PollThread()
    {
        // The order matters: stop, join, then look at ready_ without waiting, as a finished thread
        // can signal nothing more. The handles are closed last because the thread uses them until
        // it returns.
        SetEvent(stop_);
        thread_.join();
        EXPECT_EQ(WaitForSingleObject(ready_, 0), WAIT_OBJECT_0); // signalled again at the end
        CloseHandle(stop_);
        CloseHandle(ready_);
    }

private:
    HANDLE stop_;
    HANDLE ready_;
    std::atomic<bool> initialised_{false};
    std::thread thread_;
};

class ButtonPollTest : public testing_support::MachineRootTest {
protected:
    // Builds names such as Global\{...}!Norvy Q480 Scanner!CHANNELMUX. The application and the
    // code under test must arrive at the same text, or they miss each other without an error.
    std::u16string ObjectName(const char16_t* last)
    {
        return u"Global\\{7E96528B-B355-40B7-9632-CEA2DD697D7C}!" + std::u16string(kFriendlyName) + u"!" + last;
    }

    // Starts the stand-in application and waits until its objects exist.
    std::future<testing_support::ProgramResult> StartApplication(const std::vector<std::string>& args)
    {
        // The arguments are captured by value because the task can outlive the caller's vector.
        // The future's destructor waits for the program to end, so the application's own timeout
        // also limits a test that leaves early.
        auto result = std::async(std::launch::async, [args] { return testing_support::RunProgram("q480-buttonapp", args); });
        // Tries for about 5 seconds (500 times 10 ms). When the semaphore never appears this
        // returns all the same, and the test fails later on the application's result.
        for (int tries = 0; tries < 500; ++tries) {
            if (HANDLE channels = OpenSemaphoreW(SYNCHRONIZE, FALSE, ObjectName(u"CHANNELMUX").c_str())) {
                CloseHandle(channels);
                break;
            }
            Sleep(10);
        }
        return result;
    }
};

TEST_F(ButtonPollTest, PressesReachTheApplicationInItsOwnProcess)
{
    // Started before the poll thread, since a press that finds no semaphore is not signalled and
    // would be lost.
    auto application = StartApplication({"run", "--presses", "2", "--timeout-ms", "20000", "--initial-count", "3"});
    ScriptedHost host;
    host.disableButtons = kIgnoreSimplexLong;
    host.Script({{Press(2, 4, u"Long")},                            // ignored: long simplex presses are off
                 {u"<Buttons><Event Function=\"9\"/></Buttons>"}, // the function only: nothing to signal
                 {Press(2, 5, u"Short")},
                 {Press(3, 2, u"Long")}});
    testing_support::ProgramResult result;
    {
        PollThread thread(host);
        // Waits inside the scope, so the thread keeps polling until the application has its
        // presses; the counters are checked after the scope, when the thread is joined.
        result = application.get(); // the application ends after its two presses
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The count 3 the semaphore had is replaced by the function; the long press also set configure.
    EXPECT_EQ(result.out, "ready\npress SIMPLEX function 5 short\npress DUPLEX function 2 long\n");
    // Equal counts show that no pass left the scanner locked.
    EXPECT_EQ(host.calls[LLD_CC_LOCK_SCANNER], host.calls[LLD_CC_UNLOCK_SCANNER]);
    EXPECT_EQ(host.screens, 20); // the default screens, once, under the first lock
}

// The same answer at two polls in a row is the same press twice; an answer without a press
// after one is no press.
TEST_F(ButtonPollTest, ARepeatedAnswerIsPressedAgainAndANewOneReadAnew)
{
    auto application = StartApplication({"run", "--presses", "3", "--timeout-ms", "20000"});
    ScriptedHost host;
    // Four answers but three presses: were the second answer taken for the first one still
    // standing, the application would get only two and run into its timeout.
    host.Script({{Press(2, 5, u"Short")}, {Press(2, 5, u"Short")}, {u"<Buttons/>"}, {Press(3, 2, u"Short")}});
    testing_support::ProgramResult result;
    {
        PollThread thread(host);
        result = application.get();
    }
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "ready\npress SIMPLEX function 5 short\npress SIMPLEX function 5 short\n"
                          "press DUPLEX function 2 short\n");
}

TEST_F(ButtonPollTest, NothingIsSignalledWithoutTheSemaphoreNorForThePollAfterAPause)
{
    // The test holds the channel events itself, so a wrong signal would be seen; only the
    // semaphore is missing at first.
    HANDLE simplex = CreateEventW(nullptr, FALSE, FALSE, ObjectName(u"SIMPLEX:CHANNELID!0").c_str());
    HANDLE duplex = CreateEventW(nullptr, FALSE, FALSE, ObjectName(u"DUPLEX:CHANNELID!1").c_str());
    ScriptedHost host;
    host.Script({{Press(2, 1, u"Short")}}); // no semaphore: no channel event
    {
        PollThread thread(host);
        ASSERT_TRUE(host.WaitForScript());
        EXPECT_EQ(WaitForSingleObject(simplex, 0), WAIT_TIMEOUT);

        // Made before the new script is set, so a missing semaphore cannot be the reason why the
        // simplex press is dropped.
        HANDLE channels = CreateSemaphoreW(nullptr, 0, 100, ObjectName(u"CHANNELMUX").c_str());
        host.Script({{u"", false}, {Press(2, 1, u"Short")}, {Press(3, 6, u"Short")}});
        // The duplex press is scripted last, so once it arrives the simplex press has been dealt
        // with and can be checked without waiting.
        ASSERT_EQ(WaitForSingleObject(duplex, 15000), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(simplex, 0), WAIT_TIMEOUT); // dropped: made while polling was paused
        // ReleaseSemaphore reports the count before its own release, here the 6 of the duplex
        // press's function. The start value of -1 keeps a failed release from passing.
        LONG count = -1;
        ReleaseSemaphore(channels, 1, &count);
        EXPECT_EQ(count, 6);
        CloseHandle(channels);
    }
    CloseHandle(simplex);
    CloseHandle(duplex);
}

// Makes the application's objects as the user "nobody", open to all, and tells (args: the
// three names); once told again, answers whether a press reached them: 1 when one did.
Q480_TEST_CHILD(button_objects_of_nobody)
{
    // The user changes before the objects are made, so that they belong to nobody. Exit codes from
    // 20 mark a failed step and cannot be mistaken for the answers 0 and 1.
    if (!testing_support::BecomeNobody())
        return 20;
    // With the objects open to all, access rights cannot be what keeps a press away from them;
    // only the choice by user can.
    platform::EveryoneMaySignal everyone;
    HANDLE channels = CreateSemaphoreW(everyone.get(), 0, 100, platform::FromUtf8(args.at(0)).c_str());
    HANDLE simplex = CreateEventW(everyone.get(), TRUE, FALSE, platform::FromUtf8(args.at(1)).c_str());
    HANDLE configure = CreateEventW(everyone.get(), TRUE, FALSE, platform::FromUtf8(args.at(2)).c_str());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\objects-made");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\press-signalled");
    // The order of the conditions is the protocol: ready is set only when all the handles exist,
    // and the wait for done comes after that.
    if (!channels || !simplex || !configure || !ready || !done || !SetEvent(ready) ||
        WaitForSingleObject(done, 20000) != WAIT_OBJECT_0)
        return 21;
    // The semaphore starts at 0 and the events start unset, so a wait that succeeds at once means
    // that a press got through.
    const bool reached = WaitForSingleObject(channels, 0) == WAIT_OBJECT_0 ||
                         WaitForSingleObject(simplex, 0) == WAIT_OBJECT_0 ||
                         WaitForSingleObject(configure, 0) == WAIT_OBJECT_0;
    return reached ? 1 : 0;
}

TEST_F(ButtonPollTest, PressesReachOnlyTheObjectsOfTheInteractiveUsersApplication)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    const struct {
        bool nobodyIsTheInteractiveUser;
        int exitCode; // of the child: 1 when the press reached its objects
    } cases[] = {{false, 0}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nobodyIsTheInteractiveUser ? "nobody is logged on at the console" : "nobody is another user");
        if (c.nobodyIsTheInteractiveUser) {
            ASSERT_TRUE(platform::SetSessionUser(1, platform::SessionUser{u"nobody", u"S-1-5-21-1000-1000-1000-65534"}));
        }
        platform::EveryoneMaySignal everyone;
        // Both events are made before the child starts, because it only opens them, and are open
        // to all because it does so as nobody.
        HANDLE ready = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\objects-made");
        HANDLE done = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\press-signalled");
        testing_support::ChildProcess child(
            "button_objects_of_nobody", {platform::ToUtf8(ObjectName(u"CHANNELMUX")),
                                         platform::ToUtf8(ObjectName(u"SIMPLEX:CHANNELID!0")),
                                         platform::ToUtf8(ObjectName(u"Configure"))});
        ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
        // A long simplex press concerns all three objects the child watches: the semaphore, the
        // simplex event and the configure event.
        ButtonPress press;
        press.simplex = true;
        press.longPress = true;
        press.function = 4;
        EXPECT_EQ(SignalPress(kFriendlyName, press), c.nobodyIsTheInteractiveUser);
        // Set whether or not the press was signalled; without it the child would wait out its 20
        // seconds and end with 21.
        SetEvent(done);
        EXPECT_EQ(child.Wait(), c.exitCode);
        // These events stay set once signalled. Closing the last handles removes them, so the next
        // case starts with unset ones under the same names.
        CloseHandle(ready);
        CloseHandle(done);
        platform::ClearSessionUser(1);
    }
}

TEST_F(ButtonPollTest, AFailedLockPurgesDeadClientsAndTheNextPassTriesAgain)
{
    HANDLE channels = CreateSemaphoreW(nullptr, 0, 100, ObjectName(u"CHANNELMUX").c_str());
    HANDLE simplex = CreateEventW(nullptr, FALSE, FALSE, ObjectName(u"SIMPLEX:CHANNELID!0").c_str());
    ScriptedHost host;
    // Lock calls 1 to 3 fail and purge once each. No poll takes place under a failed lock, so the
    // scripted press is still there when the fourth call succeeds.
    host.failLocks = 3; // the panel pass's lock and the next two
    host.Script({{Press(2, 3, u"Short")}});
    {
        PollThread thread(host);
        ASSERT_EQ(WaitForSingleObject(simplex, 15000), WAIT_OBJECT_0);
    }
    EXPECT_EQ(host.purges, 1 + 3); // at the start, then once per failed lock
    // The three refused locks are in the lock count but have no unlock to match.
    EXPECT_EQ(host.calls[LLD_CC_LOCK_SCANNER] - 3, host.calls[LLD_CC_UNLOCK_SCANNER]);
    CloseHandle(simplex);
    CloseHandle(channels);
}

TEST_F(ButtonPollTest, DeviceKeyValuesAtTheThreadsStart)
{
    std::u16string modelFolder;
    ASSERT_TRUE(GetModelFolder(u"Q480", modelFolder));
    // Joined without a separator, so the folder's text has to end in one.
    const std::u16string expected = modelFolder + u"Q480.dll";
    struct Case {
        const char* what;
        std::function<void(HKEY)> before;
        std::u16string driverPath; // what DRIVERPATH holds after the start
    };
    // Writes the bytes as given, with no check of type, length or ending, which is how the
    // malformed values below get into the registry.
    const auto setRaw = [](DWORD type, std::vector<BYTE> bytes) {
        return [type, bytes](HKEY key) {
            RegSetValueExW(key, u"DRIVERPATH", 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
        };
    };
    // The default path replaces a value that is missing, of another type or malformed: 3 bytes are
    // one and a half characters, and 4 bytes spell "C:" with no room for a NUL. A well-formed path
    // is kept, and so is a value of no bytes.
    const Case cases[] = {
        {"missing", [](HKEY) {}, expected},
        {"a DWORD", setRaw(REG_DWORD, {1, 0, 0, 0}), expected},
        {"odd length", setRaw(REG_SZ, {'C', 0, 0}), expected},
        {"no terminating NUL", setRaw(REG_SZ, {'C', 0, ':', 0}), expected},
        {"empty", setRaw(REG_SZ, {}), u""},
        {"a path of its own", setRaw(REG_EXPAND_SZ, {'D', 0, ':', 0, 0, 0}), u"D:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the thread wrote in the case before; a DRIVERPATH left over would otherwise
        // decide the next case.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kClassKey);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        c.before(key);
        RegCloseKey(key);
        // No script is needed: the constructor waits for the ready signal and the destructor
        // joins, so the start is complete before the values are read.
        ScriptedHost host;
        { PollThread thread(host); }
        // The "?" tells a missing value from an empty one, which a case expects.
        EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, kClassKey, u"DRIVERPATH").value_or(u"?"),
                  c.driverPath);
        EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kClassKey, u"DFD_Skip"), 0u); // no Button7
    }
    // The key still holds the DFD_Skip of 0 from the last case, so the 1 expected below must have
    // been written by this start.
    ScriptedHost withDecisionButtons;
    withDecisionButtons.supported =
        u"<Scanner><Buttons><List><Item ID=\"Button7\" SubType=\"DFD3Button\"/></List></Buttons></Scanner>";
    { PollThread thread(withDecisionButtons); }
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, kClassKey, u"DFD_Skip"), 1u);
    EXPECT_GE(withDecisionButtons.purges, 1);
}

} // namespace
