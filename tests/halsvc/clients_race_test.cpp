// Clients racing for one scanner through a running service: a copy of the service program run
// as a service over the driver and the emulated scanner, eight client processes opening,
// locking and closing it over and over while session, power and device events arrive. One
// client holds the lock at a time, every other is told "in use" or gets its turn, none hangs,
// every event is answered, and the copy stops afterwards; a client killed while holding the
// lock leaves it to the next. A lock waits its own time-out for a holder, whether the holder
// keeps the scanner idle or reads a slow sheet meanwhile.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "button_poll.h"
#include "child_process.h"
#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/event_log.h"
#include "platform/machine_root.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/sessions.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/time.h"
#include "registered_servers.h"
#include "service_copy.h"
#include "temp_machine_root.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"
#include "znr/znr_hal_marshal.h"
#include "znr/znr_memmgr.h"

namespace {

using halsvc_test::Eventually;
using halsvc_test::ServiceCopy;

constexpr CLSID kClass0{0x8AB65351, 0x0AD9, 0x4D29, {0x97, 0x4E, 0x80, 0xB0, 0x9D, 0x46, 0x4E, 0xA5}};
constexpr HRESULT kInUse = 170;
constexpr HRESULT kDriverFailed = 12;
constexpr int kClients = 8;
constexpr int kRounds = 3;
constexpr DWORD kLockTimeoutMs = 1000;
constexpr int kOpenRetries = 20;
constexpr char16_t kHolding[] = u"Global\\RaceTestHolding";
constexpr char16_t kLetRead[] = u"Global\\RaceTestLetRead";
constexpr char16_t kUnlocked[] = u"Global\\RaceTestUnlocked";
constexpr char16_t kCalling[] = u"Global\\RaceTestCalling";
constexpr char16_t kEnough[] = u"Global\\RaceTestEnough";
// Exit codes of a racing client.
constexpr int kTwoHolders = 7;
constexpr int kUnexpectedAnswer = 8;
// Exit codes of a reading holder (and 3: no activation, open or lock).
constexpr int kNoBuffers = 4;
constexpr int kReadFailed = 5;
constexpr int kUnlockFailed = 6;

// The reading holder's scan: the front side alone, raw colour at 100 dpi (200 x 260 pixels),
// so what it reads is the scanner's pixels byte for byte. Small blocks bring the sheet in many
// chunks, each a few transfers that the slowed scanner completes kTransferDelay late: the read
// lasts about ten seconds, most of them after the sheet is fed.
constexpr char16_t kRawFrontSide[] =
    u"<Scanner><DocumentSources><List><Item ID='ADF' IsSet='true'><ImageSources><List>"
    u"<Item ID='Front1' IsSet='true'><AutoCrop><Enum><Value IsCurrent='true'>Off</Value></Enum></AutoCrop>"
    u"<Straighten><Enum><Value IsCurrent='true'>Off</Value></Enum></Straighten>"
    u"<Streams><List><Item ID='Color1' IsSet='true'><Format><Compressions><Enum>"
    u"<Value IsCurrent='true'>None</Value></Enum></Compressions>"
    u"<JPEGTransfer><Enum><Value IsCurrent='true'>Off</Value></Enum></JPEGTransfer></Format>"
    u"<Frame><Top>0</Top><Left>0</Left><Width>2000</Width><Length>2600</Length></Frame>"
    u"<Resolutions><Enum><Value IsCurrent='true'>100</Value></Enum></Resolutions></Item></List></Streams></Item>"
    u"<Item ID='Back1' IsSet='false'/></List></ImageSources></Item></List></DocumentSources></Scanner>";
constexpr ULONGLONG kHolderBlockBytes = 4096;
constexpr LONG kHolderBlocks = 64;        // room for the whole sheet
constexpr LONG kHolderMetaBytes = 1 << 20; // the job's document holds a result per chunk
constexpr auto kTransferDelay = std::chrono::milliseconds(50);
constexpr char kHolderReadFile[] = "holder-read.bin";

VARIANT Ui4(DWORD value)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UI4;
    v.ulVal = value;
    return v;
}

HRESULT Control(IZNRHAL* hal, LONG code, VARIANT in = VARIANT{}, const char16_t* textIn = nullptr,
                std::u16string* textOut = nullptr)
{
    VARIANT out;
    VariantInit(&out);
    CComBSTR sent(textIn);
    CComBSTR text;
    const HRESULT hr = hal->raw_Control(code, textIn ? sent.m_str : nullptr, &text, &in, &out);
    VariantClear(&out);
    if (textOut)
        *textOut = std::u16string(text.View());
    return hr;
}

CComPtr<IZNRHAL> Connect()
{
    znr::RegisterHalMarshalling();
    CComPtr<IZNRHAL> hal;
    const HRESULT created =
        CoCreateInstance(kClass0, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
    const HRESULT declared = SUCCEEDED(created) ? Control(hal, 35, Ui4(GetCurrentProcessId())) : created;
    if (declared == S_OK)
        return hal;
    std::fprintf(stderr, "client %u: %s answered 0x%08X\n", static_cast<unsigned>(GetCurrentProcessId()),
                 FAILED(created) ? "the activation" : "code 35", static_cast<unsigned>(declared));
    return nullptr;
}

// Code 14: an open answered "in use" (another call was in the driver) is tried again a few
// times, pauseMs apart.
HRESULT Open(IZNRHAL* hal, DWORD pauseMs)
{
    HRESULT opened = Control(hal, 14);
    for (int retry = 0; retry < kOpenRetries && opened == kInUse; ++retry) {
        Sleep(pauseMs);
        opened = Control(hal, 14);
    }
    return opened;
}

// Code 14 for a client with no other client about: "in use" means the service's own object was
// in the driver (it polls the scanner), which may take a while on a loaded machine; tried again
// until the deadline, which only a hang reaches. answer: the text of the last answer.
HRESULT OpenAlone(IZNRHAL* hal, std::u16string* answer = nullptr)
{
    constexpr DWORD kDeadlineMs = 30000, kPauseMs = 50;
    HRESULT opened = Control(hal, 14, VARIANT{}, nullptr, answer);
    for (DWORD waited = 0; waited < kDeadlineMs && opened == kInUse; waited += kPauseMs) {
        Sleep(kPauseMs);
        opened = Control(hal, 14, VARIANT{}, nullptr, answer);
    }
    return opened;
}

void SignalNamed(const char16_t* name)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    SetEvent(event);
    CloseHandle(event);
}

bool WaitNamed(const char16_t* name, DWORD timeoutMs)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name);
    const bool signalled = WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(event);
    return signalled;
}

// A lock's answer and how long the caller waited for it.
struct LockAnswer {
    HRESULT hr;
    std::chrono::milliseconds waited;
};

LockAnswer TimedLock(IZNRHAL* hal, DWORD timeoutMs)
{
    LONG status = 0;
    const auto asked = std::chrono::steady_clock::now();
    const HRESULT hr = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, timeoutMs);
    return {hr, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)};
}

