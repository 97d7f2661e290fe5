// The service and process helpers against the platform's service manager with a real service
// program (this test program started as a service): a stop that works, one that never ends and
// is killed, names, and the installer log.
#include "support/service_helpers.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "platform/com/runtime.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

// Runs the stop and kill helpers against a live service and reads back the installer log they
// write. The program plays both parts: a test installs this same executable as a service, and the
// service manager starts it again as a child that enters StopTestMain. There, the control handler
// and the service main share the status and the stop flag under one mutex. The log is written only
// if its folder exists, so a test that reads it must create the folder first.
constexpr const char16_t* kServiceName = u"q480stoptest";

// ---- the service program: stops when asked, or (with "stubborn") stays stop-pending ----

SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
// Changed by both the handler and the service main, so it is set and reported while g_mutex is
// held.
SERVICE_STATUS g_status{};
std::mutex g_mutex;
std::condition_variable g_stopRequested;
bool g_stopping = false;
// Set before the dispatcher starts and not changed afterwards.
bool g_stubborn = false;

DWORD StopHandler(DWORD control, DWORD, void*, void*)
{
    if (control != SERVICE_CONTROL_STOP)
        return NO_ERROR;
    std::lock_guard lock(g_mutex);
    g_status.dwCurrentState = SERVICE_STOP_PENDING;
    SetServiceStatus(g_statusHandle, &g_status);
    // A stubborn service leaves the flag false: the service main wakes, finds its condition unmet
    // and waits again, so the state stays at SERVICE_STOP_PENDING.
    g_stopping = !g_stubborn;
    g_stopRequested.notify_all();
    return NO_ERROR;
}

void StopTestMain(DWORD, LPWSTR*)
{
    g_statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, StopHandler, nullptr);
    // Held from before RUNNING is reported until the wait releases it, so a stop that arrives
    // early is handled after that report and its STOP_PENDING is not overwritten.
    std::unique_lock lock(g_mutex);
    g_status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
    SetServiceStatus(g_statusHandle, &g_status);
    // The condition is tested before sleeping and after each wake, so neither an early stop nor a
    // spurious wake goes wrong. The lock is held again on return, which covers the last status
    // change.
    g_stopRequested.wait(lock, [] { return g_stopping; });
    g_status.dwCurrentState = SERVICE_STOPPED;
    SetServiceStatus(g_statusHandle, &g_status);
}

Q480_TEST_CHILD(stop_test_service)
{
    g_stubborn = !args.empty() && args[0] == "stubborn";
    // The null entry ends the table. The cast is needed because the structure takes a non-const
    // name.
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), StopTestMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

// ---- the tests ----

class ServiceHelpers : public testing_support::MachineRootTest {
protected:
    // Tests that start no service leave both handles null, and null handles are skipped.
    ~ServiceHelpers() override
    {
        if (service_)
            CloseServiceHandle(service_);
        if (manager_)
            CloseServiceHandle(manager_);
    }

    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    static void CreateLogFolder() { ASSERT_TRUE(CreateDirectoryW(u"C:\\Log", nullptr)); }

