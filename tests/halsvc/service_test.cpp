// A real copy of the service program, started by COM activation (as a plain server and as a
// service), serving client processes through the driver double: locks, identity checks,
// the dead-client purge, and the end of a plain server with its last client.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "fake_lld.h"
#include "registered_servers.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/remote.h"
#include "platform/machine_root.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/process_identity.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "platform/time.h"
#include "support/utilities.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"
#include "znr/znr_memmgr.h"
#include "znr/znr_hal_codes.h"

namespace {

constexpr CLSID kClass0{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};
constexpr const char16_t* kAppId0 = u"{47735D8B-D630-45B5-AFBB-AE71E4F213BE}";
constexpr const char16_t* kCopyName = u"scanhalsvc_0001_0";
constexpr const char16_t* kGo = u"Global\\HalTestGo";
constexpr const char16_t* kRelease = u"Global\\HalTestRelease";
constexpr const char16_t* kLocked = u"Global\\HalTestLocked";
// A step of a sanitized copy or client on a cold two-core machine beside another load.
constexpr DWORD kWaitMs = 60000;
// Each further client started at once: its start, activation and open, sanitized, on one core.
constexpr DWORD kPerClientMs = 4000;
constexpr LONG kMaxClients = 64;
constexpr HRESULT kDriverFailed = 12;
constexpr const char* kBufferNamesFile = "reader-buffers.txt";
using fake_lld::kReadGate;
using fake_lld::kReading;

HANDLE NamedEvent(const char16_t* name) { return CreateEventW(nullptr, TRUE, FALSE, name); }

bool WaitNamed(const char16_t* name, DWORD timeoutMs)
{
    HANDLE event = NamedEvent(name);
    const bool signalled = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

// A path in double quotes, as command lines in the registry carry it.
std::u16string QuotedWindowsPath(const std::filesystem::path& path)
{
    std::u16string quoted(1, u'"');
    quoted.append(platform::WindowsPath(path));
    quoted.push_back(u'"');
    return quoted;
}

VARIANT Ui4(DWORD value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

HRESULT Control(IZNRHAL* hal, LONG code, VARIANT in, std::u16string* answer = nullptr)
{
    VARIANT out;
    VariantInit(&out);
    CComBSTR text;
    const HRESULT hr = hal->raw_Control(code, nullptr, &text, &in, &out);
    if (answer)
        *answer = std::u16string(text.View());
    VariantClear(&out);
    return hr;
}

// Activates the instance's class and announces this process, then opens the scanner.
CComPtr<IZNRHAL> ConnectAndOpen()
{
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    if (FAILED(CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal))))
        return nullptr;
    VARIANT empty;
    VariantInit(&empty);
    if (Control(hal, 35, Ui4(GetCurrentProcessId())) != S_OK || Control(hal, 14, empty) != S_OK)
        return nullptr;
    return hal;
}

// ConnectAndOpen, then this client counted ready for the test.
CComPtr<IZNRHAL> ConnectOpenAndReportReady()
{
    CComPtr<IZNRHAL> hal = ConnectAndOpen();
    if (!hal)
        return nullptr;
    HANDLE counter = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, u"Global\\HalTestReadyCount");
    ReleaseSemaphore(counter, 1, nullptr);
    CloseHandle(counter);
    return hal;
}

// A client that is ready, takes the lock when told (exit 0: won, 1: in use), says it holds it,
// and holds it until released.
Q480_TEST_CHILD(racing_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = ConnectOpenAndReportReady();
    if (!hal)
        return 3;
    if (!WaitNamed(kGo, kWaitMs))
        return 4;
    LONG status = 0;
    const HRESULT locked = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0);
    if (locked == S_OK) {
        HANDLE held = NamedEvent(kLocked);
        SetEvent(held);
        CloseHandle(held);
        WaitNamed(kRelease, args.empty() ? kWaitMs : INFINITE);
    }
    hal.Release();
    CoUninitialize();
    return locked == S_OK ? 0 : locked == 170 ? 1 : 2;
}

// A client that is ready and then idles until it is killed.
Q480_TEST_CHILD(idle_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = ConnectOpenAndReportReady();
    if (!hal)
        return 3;
    Sleep(INFINITE);
    return 0;
}

