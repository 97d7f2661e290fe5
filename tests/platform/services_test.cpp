// The service manager with a real service program (this test program started as a service):
// entries, start, status with the process id, controls reaching the handler, events, deletion.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "other_user.h"
#include "raw_peer.h"
#include "platform/devices.h"
#include "platform/errors.h"
#include "platform/event_log.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "temp_machine_root.h"

namespace {

// The tests start this same program again as a real service process and drive it through the
// service manager. In the child, test_service runs the dispatcher, which calls TestServiceMain;
// that registers TestHandler, reports running and waits until a stop control sets the shared
// stopping flag. The two processes share no memory: the service writes what it receives to the
// event log with Record, and the test polls the log and the service status until a deadline. The
// fixture opens the manager and, at the end, stops the service, waits for its process and checks
// that no handle is left.
constexpr const char16_t* kServiceName = u"q480testsvc";
// Codes from 128 to 255 are user-defined controls, which reach the handler without a flag among
// the accepted controls.
constexpr DWORD kUserCodeFailing = 200;
// Held in the handler until the test sets kReleaseEvent.
constexpr DWORD kUserCodeHeld = 201;
constexpr const char16_t* kReleaseEvent = u"q480testsvc-release";
// Returned by the handler for kUserCodeFailing. It differs from the other results the handler
// gives, so the sender can tell that it came from there.
constexpr DWORD kUserCodeResult = 4321;

// ---- the service program ----

struct TestService {
    SERVICE_STATUS_HANDLE statusHandle = nullptr;
    SERVICE_STATUS status{};
    // Held while the handler sets stopping and while the service's main tests it, so that a stop
    // arriving between the test and the wait is not lost.
    std::mutex mutex;
    std::condition_variable stopRequested;
    // Nothing sets this back to false: a service that is started again runs in a new process with
    // a fresh value.
    bool stopping = false;
};
TestService service;

// Every control the handler sees goes to the event log, where the test reads it.
void Record(const std::u16string& text)
{
    HANDLE source = RegisterEventSourceW(nullptr, kServiceName);
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

std::u16string Number(DWORD value) { return platform::FromUtf8(std::to_string(value)); }

// The line is recorded before the control is acted on, so a test that sees it knows that the
// control arrived, not that the handler has returned. A session lock for session 7, for example,
// gives "control 14 type 7 session 7". The return value goes back to the sender as the result of
// the control.
DWORD TestHandler(DWORD control, DWORD eventType, void* eventData, void*)
{
    std::u16string text = u"control " + Number(control) + u" type " + Number(eventType);
    if (control == SERVICE_CONTROL_SESSIONCHANGE && eventData)
        text += u" session " + Number(static_cast<WTSSESSION_NOTIFICATION*>(eventData)->dwSessionId);
    if (control == SERVICE_CONTROL_DEVICEEVENT && eventData) {
        const auto* broadcast = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(eventData);
        text += u" device " + std::u16string(broadcast->dbcc_name);
    }
    Record(text);
    switch (control) {
    case SERVICE_CONTROL_STOP: {
        // The service's main cannot leave its wait before this lock is released, so STOP_PENDING
        // is reported before STOPPED. Without the lock the two reports could change places and the
        // service would seem to hang in stopping.
        std::lock_guard lock(service.mutex);
        service.status.dwCurrentState = SERVICE_STOP_PENDING;
        SetServiceStatus(service.statusHandle, &service.status);
        service.stopping = true;
        service.stopRequested.notify_all();
        return NO_ERROR;
    }
    case kUserCodeFailing: return kUserCodeResult;
    case kUserCodeHeld: {
        // The event is opened by name because its creator is the test, in another process; it must
        // exist before the control is sent.
        HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, kReleaseEvent);
        // The limit of a minute lets the handler return even if the test ends without setting the
        // event.
        WaitForSingleObject(release, 60000);
        CloseHandle(release);
        return NO_ERROR;
    }
    default: return NO_ERROR;
    }
}

// The first argument is the service's own name, so a start with "first" and "second arg" records
// "main q480testsvc first second arg". The handler is registered before any status is set, since
// the status calls need the handle that this returns. START_PENDING goes out with no accepted
// controls; they are added together with RUNNING.
void TestServiceMain(DWORD argc, LPWSTR* argv)
{
    std::u16string arguments = u"main";
    for (DWORD i = 0; i < argc; ++i)
        arguments.append(u" ").append(argv[i]);
    Record(arguments);
    // This goes to the service's own output, not to the event log; a test compares that output as
    // a whole, so another line written here would break it.
    std::fputs("service main\n", stderr);
    service.statusHandle = RegisterServiceCtrlHandlerExW(kServiceName, TestHandler, nullptr);
    service.status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
    SetServiceStatus(service.statusHandle, &service.status);

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_IMAGE;
    // The registration names the service's status handle, so device changes arrive in TestHandler
    // as controls. It is made before RUNNING is reported, so a test that has waited for that state
    // can plug in a device at once.
    HDEVNOTIFY notification = RegisterDeviceNotificationW(service.statusHandle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);

    // Taken before RUNNING is reported: a stop may arrive straight after it, and the handler then
    // has to wait until this thread is in its wait. Otherwise RUNNING could overwrite the
    // handler's STOP_PENDING.
    std::unique_lock lock(service.mutex);
    service.status.dwCurrentState = SERVICE_RUNNING;
    // Pause and parameter change are left out on purpose of the tests, which expect the manager to
    // refuse them.
    service.status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_POWEREVENT | SERVICE_ACCEPT_SESSIONCHANGE;
    SetServiceStatus(service.statusHandle, &service.status);
    // The condition covers both a wake-up without a stop and a stop that was requested before the
    // wait began.
    service.stopRequested.wait(lock, [] { return service.stopping; });

    UnregisterDeviceNotification(notification);
    // STOPPED comes last, after the clean-up, because the dispatcher returns once it is reported
    // and the process then ends.
    service.status.dwCurrentState = SERVICE_STOPPED;
    service.status.dwControlsAccepted = 0;
    SetServiceStatus(service.statusHandle, &service.status);
}

Q480_TEST_CHILD(test_service)
{
    // The table ends with an entry of nulls, which is how the dispatcher finds its end.
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), TestServiceMain}, {nullptr, nullptr}};
    // The call returns only when the service has stopped, or at once on failure; the error then
    // becomes the exit code.
    return StartServiceCtrlDispatcherW(table) ? 0 : static_cast<int>(GetLastError());
}