// A lock of hal's client on another thread.
std::future<LockAnswer> LockInBackground(IZNRHAL* hal, DWORD timeoutMs)
{
    return std::async(std::launch::async, [hal, timeoutMs] { return TimedLock(hal, timeoutMs); });
}

// Whether a lock asked in the background still waits (for a holder) half a second on.
bool StillWaiting(const std::future<LockAnswer>& lock)
{
    return lock.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
}

// "In use" once the whole time-out is waited, and within a tenth of it beyond.
void ExpectRefusedAtItsTimeout(const LockAnswer& answer, DWORD timeoutMs)
{
    EXPECT_EQ(answer.hr, kInUse);
    EXPECT_GE(answer.waited.count(), timeoutMs - 20) << "refused early"; // the clocks' grain
    // A quarter spare: a sanitizer build on busy cores may come to the answer that late, while
    // a wait begun again after the holder's hold would come a whole time-out late.
    EXPECT_LE(answer.waited.count(), timeoutMs + timeoutMs / 4) << "answered late";
}

// The raster blocks and the metadata buffer a client lends the service's Read, by name.
struct ReadBuffers {
    CComPtr<IZNRRasterBlocks> blocks;
    CComPtr<IZNRVBuffer> meta;
    CComBSTR rasterName, metaName;

    bool Create()
    {
        CComPtr<IUnknown> buffer;
        CComPtr<IZNRVBuffer> raster;
        return SUCCEEDED(CoCreateInstance(CLSID_ZNRRasterBlocks, nullptr, CLSCTX_ALL, IID_IZNRRasterBlocks,
                                          reinterpret_cast<void**>(&blocks))) &&
               SUCCEEDED(blocks->Allocate(kHolderBlockBytes, kHolderBlocks)) &&
               SUCCEEDED(blocks->get_RasterBuffer(&buffer)) && SUCCEEDED(buffer.QueryInterface(&raster)) &&
               SUCCEEDED(raster->get_Name(&rasterName)) &&
               SUCCEEDED(CoCreateInstance(CLSID_ZNRVBuffer, nullptr, CLSCTX_ALL, IID_IZNRVBuffer,
                                          reinterpret_cast<void**>(&meta))) &&
               SUCCEEDED(meta->Create(kHolderMetaBytes, CComBSTR(u"Meta"))) && SUCCEEDED(meta->get_Name(&metaName));
    }

    // What the blocks hold, block after block.
    std::vector<BYTE> Data() const
    {
        std::vector<BYTE> data;
        for (HRESULT hr = blocks->First(); hr == S_OK; hr = blocks->Next()) {
            ULONGLONG used = 0;
            BYTE* at = nullptr;
            if (FAILED(blocks->get_BytesUsed(&used)) || used == 0 || FAILED(blocks->MapBlock(0, used, &at)))
                continue;
            data.insert(data.end(), at, at + used);
            blocks->UnmapBlock(at);
        }
        return data;
    }
};

// The answers a client may get while others race and events come: done, in use, or (while
// the scanner is away or suspended) a failure.
bool IsExpected(HRESULT hr) { return hr == S_OK || hr == kInUse || hr == E_FAIL || hr == kDriverFailed; }

// Any other answer is told with the call that got it.
bool Expected(HRESULT hr, const char* call)
{
    if (IsExpected(hr))
        return true;
    std::fprintf(stderr, "client %u: %s answered 0x%08X\n", static_cast<unsigned>(GetCurrentProcessId()), call,
                 static_cast<unsigned>(hr));
    return false;
}

// Client processes of one child entry point.
using Clients = std::vector<std::unique_ptr<testing_support::ChildProcess>>;

// Starts count clients running `client` and waits until each has told the test it calls (a count
// of the kCalling semaphore).
void StartCallingClients(const char* client, LONG count, Clients& clients)
{
    HANDLE calling = CreateSemaphoreW(nullptr, 0, count, kCalling);
    for (LONG i = 0; i < count; ++i)
        clients.push_back(std::make_unique<testing_support::ChildProcess>(client));
    for (LONG i = 0; i < count; ++i)
        ASSERT_EQ(WaitForSingleObject(calling, 60000), WAIT_OBJECT_0) << "clients calling: " << i;
    CloseHandle(calling);
}

// Each client ended with 0: the copy went away, or the test let it go, as the client expected.
void ExpectEachEndedWell(Clients& clients)
{
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->Wait(60000), 0) << "client " << i << " (3: no activation, " << kUnexpectedAnswer
                                              << ": an unexpected answer, -1: hung)";
}

// Rounds of open, lock, a few driver calls while holding, unlock and close. The holder marks
// its hold with a file only one process can create.
Q480_TEST_CHILD(racing_scanner_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::filesystem::path mark = platform::MachineRoot() / "lock-holder";
    int result = 0;
    for (int round = 0; round < kRounds && result == 0; ++round) {
        CComPtr<IZNRHAL> hal = Connect();
        if (!hal)
            return 3;
        const HRESULT opened = Open(hal, 10);
        LONG status = 0;
        const HRESULT locked =
            opened == S_OK ? hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, kLockTimeoutMs)
                           : kInUse;
        if (!Expected(opened, "the open") || !Expected(locked, "the lock"))
            result = kUnexpectedAnswer;
        if (locked == S_OK) {
            const int held = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
            if (held < 0)
                result = kTwoHolders;
            for (int call = 0; call < 3 && result == 0; ++call)
                if (!Expected(Control(hal, 3), "code 3") || !Expected(Control(hal, 4), "code 4"))
                    result = kUnexpectedAnswer;
            if (held >= 0) {
                ::close(held);
                std::filesystem::remove(mark);
            }
            if (!Expected(hal->raw_UnlockScanner(&status), "the unlock"))
                result = kUnexpectedAnswer;
        }
        if (opened == S_OK && !Expected(Control(hal, 15), "the close"))
            result = kUnexpectedAnswer;
    }
    CoUninitialize();
    return result;
}

// Locks, tells the test, and holds the lock until it is killed.
Q480_TEST_CHILD(holding_scanner_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = Connect();
    if (!hal)
        return 3;
    const HRESULT opened = OpenAlone(hal);
    LONG status = 0;
    if (opened != S_OK || hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 20000) != S_OK)
        return 3;
    SignalNamed(kHolding);
    Sleep(INFINITE);
    return 0;
}

