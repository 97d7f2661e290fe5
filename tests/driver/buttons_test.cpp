// Buttons through the driver: presses on the emulated scanner's interrupt pipe reach the codes of
// the process whose button thread holds the device's token; the double-feed decision buttons, the
// session-state changes, and the thread's end when the device goes away.
#include "child_process.h"
#include "emulator/control.h"
#include "periphery_fixture.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace driver_testing;

namespace {

constexpr char16_t kEmptyButtons[] = u"<Buttons>\r\n</Buttons>";

class ButtonsTest : public LockedDriverTest {
protected:
    void Press(std::initializer_list<std::uint8_t> indexes, bool longPress = false, std::uint8_t function = 1)
    {
        scanner_->PressButtons(std::vector<std::uint8_t>(indexes), longPress, function);
    }
    DWORD PollButton(int index)
    {
        const std::u16string path = u"//Item[@ID=\"Button" + platform::FromUtf8(std::to_string(index)) + u"\"]";
        const ValueResult polled = ValueCall(LLD_CC_POLL_BUTTON, path.c_str());
        EXPECT_EQ(polled.code, 0);
        return polled.value;
    }
    // Presses 2 and 3 at once and waits until the thread recorded them, taking 3: button 2's
    // entry then shows whether something cleared the table.
    void PressTwoAndThree()
    {
        Press({2, 3});
        ASSERT_TRUE(Eventually([&] { return PollButton(3) == 1; }));
    }
    DWORD SessionState(DWORD state)
    {
        return static_cast<DWORD>(Code(Call(device_, LLD_CC_SESSION_STATE_CHANGED, nullptr, &state, sizeof state)));
    }
    // True when the device's token is free within the time: nobody runs its button thread.
    bool TokenFree(DWORD timeoutMs)
    {
        std::u16string name = u"Global\\";
        for (char16_t c : identity_.interfacePath)
            if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) name += c;
        HANDLE token = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (name + u"_ButtonThreadEvent").c_str());
        const bool free = token && WaitForSingleObject(token, timeoutMs) == WAIT_OBJECT_0;
        if (free) SetEvent(token); // given back
        if (token) CloseHandle(token);
        return free;
    }
};

TEST_F(ButtonsTest, ALongPressIsReportedOnceWithItsFunctionAndItem)
{
    Press({2}, true, 4);
    ControlResult polled;
    ASSERT_TRUE(Eventually([&] {
        polled = Call(device_, LLD_CC_POLL_BUTTONS);
        return polled.ok && polled.out.View() != kEmptyButtons;
    }));
    EXPECT_EQ(polled.out.View(), u"<Buttons>\r\n<Button ID=\"2\">\r\n<Event Function=\"4\">Long</Event>\r\n"
                                 u"<XPath><![CDATA[/Scanner/Buttons/List/Item[@ID=\"Button2\"]]]></XPath>\r\n"
                                 u"</Button>\r\n</Buttons>");
    EXPECT_EQ(Call(device_, LLD_CC_POLL_BUTTONS).out.View(), kEmptyButtons);
}