// A client that locks, tells the test its buffers' names (a file in the machine root) and reads
// one sheet; the driver double holds that read until the test opens its gate.
Q480_TEST_CHILD(reading_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = ConnectAndOpen();
    LONG status = 0;
    if (!hal || hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 1000) != S_OK)
        return 3;
    CComPtr<IZNRRasterBlocks> blocks;
    CComPtr<IZNRVBuffer> meta;
    CComPtr<IUnknown> buffer;
    CComPtr<IZNRVBuffer> raster;
    CComBSTR rasterName, metaName;
    if (FAILED(CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                                reinterpret_cast<void**>(&blocks))) ||
        FAILED(blocks->Allocate(4096, 2)) || FAILED(blocks->get_RasterBuffer(&buffer)) ||
        FAILED(buffer.QueryInterface(&raster)) || FAILED(raster->get_Name(&rasterName)) ||
        FAILED(CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer,
                                reinterpret_cast<void**>(&meta))) ||
        FAILED(meta->Create(0x10000, CComBSTR(u"Meta"))) || FAILED(meta->get_Name(&metaName)))
        return 4;
    {
        std::ofstream names(platform::MachineRoot() / kBufferNamesFile);
        names << platform::ToUtf8(rasterName.View()) << '\n' << platform::ToUtf8(metaName.View()) << '\n';
    }
    hal->raw_Read(rasterName, metaName, ZNR_BOUNDARY_SHEET);
    return 0;
}

class ServiceTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        InstallCopy(DriverFolder());
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (const char16_t* name : {kGo, kRelease, kLocked})
            events_.push_back(NamedEvent(name));
        readyCount_ = CreateSemaphoreW(nullptr, 0, kMaxClients, u"Global\\HalTestReadyCount");
    }
    void TearDown() override
    {
        SetEvent(events_[1]);
        for (HANDLE event : events_)
            CloseHandle(event);
        CloseHandle(readyCount_);
        CoUninitialize();
        StopServiceIfInstalled();
        WaitForServerEnd();
    }

    // The program copy and the driver double in the model folder, the device key, and the
    // class registered as a plain local server.
    // The driver beside the copy: the double by default.
    virtual std::filesystem::path DriverFolder() const { return FAKE_LLD_FOLDER; }

    void InstallCopy(const std::filesystem::path& driverFolder)
    {
        std::u16string folder;
        ASSERT_TRUE(GetModelFolder(u"Q480", folder));
        const auto host = platform::HostPath(folder);
        ASSERT_TRUE(host);
        std::filesystem::create_directories(*host);
        program_ = *host / std::filesystem::path(platform::ToUtf8(kCopyName));
        std::filesystem::copy_file(SCANHALSVC_PROGRAM, program_);
        std::filesystem::copy_file(driverFolder / "scanlld.so", *host / "scanlld.so");
        const std::u16string classKey =
            u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6bdd1fc6-810f-11d0-bec7-08002be2092f}\\0001";
        ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, classKey, u"SymbolicName",
                                                u"\\\\?\\usb#vid_1a2b&pid_0507#0001#{6bdd1fc6-810f-11d0-bec7-08002be2092f}"),
                  ERROR_SUCCESS);
        const std::u16string clsidKey = u"CLSID\\" + platform::GuidToString(kClass0);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId0, u"", kCopyName),
                  ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, clsidKey, u"AppID", kAppId0), ERROR_SUCCESS);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, clsidKey + u"\\LocalServer32", u"",
                                                QuotedWindowsPath(program_)),
                  ERROR_SUCCESS);
    }

    // Makes the AppID name a service of the copy, so activation starts it as one.
    void InstallAsService()
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_TRUE(manager);
        const std::u16string path = QuotedWindowsPath(program_);
        SC_HANDLE service = CreateServiceW(manager, kCopyName, kCopyName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        ASSERT_TRUE(service);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        ASSERT_EQ(platform::RegistryWriteString(HKEY_CLASSES_ROOT, std::u16string(u"AppID\\") + kAppId0,
                                                u"LocalService", kCopyName),
                  ERROR_SUCCESS);
        service_ = true;
    }

    DWORD ServiceState()
    {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, kCopyName, SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        QueryServiceStatus(service, &status);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return status.dwCurrentState;
    }

    void StopServiceIfInstalled()
    {
        if (!service_)
            return;
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        SC_HANDLE service = OpenServiceW(manager, kCopyName, SERVICE_STOP | SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }

    // The process id of this process's child that runs the program named, or 0.
    static DWORD ChildNamed(std::u16string_view program)
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (entry.th32ParentProcessID == GetCurrentProcessId() && std::u16string_view(entry.szExeFile) == program)
                found = entry.th32ProcessID;
        CloseHandle(snapshot);
        return found;
    }

    // The running copy's process id, or 0.
    static DWORD ServerProcess()
    {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        DWORD found = 0;
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
            if (std::u16string_view(entry.szExeFile).find(kCopyName) != std::u16string_view::npos)
                found = entry.th32ProcessID;
        CloseHandle(snapshot);
        return found;
    }

    // Waits until no copy runs: a copy that no client ever reached would wait for ever.
    static bool WaitForServerEnd()
    {
        for (int copy = 0; copy < 8; ++copy) {
            const DWORD server = ServerProcess();
            if (server == 0)
                return true;
            HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server);
            if (!process)
                continue; // ended since the list was taken
            const bool ended = WaitForSingleObject(process, kWaitMs) == WAIT_OBJECT_0;
            CloseHandle(process);
            if (!ended)
                return false;
        }
        return ServerProcess() == 0;
    }

    // Waits until count clients started together are connected and ready: they share the
    // machine, so the budget is the group's.
    bool WaitForClients(int count)
    {
        const DWORD budget = kWaitMs + static_cast<DWORD>(count) * kPerClientMs;
        const ULONGLONG deadline = GetTickCount64() + budget;
        for (int i = 0; i < count; ++i) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline || WaitForSingleObject(readyCount_, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0) {
                ADD_FAILURE() << i << " of " << count << " clients connected and opened within " << budget / 1000 << " s";
                return false;
            }
        }
        return true;
    }

    std::filesystem::path program_;
    std::vector<HANDLE> events_;
    HANDLE readyCount_ = nullptr;
    bool service_ = false;
};

