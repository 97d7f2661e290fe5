// The driver against the emulated scanner's state: the information document from its NVRAM, the
// settings codes with the power time-outs reaching the scanner, and two processes sharing it.
#include <atomic>

#include "child_process.h"
#include "emulator/control.h"
#include "driver_fixture.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace driver_testing;

namespace {

std::u16string Element(const CComBSTR& document, std::u16string_view name)
{
    const std::u16string open = std::u16string(u"<").append(name).append(u">");
    const std::u16string_view text = document.View();
    const std::size_t at = text.find(open);
    if (at == std::u16string_view::npos) return u"(missing)";
    const std::size_t end = text.find(u"</", at);
    return std::u16string(text.substr(at + open.size(), end - at - open.size()));
}

// The value of a 6-byte time-out block the scanner was sent (bytes 4-5), or -1 when none came.
int SentTimeout(emulator::EmulatedScanner& scanner, std::uint16_t dataType)
{
    const auto sent = scanner.model().Sent({dataType, 0});
    return sent && sent->size() >= 6 ? (*sent)[4] << 8 | (*sent)[5] : -1;
}

TEST_F(DriverTest, InformationDocumentDescribesTheScannersNvram)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    ControlResult info = Call(device, LLD_CC_INFO);
    ASSERT_TRUE(info.ok) << platform::ToUtf8(std::u16string(info.error.View()));
    EXPECT_EQ(info.out.View().substr(0, 14), u"<ZNRScanner>\r\n");
    EXPECT_EQ(Element(info.out, u"SerialNumber"), u"<![CDATA[" + platform::FromUtf8(identity_.serialNumber) + u"]]>");
    EXPECT_EQ(Element(info.out, u"DateOfManufacture"), u"<![CDATA[2010 12 28]]>");
    EXPECT_EQ(Element(info.out, u"DriverVersion"), u"<![CDATA[1, 0, 0, 1]]>");
    EXPECT_EQ(Element(info.out, u"TWAINDSVersion"), u"<![CDATA[X, X, X, X]]>");
    EXPECT_EQ(Element(info.out, u"ModelID"), u"<![CDATA[0507]]>");
    EXPECT_EQ(Element(info.out, u"PowerSaveTimeout"), u"15");
    const std::u16string_view text = info.out.View();
    const std::u16string_view ending = u"</DefaultFirmwareVersion>\r\n</ZNRScanner>\r\n";
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    // The call left the scanner as it found it.
    EXPECT_EQ(Status(device), LLD_STATUS_OPEN);
}

// The serial number is the NVRAM's, not the device path's, also after locks opened the scanner's
// semaphore again.
TEST_F(DriverTest, TheSerialNumberStaysTheNvramsAcrossLocks)
{
    emulator::NvramRecord nvram = scanner_->model().Nvram();
    const std::string serial = "NV0000000042";
    std::fill(nvram.begin() + 46, nvram.begin() + 70, 0);
    std::copy(serial.begin(), serial.end(), nvram.begin() + 46);
    scanner_->model().SetNvram(nvram);
    ASSERT_NE(serial, identity_.serialNumber);
    void* device = Open();
    ASSERT_NE(device, nullptr);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Lock(device));
        ASSERT_TRUE(Call(device, LLD_CC_UNLOCK_SCANNER).ok);
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ControlResult info = Call(device, LLD_CC_INFO);
        ASSERT_TRUE(info.ok) << platform::ToUtf8(std::u16string(info.error.View()));
        EXPECT_EQ(Element(info.out, u"SerialNumber"), u"<![CDATA[" + platform::FromUtf8(serial) + u"]]>");
    }
}

TEST_F(DriverTest, SettingsCodesReadWriteAndResetTheSettings)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    ControlResult supported = Call(device, LLD_CC_GET_SUPPORTED);
    ASSERT_TRUE(supported.ok);
    ControlResult current = Call(device, LLD_CC_GET_CURRENT);
    ASSERT_TRUE(current.ok);
    EXPECT_LT(current.out.Length(), supported.out.Length());
    ASSERT_TRUE(Call(device, LLD_CC_SET_CURRENT,
                     u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>45</Value></Range></SleepTimeout>"
                     u"</HardwareSettings></Scanner>")
                    .ok);
    EXPECT_NE(Call(device, LLD_CC_GET_CURRENT).out, current.out);
    EXPECT_EQ(ResultCode(Call(device, LLD_CC_SET_CURRENT, u"<Scanner").error), 0x8004);

    // A reset goes back to the defaults; the time-out the scanner now keeps stays.
    ControlResult reset = Call(device, LLD_CC_RESET_SETTINGS);
    ASSERT_TRUE(reset.ok);
    EXPECT_EQ(reset.out, Call(device, LLD_CC_GET_CURRENT).out);
    EXPECT_NE(reset.out.View().find(u">45<"), std::u16string_view::npos);
}