// Locks, tells the test, and when the test lets it reads the feeder's job to its end; then
// leaves what it read in a file, unlocks, tells the test, and closes. Exit 0: the read answered
// S_OK at the job's end and the unlock S_OK.
Q480_TEST_CHILD(reading_scanner_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = Connect();
    if (!hal)
        return 3;
    LONG status = 0;
    if (OpenAlone(hal) != S_OK ||
        hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 20000) != S_OK)
        return 3;
    ReadBuffers buffers;
    if (Control(hal, 8, VARIANT{}, kRawFrontSide) != S_OK || !buffers.Create())
        return kNoBuffers;
    SignalNamed(kHolding);
    if (!WaitNamed(kLetRead, 60000))
        return kReadFailed;
    int result = 0;
    const HRESULT read = hal->raw_Read(buffers.rasterName, buffers.metaName, ZNR_BOUNDARY_JOB);
    LONG state = 0;
    buffers.blocks->get_State(&state);
    if (read != S_OK || state != ZNR_BOUNDARY_JOB)
        result = kReadFailed;
    const std::vector<BYTE> data = buffers.Data();
    std::ofstream(platform::MachineRoot() / kHolderReadFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (hal->raw_UnlockScanner(&status) != S_OK)
        result = kUnlockFailed;
    SignalNamed(kUnlocked);
    Control(hal, 15);
    return result;
}

class ClientsRaceTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override { StartScannerAndCopy({}); }
    // The scanner, told observer (when given) of what reaches it, then the running copy.
    void StartScannerAndCopy(emulator::TrafficObserver observer)
    {
        const auto identity = emulator::IdentityFor(0);
        ASSERT_TRUE(emulator::InstallScanner(identity));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        scanner_->SetTrafficObserver(std::move(observer));
        ASSERT_TRUE(scanner_->Start());
        ASSERT_NO_FATAL_FAILURE(copy_.Install(SCANLLD_FOLDER));
        ASSERT_TRUE(copy_.RegisterAndStart());
    }
    void TearDown() override { copy_.Stop(); }

    // Whether the copy has the scanner on line (its device-online event is set).
    static bool Online()
    {
        const std::u16string name =
            u"Global\\ZNR_VID_1A2B_PID_0507#" + platform::FromUtf8(emulator::IdentityFor(0).serialNumber) + u"_ON";
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        const bool signalled = event && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
        if (event)
            CloseHandle(event);
        return signalled;
    }

    // Whether a driver object of the scanner is open: its semaphore lasts only as long as one
    // (or a holder) keeps it.
    static bool DriverObjectOpen()
    {
        const std::u16string name =
            u"Global\\Q480LLD_" + platform::ToLowerAscii(platform::FromUtf8(emulator::IdentityFor(0).serialNumber));
        HANDLE semaphore = OpenSemaphoreW(SYNCHRONIZE, FALSE, name.c_str());
        if (semaphore)
            CloseHandle(semaphore);
        return semaphore != nullptr;
    }

    // Ends the copy's process at once (for a test whose call would otherwise never return).
    void KillService()
    {
        HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, copy_.Status().dwProcessId);
        ASSERT_TRUE(process);
        TerminateProcess(process, 1);
        CloseHandle(process);
    }

    // Sends the stop and waits for the copy's process to end, at most limit after the stop was
    // sent; a copy still running then is a failure, and is killed, so that a call waiting in it
    // ends.
    void ExpectTheStopEndsTheCopyWithin(std::chrono::milliseconds limit)
    {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, copy_.Status().dwProcessId);
        ASSERT_TRUE(process);
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(platform::SendServiceControl(platform::FromUtf8(copy_.Name()), SERVICE_CONTROL_STOP, 0, {}),
                  static_cast<DWORD>(NO_ERROR));
        const auto left = std::max(limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - sent),
                                   std::chrono::milliseconds(0));
        const bool ended = WaitForSingleObject(process, static_cast<DWORD>(left.count())) == WAIT_OBJECT_0;
        CloseHandle(process);
        if (ended)
            return;
        ADD_FAILURE() << "the copy still runs " << limit.count() << " ms after the stop";
        KillService();
    }

    // A client in another process that holds the scanner's lock (the holding client until it is
    // killed); none when it never came to hold it.
    static std::unique_ptr<testing_support::ChildProcess> StartHolder(const char* client = "holding_scanner_client")
    {
        HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, kHolding);
        auto holder = std::make_unique<testing_support::ChildProcess>(client);
        const bool held = WaitForSingleObject(holding, 60000) == WAIT_OBJECT_0;
        CloseHandle(holding);
        if (held)
            return holder;
        ADD_FAILURE() << "the holder's exit code: " << holder->Wait(0);
        return nullptr;
    }

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    ServiceCopy copy_{u"scanhalsvc_0000_0"};
};

TEST_F(ClientsRaceTest, EightClientsTakeTurnsWhileEventsArriveAndTheCopyStopsAfterwards)
{
    std::vector<std::unique_ptr<testing_support::ChildProcess>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<testing_support::ChildProcess>("racing_scanner_client"));

    // Events while they race, each answered by the service (a frozen one answers 1053), and the
    // scanner leaving and coming back now and then.
    std::atomic<bool> racing{true};
    auto events = std::async(std::launch::async, [&] {
        const std::vector<std::vector<std::string>> sent = {
            {"session", copy_.Name(), "lock"},     {"session", copy_.Name(), "unlock"},
            {"power", copy_.Name(), "suspend"},    {"power", copy_.Name(), "resume"},
            {"session", copy_.Name(), "connect"},  {"session", copy_.Name(), "logon"}};
        std::string failures;
        // Whole rounds only, so the race never ends with the copy suspended or its session locked.
        for (std::size_t i = 0; racing || i % sent.size() != 0; ++i)
            failures += ServiceCopy::ScFailure(sent[i % sent.size()]);
        return failures;
    });
    for (int cycle = 0; cycle < 2; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scanner_->host().SetPlugged(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        scanner_->host().SetPlugged(true);
    }
    for (std::size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->Wait(60000), 0) << "client " << i << " (3: no activation, 7: two holders, "
                                                 << kUnexpectedAnswer << ": an unexpected answer, -1: hung)";
    racing = false;
    EXPECT_EQ(events.get(), "") << "events the service did not answer";
    // Nothing is left held: the scanner is this process's turn now. It is plugged in once more,
    // and this open comes as soon as the copy has taken the arrival in, while its own object
    // opens the scanner again: it waits its turn. (An open that comes before the copy has taken
    // the arrival in is told that the scanner cannot be reached: it is not on line yet.)
    scanner_->host().SetPlugged(false);
    ASSERT_TRUE(Eventually([] { return !Online() && !DriverObjectOpen(); }));
    scanner_->host().SetPlugged(true);
    ASSERT_TRUE(Eventually([] { return Online() && DriverObjectOpen(); })); // the own object's open has begun
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        std::u16string answer;
        EXPECT_EQ(OpenAlone(hal, &answer), S_OK) << platform::ToUtf8(answer);
        LONG status = 0;
        EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 20000), S_OK);
        EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
        EXPECT_EQ(Control(hal, 15), S_OK);
    }
    CoUninitialize();

    EXPECT_EQ(ServiceCopy::Sc({"stop", copy_.Name()}), 0);
    EXPECT_TRUE(copy_.WaitForStopped());
    EXPECT_EQ(copy_.Status().dwCurrentState, SERVICE_STOPPED);
}