TEST_F(ServiceTest, PlainServerLocksControlsUnlocksAndEndsWithItsLastClient)
{
    CComPtr<IZNRHAL> hal = ConnectAndOpen();
    ASSERT_TRUE(hal);
    const DWORD server = ServerProcess();
    EXPECT_NE(server, 0u);
    LONG status = -1;
    EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 1000), S_OK);
    EXPECT_EQ(status, 0);
    VARIANT empty;
    VariantInit(&empty);
    EXPECT_EQ(Control(hal, 4, empty), S_OK);
    EXPECT_EQ(Control(hal, static_cast<LONG>(0x80000004), empty), E_NOTIMPL);
    EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
    EXPECT_EQ(Control(hal, 15, empty), S_OK);
    // Null pointers are answered as the service answers them, without crossing.
    EXPECT_EQ(hal->raw_Control(4, nullptr, nullptr, &empty, &empty), E_FAIL);
    EXPECT_EQ(hal->raw_LockScanner(1, nullptr, 0), E_INVALIDARG);

    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(hal.QueryInterface(&container), S_OK);
    CComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(DIID_IZNRHALEvents, &point), S_OK);
    point.Release();
    container.Release();

    hal.Release();
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, server);
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitForSingleObject(process, kWaitMs), WAIT_OBJECT_0);
    CloseHandle(process);
}

// A copy started as a plain server that no client ever reaches (by hand, or for a client that
// died before it came) ends on its own, as one whose last client has gone.
TEST_F(ServiceTest, APlainCopyNoClientReachesEndsOnItsOwn)
{
    std::u16string commandLine = QuotedWindowsPath(program_);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &started));
    EXPECT_EQ(WaitForSingleObject(started.hProcess, kWaitMs), WAIT_OBJECT_0) << "the copy still runs";
    DWORD exitCode = STILL_ACTIVE;
    GetExitCodeProcess(started.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(started.hProcess);
    if (started.hThread != started.hProcess)
        CloseHandle(started.hThread);
}