TEST_F(DriverTest, ANewSleepTimeoutReachesTheScannerAndAnUnchangedOneSendsNothing)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    const char16_t* thirty = u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range>"
                             u"</SleepTimeout></HardwareSettings></Scanner>";
    scanner_->model().ClearCommandLog();
    ASSERT_TRUE(Call(device, LLD_CC_SET_CURRENT, thirty).ok);
    const auto sent = scanner_->model().Sent({0x105, 0});
    ASSERT_TRUE(sent.has_value());
    ASSERT_GE(sent->size(), 6u);
    EXPECT_EQ((*sent)[4] << 8 | (*sent)[5], 30);
    EXPECT_EQ(Status(device), LLD_STATUS_OPEN);

    scanner_->model().ClearCommandLog();
    ASSERT_TRUE(Call(device, LLD_CC_SET_CURRENT, thirty).ok);
    EXPECT_TRUE(scanner_->model().CommandLog().empty());
    EXPECT_NE(Element(Call(device, LLD_CC_INFO).out, u"PowerSaveTimeout"), u"(missing)");
}

// A request adjusted into the range (0x800C) sends nothing; the adjusted value, asked for next,
// still reaches the scanner.
TEST_F(DriverTest, AnAdjustedSleepTimeoutIsSentWhenItIsAskedForNext)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    scanner_->model().ClearCommandLog();
    const ControlResult adjusted = Call(device, LLD_CC_SET_CURRENT,
                                        u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>500</Value></Range>"
                                        u"</SleepTimeout></HardwareSettings></Scanner>");
    EXPECT_EQ(ResultCode(adjusted.error), static_cast<int>(LLD_ERR_VALUE_ADJUSTED));
    EXPECT_TRUE(scanner_->model().CommandLog().empty()) << "an adjusted request sends nothing";
    EXPECT_NE(Call(device, LLD_CC_GET_CURRENT).out.View().find(u">120<"), std::u16string_view::npos);

    ASSERT_TRUE(Call(device, LLD_CC_SET_CURRENT,
                     u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>120</Value></Range></SleepTimeout>"
                     u"</HardwareSettings></Scanner>")
                    .ok);
    const auto sent = scanner_->model().Sent({0x105, 0});
    ASSERT_TRUE(sent.has_value());
    ASSERT_GE(sent->size(), 6u);
    EXPECT_EQ((*sent)[4] << 8 | (*sent)[5], 120);
    EXPECT_EQ(Element(Call(device, LLD_CC_INFO).out, u"PowerSaveTimeout"), u"120");
}

// The scanner refuses the command that follows the first power-saving time it is sent.
class RefusedOffTimeTest : public DriverTest {
protected:
    void BeforeStart() override
    {
        scanner_->SetTrafficObserver([this](emulator::Traffic traffic, std::span<const std::uint8_t> unit,
                                            const emulator::Reaction&) {
            if (traffic == emulator::Traffic::BulkOut && sleepTimeCommand_.exchange(false))
                scanner_->model().FailNextCommand({0x5, 0x26, 0x00}); // after the time's data
            const bool sleepTime = traffic == emulator::Traffic::CommandBlock && unit.size() > 4 && unit[0] == 0xAA &&
                                   (unit[3] << 8 | unit[4]) == 0x105;
            if (sleepTime && !refused_.exchange(true)) sleepTimeCommand_ = true;
        });
    }

    std::atomic<bool> sleepTimeCommand_{false};
    std::atomic<bool> refused_{false};
};

// A refused send leaves the scanner as it was: the power-saving time sent before it goes back.
TEST_F(RefusedOffTimeTest, ARefusedOffTimeoutSendsTheEarlierSleepTimeoutBack)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    const ControlResult refused =
        Call(device, LLD_CC_SET_CURRENT,
             u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>45</Value></Range></SleepTimeout>"
             u"<OffTimeout><Range><Value>240</Value></Range></OffTimeout></HardwareSettings></Scanner>");
    EXPECT_FALSE(refused.ok);
    EXPECT_GT(ResultCode(refused.error), 0);
    EXPECT_EQ(SentTimeout(*scanner_, 0x105), 15) << "the scanner keeps the new power-saving time";
    const CComBSTR info = Call(device, LLD_CC_INFO).out;
    EXPECT_EQ(Element(info, u"PowerSaveTimeout"), u"15");
    EXPECT_EQ(Element(info, u"PowerOffTimeout"), u"0");
    EXPECT_EQ(Call(device, LLD_CC_GET_CURRENT).out.View().find(u">45<"), std::u16string_view::npos);
    EXPECT_EQ(Status(device), LLD_STATUS_OPEN);
}

TEST_F(DriverTest, ARegistrySleepRangeNarrowsWhatTheSettingsAccept)
{
    const std::u16string key = u"Software\\Corvane\\Q480\\SleepTime\\";
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, key, u"Min", 20, KEY_WOW64_32KEY), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, key, u"Max", 60, KEY_WOW64_32KEY), ERROR_SUCCESS);
    void* device = Open();
    ASSERT_NE(device, nullptr);
    // The scanner's 15 lies below the narrowed range: the open sent it 20.
    const auto sent = scanner_->model().Sent({0x105, 0});
    ASSERT_TRUE(sent.has_value());
    ASSERT_GE(sent->size(), 6u);
    EXPECT_EQ((*sent)[4] << 8 | (*sent)[5], 20);
}

