// Another user (uid 65534) against root's service in a root-owned shared root: each share of its
// account in root's copy is run to its end, root's copy keeps its threads, descriptors and
// memory within what the shares allow, and root's scan runs meanwhile.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "other_user.h"
#include "platform/com/bstr_holders.h"
#include "platform/com/com_ptr.h"
#include "platform/com/peer_account.h"
#include "platform/machine_root.h"
#include "platform/shared_memory.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "raw_peer.h"
#include "registered_servers.h"
#include "service_copy.h"
#include "temp_machine_root.h"
#include "told_lines.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_marshal.h"

namespace {

using namespace halsvc_test;
using platform::LimitsOf;
using platform::PeerShare;

constexpr char16_t kHostileReady[] = u"Global\\shares-test-hostile-ready";
constexpr char16_t kDone[] = u"Global\\shares-test-done";
constexpr int kFailedStep = 250; // and up: a child's step failed

// A control call with an empty input VARIANT, or one of type VT_UI4 holding `value`; `answer`
// receives the output text when given.
HRESULT Control(IZNRHAL* hal, LONG code, const std::u16string& text, std::optional<ULONG> value = std::nullopt,
                std::u16string* answer = nullptr)
{
    CComBSTR in(text);
    CComBSTR out;
    VARIANT bufferIn;
    VARIANT bufferOut;
    VariantInit(&bufferIn);
    VariantInit(&bufferOut);
    if (value) {
        bufferIn.vt = VT_UI4;
        bufferIn.ulVal = *value;
    }
    const HRESULT hr = hal->raw_Control(code, in.m_str, &out, &bufferIn, &bufferOut);
    VariantClear(&bufferOut);
    if (answer)
        *answer = out.View();
    return hr;
}

// Tells the test that this child holds what it made, and waits until it may let go.
bool HoldUntilDone()
{
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, kHostileReady);
    HANDLE done = OpenEventW(SYNCHRONIZE, FALSE, kDone);
    const bool held = ready && done && SetEvent(ready) && WaitForSingleObject(done, 180000) == WAIT_OBJECT_0;
    CloseHandle(ready);
    CloseHandle(done);
    return held;
}

// A child's start as "nobody" in the multithreaded apartment, with the HAL's proxies.
bool StartAsNobody()
{
    if (!testing_support::BecomeNobody() || FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return false;
    znr::RegisterHalMarshalling();
    return true;
}

CComPtr<IZNRHAL> MakeObject(HRESULT& made)
{
    CComPtr<IZNRHAL> hal;
    made = CoCreateInstance(kSetUpCopyClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IZNRHAL, reinterpret_cast<void**>(&hal));
    return SUCCEEDED(made) ? hal : nullptr;
}

// As "nobody": makes objects of root's copy, each holding raster blocks (code 16: a mapping and
// its view in the copy), until one is refused or args[0] are made; holds them until done. The
// exit code: the objects made; kFailedStep and up on a failed step or another refusal.
Q480_TEST_CHILD(make_objects_as_nobody)
{
    if (!StartAsNobody())
        return kFailedStep;
    const std::size_t most = std::stoul(args.at(0));
    std::vector<CComPtr<IZNRHAL>> objects;
    for (HRESULT made = S_OK; objects.size() < most;) {
        CComPtr<IZNRHAL> hal = MakeObject(made);
        if (made == platform::kPeerShareSpent)
            break;
        if (!hal || Control(hal, 16, u"<Allocate><MemSize>1048576</MemSize><BlockSize>65536</BlockSize></Allocate>") != S_OK)
            return kFailedStep + 1;
        objects.push_back(hal);
    }
    if (!HoldUntilDone())
        return kFailedStep + 2;
    const int count = static_cast<int>(objects.size());
    objects.clear();
    CoUninitialize();
    return count;
}

// As "nobody": has one object of root's copy keep fresh mappings of its own (code 20) until one
// is refused or args[0] are kept; holds them until done. The exit code: the mappings kept;
// kFailedStep and up on a failed step or another refusal.
Q480_TEST_CHILD(keep_mappings_as_nobody)
{
    if (!StartAsNobody())
        return kFailedStep;
    HRESULT made = S_OK;
    CComPtr<IZNRHAL> hal = MakeObject(made);
    if (!hal)
        return kFailedStep + 1;
    const std::size_t most = std::stoul(args.at(0));
    std::vector<HANDLE> mappings;
    for (HRESULT kept = S_OK; mappings.size() < most;) {
        const std::u16string name = u"Global\\shares-test-" + platform::FromUtf8(std::to_string(mappings.size()));
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, name.c_str());
        if (!mapping)
            return kFailedStep + 2;
        kept = Control(hal, 20, u"<Parameters><MMFName>" + name + u"</MMFName><ReqSize>65536</ReqSize></Parameters>");
        if (kept == platform::kPeerShareSpent) {
            CloseHandle(mapping);
            break;
        }
        if (kept != S_OK)
            return kFailedStep + 3;
        mappings.push_back(mapping);
    }
    if (!HoldUntilDone())
        return kFailedStep + 4;
    for (HANDLE mapping : mappings)
        CloseHandle(mapping);
    const int count = static_cast<int>(mappings.size());
    hal.Release();
    CoUninitialize();
    return count;
}