// Short sessions one after another against the plain copy: each activation is served, whether
// it meets the copy idle since the last session or one that is ending.
TEST_F(ServiceTest, ShortSessionsInARowAreEachServedByAPlainCopy)
{
    constexpr int kSessions = 200;
    int failed = 0;
    testing::Message answers; // each failed session and what failed it
    for (int session = 0; session < kSessions; ++session) {
        znr::RegisterHalMarshalling();
        CComPtr<IZNRHAL> hal;
        HRESULT hr = CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
        if (SUCCEEDED(hr))
            hr = Control(hal, 35, Ui4(GetCurrentProcessId()));
        if (hr != S_OK) {
            ++failed;
            answers << " #" << session << ": " << std::hex << hr << std::dec;
        }
    }
    EXPECT_EQ(failed, 0) << "of " << kSessions << " sessions:" << answers;
}

TEST_F(ServiceTest, DeclaredProcessIdOfAnotherProcessIsRefused)
{
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    ASSERT_EQ(CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal)), S_OK);
    const DWORD other = GetCurrentProcessId() + 1;
    EXPECT_EQ(Control(hal, 35, Ui4(other)), E_ACCESSDENIED);
    EXPECT_EQ(Control(hal, 33, Ui4(other)), E_ACCESSDENIED);
    LONG status = 0;
    EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(other), &status, 0), E_ACCESSDENIED);
    EXPECT_EQ(Control(hal, 35, Ui4(GetCurrentProcessId())), S_OK);
}

TEST_F(ServiceTest, TwoClientsRaceForTheLockAndExactlyOneWins)
{
    testing_support::ChildProcess first("racing_client");
    testing_support::ChildProcess second("racing_client");
    ASSERT_TRUE(WaitForClients(2));
    SetEvent(events_[0]);
    // The loser ends at once with 170; then the winner lets go.
    HANDLE processes[] = {OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(first.pid())),
                          OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(second.pid()))};
    const DWORD ended = WaitForMultipleObjects(2, processes, FALSE, kWaitMs);
    CloseHandle(processes[0]);
    CloseHandle(processes[1]);
    ASSERT_LT(ended, WAIT_OBJECT_0 + 2);
    testing_support::ChildProcess& loser = ended == WAIT_OBJECT_0 ? first : second;
    testing_support::ChildProcess& winner = ended == WAIT_OBJECT_0 ? second : first;
    EXPECT_EQ(loser.Wait(kWaitMs), 1);
    SetEvent(events_[1]);
    EXPECT_EQ(winner.Wait(kWaitMs), 0);
    // Both activations reached one copy, which ends with its last client.
    EXPECT_TRUE(WaitForServerEnd());
}

TEST_F(ServiceTest, ClientKilledMidReadLeavesLockMarkAndBuffersToTheNextClient)
{
    ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    HANDLE gate = NamedEvent(kReadGate);
    HANDLE reading = NamedEvent(kReading);
    // The next client is connected already, so the copy outlives the one that dies.
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    ASSERT_EQ(CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal)), S_OK);
    VARIANT empty;
    VariantInit(&empty);
    ASSERT_EQ(Control(hal, 35, Ui4(GetCurrentProcessId())), S_OK);
    testing_support::ChildProcess reader("reading_client");
    ASSERT_EQ(WaitForSingleObject(reading, kWaitMs), WAIT_OBJECT_0);
    std::vector<std::u16string> names;
    {
        std::ifstream file(platform::MachineRoot() / kBufferNamesFile);
        for (std::string line; std::getline(file, line);)
            names.push_back(platform::FromUtf8(line));
    }
    ASSERT_EQ(names.size(), 2u);
    reader.Kill();
    reader.Wait();
    SetEvent(gate); // the read in the service ends now, for a client that is gone
    // Once it has, the dead client's object goes with its lock and read-session mark: an open
    // answered "in use" until then.
    HRESULT opened = Control(hal, 14, empty);
    for (DWORD waited = 0; opened == 170 && waited < kWaitMs; waited += 20) {
        Sleep(20);
        opened = Control(hal, 14, empty);
    }
    ASSERT_EQ(opened, S_OK);
    LONG status = 0;
    EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0), S_OK);
    EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
    // Nothing holds the dead client's buffers any more.
    for (const std::u16string& name : names) {
        HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
        EXPECT_EQ(mapping, nullptr) << platform::ToUtf8(name);
        if (mapping)
            CloseHandle(mapping);
    }
    CloseHandle(gate);
    CloseHandle(reading);
}

