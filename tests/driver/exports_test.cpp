// scanlld.so through its exports: argument checks, the codes Control serves itself, the device
// codes' size checks and activity signal, open, lock, unlock and close in every status.
#include <cstring>
#include <thread>

#include <unistd.h>

#include "child_process.h"
#include "other_user.h"
#include "driver_fixture.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "platform/text.h"
#include "platform/time.h"

using namespace driver_testing;

namespace {

constexpr char16_t kWakeupEvent[] = u"Global\\Q480LLD_WakeupTransactionNorvy Q480 Scanner";

// A process that opens and locks the scanner (args: its interface path) and ends without closing
// it: the library's unload at exit closes what is left open.
Q480_TEST_CHILD(driver_left_open_at_exit)
{
    static ScanLld* driver = new ScanLld; // still loaded when the process ends
    if (args.empty() || !driver->Loaded())
        return 2;
    const std::u16string path = platform::FromUtf8(args[0]);
    void* handle = nullptr;
    std::size_t size = sizeof handle;
    CComBSTR error;
    if (!driver->control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handle, &size, &error))
        return 3;
    DWORD timeout = 5000;
    CComBSTR lockError;
    if (!driver->control()(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr, nullptr,
                           &lockError))
        return 4;
    return 0;
}

TEST_F(DriverTest, AnObjectLeftOpenAtExitIsClosedByTheUnloadWithoutFault)
{
    testing_support::ChildProcess child("driver_left_open_at_exit", {platform::ToUtf8(identity_.interfacePath)});
    EXPECT_EQ(child.Wait(), 0);
    // The scanner is free again for this process.
    void* handle = Open();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(Lock(handle, 5000));
}

// Another user makes the scanner's semaphore first, free to take, and holds it until told (args:
// the semaphore's name): a driver that used it would share the scanner with whoever can release
// it. Its own semaphore stays its own.
Q480_TEST_CHILD(take_scanner_semaphore)
{
    if (setgid(65534) != 0 || setuid(65534) != 0)
        return 20;
    const std::u16string name = platform::FromUtf8(args.at(0));
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\semaphore-taken");
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\open-tried");
    if (!semaphore || !ready || !done || !SetEvent(ready))
        return 21;
    if (WaitForSingleObject(done, 20000) != WAIT_OBJECT_0)
        return 22;
    return WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0 ? 0 : 23;
}

TEST_F(DriverTest, AScannerSemaphoreAnotherUserMadeFirstIsTakenBackNotShared)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\semaphore-taken");
    HANDLE done = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\open-tried");
    const std::u16string name = u"Global\\Q480LLD_" + platform::ToLowerAscii(platform::FromUtf8(identity_.serialNumber));
    testing_support::ChildProcess child("take_scanner_semaphore", {platform::ToUtf8(name)});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    void* opened = Open();
    ASSERT_NE(opened, nullptr) << "the root's owner makes its own semaphore";
    EXPECT_TRUE(Lock(opened));
    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0) << "the other user's semaphore was not the driver's";
    CloseHandle(ready);
    CloseHandle(done);
}

// Another user makes the device-online event first, signalled and open to all, while the
// service is not running, and holds it until told (args: the event's name).
Q480_TEST_CHILD(fake_online_event)
{
    return testing_support::MakeEventFirstAsNobody(args.at(0), u"Global\\online-faked", u"Global\\open-tried");
}

TEST_F(DriverTest, ADeviceOnlineEventAnotherUserMadeDoesNotPutTheScannerOnLine)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    CloseHandle(online_); // the service is not running
    root_.ShareWithOtherUsers();
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\online-faked");
    HANDLE done = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\open-tried");
    testing_support::ChildProcess child("fake_online_event", {platform::ToUtf8(OnlineEventName())});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
    void* handle = nullptr;
    ControlResult refused = Call(nullptr, LLD_CC_OPEN_SCANNER, identity_.interfacePath.c_str(), nullptr, 0, &handle,
                                 sizeof handle);
    SetEvent(done);
    EXPECT_FALSE(refused.ok) << "another user's event put the scanner on line";
    EXPECT_EQ(refused.error.View(),
              u"<Result><ErrorCode>32768</ErrorCode><Description>Cannot connect to the scanner.</Description></Result>")
        << "refused as an offline device is";
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(ready);
    CloseHandle(done);
    // The service's own event puts it on line again.
    online_ = CreateEventW(nullptr, TRUE, TRUE, OnlineEventName().c_str());
    void* opened = Open();
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(Lock(opened));
}