// The service's own object locks and unlocks the scanner every half second from its poll
// thread; a client alone with the service waits for it at most, and is never told "in use".
TEST_F(ClientsRaceTest, ALoneClientsLockIsNeverAnsweredInUse)
{
    constexpr int kTries = 500;
    constexpr DWORD kTimeoutMs = 5000;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        ASSERT_EQ(OpenAlone(hal), S_OK);
        int refused = 0;
        testing::Message answers; // each refusal's attempt, answer and wait, for a failure to tell
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const LockAnswer locked = TimedLock(hal, kTimeoutMs);
            if (locked.hr == S_OK) {
                LONG status = 0;
                ASSERT_EQ(hal->raw_UnlockScanner(&status), S_OK);
            } else {
                ++refused;
                answers << " #" << attempt << ": " << std::hex << locked.hr << std::dec << " after "
                        << locked.waited.count() << " ms";
            }
            Sleep(attempt % 5); // lets the poll thread in between, now and then
        }
        EXPECT_EQ(refused, 0) << "of " << kTries << " locks:" << answers;
        EXPECT_EQ(Control(hal, 15), S_OK);
    }
    CoUninitialize();
}

// A holder killed while another client waits for its lock: the waiter gets the lock as soon as
// the service sees the death, whatever time-out it asked (the bound is far below the finite one).
TEST_F(ClientsRaceTest, AHolderKilledDuringAnotherClientsLockWaitLeavesItToTheWaiterAtOnce)
{
    constexpr auto kSoonAfterDeath = std::chrono::seconds(5);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        ASSERT_EQ(OpenAlone(hal), S_OK);
        for (DWORD timeout : {DWORD{30000}, DWORD{INFINITE}}) {
            SCOPED_TRACE(testing::Message() << "time-out " << timeout);
            const auto holder = StartHolder();
            ASSERT_TRUE(holder);
            auto lock = LockInBackground(hal, timeout);
            ASSERT_TRUE(StillWaiting(lock)) << "the lock did not wait for the holder";
            holder->Kill();
            if (lock.wait_for(kSoonAfterDeath) != std::future_status::ready) {
                ADD_FAILURE() << "the lock still waits after the holder's death";
                KillService(); // the waiting call ends with the service
                lock.wait();
                return;
            }
            EXPECT_EQ(lock.get().hr, S_OK);
            LONG status = 0;
            EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
        }
        EXPECT_EQ(Control(hal, 15), S_OK);
    }
    CoUninitialize();
}

// A lock against a holder that keeps the scanner waits its whole time-out, in however many
// driver calls, and no longer than a loaded machine's margin beyond it.
TEST_F(ClientsRaceTest, ALockBehindAHolderThatKeepsTheScannerWaitsItsOwnTimeout)
{
    constexpr DWORD kTimeoutMs = 2000;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        ASSERT_EQ(OpenAlone(hal), S_OK);
        const auto holder = StartHolder();
        ASSERT_TRUE(holder);
        ExpectRefusedAtItsTimeout(TimedLock(hal, kTimeoutMs), kTimeoutMs);
        EXPECT_EQ(Control(hal, 15), S_OK);
    }
    CoUninitialize();
}

// This process's client, opened, beside a holder in another process that reads one slow sheet
// when the test lets it and unlocks after its read.
class LockDuringAReadTest : public ClientsRaceTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ClientsRaceTest::SetUp());
        ASSERT_EQ(testing_support::RegisterServerBeside("libznrmemmgr.so"), S_OK);
        scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
        letRead_ = CreateEventW(nullptr, TRUE, FALSE, kLetRead);
        unlocked_ = CreateEventW(nullptr, TRUE, FALSE, kUnlocked);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        comInitialized_ = true;
        hal_ = Connect();
        ASSERT_TRUE(hal_);
        ASSERT_EQ(OpenAlone(hal_), S_OK);
        holder_ = StartHolder("reading_scanner_client");
        ASSERT_TRUE(holder_);
    }
    void TearDown() override
    {
        scanner_->host().SetCompletionDelay(std::chrono::milliseconds(0));
        if (hal_) {
            EXPECT_EQ(Control(hal_, 15), S_OK);
            hal_.Release();
        }
        holder_.reset();
        if (comInitialized_)
            CoUninitialize();
        for (HANDLE event : {letRead_, unlocked_})
            if (event)
                CloseHandle(event);
        ClientsRaceTest::TearDown();
    }

    // From now on the scanner completes every transfer late, so the holder's read lasts seconds.
    void LetHolderRead()
    {
        scanner_->host().SetCompletionDelay(kTransferDelay);
        SetEvent(letRead_);
    }
    // Once the holder's read has fed the sheet, it is in the driver and seconds from its end.
    bool WaitUntilHolderReads()
    {
        return Eventually([this] { return !scanner_->model().DeliveredSides().empty(); });
    }
    bool HolderUnlocked(DWORD timeoutMs = 0) const
    {
        return WaitForSingleObject(unlocked_, timeoutMs) == WAIT_OBJECT_0;
    }
    // A lock of this process's client on another thread, already waiting in the service.
    std::future<LockAnswer> LockWaiting(DWORD timeoutMs)
    {
        auto lock = LockInBackground(hal_, timeoutMs);
        EXPECT_TRUE(StillWaiting(lock)) << "the lock did not wait for the holder";
        return lock;
    }
    // The holder's read answered S_OK at the job's end with the scanner's pixels whole, and the
    // holder unlocked and closed.
    void ExpectHolderReadWhole()
    {
        EXPECT_EQ(holder_->Wait(60000), 0) << "the reading holder (3: no lock, " << kNoBuffers << ": no buffers, "
                                           << kReadFailed << ": the read failed or stopped short, " << kUnlockFailed
                                           << ": the unlock failed, -1: hung)";
        std::vector<std::uint8_t> scanned;
        for (const emulator::DeliveredSide& side : scanner_->model().DeliveredSides())
            scanned.insert(scanned.end(), side.pixels.begin(), side.pixels.end());
        std::ifstream file(platform::MachineRoot() / kHolderReadFile, std::ios::binary);
        const std::vector<std::uint8_t> read{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        EXPECT_FALSE(scanned.empty());
        EXPECT_TRUE(read == scanned) << read.size() << " bytes read of " << scanned.size() << " scanned";
    }

    static constexpr DWORD kTimeoutMs = 2000;
    CComPtr<IZNRHAL> hal_;
    std::unique_ptr<testing_support::ChildProcess> holder_;

private:
    bool comInitialized_ = false;
    HANDLE letRead_ = nullptr;
    HANDLE unlocked_ = nullptr;
};

// Asked while the holder's Read is in the driver, a lock still waits its own time-out for the
// holder, and the read goes on whole.
TEST_F(LockDuringAReadTest, ALockAskedDuringTheHoldersReadWaitsItsOwnTimeout)
{
    LetHolderRead();
    ASSERT_TRUE(WaitUntilHolderReads());
    const LockAnswer answer = TimedLock(hal_, kTimeoutMs);
    EXPECT_FALSE(HolderUnlocked()) << "the holder's read ended before the lock answered";
    ExpectRefusedAtItsTimeout(answer, kTimeoutMs);
    ExpectHolderReadWhole();
}