TEST_F(ServiceTest, KilledLockHolderIsPurgedAndTheLockPassesOn)
{
    testing_support::ChildProcess holder("racing_client", {"hold"});
    ASSERT_TRUE(WaitForClients(1));
    SetEvent(events_[0]);
    CComPtr<IZNRHAL> hal = ConnectAndOpen();
    ASSERT_TRUE(hal);
    ASSERT_EQ(WaitForSingleObject(events_[2], kWaitMs), WAIT_OBJECT_0) << "the holder never took the lock";
    LONG status = 0;
    ASSERT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0), 170);
    holder.Kill();
    holder.Wait();
    EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0), S_OK);
    EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
}

// The purge (before every lock) and COM's own release of each killed client race for its
// object: whichever comes first releases it, and the copy serves on.
TEST_F(ServiceTest, IdleClientsKilledWhileAnotherLocksOverAndOverLeaveTheCopyServing)
{
    constexpr int kIdleClients = 30;
    constexpr int kLocks = 1500;
    std::vector<std::unique_ptr<testing_support::ChildProcess>> idle;
    for (int i = 0; i < kIdleClients; ++i)
        idle.push_back(std::make_unique<testing_support::ChildProcess>("idle_client"));
    ASSERT_TRUE(WaitForClients(kIdleClients));
    CComPtr<IZNRHAL> hal = ConnectAndOpen();
    ASSERT_TRUE(hal);
    auto killer = std::async(std::launch::async, [&] {
        for (auto& client : idle) {
            client->Kill();
            client->Wait();
        }
    });
    LONG status = 0;
    for (int lock = 0; lock < kLocks; ++lock) {
        const HRESULT locked = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0);
        ASSERT_EQ(locked, S_OK) << "lock #" << lock;
        ASSERT_EQ(hal->raw_UnlockScanner(&status), S_OK) << "unlock #" << lock;
    }
    killer.get();
}

TEST_F(ServiceTest, ServiceModeStartsServesAndStopsThroughTheServiceManager)
{
    InstallAsService();
    {
        CComPtr<IZNRHAL> hal = ConnectAndOpen();
        ASSERT_TRUE(hal);
        EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
        LONG status = 0;
        EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 0), S_OK);
        EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
    }
    // The last client gone, the service still runs; a stop ends it.
    EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
    StopServiceIfInstalled();
    EXPECT_TRUE(WaitForServerEnd());
    EXPECT_EQ(ServiceState(), SERVICE_STOPPED);
    service_ = false;
}