// The client's identity (code 35), the scanner opened (code 14) and locked, as a client of the
// in-process HAL has it before a device action.
bool OpenAndLock(IZNRHAL* hal, LONG& status)
{
    const DWORD self = GetCurrentProcessId();
    return Control(hal, 35, u"", self) == S_OK && Control(hal, 14, u"") == S_OK &&
           hal->raw_LockScanner(static_cast<LONG>(self), &status, 5000) == S_OK;
}

// The codes of root's copy that change the firmware or the maintenance counters, sent by a client
// that is no elevated administrator (args[0] "nobody": another user; "self": this process's user,
// its token set by its environment), the scanner opened and locked first. The exit code: a bit for
// each answer that is not the expected one (the three refused with access denied, the cleaning
// counter's reset served); kFailedStep and up on a failed step.
Q480_TEST_CHILD(maintenance_codes_of_no_administrator)
{
    if ((args.at(0) == "nobody" && !testing_support::BecomeNobody()) ||
        FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return kFailedStep;
    znr::RegisterHalMarshalling();
    HRESULT made = S_OK;
    CComPtr<IZNRHAL> hal = MakeObject(made);
    LONG status = 0;
    if (!hal || !OpenAndLock(hal, status))
        return kFailedStep + 1;
    int wrong = 0;
    wrong |= Control(hal, 19, u"/ZNRScanner/PadScanCount", 4242) == E_ACCESSDENIED ? 0 : 1;
    wrong |= Control(hal, 13, u"<Firmware><Master Size=\"64\" Offset=\"0\"/></Firmware>") == E_ACCESSDENIED ? 0 : 2;
    wrong |= Control(hal, 22, u"") == E_ACCESSDENIED ? 0 : 4;
    wrong |= Control(hal, 19, u"/ZNRScanner/CleanCounter", 0) == S_OK ? 0 : 8;
    hal->raw_UnlockScanner(&status);
    hal.Release();
    CoUninitialize();
    return wrong;
}

// As "nobody": opens the scanner through one object of root's copy and asks its status (code 3)
// args[0] times. The exit code: 0 when every call was served, kFailedStep and up on a failed step.
Q480_TEST_CHILD(status_calls_as_nobody)
{
    if (!StartAsNobody())
        return kFailedStep;
    HRESULT made = S_OK;
    CComPtr<IZNRHAL> hal = MakeObject(made);
    if (!hal || Control(hal, 35, u"", GetCurrentProcessId()) != S_OK || Control(hal, 14, u"") != S_OK)
        return kFailedStep + 1;
    for (int call = std::stoi(args.at(0)); call > 0; --call) {
        CComBSTR out;
        VARIANT in;
        VARIANT status;
        VariantInit(&in);
        VariantInit(&status);
        status.vt = VT_UI4;
        if (hal->raw_Control(3, nullptr, &out, &in, &status) != S_OK)
            return kFailedStep + 2;
    }
    hal.Release();
    CoUninitialize();
    return 0;
}

// As "nobody": args[0] objects of root's copy, each on a thread of its own, send args[1] code-20
// requests of args[2] empty elements each (what a parse of them would allocate is some 40 bytes a
// character) at once. The exit code: the answers that were not E_INVALIDARG; kFailedStep and up
// on a failed step.
Q480_TEST_CHILD(large_texts_as_nobody)
{
    if (!StartAsNobody())
        return kFailedStep;
    const int objects = std::stoi(args.at(0));
    const int requests = std::stoi(args.at(1));
    std::u16string text = u"<Parameters><MMFName>large</MMFName><ReqSize>1</ReqSize>";
    for (int element = std::stoi(args.at(2)); element > 0; --element)
        text += u"<a/>";
    text += u"</Parameters>";
    std::vector<CComPtr<IZNRHAL>> made(static_cast<std::size_t>(objects));
    for (auto& hal : made) {
        HRESULT answer = S_OK;
        if (!(hal = MakeObject(answer)))
            return kFailedStep + 1;
    }
    std::atomic<int> unexpected{0};
    std::vector<std::thread> senders;
    for (auto& hal : made)
        senders.emplace_back([&, hal = static_cast<IZNRHAL*>(hal)] {
            for (int request = 0; request < requests; ++request)
                unexpected += Control(hal, 20, text) == E_INVALIDARG ? 0 : 1;
        });
    for (auto& sender : senders)
        sender.join();
    made.clear();
    CoUninitialize();
    return unexpected;
}

constexpr std::uint32_t kCallFrame = 1;
constexpr std::uint32_t kClassObjectId = 1;

// The bytes waiting for this side to read.
int Unread(const testing_support::RawSocket& peer)
{
    int queued = 0;
    return ::ioctl(peer.fd(), SIOCINQ, &queued) == 0 ? queued : -1;
}

// Whether the answer to the call just sent comes (the bytes waiting to be read pass `unread`)
// within a time no answer that can be written takes.
bool AnswerCame(const testing_support::RawSocket& peer, int unread)
{
    const auto sent = std::chrono::steady_clock::now();
    while (Unread(peer) == unread) {
        if (std::chrono::steady_clock::now() - sent > std::chrono::seconds(5))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// As "nobody", on one raw connection to root's copy: sends calls to the class object one at a
// time while their answers still come (to a reader that never takes them), until the way back is
// full; then args[0] calls of args[1] bytes, which the copy serves while their answers cannot be
// written; holds the connection until done, reading nothing. The exit code: 0 when the copy has
// dropped the connection by then or within the time left, 1 when not, kFailedStep and up on a
// failed step.
Q480_TEST_CHILD(leave_replies_unread_as_nobody)
{
    if (!testing_support::BecomeNobody())
        return kFailedStep;
    const std::u16string guid = platform::GuidToString(kSetUpCopyClass);
    const auto peer =
        testing_support::RawSocket::Connect(platform::MachineRoot() / "com" / std::string(guid.begin(), guid.end()));
    if (!peer.valid())
        return kFailedStep + 1;
    std::uint32_t call = 0;
    for (int unread = 0;; unread = Unread(peer)) {
        if (!peer.SendFrame({kCallFrame, ++call, kClassObjectId, 0, {}}))
            return kFailedStep + 2;
        if (!AnswerCame(peer, unread))
            break;
    }
    // The copy may drop the connection before the last of them is sent: it is not waited for.
    const int calls = std::stoi(args.at(0));
    const std::vector<std::uint8_t> payload(std::stoul(args.at(1)), 7);
    for (int i = 0; i < calls && peer.SendFrame({kCallFrame, ++call, kClassObjectId, 0, payload}); ++i) {
    }
    if (!HoldUntilDone())
        return kFailedStep + 3;
    pollfd hungUp{peer.fd(), POLLRDHUP, 0}; // the copy's end closed, its answers still unread
    return ::poll(&hungUp, 1, static_cast<int>(kServiceWaitMs)) == 1 ? 0 : 1;
}

// /proc/<pid>/status's value of `field` (VmRSS in kB, Threads).
long ProcessStatus(DWORD processId, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(processId) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The descriptors the process holds on files under `folder`: what kept mappings hold, whatever
// else a copy still opens as it settles after its start.
long DescriptorsUnder(DWORD processId, const std::filesystem::path& folder)
{
    std::error_code error;
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(processId) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable).string();
        count += target.starts_with(folder.string()) ? 1 : 0;
    }
    return error ? -1 : count;
}

// How many threads of the process run at the nice value `nice`.
int ThreadsAtNice(DWORD processId, int nice)
{
    std::error_code error;
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(processId) + "/task", error)) {
        std::ifstream stat(task.path() / "stat");
        const std::string text{std::istreambuf_iterator<char>(stat), {}};
        std::istringstream fields(text.substr(text.rfind(')') + 2)); // from the state on: field 3
        std::string field;
        for (int number = 3; number < 19 && fields >> field; ++number) {
        }
        count += fields >> field && std::stoi(field) == nice ? 1 : 0;
    }
    return count;
}