// A lock already waiting for the holder when the holder starts a Read that outlasts it answers
// at its own time-out, not once the read is over.
TEST_F(LockDuringAReadTest, ALockOvertakenByTheHoldersReadAnswersAtItsOwnTimeout)
{
    auto lock = LockWaiting(kTimeoutMs);
    LetHolderRead();
    const LockAnswer answer = lock.get();
    EXPECT_FALSE(HolderUnlocked()) << "the lock answered only after the holder's read";
    ExpectRefusedAtItsTimeout(answer, kTimeoutMs);
    ExpectHolderReadWhole();
}

// A lock waiting through the holder's whole Read gets the scanner soon after the holder unlocks.
TEST_F(LockDuringAReadTest, ALockWaitingThroughTheHoldersReadGetsTheScannerAtTheUnlock)
{
    constexpr DWORD kPastTheReadMs = 30000;
    constexpr auto kSoonAfterUnlock = std::chrono::seconds(5); // a loaded machine's margin, far below the time-out
    auto lock = LockWaiting(kPastTheReadMs);
    LetHolderRead();
    ASSERT_TRUE(HolderUnlocked(60000)) << "the holder never unlocked";
    ASSERT_EQ(lock.wait_for(kSoonAfterUnlock), std::future_status::ready)
        << "the lock still waits after the holder's unlock";
    EXPECT_EQ(lock.get().hr, S_OK);
    LONG status = 0;
    EXPECT_EQ(hal_->raw_UnlockScanner(&status), S_OK);
    ExpectHolderReadWhole();
}

// A holder killed in the middle of its Read: a client that opens and locks meanwhile is not told
// "in use" but waits, within its own time-outs, until the dead holder's read has ended and its
// lock and read-session mark have gone.
TEST_F(LockDuringAReadTest, AClientOpeningWhileTheHolderDiesMidReadGetsTheScanner)
{
    LetHolderRead();
    ASSERT_TRUE(WaitUntilHolderReads());
    CComPtr<IZNRHAL> waiter = Connect();
    ASSERT_TRUE(waiter);
    EXPECT_EQ(Control(waiter, 14), kInUse) << "the open beside the live holder's read";
    holder_->Kill();
    holder_->Wait();
    EXPECT_EQ(Control(waiter, 14), S_OK) << "the open after the holder's death";
    const LockAnswer locked = TimedLock(waiter, 5000);
    EXPECT_EQ(locked.hr, S_OK) << "the lock, after " << locked.waited.count() << " ms";
    LONG status = 0;
    EXPECT_EQ(waiter->raw_UnlockScanner(&status), S_OK);
    EXPECT_EQ(Control(waiter, 15), S_OK);
}

// Clients opening while another holds the scanner each wait the driver's own time for the
// holder, side by side: no open waits behind another's.
TEST_F(ClientsRaceTest, OpensBehindAHolderWaitSideBySide)
{
    constexpr int kOpeners = 3;
    constexpr auto kDriverWait = std::chrono::seconds(10); // the driver's wait for a scanner held elsewhere
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        const auto holder = StartHolder();
        ASSERT_TRUE(holder);
        std::vector<CComPtr<IZNRHAL>> openers;
        for (int i = 0; i < kOpeners; ++i) {
            openers.push_back(Connect());
            ASSERT_TRUE(openers.back());
        }
        const auto asked = std::chrono::steady_clock::now();
        std::vector<std::future<std::chrono::milliseconds>> opens;
        for (const auto& opener : openers)
            opens.push_back(std::async(std::launch::async, [hal = static_cast<IZNRHAL*>(opener), asked] {
                Control(hal, 14);
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
            }));
        for (int i = 0; i < kOpeners; ++i)
            EXPECT_LT(opens[i].get(), kDriverWait * 3 / 2) << "open " << i << " answered late";
        for (const auto& opener : openers)
            Control(opener, 15);
    }
    CoUninitialize();
}

// A stop while a client waits without limit for a holder that keeps the lock: the wait ends
// (not with the lock) and the copy stops within a few seconds.
TEST_F(ClientsRaceTest, AStopDuringAnInfiniteLockWaitEndsTheWaitAndTheCopy)
{
    constexpr auto kFewSeconds = std::chrono::seconds(10);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        ASSERT_EQ(OpenAlone(hal), S_OK);
        const auto holder = StartHolder();
        ASSERT_TRUE(holder);
        auto lock = LockInBackground(hal, INFINITE);
        ASSERT_TRUE(StillWaiting(lock)) << "the lock did not wait for the holder";
        const DWORD processId = copy_.Status().dwProcessId;
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
        ASSERT_TRUE(process);
        const auto stopped = std::chrono::steady_clock::now();
        EXPECT_EQ(ServiceCopy::Sc({"stop", copy_.Name()}), 0);
        const bool ended = WaitForSingleObject(process, static_cast<DWORD>(std::chrono::milliseconds(kFewSeconds).count())) ==
                           WAIT_OBJECT_0;
        CloseHandle(process);
        if (!ended) {
            ADD_FAILURE() << "the copy still runs after the stop";
            KillService();
        }
        if (lock.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the lock still waits after the copy ended";
            return; // the call cannot be ended from here
        }
        EXPECT_NE(lock.get().hr, S_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, kFewSeconds);
    }
    CoUninitialize();
}

// Opens, locks and unlocks until the copy goes away; 0 once it has.
Q480_TEST_CHILD(calling_scanner_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<IZNRHAL> hal = Connect();
    if (!hal)
        return 3;
    HANDLE calling = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, kCalling);
    ReleaseSemaphore(calling, 1, nullptr);
    CloseHandle(calling);
    HRESULT answer = S_OK;
    while (IsExpected(answer)) {
        LONG status = 0;
        answer = Control(hal, 14);
        if (answer == S_OK)
            answer = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 100);
        if (answer == S_OK)
            answer = hal->raw_UnlockScanner(&status);
    }
    CoUninitialize();
    const bool copyGone = answer == RPC_E_DISCONNECTED || answer == RPC_E_CALL_FAILED || answer == RPC_E_SERVER_UNAVAILABLE;
    return copyGone ? 0 : kUnexpectedAnswer;
}

// A stop while clients keep calling: the copy disconnects them and ends cleanly (in the
// sanitizer builds a crash on the way out leaves its report in the machine root).
TEST_F(ClientsRaceTest, AStopWhileClientsKeepCallingEndsTheCopyCleanly)
{
    Clients callers;
    ASSERT_NO_FATAL_FAILURE(StartCallingClients("calling_scanner_client", 12, callers));
    EXPECT_EQ(ServiceCopy::Sc({"stop", copy_.Name()}), 0);
    EXPECT_TRUE(copy_.WaitForStopped());
    ExpectEachEndedWell(callers);
}

