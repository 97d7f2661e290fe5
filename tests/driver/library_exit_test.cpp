// A process that ends while another of its threads reads a scan: the driver's unload at exit
// ends the read in progress and closes its object only once the read has returned, so the exit
// neither waits out the scanner's time-out nor closes or frees the object under the read.
#include <chrono>
#include <cstdio>
#include <thread>

#include "child_process.h"
#include "driver_fixture.h"
#include "emulator/control.h"

using namespace driver_testing;

namespace {

constexpr char16_t kReturningEvent[] = u"Global\\driver-exit-returning";
// Far longer than the read's own time-out (60 s): a transfer still waits when the child exits.
constexpr auto kSlowCompletion = std::chrono::minutes(10);
// Half the read's time-out: an exit that waits for the read to time out takes longer.
constexpr int kExitWaitMs = 30000;
constexpr int kHoldPolls = 20000;
constexpr int kMaxReads = 100000;

int Refused(const char* step, const CComBSTR& answer)
{
    std::fprintf(stderr, "exit_while_reading: %s failed: %s\n", step,
                 answer.m_str ? platform::ToUtf8(answer.View()).c_str() : "no result XML");
    return 1;
}

// Tells the parent that the child returns from main, whatever it returns.
struct ReturnSignal {
    ~ReturnSignal()
    {
        HANDLE returning = OpenEventW(EVENT_MODIFY_STATE, FALSE, kReturningEvent);
        SetEvent(returning);
        CloseHandle(returning);
    }
};

// Opens and locks the scanner and reads the first chunk of a sheet; then the scanner turns slow
// and a second thread reads on; main returns while that read holds the object.
// args: the device path and the scanner's instance.
Q480_TEST_CHILD(exit_while_reading)
{
    const ReturnSignal signal;
    ScanLld driver;
    const std::u16string path = platform::FromUtf8(args.at(0));
    void* handle = nullptr;
    std::size_t size = sizeof handle;
    CComBSTR error;
    if (!driver.control()(nullptr, LLD_CC_OPEN_SCANNER, path.c_str(), nullptr, nullptr, 0, &handle, &size, &error))
        return Refused("the open", error);
    DWORD timeout = 0;
    if (!driver.control()(handle, LLD_CC_LOCK_SCANNER, nullptr, nullptr, &timeout, sizeof timeout, nullptr, nullptr,
                          &error))
        return Refused("the lock", error);
    std::vector<BYTE> chunk(8 * 1024);
    size = chunk.size();
    CComBSTR meta;
    DWORD boundary = 0;
    if (!driver.read()(handle, chunk.data(), &size, &meta, &boundary) || boundary != LLD_BOUNDARY_IN_IMAGE)
        return Refused("the first chunk mid-page", meta);
    if (!emulator::ControlClient(platform::FromUtf8(args.at(1))).SetCompletionDelay(kSlowCompletion))
        return Refused("the rig's slow completions", CComBSTR());

    // The reader reads on until a read fails: with the scanner slow, one soon waits for it. A
    // read refused as in use (no result XML) while a poll below holds the object is asked again.
    // Its buffers are its own, as it may still run while the process ends.
    std::thread([read = driver.read(), handle] {
        std::vector<BYTE> buffer(8 * 1024);
        for (int reads = 0; reads < kMaxReads; ++reads) {
            std::size_t capacity = buffer.size();
            CComBSTR text;
            DWORD where = 0;
            if (!read(handle, buffer.data(), &capacity, &text, &where) && text.m_str) return;
        }
    }).detach();
    // The read holds the object once a call on it is refused as in use: no result XML.
    bool held = false;
    for (int poll = 0; poll < kHoldPolls && !held; ++poll) {
        CComBSTR current;
        held = !driver.control()(handle, LLD_CC_GET_CURRENT, nullptr, &current, nullptr, 0, nullptr, nullptr, &error) &&
               !error.m_str;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return held ? 0 : Refused("the read's hold on the object", error);
}

TEST_F(DriverTest, AProcessThatEndsWhileAReadWaitsForASlowScannerEndsPromptly)
{
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(1));
    HANDLE returning = CreateEventW(nullptr, TRUE, FALSE, kReturningEvent);
    ASSERT_NE(returning, nullptr);
    testing_support::ChildProcess child("exit_while_reading", {platform::ToUtf8(identity_.interfacePath),
                                                               platform::ToUtf8(identity_.instance)});
    // The child's set-up is not timed: the wait starts when it returns from main.
    const DWORD returned = WaitForSingleObject(returning, 120000);
    CloseHandle(returning);
    ASSERT_EQ(returned, WAIT_OBJECT_0) << "the child never returned from main";
    EXPECT_EQ(child.Wait(kExitWaitMs), 0)
        << "the child, returning from main while its read waited, did not end cleanly within " << kExitWaitMs
        << " ms (-1: still running, or ended by a signal; its report is above)";
}

} // namespace