TEST_F(DriverTest, OutsideNorthAmericaAnOffTimeoutBelowTheMinimumIsRaised)
{
    ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, u".DEFAULT\\Control Panel\\International\\Geo", u"Nation",
                                            u"94"),
              ERROR_SUCCESS);
    ASSERT_NE(Open(), nullptr);
    EXPECT_EQ(SentTimeout(*scanner_, 0x106), 15); // the scanner's 0, raised to the minimum
}

// The scanner reports an off time-out of 0: with the switch set it stays 0, whatever the range.
TEST_F(DriverTest, DisablePowerOffKeepsTheOffTimeoutAtZero)
{
    ASSERT_EQ(platform::RegistryWriteString(HKEY_USERS, u".DEFAULT\\Control Panel\\International\\Geo", u"Nation",
                                            u"94"),
              ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, u"software\\corvane", u"DisablePowerOff", 1,
                                           KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    void* device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(SentTimeout(*scanner_, 0x106), -1);
    EXPECT_EQ(Element(Call(device, LLD_CC_INFO).out, u"PowerOffTimeout"), u"0");
}

// ---- two processes ----

// Opens and locks the scanner, reports by its exit code when told to, or waits to be killed.
Q480_TEST_CHILD(OpenAndLock)
{
    ScanLld driver;
    void* handle = nullptr;
    std::size_t size = sizeof handle;
    BSTR error = nullptr;
    std::u16string path = platform::FromUtf8(args.at(0));
    if (!driver.control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handle, &size, &error))
        return 2;
    SysFreeString(error);
    DWORD timeout = 2000;
    error = nullptr;
    if (!driver.control()(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr, nullptr,
                          &error))
        return 3;
    SysFreeString(error);
    HANDLE locked = OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::FromUtf8(args.at(1)).c_str());
    if (!locked || !SetEvent(locked)) return 4;
    Sleep(60000); // until the parent kills it
    return 0;
}

TEST_F(DriverTest, AScannerLockedInAnotherProcessIsInUseUntilThatProcessEnds)
{
    void* device = Open(); // opened first: the device data is cached here
    ASSERT_NE(device, nullptr);
    const std::u16string lockedName = u"Global\\driver-test-locked";
    HANDLE locked = CreateEventW(nullptr, TRUE, FALSE, lockedName.c_str());
    testing_support::ChildProcess child("OpenAndLock",
                                        {platform::ToUtf8(identity_.interfacePath), platform::ToUtf8(lockedName)});
    ASSERT_EQ(WaitForSingleObject(locked, 20000), WAIT_OBJECT_0);

    EXPECT_FALSE(Lock(device, 200));
    DWORD timeout = 200;
    EXPECT_EQ(ResultCode(Call(device, LLD_CC_LOCK_SCANNER, nullptr, &timeout, sizeof timeout).error), 0x8008);
    child.Kill();
    child.Wait();
    EXPECT_TRUE(Lock(device, 2000));
    CloseHandle(locked);
}

} // namespace

namespace {

// The service closes the driver object when its device leaves and opens a new one on arrival.
TEST_F(DriverTest, AScannerThatVanishesFailsTheCallAndOpensAgainOnceBack)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Lock(device));
    emulator::ControlClient rig(identity_.instance);
    ASSERT_TRUE(rig.Unplug());
    ControlResult gone = Call(device, LLD_CC_INFO);
    EXPECT_FALSE(gone.ok);
    EXPECT_EQ(ResultCode(gone.error), static_cast<int>(LLD_ERR_CANNOT_CONNECT));
    EXPECT_TRUE(Call(device, LLD_CC_CLOSE_SCANNER).ok);
    Forget(device);

    ASSERT_TRUE(rig.Plug());
    void* again = Open();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(Lock(again));
    EXPECT_TRUE(Call(again, LLD_CC_INFO).ok);
}

} // namespace

namespace {

// The per-device semaphore's name, as the driver makes it from the device instance.
std::u16string SemaphoreName(const std::u16string& devicePath)
{
    const std::size_t product = devicePath.find(u"pid_");
    const std::size_t start = devicePath.find(u'#', product) + 1;
    return u"Global\\Q480LLD_" + devicePath.substr(start, devicePath.find(u'#', start) - start);
}

// The service's button poll locks an open object every half second: between the holds the
// process keeps the scanner's semaphore, so the next lock neither makes nor removes it.
TEST_F(DriverTest, AnOpenObjectKeepsTheScannersSemaphoreBetweenItsLocks)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    const std::u16string name = SemaphoreName(identity_.interfacePath);
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(Lock(device));
        ASSERT_TRUE(Call(device, LLD_CC_UNLOCK_SCANNER).ok);
        HANDLE kept = OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str());
        EXPECT_NE(kept, nullptr) << "round " << round << ": the semaphore went with the unlock";
        if (kept)
            CloseHandle(kept);
    }
    EXPECT_TRUE(Call(device, LLD_CC_CLOSE_SCANNER).ok);
    Forget(device);
    // With the process's last object closed, nothing keeps it.
    EXPECT_EQ(OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
}

} // namespace