// Another client's open waits behind the holder when the opener dies: an open asked after the
// death still waits only the driver's own time for the holder, not the dead one's wait first.
TEST_F(ClientsRaceTest, AnOpenAfterAnOpenerDiedBehindTheHolderWaitsOnlyItsOwnTime)
{
    constexpr auto kDriverWait = std::chrono::seconds(10); // the driver's wait for a scanner held elsewhere
    HANDLE calling = CreateSemaphoreW(nullptr, 0, 1, kCalling);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        const auto holder = StartHolder();
        ASSERT_TRUE(holder);
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        testing_support::ChildProcess opener("calling_scanner_client");
        ASSERT_EQ(WaitForSingleObject(calling, 60000), WAIT_OBJECT_0) << "the opener is not calling";
        // The opener's open is in the driver's wait for the holder a second on (were it not yet,
        // this test would show nothing, never fail): its death leaves that wait behind.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        opener.Kill();
        opener.Wait();
        const auto asked = std::chrono::steady_clock::now();
        Control(hal, 14);
        const auto waited = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(waited, kDriverWait * 3 / 2)
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        Control(hal, 15);
    }
    CoUninitialize();
    CloseHandle(calling);
}

// The lines of the machine's event log that hold text.
std::string EventLogLinesWith(const std::string& text)
{
    std::ifstream journal(platform::EventLogPath());
    std::string found;
    for (std::string line; std::getline(journal, line);)
        if (line.find(text) != std::string::npos)
            found += line + "\n";
    return found;
}

// A stop while many clients' opens wait for a holder: the stop ends those waits as it ends
// locks, and every client object has gone before the copy ends (it never needs the quick exit
// that leaves a client object behind).
TEST_F(ClientsRaceTest, AStopWhileOpensWaitBehindAHolderEndsThemAndEveryClientObject)
{
    const auto holder = StartHolder();
    ASSERT_TRUE(holder);
    Clients openers;
    ASSERT_NO_FATAL_FAILURE(StartCallingClients("calling_scanner_client", 30, openers));
    EXPECT_EQ(ServiceCopy::Sc({"stop", copy_.Name()}), 0);
    EXPECT_TRUE(copy_.WaitForStopped());
    EXPECT_EQ(EventLogLinesWith("client objects did not end"), "");
    ExpectEachEndedWell(openers);
}

// Another program's hold on the scanner as the driver sees it: the scanner's semaphore, taken
// by this process for the object's life.
class ScannerHeldElsewhere {
public:
    explicit ScannerHeldElsewhere(const emulator::ScannerIdentity& identity)
        : semaphore_(CreateSemaphoreW(
              nullptr, 1, 1,
              (u"Global\\Q480LLD_" + platform::ToLowerAscii(platform::FromUtf8(identity.serialNumber))).c_str())),
          held_(semaphore_ && WaitForSingleObject(semaphore_, kHoldWaitMs) == WAIT_OBJECT_0)
    {
    }
    ~ScannerHeldElsewhere()
    {
        if (held_)
            ReleaseSemaphore(semaphore_, 1, nullptr);
        if (semaphore_)
            CloseHandle(semaphore_);
    }
    ScannerHeldElsewhere(const ScannerHeldElsewhere&) = delete;
    ScannerHeldElsewhere& operator=(const ScannerHeldElsewhere&) = delete;
    bool Held() const { return held_; }

private:
    static constexpr DWORD kHoldWaitMs = 10000; // the service's own button poll holds it half a second at a time
    HANDLE semaphore_;
    bool held_;
};

// A control sent to the running copy, and how long its handler took to answer it.
struct ControlAnswer {
    DWORD result;
    std::chrono::milliseconds took;
};

ControlAnswer TimedControl(const std::u16string& service, DWORD control, DWORD eventType,
                           const std::vector<std::uint8_t>& data = {})
{
    const auto sent = std::chrono::steady_clock::now();
    const DWORD result = platform::SendServiceControl(service, control, eventType, data);
    return {result, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)};
}

std::vector<std::uint8_t> ConsoleSessionNotification()
{
    const WTSSESSION_NOTIFICATION notification{sizeof(WTSSESSION_NOTIFICATION), WTSGetActiveConsoleSessionId()};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&notification);
    return {bytes, bytes + sizeof notification};
}

// When the service's own object opens the device (at the copy's start, a resume, an arrival) while
// another program holds the scanner, the driver waits its 10 s for the holder, ten times over when
// it has no record of the scanner yet.
enum class OwnOpen { AtStart, AtResume, AtArrival };
// What the own object's open waits for: a holder of the scanner, or a scanner that does not
// answer (its open's talk with the scanner waits each transfer's time-out).
enum class OpenWaitsFor { Holder, SilentScanner };

// The controls that come while that open waits are answered at once, and a stop ends the wait.
class OwnOpenThatWaitsTest : public ClientsRaceTest,
                                 public testing::WithParamInterface<std::tuple<OwnOpen, OpenWaitsFor>> {};

TEST_P(OwnOpenThatWaitsTest, ControlsAreAnsweredAtOnceAndAStopEndsTheWait)
{
    constexpr auto kControlBudget = std::chrono::seconds(3); // the failure answers after the driver's 10 s
    // The failure ends after the open's 10 s behind a holder, 20 s with a silent scanner.
    constexpr auto kStopBudget = std::chrono::seconds(5);
    const auto [when, waitsFor] = GetParam();
    const std::u16string name = platform::FromUtf8(copy_.Name());
    if (when == OwnOpen::AtStart)
        copy_.Stop();
    std::optional<ScannerHeldElsewhere> held;
    if (waitsFor == OpenWaitsFor::Holder) {
        held.emplace(emulator::IdentityFor(0));
        ASSERT_TRUE(held->Held());
    }
    // Once the own object has closed the scanner (its poll thread has ended), so that only the
    // open that follows meets the silence.
    const auto silence = [&] {
        if (waitsFor != OpenWaitsFor::SilentScanner)
            return;
        ASSERT_TRUE(Eventually([] { return !DriverObjectOpen(); }));
        scanner_->host().SetSilent(true);
    };
    std::future<ControlAnswer> resume;
    switch (when) {
    case OwnOpen::AtStart:
        ASSERT_NO_FATAL_FAILURE(silence());
        ASSERT_TRUE(copy_.Start()) << "the start waited for the own object's open";
        break;
    case OwnOpen::AtResume:
        ASSERT_EQ(ServiceCopy::ScFailure({"power", copy_.Name(), "suspend"}), "");
        ASSERT_NO_FATAL_FAILURE(silence());
        resume = std::async(std::launch::async, [&] {
            return TimedControl(name, SERVICE_CONTROL_POWEREVENT, PBT_APMRESUMEAUTOMATIC);
        });
        break;
    case OwnOpen::AtArrival:
        scanner_->host().SetPlugged(false);
        ASSERT_TRUE(Eventually([this] { return !Online(); }));
        ASSERT_NO_FATAL_FAILURE(silence());
        scanner_->host().SetPlugged(true);
        ASSERT_TRUE(Eventually([this] { return Online(); }));
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the own object's open waits

    const ControlAnswer session =
        TimedControl(name, SERVICE_CONTROL_SESSIONCHANGE, WTS_SESSION_LOCK, ConsoleSessionNotification());
    EXPECT_EQ(session.result, static_cast<DWORD>(NO_ERROR));
    EXPECT_LE(session.took, kControlBudget) << "the session control, " << session.took.count() << " ms";
    const ControlAnswer stop = TimedControl(name, SERVICE_CONTROL_STOP, 0);
    EXPECT_EQ(stop.result, static_cast<DWORD>(NO_ERROR));
    EXPECT_LE(stop.took, kControlBudget) << "the stop, " << stop.took.count() << " ms";
    const auto stopAsked = std::chrono::steady_clock::now();
    ASSERT_TRUE(copy_.WaitForStopped());
    const auto stopping = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopAsked);
    EXPECT_LE(stopping, kStopBudget) << "the copy ended " << stopping.count() << " ms after the stop";
    if (resume.valid()) {
        const ControlAnswer resumed = resume.get();
        EXPECT_EQ(resumed.result, static_cast<DWORD>(NO_ERROR));
        EXPECT_LE(resumed.took, kControlBudget) << "the resume, " << resumed.took.count() << " ms";
    }
    scanner_->host().SetSilent(false);
}