class OtherUsersShares : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to run a child as another user";
        // What the copy holds is measured, not what a sanitizer keeps of what it freed.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        ::setenv("ASAN_OPTIONS", (std::string(sanitizer ? sanitizer : "") + ":quarantine_size_mb=0").c_str(), 1);
        const auto installed = testing_support::RunProgram("q480-machine-setup", {"install"});
        ASSERT_EQ(installed.exitCode, 0) << installed.err;
        const auto identity = emulator::IdentityFor(0);
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        root_.ShareWithOtherUsers();
        BeforeServiceStart();
        platform::EveryoneMaySignal everyone;
        hostileReady_ = CreateEventW(everyone.get(), FALSE, FALSE, kHostileReady);
        done_ = CreateEventW(nullptr, TRUE, FALSE, kDone);
        ASSERT_TRUE(service_.Start());
        copy_ = service_.Status().dwProcessId;
        ASSERT_NE(copy_, 0u);
    }
    virtual void BeforeServiceStart() {}
    void TearDown() override
    {
        if (done_)
            SetEvent(done_);
        service_.Stop();
        CloseHandle(done_);
        CloseHandle(hostileReady_);
    }

    // Waits until the hostile child holds what it made; false (its exit told) when it ended first.
    bool HostileHolds(testing_support::ChildProcess& hostile)
    {
        const bool holds = WaitForSingleObject(hostileReady_, kServiceWaitMs) == WAIT_OBJECT_0;
        EXPECT_TRUE(holds) << "the other user's child ended with " << hostile.Wait(0);
        return holds;
    }

    // Root scans one sheet through root's copy; the scan client's exit code (0: scanned).
    int ScanAsRoot()
    {
        scanner_->model().LoadSheets({emulator::SheetOfLength(emulator::kLetterLength)});
        const auto batch = "--batch=" + (root_.path() / "out" / "page-%03d.png").string();
        const auto scanned = testing_support::RunProgram("q480-scan", {"--mode", "Gray", "--resolution", "100", batch}, 180000);
        EXPECT_EQ(scanned.exitCode, 0) << scanned.err;
        return scanned.exitCode;
    }

    // How often the service logs tell of a refusal of the share's (once per user and share).
    static int RefusalsTold(const char* share)
    {
        int told = 0;
        for (const auto& entry : std::filesystem::directory_iterator(platform::MachineRoot() / "services")) {
            if (entry.path().extension() != ".log")
                continue;
            std::ifstream log(entry.path());
            const std::string text{std::istreambuf_iterator<char>(log), {}};
            told += testing_support::Occurrences(text, std::string("its share of ") + share);
        }
        return told;
    }

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    ServiceCopy service_{u"scanhalsvc_0000_0"};
    DWORD copy_ = 0;
    HANDLE hostileReady_ = nullptr;
    HANDLE done_ = nullptr;
};