// A client's activation that comes while a stop is under way waits for that copy to end and
// starts the next one; the stop tool names the new copy's process, not the copy that did not stop
// nor the client that started it. The tool is held still from its request until the new copy's
// start is pending under the starting client (the first copy's stop waits for a client's read the
// test holds meanwhile).
TEST_F(ServiceTest, AnActivationDuringAStopGetsANewCopyWhichTheStopToolNames)
{
    ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
    InstallAsService();
    HANDLE gate = NamedEvent(kReadGate);
    HANDLE reading = NamedEvent(kReading);
    testing_support::ChildProcess reader("reading_client");
    ASSERT_EQ(WaitForSingleObject(reading, kWaitMs), WAIT_OBJECT_0);
    const DWORD firstCopy = ServerProcess();
    HANDLE first = OpenProcess(SYNCHRONIZE, FALSE, firstCopy);
    ASSERT_TRUE(first);
    auto stop = std::async(std::launch::async, [] {
        return testing_support::RunProgram("q480-sc", {"stop", platform::ToUtf8(kCopyName)});
    });
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, kCopyName, SERVICE_QUERY_STATUS);
    const auto status = [service] {
        SERVICE_STATUS_PROCESS current{};
        DWORD needed = 0;
        QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&current), sizeof current,
                             &needed);
        return current;
    };
    const auto becomesWhere = [&](const auto& holds) {
        for (DWORD waited = 0; waited < kWaitMs; waited += 1, Sleep(1))
            if (holds(status()))
                return true;
        return false;
    };
    const auto becomes = [&](DWORD state, DWORD process) {
        return becomesWhere([&](const SERVICE_STATUS_PROCESS& current) {
            return current.dwCurrentState == state && (process == 0 || current.dwProcessId == process);
        });
    };
    ASSERT_TRUE(becomes(SERVICE_STOP_PENDING, 0));
    const DWORD tool = ChildNamed(u"q480-sc");
    ASSERT_NE(tool, 0u);
    ::kill(static_cast<pid_t>(tool), SIGSTOP);

    znr::RegisterHalMarshalling();
    auto activation = std::async(std::launch::async, [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<IZNRHAL> hal;
        const HRESULT created =
            CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
        hal.Release();
        CoUninitialize();
        return created;
    });
    Sleep(500); // the activation finds the copy stopping and waits
    SetEvent(gate);
    // The first copy reads stopped before its process has ended: the next one may start meanwhile,
    // pending under this client until the copy reports, which on a busy machine can be before a
    // look at the status sees it pending.
    EXPECT_TRUE(becomesWhere([&](const SERVICE_STATUS_PROCESS& current) {
        const bool started = current.dwCurrentState == SERVICE_START_PENDING || current.dwCurrentState == SERVICE_RUNNING;
        return started && current.dwProcessId != 0 && current.dwProcessId != firstCopy;
    })) << "no new copy was started";
    ::kill(static_cast<pid_t>(tool), SIGCONT);
    EXPECT_EQ(WaitForSingleObject(first, kWaitMs), WAIT_OBJECT_0) << "the first copy did not end";
    EXPECT_EQ(activation.get(), S_OK);
    const testing_support::ProgramResult told = stop.get();
    EXPECT_TRUE(becomes(SERVICE_RUNNING, 0));
    const DWORD newCopy = status().dwProcessId;
    EXPECT_NE(newCopy, GetCurrentProcessId());
    EXPECT_EQ(told.exitCode, 0) << told.out << told.err;
    EXPECT_NE(told.out.find("STOPPED\nq480-sc: a new copy of scanhalsvc_0001_0 was started meanwhile: process " +
                            std::to_string(newCopy) + ", RUNNING\n"),
              std::string::npos)
        << told.out << "(the new copy is process " << newCopy << ", this one " << GetCurrentProcessId() << ")";
    EXPECT_EQ(reader.Wait(kWaitMs), 0);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    CloseHandle(first);
    CloseHandle(gate);
    CloseHandle(reading);
}

// The same copy over the real driver: what it answers without a device online.
class ServiceOverDriverTest : public ServiceTest {
protected:
    std::filesystem::path DriverFolder() const override { return SCANLLD_FOLDER; }
};

TEST_F(ServiceOverDriverTest, SupportedSettingsAndDeviceListComeFromTheDriverAndAnOfflineOpenFails)
{
    CComPtr<IZNRHAL> hal;
    znr::RegisterHalMarshalling();
    ASSERT_EQ(CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal)), S_OK);
    VARIANT empty;
    VariantInit(&empty);
    std::u16string answer;
    EXPECT_EQ(Control(hal, 6, empty, &answer), S_OK);
    EXPECT_NE(answer.find(u"<Scanner"), std::u16string::npos);
    EXPECT_EQ(Control(hal, 0, empty, &answer), S_OK);
    EXPECT_NE(answer.find(u"DeviceList"), std::u16string::npos);
    // No service main has signalled the device-online event: the driver refuses the open.
    EXPECT_EQ(Control(hal, 35, Ui4(GetCurrentProcessId())), S_OK);
    EXPECT_EQ(Control(hal, 14, empty), E_FAIL);
    EXPECT_EQ(Control(hal, 4, empty), kDriverFailed);
}

} // namespace