// Ends without ever calling the dispatcher, so that a start has to notice it. The exit code 3 is
// looked for in the stopped status.
Q480_TEST_CHILD(not_a_service) { return 3; }

// ---- the tests ----

class Services : public testing_support::MachineRootTest {
protected:
    Services()
    {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        EXPECT_NE(manager_, nullptr);
    }
    ~Services() override
    {
        if (service_) {
            // The service's process still writes to the machine root after it reports stopped:
            // wait for it to end before the root goes.
            const DWORD processId = StatusEx().dwProcessId;
            // The process is opened before the stop because the status of a stopped service gives
            // the process id 0, which would leave nothing to wait for.
            HANDLE process = processId ? OpenProcess(SYNCHRONIZE, FALSE, processId) : nullptr;
            SERVICE_STATUS status{};
            // The result is ignored, as a test may already have stopped the service; the wait
            // below then succeeds at once.
            ControlService(service_, SERVICE_CONTROL_STOP, &status);
            WaitForState(SERVICE_STOPPED);
            if (process) {
                WaitForSingleObject(process, 20000);
                CloseHandle(process);
            }
            CloseServiceHandle(service_);
        }
        CloseServiceHandle(manager_);
        // Checked after both service handles are closed, so a handle that a test forgot fails that
        // test here.
        EXPECT_EQ(platform::OpenHandleCount(), handlesBefore_) << "leaked handles";
    }

    // The command line runs this program with --child and the name of a Q480_TEST_CHILD body.
    // Tests also use it to compare the stored configuration with what was passed.
    static std::u16string CommandLineFor(const char* child)
    {
        const std::u16string self = platform::WindowsPath(testing_support::SelfExecutable());
        return platform::JoinCommandLine({self, u"--child", platform::FromUtf8(child)});
    }