TEST_F(OtherUsersShares, AnotherUsersObjectsAndTheirThreadsStopAtItsShareAndRootStillScans)
{
    const std::size_t share = LimitsOf(PeerShare::Objects).eachOtherUser;
    const long threads = ProcessStatus(copy_, "Threads");
    testing_support::ChildProcess hostile("make_objects_as_nobody", {std::to_string(2 * share)});
    ASSERT_TRUE(HostileHolds(hostile));
    // A thread for each object, and for each of the peer's connections its reader.
    const long grown = ProcessStatus(copy_, "Threads") - threads;
    EXPECT_LE(grown, static_cast<long>(share + LimitsOf(PeerShare::Connections).eachOtherUser) + 4)
        << "threads of root's copy";
    EXPECT_EQ(ScanAsRoot(), 0);
    SetEvent(done_);
    EXPECT_EQ(hostile.Wait(), static_cast<int>(share)) << "objects the other user made";
    EXPECT_EQ(RefusalsTold("objects"), 1);
}

// The threads of another user's objects run ten steps of nice below the copy's, those of root's
// objects at the copy's own.
TEST_F(OtherUsersShares, AnotherUsersObjectsAreServedBelowTheCopysPriority)
{
    constexpr int kLowered = 10;
    testing_support::ChildProcess hostile("make_objects_as_nobody", {"2"});
    ASSERT_TRUE(HostileHolds(hostile));
    EXPECT_EQ(ThreadsAtNice(copy_, kLowered), 2) << "threads of the other user's objects";
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    znr::RegisterHalMarshalling();
    HRESULT made = S_OK;
    CComPtr<IZNRHAL> hal = MakeObject(made);
    ASSERT_TRUE(hal) << std::hex << made;
    EXPECT_EQ(ThreadsAtNice(copy_, kLowered), 2) << "root's object is served at the copy's priority";
    hal.Release();
    CoUninitialize();
    SetEvent(done_);
    EXPECT_EQ(hostile.Wait(), 2);
}