TEST_F(ButtonsTest, OneButtonIsTakenByItself)
{
    PressTwoAndThree();
    EXPECT_EQ(PollButton(3), 0u);
    EXPECT_EQ(PollButton(2), 1u);
    EXPECT_EQ(PollButton(2), 0u);
    const ValueResult small = ValueCall(LLD_CC_POLL_BUTTON, u"//Item[@ID=\"Button2\"]", 3);
    EXPECT_EQ(small.code, static_cast<int>(LLD_ERR_INVALID_PARAMETER));
    EXPECT_EQ(ValueCall(LLD_CC_POLL_BUTTON, u"//Item[@ID=\"Button99\"]").code, static_cast<int>(LLD_ERR_INVALID_XML_VALUE));
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(ValueCall(LLD_CC_POLL_BUTTON, u"//Item[@ID=\"Button2\"]").code, static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
    EXPECT_EQ(Code(Call(device_, LLD_CC_POLL_BUTTONS)), static_cast<int>(LLD_ERR_WRONG_SEQUENCE));
}

// The scanner's own decision buttons: its choice is read once and waits for its button. The
// emulated scanner announces no Ignore and Stop buttons, so only Retry (Button9) is listed.
TEST_F(ButtonsTest, ADecisionChoiceWaitsForItsButton)
{
    scanner_->model().SetDoubleFeedButton(3); // Stop
    scanner_->model().ClearCommandLog();
    EXPECT_EQ(PollButton(9), 0u);
    EXPECT_EQ(SendsOf(0xFF), 1u) << "the choice is read and cleared on the scanner";
    EXPECT_EQ(PollButton(9), 0u);
    EXPECT_EQ(SendsOf(0xFF), 1u) << "the kept choice is not read again";
}

TEST_F(ButtonsTest, ARetryChoiceIsAnsweredOnceInAnyStatus)
{
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    scanner_->model().SetDoubleFeedButton(2);
    EXPECT_EQ(PollButton(9), 1u);
    EXPECT_EQ(PollButton(9), 0u);
}

TEST_F(ButtonsTest, AResumeClearsThePressesAndOtherStatesChangeNothing)
{
    struct Case {
        DWORD state;
        DWORD buttonTwo;
    };
    for (const Case c : {Case{LLD_SESSION_RESUME, 0}, Case{0x0005, 1}, Case{LLD_SESSION_CLOSE_PENDING, 1}}) {
        PressTwoAndThree();
        EXPECT_EQ(SessionState(c.state), 0u);
        EXPECT_EQ(PollButton(2), c.buttonTwo) << std::hex << c.state;
    }
    const WORD shortState = 0x4112;
    EXPECT_EQ(Code(Call(device_, LLD_CC_SESSION_STATE_CHANGED, nullptr, &shortState, sizeof shortState)),
              static_cast<int>(LLD_ERR_INVALID_PARAMETER));
}

// A resume that says when the machine resumed drops only the presses recorded before then: one
// made while the resume's sender waited for another program's hold still reaches the poll.
TEST_F(ButtonsTest, AResumeWithItsTimeKeepsThePressesRecordedSince)
{
    for (const bool pressedSince : {true, false}) {
        LLD_RESUME_INPUT resume{LLD_SESSION_RESUME, 0, GetTickCount64()};
        PressTwoAndThree();
        if (!pressedSince)
            resume.resumedAtTick = GetTickCount64() + 1;
        EXPECT_TRUE(Call(device_, LLD_CC_SESSION_STATE_CHANGED, nullptr, &resume, sizeof resume).ok);
        EXPECT_EQ(PollButton(2), pressedSince ? 1u : 0u) << (pressedSince ? "pressed since" : "pressed before");
    }
}

TEST_F(ButtonsTest, AJobStartClearsThePresses)
{
    PressTwoAndThree();
    scanner_->model().LoadSheets({});
    std::vector<BYTE> buffer(4096);
    std::size_t size = buffer.size();
    BSTR meta = nullptr;
    DWORD boundary = 0;
    EXPECT_FALSE(driver_.read()(device_, buffer.data(), &size, &meta, &boundary)) << "an empty feeder";
    SysFreeString(meta);
    EXPECT_EQ(PollButton(2), 0u);
}

TEST_F(ButtonsTest, TheThreadEndsAndGivesBackTheTokenWhenTheDeviceLeaves)
{
    EXPECT_FALSE(TokenFree(0)) << "this process runs the device's thread";
    EXPECT_EQ(SessionState(LLD_SESSION_DEVICE_REMOVED), 0u);
    EXPECT_TRUE(TokenFree(0));
}

TEST_F(ButtonsTest, AnUnplugWhileTheThreadWaitsEndsIt)
{
    emulator::ControlClient rig(identity_.instance);
    ASSERT_TRUE(rig.Unplug());
    EXPECT_TRUE(TokenFree(5000));
    ASSERT_TRUE(rig.Plug());
    // The next open after the device came back starts a new thread; the table is the process's.
    ASSERT_TRUE(Call(device_, LLD_CC_UNLOCK_SCANNER).ok);
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(Lock(device_));
    PressTwoAndThree();
    EXPECT_EQ(PollButton(2), 1u);
}

// ---- two processes ----

// Opens the scanner first (its thread holds the token), says so, then waits for a press and
// reports by its exit code whether its own Buttons answer showed it.
Q480_TEST_CHILD(HoldTheButtons)
{
    ScanLld driver;
    void* handle = nullptr;
    std::size_t size = sizeof handle;
    BSTR error = nullptr;
    const std::u16string path = platform::FromUtf8(args.at(0));
    if (!driver.control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handle, &size, &error))
        return 2;
    SysFreeString(error);
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::FromUtf8(args.at(1)).c_str());
    HANDLE pressed = OpenEventW(SYNCHRONIZE, FALSE, platform::FromUtf8(args.at(2)).c_str());
    if (!opened || !pressed || !SetEvent(opened) || WaitForSingleObject(pressed, 20000) != WAIT_OBJECT_0) return 3;
    bool seen = false;
    const DWORD timeout = 5000;
    for (int tries = 0; tries < 500 && !seen; ++tries) {
        error = nullptr;
        driver.control()(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, const_cast<DWORD*>(&timeout), sizeof timeout,
                         nullptr, nullptr, &error);
        SysFreeString(error);
        BSTR buttons = nullptr;
        error = nullptr;
        driver.control()(handle, LLD_CC_POLL_BUTTONS, nullptr, &buttons, nullptr, 0, nullptr, nullptr, &error);
        seen = buttons && platform::BstrView(buttons).find(u"<Button ID=\"2\">") != std::u16string_view::npos;
        SysFreeString(buttons);
        SysFreeString(error);
        error = nullptr;
        driver.control()(handle, LLD_CC_UNLOCK_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &error);
        SysFreeString(error);
        if (!seen) Sleep(10);
    }
    error = nullptr;
    driver.control()(handle, LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &error);
    SysFreeString(error);
    return seen ? 0 : 1;
}

class TwoProcessButtonsTest : public DriverTest {};

TEST_F(TwoProcessButtonsTest, PressesReachOnlyTheProcessThatHoldsTheToken)
{
    const std::u16string openedName = u"Global\\buttons-test-opened";
    const std::u16string pressedName = u"Global\\buttons-test-pressed";
    HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, openedName.c_str());
    HANDLE pressed = CreateEventW(nullptr, TRUE, FALSE, pressedName.c_str());
    testing_support::ChildProcess child("HoldTheButtons", {platform::ToUtf8(identity_.interfacePath),
                                                           platform::ToUtf8(openedName), platform::ToUtf8(pressedName)});
    ASSERT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);

    void* device = Open(); // the token is taken: no thread here
    ASSERT_NE(device, nullptr);
    scanner_->PressButtons(std::vector<std::uint8_t>{2}, false, 1);
    ASSERT_TRUE(SetEvent(pressed));
    EXPECT_EQ(child.Wait(), 0) << "the holder's Buttons answer showed the press";

    ASSERT_TRUE(Lock(device, 2000));
    EXPECT_EQ(Call(device, LLD_CC_POLL_BUTTONS).out.View(), kEmptyButtons);
    CloseHandle(opened);
    CloseHandle(pressed);
}

} // namespace