    static std::string Log()
    {
        const auto path = platform::HostPath(kCoInstallerLogPath);
        // Without a host path for the log the result is empty text, so a search for an expected
        // line fails in the test itself.
        if (!path)
            return {};
        std::ifstream file(*path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Installs and starts the test service; its process id.
    DWORD StartService(bool stubborn)
    {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        // The command line the service manager runs: this executable, the switch that selects a
        // child, the child's name and, if asked for, "stubborn", which arrives as args[0].
        std::vector<std::u16string> command{platform::WindowsPath(testing_support::SelfExecutable()), u"--child",
                                            u"stop_test_service"};
        if (stubborn)
            command.push_back(u"stubborn");
        service_ = CreateServiceW(manager_, kServiceName, u"Q480 stop test", SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  platform::JoinCommandLine(command).c_str(), nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
        EXPECT_NE(service_, nullptr);
        EXPECT_TRUE(StartServiceW(service_, 0, nullptr));
        SERVICE_STATUS_PROCESS status{};
        // Starting is asynchronous, so the state is polled up to 2000 times with 5 ms between
        // tries, about ten seconds at most. The zeroed status differs from SERVICE_RUNNING, so at
        // least one query is made.
        for (int i = 0; i < 2000 && status.dwCurrentState != SERVICE_RUNNING; ++i) {
            DWORD needed = 0;
            QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                                 &needed);
            if (status.dwCurrentState != SERVICE_RUNNING)
                Sleep(5);
        }
        EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
        return status.dwProcessId;
    }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST(ServiceNames, StatesAndStartTypesWithTheirValues)
{
    EXPECT_EQ(ServiceStateName(1), u"SERVICE_STOPPED 00000001");
    EXPECT_EQ(ServiceStateName(4), u"SERVICE_RUNNING 00000004");
    EXPECT_EQ(ServiceStateName(7), u"SERVICE_PAUSED 00000007");
    // Values outside the known range give "Undefine" and still show the number in eight hex
    // digits. Zero is undefined as a state but is a real start type, SERVICE_BOOT_START.
    EXPECT_EQ(ServiceStateName(9), u"Undefine 00000009");
    EXPECT_EQ(ServiceStateName(0), u"Undefine 00000000");
    EXPECT_EQ(ServiceStartTypeName(0), u"SERVICE_BOOT_START 00000000");
    EXPECT_EQ(ServiceStartTypeName(3), u"SERVICE_DEMAND_START 00000003");
    EXPECT_EQ(ServiceStartTypeName(5), u"Undefine 00000005");
}

TEST_F(ServiceHelpers, ServiceThatStopsYieldsTrue)
{
    CreateLogFolder();
    StartService(false);
    EXPECT_TRUE(StopService(kServiceName));
    const std::string log = Log();
    EXPECT_NE(log.find("Attempt to stop service q480stoptest\r\n"), std::string::npos);
    EXPECT_NE(log.find("ServiceType: SERVICE_DEMAND_START 00000003"), std::string::npos);
    EXPECT_NE(log.find("StopService-QueryServiceStatusEx: q480stoptest state: SERVICE_STOPPED 00000001\r\n"),
              std::string::npos);
    // The timeout line must be absent, which tells a normal stop from one that ended in a kill.
    EXPECT_EQ(log.find("  TimeOut"), std::string::npos);
    // Every line starts with the date, time and ids.
    EXPECT_NE(log.find(":000 PID:"), std::string::npos);
    EXPECT_NE(log.find(" TID:"), std::string::npos);
}

TEST_F(ServiceHelpers, ServiceThatNeverStopsIsKilledAndYieldsFalse)
{
    CreateLogFolder();
    const DWORD processId = StartService(true);
    // Opened before the stop, because the handle keeps referring to this process after it ends,
    // while its id could be reused. SYNCHRONIZE is the right the wait below needs.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    ASSERT_NE(process, nullptr);
    // Calls the inner function to pass a short timeout; the 300 comes back in the log as
    // "dwTimeOut:300". The result is false although the process is ended, because the service
    // never reported SERVICE_STOPPED.
    EXPECT_FALSE(support::detail::StopService(kServiceName, 300, 50));
    EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0) << "the service's process was ended";
    CloseHandle(process);
    const std::string log = Log();
    EXPECT_NE(log.find("StopService q480stoptest  TimeOut"), std::string::npos);
    EXPECT_NE(log.find("KillTheProcess Terminate Process successful."), std::string::npos);
    EXPECT_NE(log.find("dwTimeOut:300"), std::string::npos);
    EXPECT_NE(log.find("state: SERVICE_STOP_PENDING 00000003\r\n"), std::string::npos) << "the last state seen";
}

TEST_F(ServiceHelpers, UnknownServiceIsNotLookedForAndNoLogWithoutItsFolder)
{
    EXPECT_FALSE(StopService(u"nosuchservice"));
    // The path may have a host form without the file being there, so both must hold before the log
    // counts as created.
    EXPECT_FALSE(platform::HostPath(kCoInstallerLogPath).has_value() &&
                 GetFileAttributesW(kCoInstallerLogPath) != INVALID_FILE_ATTRIBUTES)
        << "the log is never created without C:\\Log";

    CreateLogFolder();
    EXPECT_FALSE(StopService(u"nosuchservice"));
    const std::string log = Log();
    EXPECT_NE(log.find("The service nosuchservice is not installed"), std::string::npos);
    EXPECT_EQ(log.find("service manager"), std::string::npos);
}

TEST_F(ServiceHelpers, KillTheProcessEndsAProcessAndLogsAMissingOne)
{
    CreateLogFolder();
    testing_support::ChildProcess child("stop_test_service");
    KillTheProcess(static_cast<DWORD>(child.pid()));
    EXPECT_NE(child.Wait(5000), 0);
    // An id that no running process is expected to have, so opening it fails and the other message
    // is logged.
    KillTheProcess(0x7FFFFFF0);
    const std::string log = Log();
    EXPECT_NE(log.find("KillTheProcess Terminate Process successful."), std::string::npos);
    EXPECT_NE(log.find("KillTheProcess Open Process failed with 0x"), std::string::npos);
}

TEST_F(ServiceHelpers, ConsoleSessionCreationReportsAnUnknownClass)
{
    // COM must be initialized on this thread before the creation call; the CoUninitialize at the
    // end balances it.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    constexpr CLSID kUnknown{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Starts as a non-null value that is never dereferenced, so the null check below proves that
    // the failed call cleared the pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_TRUE(FAILED(CreateInstanceInConsoleSession(kUnknown, IID_IUnknown, &object)));
    EXPECT_EQ(object, nullptr);
    CoUninitialize();
}

} // namespace