TEST_F(OtherUsersShares, AnotherUsersKeptMappingsStopAtItsShareAndRootStillScans)
{
    const std::size_t share = LimitsOf(PeerShare::KeptMappings).eachOtherUser;
    // The machine-wide namespace of mappings, as root's first buffer makes it.
    CloseHandle(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"Global\\roots-first"));
    const auto mappings = platform::MachineRoot() / "mappings";
    const long descriptors = DescriptorsUnder(copy_, mappings);
    testing_support::ChildProcess hostile("keep_mappings_as_nobody", {std::to_string(2 * share)});
    ASSERT_TRUE(HostileHolds(hostile));
    // Two for each kept mapping: its file and its folder.
    const long grown = DescriptorsUnder(copy_, mappings) - descriptors;
    EXPECT_LE(grown, 2 * static_cast<long>(share)) << "descriptors of root's copy on mappings";
    EXPECT_EQ(ScanAsRoot(), 0);
    SetEvent(done_);
    EXPECT_EQ(hostile.Wait(), static_cast<int>(share)) << "mappings the other user had kept";
    EXPECT_EQ(RefusalsTold("kept mappings"), 1);
}

TEST_F(OtherUsersShares, PayloadsOfCallsWhoseRepliesAnotherUserNeverReadsAreLetGoAndItsConnectionDropped)
{
    constexpr int kCalls = 31; // with the one whose answer waits, the connection's calls in flight
    constexpr std::size_t kPayload = 4u << 20;
    const long resident = ProcessStatus(copy_, "VmRSS");
    testing_support::ChildProcess hostile("leave_replies_unread_as_nobody",
                                          {std::to_string(kCalls), std::to_string(kPayload)});
    ASSERT_TRUE(HostileHolds(hostile));
    const long grownKiB = ProcessStatus(copy_, "VmRSS") - resident;
    // The payloads in the copy's hands at once: the one being read and the one being served, and
    // the allocator's spare room (with a sanitizer's record of the bytes, up to 50 MiB); each call
    // kept until its answer is written would be 124 MiB.
    EXPECT_LT(grownKiB, 64 * 1024) << "resident memory of root's copy grew by " << grownKiB / 1024 << " MiB";
    EXPECT_EQ(ScanAsRoot(), 0);
    SetEvent(done_);
    EXPECT_EQ(hostile.Wait(), 0) << "the copy still waits to write to the peer that reads nothing";
}

// Another user's large control texts are refused before root's copy parses them: the copy's peak
// resident memory grows by their payloads, not by what parsing them would take (some 160 MiB).
TEST_F(OtherUsersShares, AnotherUsersLargeTextsAreRefusedBeforeRootsCopyParsesThem)
{
    constexpr int kObjects = 8;
    constexpr int kElements = 128 * 1024; // half a million characters a text
    [[maybe_unused]] const long peak = ProcessStatus(copy_, "VmHWM");
    testing_support::ChildProcess hostile("large_texts_as_nobody",
                                          {std::to_string(kObjects), "4", std::to_string(kElements)});
    // A text the copy parsed would be answered "not found": no mapping of that name exists.
    EXPECT_EQ(hostile.Wait(), 0) << "answers other than E_INVALIDARG";
#if !defined(__SANITIZE_THREAD__) // the thread sanitizer's shadow of what the copy touches is resident too
    const long grownKiB = ProcessStatus(copy_, "VmHWM") - peak;
    EXPECT_LT(grownKiB, 48 * 1024) << "peak resident memory of root's copy grew by " << grownKiB / 1024 << " MiB";
#endif
}