TEST_F(DriverTest, ResetHardwareIsAnsweredBeforeAnyCheck)
{
    CComBSTR untouched(u"untouched");
    BSTR error = untouched;
    EXPECT_EQ(driver_.control()(nullptr, LLD_CC_RESET_HARDWARE, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                &error),
              static_cast<BOOL>(LLD_ERR_NOT_IMPLEMENTED));
    EXPECT_EQ(error, untouched.m_str);
    BSTR out = nullptr;
    EXPECT_FALSE(driver_.control()(nullptr, LLD_CC_GET_SCANNERS, nullptr, &out, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ(out, nullptr);
}

TEST_F(DriverTest, WithoutAnObjectTheResultStaysUnwrittenButTheSupportedSettingsAreServed)
{
    int unknown = 0;
    ControlResult status = Call(&unknown, LLD_CC_INFO);
    EXPECT_FALSE(status.ok);
    EXPECT_EQ(status.error.m_str, nullptr);
    ControlResult supported = Call(&unknown, LLD_CC_GET_SUPPORTED);
    EXPECT_TRUE(supported.ok);
    EXPECT_EQ(supported.out.View().substr(0, 8), u"<Scanner");
    EXPECT_EQ(supported.error.m_str, nullptr);
}

TEST_F(DriverTest, ListsTheScannerAndTheNamespaces)
{
    ControlResult list = Call(nullptr, LLD_CC_GET_SCANNERS);
    ASSERT_TRUE(list.ok);
    EXPECT_EQ(list.out.View(), u"<DeviceList ScannerModel=\"Q480\">\r\n\t<DeviceID ID=\"0\"><![CDATA[" +
                                   identity_.interfacePath + u"]]></DeviceID>\r\n</DeviceList>");
    ASSERT_TRUE(emulator::UninstallScanner(identity_.instance));
    EXPECT_EQ(Call(nullptr, LLD_CC_GET_SCANNERS).out.View(), u"<DeviceList ScannerModel=\"Q480\">\r\n</DeviceList>");

    ControlResult names = Call(nullptr, LLD_CC_GET_NAMESPACES);
    ASSERT_TRUE(names.ok);
    EXPECT_EQ(names.out.View().substr(0, 35), u"<NamespaceList>         <Namespace>");
    const std::u16string scanner = u"http://www.corvane.com/xmlschemas/1.0/Scanner";
    EXPECT_NE(names.out.View().find(scanner), std::u16string_view::npos);
    // No schema is shipped: a known namespace cannot be loaded, an unknown one is refused.
    EXPECT_FALSE(Call(nullptr, LLD_CC_GET_SCHEMA, scanner.c_str()).ok);
    EXPECT_FALSE(Call(nullptr, LLD_CC_GET_SCHEMA, u"urn:other").ok);
    EXPECT_FALSE(Call(nullptr, 0x20000099).ok);
}

TEST_F(DriverTest, OpenNeedsRoomForTheHandleAndAnOnlineDevice)
{
    BYTE handle[8];
    std::memset(handle, 0xAB, sizeof handle);
    ControlResult small = Call(nullptr, LLD_CC_OPEN_SCANNER, identity_.interfacePath.c_str(), nullptr, 0, handle, 4);
    EXPECT_FALSE(small.ok);
    EXPECT_EQ(small.size, 0u);
    EXPECT_EQ(handle[0], 0xAB);

    // A failed open has no object, but its result tells why: the caller tells a scanner gone
    // from one that is silent.
    ResetEvent(online_);
    ControlResult offline =
        Call(nullptr, LLD_CC_OPEN_SCANNER, identity_.interfacePath.c_str(), nullptr, 0, handle, sizeof handle);
    EXPECT_FALSE(offline.ok);
    EXPECT_EQ(offline.size, 0u);
    EXPECT_EQ(offline.error.View(),
              u"<Result><ErrorCode>32768</ErrorCode><Description>Cannot connect to the scanner.</Description></Result>");

    SetEvent(online_);
    ControlResult opened =
        Call(nullptr, LLD_CC_OPEN_SCANNER, identity_.interfacePath.c_str(), nullptr, 0, handle, sizeof handle);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(opened.size, 8u);
    EXPECT_EQ(opened.error.View(), u"<Result><ErrorCode>0</ErrorCode><Description>OK</Description></Result>");
    void* device = nullptr;
    std::memcpy(&device, handle, sizeof device);
    opened_.push_back(device);
    EXPECT_EQ(Status(device), LLD_STATUS_OPEN);
}

// One row: a device code on a locked scanner with its buffers, and what comes back.
struct CodeCase {
    DWORD code;
    std::size_t inputSize; // 0: no input buffer
    std::size_t capacity;  // 0: no output buffer
    bool ok;
    int resultCode;
    std::size_t sizeAfter;
    bool signalsActivity;
};

class DeviceCodeTest : public DriverTest, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(DeviceCodeTest, AnswersWithSizesAndActivity)
{
    const CodeCase& row = GetParam();
    void* device = Open();
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(Lock(device));
    HANDLE wakeup = OpenEventW(SYNCHRONIZE, FALSE, kWakeupEvent);
    ASSERT_NE(wakeup, nullptr);
    WaitForSingleObject(wakeup, 0); // the open's own signal

    BYTE input[24] = {};
    BYTE output[16] = {};
    ControlResult result = Call(device, row.code, u"//Item", row.inputSize ? input : nullptr, row.inputSize,
                                row.capacity ? output : nullptr, row.capacity);
    EXPECT_EQ(result.ok, row.ok ? TRUE : FALSE);
    EXPECT_EQ(ResultCode(result.error), row.resultCode) << std::hex << row.code;
    if (row.capacity) {
        EXPECT_EQ(result.size, row.sizeAfter);
    }
    EXPECT_EQ(WaitForSingleObject(wakeup, 0) == WAIT_OBJECT_0, row.signalsActivity) << std::hex << row.code;
    CloseHandle(wakeup);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DeviceCodeTest,
    ::testing::Values(CodeCase{LLD_CC_STATUS, 0, 2, false, 0x8005, 2, false},
                      CodeCase{LLD_CC_STATUS, 0, 8, true, 0, 4, false},
                      CodeCase{LLD_CC_POLL_SENSOR, 0, 3, false, 0x8005, 3, true},
                      CodeCase{LLD_CC_POLL_BUTTON, 0, 3, false, 0x8005, 3, false},
                      CodeCase{LLD_CC_SET_PAGE_NUMBER, 2, 0, false, 0x8005, 0, false},
                      CodeCase{LLD_CC_SET_PAGE_NUMBER, 4, 0, true, 0, 0, false},
                      CodeCase{LLD_CC_SET_TRAY_HEIGHT, 8, 0, false, 0x8005, 0, false},
                      CodeCase{LLD_CC_CANCEL_OPERATION, 0, 0, true, 0, 0, true},
                      CodeCase{LLD_CC_GET_FIRMWARE_VERSION, 0, 0, true, 0, 0, false},
                      CodeCase{LLD_CC_GET_BACKGROUND_DATA, 0, 16, false, 0x8007, 16, false},
                      // Flags demand their arguments before anything runs.
                      CodeCase{LLD_CC_LOCK_SCANNER, 0, 0, false, 0x8005, 0, false},
                      CodeCase{LLD_CC_STATUS, 0, 0, false, 0x8005, 0, false},
                      // Codes without a function.
                      CodeCase{LLD_CC_GET_CLEANING_STATUS, 4, 4, false, 32778, 4, false},
                      CodeCase{LLD_CC_START_CLEANING, 0, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_LCD_SPLASH, 0, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_SET_LCD_COLORS, 8, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_PASS_THROUGH, 0, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_CONTROL_WITH_DATA, 4, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_CONTROL, 0, 0, false, 32778, 0, false},
                      CodeCase{LLD_CC_GET_DFD_INFO, 0, 0, false, 32778, 0, false},
                      CodeCase{0x800000FF, 0, 0, false, 32778, 0, false}));

TEST_F(DriverTest, NotImplementedCodesCarryTheirText)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(Call(device, LLD_CC_GET_DFD_INFO).error.View(),
              u"<Result><ErrorCode>32778</ErrorCode><Description>The requested function is not implemented in the "
              u"LLD.</Description></Result>");
}

TEST_F(DriverTest, LockUnlockAndCloseFollowTheStatus)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    // Unlocking an open scanner only logs.
    EXPECT_TRUE(Call(device, LLD_CC_UNLOCK_SCANNER).ok);
    const WORD shortInput = 0;
    EXPECT_EQ(ResultCode(Call(device, LLD_CC_LOCK_SCANNER, nullptr, &shortInput, sizeof shortInput).error), 0x8005);
    ASSERT_TRUE(Lock(device));
    EXPECT_EQ(Status(device), LLD_STATUS_LOCKED);
    EXPECT_TRUE(Lock(device)); // already held: no wait
    EXPECT_TRUE(Call(device, LLD_CC_UNLOCK_SCANNER).ok);
    EXPECT_EQ(Status(device), LLD_STATUS_OPEN);

    ControlResult closed = Call(device, LLD_CC_CLOSE_SCANNER);
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.error.m_str, nullptr);
    Forget(device);
    ControlResult after = Call(device, LLD_CC_STATUS, nullptr, nullptr, 0, nullptr, 0);
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.error.m_str, nullptr);
}