std::string OwnOpenName(const testing::TestParamInfo<std::tuple<OwnOpen, OpenWaitsFor>>& info)
{
    constexpr const char* kWhen[] = {"AtStart", "AtResume", "AtArrival"};
    constexpr const char* kWaitsFor[] = {"BehindAHolder", "OfASilentScanner"};
    return std::string(kWhen[static_cast<int>(std::get<0>(info.param))]) +
           kWaitsFor[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Events, OwnOpenThatWaitsTest,
                         testing::Combine(testing::Values(OwnOpen::AtStart, OwnOpen::AtResume, OwnOpen::AtArrival),
                                          testing::Values(OpenWaitsFor::Holder, OpenWaitsFor::SilentScanner)),
                         OwnOpenName);

// Where a driver call of the copy meets a scanner that falls silent (it completes no transfer,
// each transfer waits its time-out, 10 s for most commands): a client's open, past the drain of
// the bulk-in pipe, in the test of the scanner that follows; or the poll thread's panel update,
// in its first screen of twenty.
enum class SilentDuring { AClientsOpen, ThePollThreadsPanelUpdate };

// A stop then ends the call, and the copy ends within a few seconds: neither after the 10 s its
// stop gives its clients, nor after the 60 s it gives its poll thread. A client is told a failure.
class SilentScannerStopTest : public ClientsRaceTest, public testing::WithParamInterface<SilentDuring> {
protected:
    static constexpr int kDefaultScreens = 20; // the panel's screens with no user's profiles to show

    // The scanner counts the panel images and pipe resets it is sent; for the poll thread's
    // update it falls silent at the update's first image (the own object's open sends the
    // twenty, then its poll thread's first pass sends them again).
    void SetUp() override
    {
        const int silenceAt = GetParam() == SilentDuring::ThePollThreadsPanelUpdate ? kDefaultScreens + 1 : 0;
        StartScannerAndCopy([this, silenceAt](emulator::Traffic traffic, std::span<const std::uint8_t> unit,
                                              const emulator::Reaction&) {
            if (traffic == emulator::Traffic::Reset)
                ++resets_;
            if (traffic == emulator::Traffic::CommandBlock && IsPanelImage(unit) && ++images_ == silenceAt) {
                scanner_->host().SetSilent(true);
                silenced_ = true;
            }
        });
    }
    void TearDown() override
    {
        scanner_->host().SetSilent(false);
        ClientsRaceTest::TearDown();
    }

    // A send of the New command set with the panel image's data type.
    static bool IsPanelImage(std::span<const std::uint8_t> block)
    {
        constexpr std::uint8_t kSend = 0xAA, kPanelImage = 0xF0;
        return block.size() >= 5 && block[0] == kSend && block[3] == 0 && block[4] == kPanelImage;
    }

    std::atomic<int> images_{0};
    std::atomic<int> resets_{0};
    std::atomic<bool> silenced_{false};
};

TEST_P(SilentScannerStopTest, TheStopEndsTheCallAndTheCopyAtOnce)
{
    constexpr auto kStopBudget = std::chrono::seconds(5);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal;
        std::future<HRESULT> open;
        if (GetParam() == SilentDuring::AClientsOpen) {
            // Once the own object's panel updates are over, so that only the client's open meets
            // the silence.
            ASSERT_TRUE(Eventually([this] { return images_ >= 2 * kDefaultScreens; }));
            hal = Connect();
            ASSERT_TRUE(hal);
            scanner_->host().SetSilent(true);
            const int resetsBefore = resets_;
            open = std::async(std::launch::async, [client = static_cast<IZNRHAL*>(hal)] { return Control(client, 14); });
            // The open resets both pipes before and after its drain, then tests the scanner.
            ASSERT_TRUE(Eventually([&] { return resets_ >= resetsBefore + 4; })) << "the open did not reach the scanner";
        } else {
            ASSERT_TRUE(Eventually([this] { return silenced_.load(); })) << "the poll thread sent no panel update";
        }
        ExpectTheStopEndsTheCopyWithin(kStopBudget);
        if (open.valid()) {
            ASSERT_EQ(open.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the open still waits";
            EXPECT_NE(open.get(), S_OK);
        }
    }
    CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentScannerStopTest,
                         testing::Values(SilentDuring::AClientsOpen, SilentDuring::ThePollThreadsPanelUpdate),
                         [](const testing::TestParamInfo<SilentDuring>& info) {
                             return info.param == SilentDuring::AClientsOpen ? "DuringAClientsOpen"
                                                                             : "DuringThePollThreadsPanelUpdate";
                         });

// A scanner whose process is stopped answers nothing at all, not even the acknowledgements and
// cancels the in-process host answers while silent. With many clients calling, a stop ends every
// call talking to it within a few seconds, far short of the 10 s the stop gives its clients.
class StoppedScannerStopTest : public ClientsRaceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(emulator::InstallScanner(emulator::IdentityFor(0)));
        server_ = std::make_unique<testing_support::ChildProcess>("serve_the_scanner");
        emulator::ControlClient rig(emulator::IdentityFor(0).instance);
        ASSERT_TRUE(Eventually([&] { return rig.ClearCommandLog(); })) << "the child does not serve the scanner";
        ASSERT_NO_FATAL_FAILURE(copy_.Install(SCANLLD_FOLDER));
        ASSERT_TRUE(copy_.RegisterAndStart());
    }
    void TearDown() override
    {
        ::kill(server_->pid(), SIGCONT);
        ClientsRaceTest::TearDown();
        emulator::ControlClient(emulator::IdentityFor(0).instance).Shutdown();
        EXPECT_EQ(server_->Wait(), 0);
    }

    std::unique_ptr<testing_support::ChildProcess> server_;
};