// What changes the firmware or the maintenance counters is refused to a client that is no elevated
// administrator (another user's, or root's without elevation), the cleaning counter's reset is
// served to all, and root's own elevated calls are still served.
TEST_F(OtherUsersShares, TheAdministratorsCodesAreRefusedToOtherUsersAndServedToRoot)
{
    const struct {
        const char* client;
        const char* token; // Q480_TOKEN of the child, null for none
    } cases[] = {{"nobody", nullptr}, {"self", "admin"}, {"self", "user"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + (c.token ? std::string(" with token ") + c.token : ""));
        if (c.token)
            ::setenv("Q480_TOKEN", c.token, 1);
        testing_support::ChildProcess client("maintenance_codes_of_no_administrator", {c.client});
        ::unsetenv("Q480_TOKEN");
        EXPECT_EQ(client.Wait(), 0) << "bits: 1 counter reset, 2 firmware write, 4 default firmware, 8 cleaning reset";
    }

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    znr::RegisterHalMarshalling();
    HRESULT made = S_OK;
    CComPtr<IZNRHAL> hal = MakeObject(made);
    ASSERT_TRUE(hal) << std::hex << made;
    LONG status = 0;
    ASSERT_TRUE(OpenAndLock(hal, status));
    EXPECT_EQ(Control(hal, 19, u"/ZNRScanner/PadScanCount", 7), S_OK);
    std::u16string information;
    EXPECT_EQ(Control(hal, 4, u"", std::nullopt, &information), S_OK);
    EXPECT_NE(information.find(u"<PadScanCount>7</PadScanCount>"), std::u16string::npos) << platform::ToUtf8(information);
    EXPECT_NE(information.find(u"<CleanCounter>0</CleanCounter>"), std::u16string::npos);
    EXPECT_EQ(hal->raw_UnlockScanner(&status), S_OK);
    hal.Release();
    CoUninitialize();
}

// Root's copy with the driver's features logged at every level, into C:\Log\q480.log.
class OtherUsersLogRecords : public OtherUsersShares {
protected:
    void BeforeServiceStart() override
    {
        ASSERT_EQ(testing_support::RegisterServerBeside("libcvndiagconfig.so"), S_OK);
        std::filesystem::create_directories(root_.path() / "diagnostics");
        const std::u16string outputModule =
            platform::WindowsPath(testing_support::SelfExecutable().parent_path() / "libcvndiagoutput.so");
        std::ofstream(root_.path() / "diagnostics" / "diagconfig.ini")
            << "OutputModule = " << platform::ToUtf8(outputModule) << "\nLogFile = C:\\Log\\q480.log\n[Q480]\n"
            << "ZNR Q480 LLD = 7\nZNR Engine LLD = 7\nZNR Base LLD = 7\nQ480 LLD API = 7\nQ480 LLD API.Data = 7\n";
    }

    std::string LogText() const
    {
        std::ifstream log(root_.path() / "c" / "Log" / "q480.log");
        return std::string{std::istreambuf_iterator<char>(log), {}};
    }
};

// Another user's status calls have root's copy log: what its calls cause stops at its share of
// the interval, and one line then tells how many of its records were dropped.
TEST_F(OtherUsersLogRecords, AnotherUsersRecordsStopAtItsShareAndOneLineTellsHowManyWereDropped)
{
    constexpr int kCalls = 6000; // some 7 MB of records unbounded
    const std::size_t before = LogText().size();
    const auto started = std::chrono::steady_clock::now();
    testing_support::ChildProcess hostile("status_calls_as_nobody", {std::to_string(kCalls)});
    EXPECT_EQ(hostile.Wait(), 0);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The intervals the calls spanned, each the other user's share and as much again for what
    // the copy logs of its own meanwhile (its poll thread) and the lines' own fields.
    const std::size_t intervals = static_cast<std::size_t>(spent.count()) / platform::kLogShareIntervalMs + 2;
    const std::size_t grown = LogText().size() - before;
    EXPECT_LT(grown, intervals * 2 * LimitsOf(PeerShare::LogCharacters).eachOtherUser)
        << "root's log grew by " << grown << " bytes in " << spent.count() << " ms";
    std::string told;
    EXPECT_TRUE(Eventually([&] {
        const std::string text = LogText();
        const std::size_t line = text.find("log records that calls of uid 65534 caused");
        told = line == std::string::npos ? std::string() : text.substr(text.rfind('\n', line) + 1, 200);
        return !told.empty();
    })) << "no line tells of the dropped records";
    EXPECT_NE(told.find("Dropped "), std::string::npos) << told;

}

} // namespace
