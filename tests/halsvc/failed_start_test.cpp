// A service start that fails, end to end: a second copy of one class digit cannot offer the
// class the first copy serves. The service manager shows it stopped with the failure as its exit
// code, q480-sc start says so, and the client of the first copy, and a new one, are served on.
// A client whose activation starts a copy that fails is told so once the copy has stopped.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "device_ids.h"
#include "emulator/installation.h"
#include "installed_copies.h"
#include "other_user.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/processes.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/text.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"

namespace {

using namespace installed_copies;

constexpr CLSID kClass1{0x437FEF66, 0x1CDD, 0x42F5, {0x9F, 0x90, 0x62, 0x0D, 0x1E, 0xB3, 0x51, 0x67}};
constexpr char16_t kServing[] = u"scanhalsvc_0001_1";
constexpr char16_t kFailing[] = u"scanhalsvc_0011_1";

// Announces this process to the service copy, as every client does first.
HRESULT Identify(IZNRHAL& hal)
{
    VARIANT in, out;
    VariantInit(&in);
    VariantInit(&out);
    in.vt = VT_UI4;
    in.ulVal = GetCurrentProcessId();
    CComBSTR text;
    return hal.raw_Control(35, nullptr, &text, &in, &out);
}

HRESULT NewClient(CComPtr<IZNRHAL>& hal)
{
    return CoCreateInstance(kClass1, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
}

class FailedStartTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        // Two scanners whose copies share digit 1, both unplugged so that the copies start at once.
        for (const char* instance : {"1", "11"})
            ASSERT_EQ(MachineSetUp("install", instance), 0);
        for (const char16_t* instance : {u"0001", u"0011"})
            ASSERT_TRUE(platform::SetDevicePresent(instance, false));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        znr::RegisterHalMarshalling();
    }
    void TearDown() override
    {
        CoUninitialize();
        StopAndWait(kServing);
    }
};

TEST_F(FailedStartTest, ASecondCopyOfAServedClassStopsWithItsExitCodeAndTheClientsAreServedOn)
{
    ASSERT_EQ(Sc("start", kServing), 0);
    CComPtr<IZNRHAL> client;
    ASSERT_EQ(NewClient(client), S_OK);
    ASSERT_EQ(Identify(*client), S_OK);

    const auto start = testing_support::RunProgram("q480-sc", {"start", "scanhalsvc_0011_1"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_NE(start.err.find("did not start: exit code 0x800401FB"), std::string::npos) << start.err;
    // The service manager: stopped, no process, the failure as the exit code.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, kFailing, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                     &needed));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(CO_E_OBJISREG));
    EXPECT_EQ(status.dwProcessId, 0u);
    const auto query = testing_support::RunProgram("q480-sc", {"query", "scanhalsvc_0011_1"});
    EXPECT_EQ(query.out, "scanhalsvc_0011_1: STOPPED, process 0, exit code 0x800401FB\n");

    // The first copy still serves its client and a new one.
    EXPECT_EQ(Identify(*client), S_OK);
    CComPtr<IZNRHAL> another;
    ASSERT_EQ(NewClient(another), S_OK);
    EXPECT_EQ(Identify(*another), S_OK);
}

TEST_F(FailedStartTest, AClientWhoseActivationStartsACopyThatFailsIsToldSo)
{
    // A device list that cannot be watched: no copy gets its device notification.
    const auto devices = platform::MachineRoot() / "device-list";
    std::filesystem::rename(devices, platform::MachineRoot() / "device-list.real");
    std::filesystem::create_directory_symlink("device-list.real", devices);

    CComPtr<IZNRHAL> client;
    EXPECT_EQ(NewClient(client), CO_E_SERVER_EXEC_FAILURE); // the class's AppID names the second copy
    EXPECT_EQ(StateAfter(kFailing, SERVICE_START_PENDING), static_cast<DWORD>(SERVICE_STOPPED));
    const auto query = testing_support::RunProgram("q480-sc", {"query", "scanhalsvc_0011_1"});
    EXPECT_EQ(query.out, "scanhalsvc_0011_1: STOPPED, process 0, exit code 0x00000008\n");
}

// A copy whose class names an AppID that has no key ends before it becomes a service; the start
// is told with the copy's own exit code, not only that the process ended.
TEST_F(FailedStartTest, ACopyWithoutItsAppIdKeyIsToldWithItsExitCode)
{
    const auto appId = platform::RegistryReadString(HKEY_CLASSES_ROOT, u"CLSID\\" + platform::GuidToString(kClass1), u"AppID");
    ASSERT_TRUE(appId);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"AppID\\" + *appId).c_str()), ERROR_SUCCESS);
    const auto start = testing_support::RunProgram("q480-sc", {"start", "scanhalsvc_0001_1"});
    EXPECT_EQ(start.exitCode, 1);
    EXPECT_EQ(start.err, "q480-sc: StartService failed with error 1067: The process terminated unexpectedly. "
                         "scanhalsvc_0001_1 ended with exit code 0x00000002: The system cannot find the file specified.\n");
}

// Another user makes the device-online event of a copy's scanner first, signalled and open to
// all, and holds it until told (args: the event's name).
Q480_TEST_CHILD(squat_online_event)
{
    return testing_support::MakeEventFirstAsNobody(args.at(0), u"Global\\online-squatted", u"Global\\start-tried");
}

TEST_F(FailedStartTest, ACopyTakesBackItsOnlineEventFromAnotherUserWhoMadeItFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    root_.ShareWithOtherUsers();
    platform::EveryoneMaySignal everyone;
    HANDLE ready = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\online-squatted");
    HANDLE done = CreateEventW(everyone.get(), TRUE, FALSE, u"Global\\start-tried");
    const std::u16string online = halsvc::DeviceOnlineEventName(emulator::IdentityFor(1).interfacePath);
    testing_support::ChildProcess child("squat_online_event", {platform::ToUtf8(online)});
    ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);

    EXPECT_EQ(Sc("start", kServing), 0);
    CComPtr<IZNRHAL> client;
    ASSERT_EQ(NewClient(client), S_OK);
    EXPECT_EQ(Identify(*client), S_OK);
    SetEvent(done);
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(ready);
    CloseHandle(done);
}

} // namespace