TEST_F(StoppedScannerStopTest, AStopWhileThirtyClientsCallEndsTheCopyWithinAFewSeconds)
{
    // Short of the 10 s the stop gives its clients, which a stop that waits out the transfers to
    // the silent scanner reaches; a few seconds spare for a sanitizer build on busy cores.
    constexpr auto kStopBudget = std::chrono::seconds(8);
    Clients callers;
    ASSERT_NO_FATAL_FAILURE(StartCallingClients("calling_scanner_client", 30, callers));
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the calls meet the silence
    ExpectTheStopEndsTheCopyWithin(kStopBudget);
    EXPECT_EQ(EventLogLinesWith("client objects did not end"), "");
    ExpectEachEndedWell(callers);
}

// The arrival of a scanner that then freezes reads its serial number from the frozen device:
// a stop sent meanwhile ends the copy at once, not after that read's waits.
TEST_F(StoppedScannerStopTest, AStopJustAfterAFrozenScannersArrivalEndsTheCopyWithinAFewSeconds)
{
    constexpr auto kStopBudget = std::chrono::seconds(4);
    emulator::ControlClient rig(emulator::IdentityFor(0).instance);
    ASSERT_TRUE(rig.Unplug());
    ASSERT_TRUE(Eventually([] { return !Online(); }));
    ASSERT_TRUE(rig.Plug());
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the arrival meets the frozen scanner
    ExpectTheStopEndsTheCopyWithin(kStopBudget);
}

// A scanner that answers late, within the read's wait, still has its serial number read and kept.
TEST_F(StoppedScannerStopTest, AnArrivalsReadTakesTheSerialNumberOfAScannerThatAnswersLate)
{
    const auto identity = emulator::IdentityFor(0);
    const std::u16string classKey = platform::DeviceClassKeyPath(identity.instance);
    emulator::ControlClient rig(identity.instance);
    ASSERT_TRUE(rig.Unplug());
    ASSERT_TRUE(Eventually([] { return !Online(); }));
    ASSERT_EQ(platform::RegistryWriteString(HKEY_LOCAL_MACHINE, classKey, u"SerialNumber", u"stale"), ERROR_SUCCESS);
    ASSERT_EQ(platform::RegistryWriteDword(HKEY_LOCAL_MACHINE, classKey, u"Remote", 1), ERROR_SUCCESS);
    ASSERT_TRUE(rig.Plug());
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the arrival meets the frozen scanner
    ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
    ASSERT_TRUE(Eventually([] { return Online(); }));
    EXPECT_EQ(platform::RegistryReadString(HKEY_LOCAL_MACHINE, classKey, u"SerialNumber"),
              platform::ToLowerAscii(platform::FromUtf8(identity.serialNumber)));
    EXPECT_EQ(platform::RegistryReadDword(HKEY_LOCAL_MACHINE, classKey, u"Remote"), 0u);
}

// Opens and closes until the test has had enough, as programs that look at the scanner and let
// it go again do; 0 once the test said so and every answer was one the churn may bring.
Q480_TEST_CHILD(opening_scanner_client)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = 0;
    {
        CComPtr<IZNRHAL> hal = Connect();
        if (!hal)
            return 3;
        HANDLE calling = OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE, kCalling);
        ReleaseSemaphore(calling, 1, nullptr);
        CloseHandle(calling);
        while (result == 0 && !WaitNamed(kEnough, 0))
            if (!Expected(Control(hal, 14), "code 14") || !Expected(Control(hal, 15), "code 15"))
                result = kUnexpectedAnswer;
    }
    CoUninitialize();
    return result;
}

// Presses while many clients open and close the scanner back to back, each open holding the
// scanner for its talk with it: the button poll gets its turn among them, and every press
// reaches the button application once.
TEST_F(ClientsRaceTest, EveryPressReachesTheApplicationWhileClientsOpenAndClose)
{
    constexpr int kPresses = 10;
    const std::string device = platform::ToUtf8(emulator::IdentityFor(0).friendlyName);
    HANDLE enough = CreateEventW(nullptr, TRUE, FALSE, kEnough);
    Clients openers;
    ASSERT_NO_FATAL_FAILURE(StartCallingClients("opening_scanner_client", 20, openers));
    for (int function = 1; function <= kPresses; ++function) {
        SCOPED_TRACE("press " + std::to_string(function));
        // Each press comes within a few passes; the spare is for a sanitizer build on busy cores.
        auto application = std::async(std::launch::async, [&] {
            return testing_support::RunProgram("q480-buttonapp",
                                               {"run", "--device", device, "--presses", "1", "--timeout-ms", "30000"});
        });
        const std::u16string channels = u"Global\\{" + std::u16string(halsvc::kBridgeClassText) + u"}!" +
                                        emulator::IdentityFor(0).friendlyName + u"!CHANNELMUX";
        ASSERT_TRUE(Eventually([&] {
            HANDLE made = OpenSemaphoreW(SYNCHRONIZE, FALSE, channels.c_str());
            CloseHandle(made);
            return made != nullptr;
        }));
        scanner_->PressButtons(std::vector<std::uint8_t>{2}, false, static_cast<std::uint8_t>(function));
        const testing_support::ProgramResult pressed = application.get();
        ASSERT_EQ(pressed.out, "ready\npress SIMPLEX function " + std::to_string(function) + " short\n")
            << "exit " << pressed.exitCode << " (3: no press came)";
    }
    SetEvent(enough);
    ExpectEachEndedWell(openers);
    CloseHandle(enough);
}

TEST_F(ClientsRaceTest, AClientKilledWhileHoldingTheLockLeavesItToTheNext)
{
    const auto holder = StartHolder();
    ASSERT_TRUE(holder);
    holder->Kill();
    holder->Wait(); // gone, not only signalled: a lock asked before it has ended waits for the holder

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    {
        CComPtr<IZNRHAL> hal = Connect();
        ASSERT_TRUE(hal);
        ASSERT_EQ(OpenAlone(hal), S_OK);
        LONG status = 0;
        // The service finds the holder gone before it asks the driver for the lock.
        EXPECT_EQ(hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 20000), S_OK);
        EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
        EXPECT_EQ(Control(hal, 15), S_OK);
    }
    CoUninitialize();
}

} // namespace

// Serves the installed scanner until the rig asks it to end. It leads a process group of its own,
// so that the kernel does not send it SIGHUP while stopped when the group it would share with
// the test program loses its last parent outside it.
Q480_TEST_CHILD(serve_the_scanner)
{
    if (::setpgid(0, 0) != 0)
        return 2;
    const auto identity = emulator::IdentityFor(0);
    emulator::EmulatedScanner scanner({identity.instance, identity.serialNumber, false});
    if (!scanner.Start())
        return 1;
    scanner.WaitForShutdownRequest();
    return 0;
}
