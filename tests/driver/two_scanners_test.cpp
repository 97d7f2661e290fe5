// Two scanners driven from one process: each keeps its own hold of the older driver's event and its
// own cached device data, so neither scanner's locks, unlocks or opens act on the other's.
#include "child_process.h"
#include "driver_fixture.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace driver_testing;

namespace {

// Opens and locks the scanner at the path (args: path, then the name of the event to set once it
// holds the lock), then waits to be killed.
Q480_TEST_CHILD(hold_scanner)
{
    ScanLld driver;
    void* handle = nullptr;
    std::size_t size = sizeof handle;
    CComBSTR openError;
    const std::u16string path = platform::FromUtf8(args.at(0));
    if (!driver.control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handle, &size, &openError))
        return 2;
    DWORD timeout = 5000;
    CComBSTR lockError;
    if (!driver.control()(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr, nullptr,
                          &lockError))
        return 3;
    HANDLE locked = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::FromUtf8(args.at(1)).c_str());
    if (!locked || !SetEvent(locked)) return 4;
    Sleep(60000); // until the parent kills it
    return 0;
}

// The fixture's scanner and a second one, both online.
class TwoScannersTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(emulator::InstallScanner(second_));
        secondScanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{second_.instance, second_.serialNumber, false});
        ASSERT_TRUE(secondScanner_->Start());
        secondOnline_ = CreateEventW(nullptr, TRUE, TRUE, OnlineEventNameOf(second_).c_str());
        ASSERT_NE(secondOnline_, nullptr);
        ASSERT_NE(identity_.serialNumber, second_.serialNumber);
    }
    void TearDown() override
    {
        DriverTest::TearDown();
        CloseHandle(secondOnline_);
        secondScanner_.reset();
    }

    // A child process holds the second scanner's lock while the returned child lives.
    std::unique_ptr<testing_support::ChildProcess> HoldSecondElsewhere()
    {
        const std::u16string lockedName = u"Global\\two-scanners-test-locked";
        HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, lockedName.c_str());
        auto child = std::make_unique<testing_support::ChildProcess>(
            "hold_scanner", std::vector<std::string>{platform::ToUtf8(second_.interfacePath), platform::ToUtf8(lockedName)});
        EXPECT_EQ(WaitForSingleObject(locked, 20000), WAIT_OBJECT_0) << "the child holds the scanner";
        CloseHandle(locked);
        return child;
    }

    std::u16string SerialElement(void* handle)
    {
        const ControlResult info = Call(handle, LLD_CC_INFO);
        EXPECT_TRUE(info.ok) << platform::ToUtf8(std::u16string(info.error.View()));
        const std::u16string_view text = info.out.View();
        const std::size_t at = text.find(u"<SerialNumber>");
        if (at == std::u16string_view::npos) return u"(missing)";
        return std::u16string(text.substr(at + 14, text.find(u"</SerialNumber>") - at - 14));
    }
    static std::u16string Serial(const emulator::ScannerIdentity& identity)
    {
        return u"<![CDATA[" + platform::FromUtf8(identity.serialNumber) + u"]]>";
    }

    const emulator::ScannerIdentity second_ = emulator::IdentityFor(1);
    std::unique_ptr<emulator::EmulatedScanner> secondScanner_;
    HANDLE secondOnline_ = nullptr;
};

// Locks and unlocks of the two scanners interleaved: each unlock gives back its own scanner's
// hold, so both scanners lock again at once.
TEST_F(TwoScannersTest, EachScannersUnlockGivesBackItsOwnHold)
{
    void* first = Open();
    void* second = Open(second_.interfacePath);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Lock(first));
    ASSERT_TRUE(Lock(second));
    ASSERT_TRUE(Call(first, LLD_CC_UNLOCK_SCANNER).ok);
    ASSERT_TRUE(Call(second, LLD_CC_UNLOCK_SCANNER).ok);
    for (void* handle : {second, first}) {
        EXPECT_TRUE(Lock(handle)) << "the scanner is free";
        EXPECT_TRUE(Call(handle, LLD_CC_UNLOCK_SCANNER).ok);
    }
}

// An open while another process holds the scanner goes on with that scanner's own cached device
// data, whichever scanner this process talked to last.
TEST_F(TwoScannersTest, AnOpenBehindAnotherProcessTakesItsOwnScannersCachedData)
{
    void* second = Open(second_.interfacePath); // the second scanner's data is cached now
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Call(second, LLD_CC_CLOSE_SCANNER).ok);
    Forget(second);
    ASSERT_NE(Open(), nullptr); // the last open read the first scanner

    const auto holder = HoldSecondElsewhere();
    void* behind = Open(second_.interfacePath);
    ASSERT_NE(behind, nullptr);
    EXPECT_EQ(SerialElement(behind), Serial(second_));
}

// A fresh process opens the scanner at the first path, then the one at the second path, which
// another process holds (args: the two paths). 0: the second open was refused.
Q480_TEST_CHILD(open_second_behind_holder)
{
    ScanLld driver;
    void* handles[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::size_t size = sizeof(void*);
        CComBSTR error;
        const std::u16string path = platform::FromUtf8(args.at(static_cast<std::size_t>(i)));
        const BOOL opened =
            driver.control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handles[i], &size, &error);
        if (i == 0 && !opened) return 2;
        if (i == 1 && opened) return 1;
    }
    CComBSTR error;
    driver.control()(handles[0], LLD_CC_CLOSE_SCANNER, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &error);
    return 0;
}

// Without the scanner's own device data (this process never opened it) an open behind another
// process's hold is refused, though the process has another scanner's data.
TEST_F(TwoScannersTest, AnOpenBehindAnotherProcessWithoutTheScannersOwnDataIsRefused)
{
    const auto holder = HoldSecondElsewhere();
    testing_support::ChildProcess opener(
        "open_second_behind_holder", {platform::ToUtf8(identity_.interfacePath), platform::ToUtf8(second_.interfacePath)});
    EXPECT_EQ(opener.Wait(60000), 0) << "1: opened with the other scanner's data";
}

} // namespace