    // The dependency list must end with two NULs: the one written in the literal ends the name,
    // and the literal's own ends the list. Creating a second entry while the first exists returns
    // null, as the name is fixed.
    SC_HANDLE Create(const char* child = "test_service")
    {
        return CreateServiceW(manager_, kServiceName, u"Q480 test service", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                              CommandLineFor(child).c_str(), nullptr, nullptr, u"RPCSS\0", nullptr, nullptr);
    }

    // If the query fails, the test is marked as failed and the zeroed status is returned, so the
    // process id reads as 0.
    SERVICE_STATUS_PROCESS StatusEx() const
    {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                         sizeof status, &needed));
        return status;
    }

    // Waits (with a generous deadline) for the service to reach a state.
    bool WaitForState(DWORD state) const
    {
        // A steady clock keeps the deadline right when the system time is changed. Running out of
        // time only returns false, and the caller decides whether that is a failure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            SERVICE_STATUS status{};
            if (QueryServiceStatus(service_, &status) && status.dwCurrentState == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits for a journal line holding the text.
    static bool WaitForLogged(const std::string& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            // The journal is opened and read from its start in each round, so new lines are seen.
            // A line from earlier in the test matches as well, so the text must be one that only
            // the awaited event writes.
            std::ifstream journal(platform::EventLogPath());
            for (std::string line; std::getline(journal, line);) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    void StartRunning()
    {
        // The handle goes into the member before the start, so the destructor stops and closes the
        // service even if a later step fails.
        service_ = Create();
        ASSERT_NE(service_, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    }

    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    std::size_t handlesBefore_ = platform::OpenHandleCount();
};

// As "nobody": what another user of the shared root may do with root's service (args[0]):
// query it; starting, stopping and controlling it are refused with access denied.
Q480_TEST_CHILD(other_users_service_calls)
{
    if (!testing_support::BecomeNobody())
        return 20;
    const std::u16string name = platform::FromUtf8(args.at(0));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return 21;
    // The exit code names the step: 30 plus the index of the access right that was not refused as
    // expected, so 31 stands for SERVICE_STOP, then 40 for the query and 41 for the direct
    // control. A later failure replaces an earlier one.
    int failed = 0;
    // Each right is asked for by itself, so that one refused right cannot hide another that is
    // granted.
    const DWORD refused[] = {SERVICE_START, SERVICE_STOP, SERVICE_USER_DEFINED_CONTROL, SERVICE_ALL_ACCESS};
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        SC_HANDLE service = OpenServiceW(manager, name.c_str(), refused[i]);
        if (service || GetLastError() != ERROR_ACCESS_DENIED)
            failed = 30 + static_cast<int>(i);
        CloseServiceHandle(service);
    }
    SC_HANDLE query = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    // Besides the right to query, this shows that the service still runs after the refused
    // attempts.
    if (!query || !QueryServiceStatus(query, &status) || status.dwCurrentState != SERVICE_RUNNING)
        failed = 40;
    CloseServiceHandle(query);
    // This call takes the service's name and no opened handle, so the refusal cannot come from
    // OpenServiceW and has to be made for the control itself.
    if (platform::SendServiceControl(name, SERVICE_CONTROL_POWEREVENT, 4, {}) != ERROR_ACCESS_DENIED)
        failed = 41;
    CloseServiceHandle(manager);
    return failed;
}

TEST_F(Services, AnotherUserMayQueryAServiceButNotStartStopOrControlIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    StartRunning();
    // The child has to reach the service's entry to query it, so the root is shared before the
    // child starts.
    root_.ShareWithOtherUsers();
    testing_support::ChildProcess other("other_users_service_calls", {platform::ToUtf8(kServiceName)});
    EXPECT_EQ(other.Wait(), 0);
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(service_, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(Services, AServicesLogKeepsAtMostAMegabyteOfEarlierRuns)
{
    StartRunning();
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    std::filesystem::path log;
    for (const auto& entry : std::filesystem::directory_iterator(root_.path() / "services")) {
        // An earlier log ends in ".log.old", whose extension is ".old", so only the current log
        // matches.
        if (entry.path().extension() == ".log")
            log = entry.path();
    }
    ASSERT_FALSE(log.empty()) << "the service has no log";
    // This makes the log at least 1,048,577 bytes long, one more than a megabyte, while the
    // service is stopped and does not write to it. The next start then has to move it aside.
    std::ofstream(log, std::ios::app) << std::string((1 << 20) + 1, 'x'); // a flood of earlier runs

    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_LT(std::filesystem::file_size(log), 1u << 20) << "the run started a new log";
    EXPECT_GT(std::filesystem::file_size(log.string() + ".old"), 1u << 20) << "the earlier runs' log is kept once";
}

TEST_F(Services, EntryIsKeptInTheRegistryWithItsConfiguration)
{
    service_ = Create();
    ASSERT_NE(service_, nullptr);
    // The refused create returns no handle, so nothing has to be closed.
    EXPECT_EQ(Create(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

    EXPECT_EQ(OpenServiceW(manager_, u"q480-missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SC_HANDLE other = OpenServiceW(manager_, u"Q480TESTSVC", SERVICE_QUERY_CONFIG);
    ASSERT_NE(other, nullptr) << "names are compared without regard to case";

    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceConfigW(other, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Elements of eight bytes give the structure the alignment its pointers need. The division
    // rounds down, so one more is added: 100 bytes need 13 elements, which hold 104.
    std::vector<std::uint64_t> buffer(needed / 8 + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(QueryServiceConfigW(other, config, needed, &needed));
    EXPECT_EQ(config->dwServiceType, SERVICE_WIN32_OWN_PROCESS);
    EXPECT_EQ(config->dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(config->dwErrorControl, SERVICE_ERROR_NORMAL);
    EXPECT_EQ(std::u16string(config->lpBinaryPathName), CommandLineFor("test_service"));
    EXPECT_EQ(std::u16string(config->lpDisplayName), u"Q480 test service");
    // Create passes no account, so this is the default that the manager fills in.
    EXPECT_EQ(std::u16string(config->lpServiceStartName), u"LocalSystem");
    EXPECT_EQ(std::u16string(config->lpDependencies), u"RPCSS");
    // "RPCSS" takes the places 0 to 4 and its own NUL place 5, so the end of the list is at 6.
    EXPECT_EQ(config->lpDependencies[6], u'\0') << "the list ends with a second NUL";
    CloseServiceHandle(other);

    // The first two rows fail because of the name, which is empty or holds a backslash. The third
    // has a usable name, so its error comes from the service type.
    struct BadCreate {
        const char16_t* name;
        DWORD type;
        DWORD error;
    } cases[] = {
        {u"", SERVICE_WIN32_OWN_PROCESS, ERROR_INVALID_NAME},
        {u"a\\b", SERVICE_WIN32_OWN_PROCESS, ERROR_INVALID_NAME},
        {u"kernel", 0x1, ERROR_INVALID_PARAMETER},
    };
    for (const BadCreate& c : cases) {
        EXPECT_EQ(CreateServiceW(manager_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, SERVICE_DEMAND_START,
                                 SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(Services, StartRunsTheProgramAndStopReachesItsHandler)
{
    service_ = Create();
    ASSERT_NE(service_, nullptr);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    // The status is filled in even though the control failed, so a caller learns why from the
    // state.
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

    LPCWSTR args[] = {u"first", u"second arg"};
    ASSERT_TRUE(StartServiceW(service_, 2, args)) << GetLastError();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    EXPECT_TRUE(WaitForLogged("main q480testsvc first second arg"));
    const SERVICE_STATUS_PROCESS running = StatusEx();
    ASSERT_NE(running.dwProcessId, 0u);
    // The handle is opened while the service runs and kept, since the process id is gone from the
    // status once it has stopped.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, running.dwProcessId);
    ASSERT_NE(process, nullptr) << "the status names the service's live process";

    EXPECT_FALSE(StartServiceW(service_, 0, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL) << "pause is not among the accepted controls";
    EXPECT_FALSE(ControlService(service_, kUserCodeFailing, &status));
    EXPECT_EQ(GetLastError(), kUserCodeResult) << "the handler's result comes back";

    EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(WaitForLogged("control 1 type 0"));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the dispatcher returns once stopped";
    CloseHandle(process);
    // Checked only after the process has ended, when the status must no longer name it.
    EXPECT_EQ(StatusEx().dwProcessId, 0u);
    EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_INTERROGATE, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << "a stopped service starts again";
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
}

// Started for a client, the service outlives the client's terminal and process group: it leads
// a session of its own, reads nothing, and writes to its log in the machine root.
TEST_F(Services, AStartedServiceRunsDetachedWithItsOutputInTheMachineRoot)
{
    StartRunning();
    const auto pid = static_cast<pid_t>(StatusEx().dwProcessId);
    // A process whose session id equals its own id leads that session.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_NE(::getpgid(pid), ::getpgrp());
    const auto streamOf = [pid](int fd) {
        // With the error argument, a link that cannot be read gives an empty path instead of an
        // exception, and the comparisons below then fail in the normal way.
        std::error_code error;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    };
    EXPECT_EQ(streamOf(0), "/dev/null");
    const std::filesystem::path log = streamOf(2);
    EXPECT_EQ(streamOf(1), log);
    EXPECT_EQ(log.parent_path(), root_.path() / "services");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (text.find("service main") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        // The file is opened anew in each round and read whole, so text never holds the same
        // output twice.
        std::ifstream in(log);
        text.assign(std::istreambuf_iterator<char>(in), {});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(text, "service main\n");
}

// Control data the handler could not read safely never reaches it.
TEST_F(Services, MalformedControlDataIsRefusedBeforeTheHandler)
{
    StartRunning();
    // The size claimed in the header and the real number of bytes are separate, so the two can
    // disagree. The filling of 'a' makes sure that a name without a terminator holds no zero by
    // chance; terminated clears the last two bytes, one UTF-16 character. The smaller length is
    // copied so that a short buffer is not overrun by the header.
    auto broadcast = [](DWORD size, DWORD type, std::size_t bytes, bool terminated) {
        std::vector<std::uint8_t> data(bytes, 'a');
        const DEV_BROADCAST_HDR header{size, type, 0};
        std::memcpy(data.data(), &header, std::min(bytes, sizeof header));
        if (terminated)
            data[bytes - 1] = data[bytes - 2] = 0;
        return data;
    };
    // The extra 8 bytes give the name room for four more UTF-16 characters.
    const std::size_t whole = sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + 8;
    struct Case {
        const char* what;
        DWORD control;
        std::vector<std::uint8_t> data;
    };
    // Each device row breaks one rule: the data is shorter than a header, the size claims 4 bytes
    // more than were sent, the size of 4 is less than the header itself, or the name has no end.
    // The session record stops after its size field, before the session id, and the last row sends
    // data with a control that takes none.
    const Case cases[] = {
        {"a device event of two bytes", SERVICE_CONTROL_DEVICEEVENT, {0x40, 0}},
        {"a size past the data", SERVICE_CONTROL_DEVICEEVENT,
         broadcast(static_cast<DWORD>(whole + 4), DBT_DEVTYP_DEVICEINTERFACE, whole, true)},
        {"a size below the header", SERVICE_CONTROL_DEVICEEVENT, broadcast(4, DBT_DEVTYP_DEVICEINTERFACE, whole, true)},
        {"an unterminated name", SERVICE_CONTROL_DEVICEEVENT,
         broadcast(static_cast<DWORD>(whole), DBT_DEVTYP_DEVICEINTERFACE, whole, false)},
        {"a short session record", SERVICE_CONTROL_SESSIONCHANGE, {8, 0, 0, 0}},
        {"data with a stop", SERVICE_CONTROL_INTERROGATE, {1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::SendServiceControl(kServiceName, c.control, DBT_DEVICEARRIVAL, c.data), ERROR_INVALID_DATA)
            << c.what;
    // Built in the same way with a true size and a terminated name, this one passes, so the
    // refusals above come from the single thing each row changes.
    EXPECT_EQ(platform::SendServiceControl(kServiceName, SERVICE_CONTROL_DEVICEEVENT, DBT_DEVICEARRIVAL,
                                           broadcast(static_cast<DWORD>(whole), DBT_DEVTYP_DEVICEINTERFACE, whole, true)),
              NO_ERROR)
        << "a well-formed event still arrives";
}

// A sender that stops in the middle of a control holds up neither other controls nor a stop.
TEST_F(Services, AStalledSenderHoldsUpNeitherControlsNorAStop)
{
    StartRunning();
    std::filesystem::path controlSocket;
    // The socket is found by its extension anywhere below the root, so the test does not depend on
    // where the service puts it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
        if (entry.path().extension() == ".ctl")
            controlSocket = entry.path();
    auto stalled = testing_support::RawSocket::Connect(controlSocket);
    ASSERT_TRUE(stalled.valid());
    // These six bytes are only the start of a control, and the socket stays open to the end of the
    // test, so the service is left waiting for the rest.
    ASSERT_TRUE(stalled.SendBytes({3, 0, 0, 0, 1, 0}));
    EXPECT_EQ(platform::SendServiceControl(kServiceName, SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND), NO_ERROR);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(WaitForState(SERVICE_STOPPED));
}

// A sender that was still sending when a long handler began, and sent the rest meanwhile, is
// answered once the handler returns, though its time to send ran out while the handler ran.
TEST_F(Services, AControlThatArrivedWhileAHandlerRanIsAnsweredAfterIt)
{
    // Created before the held control is sent, because the handler can only open an event that
    // exists. It is a manual-reset event and stays set, so it does not matter if the handler
    // begins to wait late.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
    ASSERT_TRUE(release);
    StartRunning();
    std::filesystem::path controlSocket;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path()))
        if (entry.path().extension() == ".ctl")
            controlSocket = entry.path();
    // Encoded by hand and not sent with SendServiceControl, so that the test can split it into two
    // parts.
    const std::vector<std::uint8_t> control =
        testing_support::EncodeFrame({3, 0, SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND, {}});
    auto late = testing_support::RawSocket::Connect(controlSocket);
    ASSERT_TRUE(late.valid());
    ASSERT_TRUE(late.SendBytes({control.begin(), control.begin() + 6}));
    // The call returns only when the handler does, so it runs on a thread of its own while the
    // test goes on.
    auto held = std::async(std::launch::async,
                           [] { return platform::SendServiceControl(kServiceName, kUserCodeHeld, 0); });
    // The log line proves that the handler is running; only then is the rest of the late control
    // sent, so that it really arrives during the handler.
    ASSERT_TRUE(WaitForLogged("control 201"));
    ASSERT_TRUE(late.SendBytes({control.begin() + 6, control.end()}));
    // Past the dispatcher's five seconds for a sender to send its control whole, counted from
    // the late sender's connection: only the handler's time makes its answer late.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    SetEvent(release);
    EXPECT_EQ(held.get(), static_cast<DWORD>(NO_ERROR));
    CloseHandle(release);
    const auto reply = late.ReceiveFrame(20000);
    ASSERT_TRUE(reply) << "the late sender was dropped";
    // Type 4 is the answer to the control sent as type 3, and its first argument carries the
    // handler's result.
    EXPECT_EQ(reply->type, 4u);
    EXPECT_EQ(reply->arg0, static_cast<std::uint32_t>(NO_ERROR));
}

TEST_F(Services, SessionPowerAndDeviceEventsReachTheHandler)
{
    StartRunning();
    // The record holds its own size and the session id 7. In the logged text the first 7 is the
    // lock event and the second this id.
    const WTSSESSION_NOTIFICATION session{sizeof(WTSSESSION_NOTIFICATION), 7};
    std::vector<std::uint8_t> data(sizeof session);
    std::memcpy(data.data(), &session, sizeof session);
    EXPECT_EQ(platform::SendServiceControl(kServiceName, SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, data),
              NO_ERROR);
    EXPECT_TRUE(WaitForLogged("control 14 type 7 session 7"));
    EXPECT_EQ(platform::SendServiceControl(kServiceName, SERVICE_CONTROL_POWEREVENT, PBT_APMSUSPEND), NO_ERROR);
    EXPECT_TRUE(WaitForLogged("control 13 type 4"));
    // The service does not list this control among those it accepts, so it is refused.
    EXPECT_EQ(platform::SendServiceControl(kServiceName, SERVICE_CONTROL_PARAMCHANGE, 0),
              ERROR_INVALID_SERVICE_CONTROL);

    platform::DeviceEntry device;
    device.instance = u"0001";
    // The path ends with the class GUID of imaging devices, the class the service registered for;
    // with another class no event would be expected.
    device.interfacePath = u"\\\\?\\usb#vid_1a2b&pid_0507#ser1#{6bdd1fc6-810f-11d0-bec7-08002be2092f}";
    device.deviceInstanceId = u"USB\\VID_1A2B&PID_0507\\SER1";
    device.hardwareId = u"USB\\VID_1A2B&PID_0507";
    ASSERT_TRUE(platform::InstallDevice(device));
    // No control is sent by the test here: the change of presence alone must reach the handler
    // through the service's registration.
    ASSERT_TRUE(platform::SetDevicePresent(u"0001", true));
    std::string path; // as the journal writes it, backslashes doubled
    for (char c : platform::ToUtf8(device.interfacePath))
        path += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // Control 11 is the device event; 32768 is the arrival of a device and 32772, below, its
    // completed removal.
    EXPECT_TRUE(WaitForLogged("control 11 type 32768 device " + path));
    ASSERT_TRUE(platform::SetDevicePresent(u"0001", false));
    EXPECT_TRUE(WaitForLogged("control 11 type 32772 device " + path));
}

TEST_F(Services, DeleteRemovesAStoppedEntryAndMarksARunningOne)
{
    StartRunning();
    ASSERT_TRUE(DeleteService(service_));
    EXPECT_FALSE(DeleteService(service_));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
    SC_HANDLE still = OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS);
    EXPECT_NE(still, nullptr) << "a running service keeps its entry until it stops";
    CloseServiceHandle(still);

    SERVICE_STATUS status{};
    // The handle opened before the deletion still works, so a marked service can be stopped
    // normally.
    ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    EXPECT_EQ(OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    // The member is set to null along with the close, so the destructor does not try to stop or
    // close the service again if the test ends before the next Create.
    CloseServiceHandle(std::exchange(service_, nullptr));

    service_ = Create();
    ASSERT_NE(service_, nullptr) << "the name is free again";
    ASSERT_TRUE(DeleteService(service_));
    EXPECT_EQ(OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS), nullptr) << "stopped: removed at once";
    CloseServiceHandle(std::exchange(service_, nullptr));
}

TEST_F(Services, AServiceProcessThatDiesReadsAsStopped)
{
    StartRunning();
    // The handle needs both rights, one to end the process and one to wait for its end.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, StatusEx().dwProcessId);
    ASSERT_NE(process, nullptr);
    ASSERT_TRUE(TerminateProcess(process, 9));
    ASSERT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
    CloseHandle(process);
    ASSERT_TRUE(WaitForState(SERVICE_STOPPED));
    // The process died without reporting STOPPED, so the manager supplies this error itself; the
    // exit code 9 is not what appears here.
    EXPECT_EQ(StatusEx().dwWin32ExitCode, ERROR_PROCESS_ABORTED);
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
}

TEST_F(Services, StartFailsForProgramsThatAreMissingOrNoService)
{
    // The first program does not exist, yet its entry can be created: the path is tried only at
    // the start. The second runs but ends with 3 before it connects as a service, so the status
    // holds the general error and, beside it, the program's own code.
    struct Case {
        std::u16string commandLine;
        DWORD error;
        DWORD programExitCode; // kept in the stopped status of a program that ended on its own
    } cases[] = {
        {u"C:\\Program Files\\missing\\nothing.exe -Service", ERROR_FILE_NOT_FOUND, 0},
        {CommandLineFor("not_a_service"), ERROR_PROCESS_ABORTED, 3},
    };
    for (const Case& c : cases) {
        // The handle is kept out of service_, as each round makes and removes an entry of its own.
        SC_HANDLE s = CreateServiceW(manager_, u"q480bad", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, c.commandLine.c_str(), nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(StartServiceW(s, 0, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(s, &status));
        EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
        EXPECT_EQ(status.dwWin32ExitCode, c.error);
        EXPECT_EQ(status.dwServiceSpecificExitCode, c.programExitCode);
        // Both rows use the same service name, so the entry has to go before the next round can
        // create it.
        EXPECT_TRUE(DeleteService(s));
        CloseServiceHandle(s);
    }
}

TEST_F(Services, DispatcherRefusesAProgramTheManagerDidNotStart)
{
    // The table is the one the real service uses, so the refusal is due to how this process was
    // started and not to the table.
    const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), TestServiceMain}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(kServiceName, TestHandler, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

} // namespace