TEST_F(DriverTest, ReadChecksItsArgumentsAndLeavesTheCallersText)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    BYTE buffer[16];
    std::size_t size = sizeof buffer;
    DWORD boundary = 0;
    BSTR given = SysAllocString(u"caller's");
    BSTR meta = given;
    EXPECT_FALSE(driver_.read()(nullptr, buffer, &size, &meta, &boundary));
    EXPECT_EQ(meta, given);
    std::size_t empty = 0;
    EXPECT_FALSE(driver_.read()(device, buffer, &empty, &meta, &boundary));
    EXPECT_EQ(meta, given);
    // With an object the result replaces the text; the caller's own BSTR is not freed by the driver.
    BSTR received = given;
    EXPECT_FALSE(driver_.read()(device, buffer, &size, &received, &boundary));
    EXPECT_NE(received, given);
    EXPECT_GT(ResultCode(CComBSTR(received)), 0);
    SysFreeString(received);
    SysFreeString(given);
}

TEST_F(DriverTest, ACallOnAHeldObjectMeetsInUseButTheSharedCodeRunsBeside)
{
    void* device = Open();
    ASSERT_NE(device, nullptr);
    // Hold the object with a lock that waits: another process holds the scanner meanwhile.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, (u"Global\\Q480LLD_" + platform::ToLowerAscii(platform::FromUtf8(identity_.serialNumber))).c_str());
    ASSERT_NE(semaphore, nullptr);
    ASSERT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    std::thread holder([&] { EXPECT_FALSE(Lock(device, 1000)); });
    // The object is busy as soon as the holder's call has marked it.
    DWORD status = 0;
    ControlResult busy;
    for (int i = 0; i < 200; ++i) {
        busy = Call(device, LLD_CC_STATUS, nullptr, nullptr, 0, &status, sizeof status);
        if (!busy.ok) break;
        Sleep(5);
    }
    // Refused at the busy mark: no object was reached, so no result text.
    EXPECT_FALSE(busy.ok);
    EXPECT_EQ(busy.error.m_str, nullptr);
    const DWORD event = 0;
    ControlResult shared = Call(device, LLD_CC_SESSION_STATE_CHANGED, nullptr, &event, sizeof event);
    EXPECT_NE(shared.error.m_str, nullptr);
    EXPECT_NE(ResultCode(shared.error), 0x8008);
    holder.join();
    ReleaseSemaphore(semaphore, 1, nullptr);
    CloseHandle(semaphore);
    EXPECT_TRUE(Lock(device));
}

} // namespace
