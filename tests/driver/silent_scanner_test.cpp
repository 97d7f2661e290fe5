// A scanner that stops answering mid-job: the driver's read ends with the time-out code within
// its transfer time-out and a short grace, without waiting out the releases' longer time-outs or
// a pipe recovery's, and the scanner, once it answers again, scans the next job.
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "button_table.h"
#include "child_process.h"
#include "driver_objects.h"
#include "emulator/control.h"
#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/com/bstr_holders.h"
#include "scanlld/scanlld.h"
#include "temp_machine_root.h"

namespace {

constexpr DWORD kTransferTimeoutMs = 300;
// Far longer than the transfer time-out, so that a release sent to the silent scanner shows.
constexpr DWORD kReleaseTimeoutMs = 10000;
constexpr auto kGrace = std::chrono::seconds(5);

// The model's driver object with short time-outs: what the model waits for a minute, it waits
// for the transfer time-out given here.
class QuickTimeoutLld : public CScannerLLD {
public:
    QuickTimeoutLld(std::u16string path, DWORD transferTimeout)
        : CScannerLLD(std::move(path)), transferTimeout_(transferTimeout)
    {
        m_ulReadTimeout = kReleaseTimeoutMs;
    }

    DWORD Read(BYTE* buffer, std::size_t* size, BSTR* meta, DWORD* boundary) override
    {
        m_ulTransferTimeout = transferTimeout_;
        return CZNREngineLLD::Read(buffer, size, meta, boundary);
    }
    // A scanner answering again has its reads waited for as long as a loaded machine needs.
    void WaitLonger() { transferTimeout_ = kReleaseTimeoutMs; }

private:
    DWORD transferTimeout_;
};

struct Chunk {
    DWORD result = 0;
    DWORD boundary = LLD_BOUNDARY_IN_IMAGE;
};

// The driver object of the installed scanner, open and locked, and its chunks.
class QuickTimeoutTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override { ASSERT_TRUE(emulator::InstallScanner(identity_)); }
    void TearDown() override
    {
        if (lld_) lld_->CloseScanner();
        lld_.reset();
    }

    void OpenAndLock(DWORD transferTimeout)
    {
        lld_ = std::make_unique<QuickTimeoutLld>(identity_.interfacePath, transferTimeout);
        ASSERT_EQ(lld_->OpenScanner(), 0u);
        const DWORD lockTimeout = 0;
        ASSERT_EQ(lld_->LockScanner(&lockTimeout, sizeof lockTimeout), 0u);
    }

    Chunk ReadChunk()
    {
        std::vector<BYTE> buffer(8 * 1024);
        std::size_t size = buffer.size();
        CComBSTR meta;
        Chunk chunk;
        chunk.result = lld_->Read(buffer.data(), &size, &meta, &chunk.boundary);
        return chunk;
    }

    // Reads on until a chunk fails or ends the job.
    Chunk ReadToJobEnd()
    {
        Chunk chunk;
        for (int chunks = 0; chunks < 1000 && chunk.result == 0 && chunk.boundary != LLD_BOUNDARY_JOB_END; ++chunks)
            chunk = ReadChunk();
        return chunk;
    }

    // Reads while the chunks stay inside the first image: what the scanner sent before it fell
    // silent may still come.
    Chunk ReadUntilTimedOut()
    {
        Chunk chunk;
        for (int chunks = 0; chunks < 1000 && chunk.result == 0 && chunk.boundary == LLD_BOUNDARY_IN_IMAGE; ++chunks)
            chunk = ReadChunk();
        return chunk;
    }

    const emulator::ScannerIdentity identity_ = emulator::IdentityFor(0);
    std::unique_ptr<QuickTimeoutLld> lld_;
};

class SilentScannerTest : public QuickTimeoutTest {
protected:
    void SetUp() override
    {
        QuickTimeoutTest::SetUp();
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity_.instance, identity_.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        OpenAndLock(kTransferTimeoutMs);
    }
    void TearDown() override
    {
        QuickTimeoutTest::TearDown();
        scanner_.reset();
    }

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
};

TEST_F(SilentScannerTest, ATimeOutMidPageEndsTheJobWithinTheTimeOutAndTheNextJobScans)
{
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
    const Chunk first = ReadChunk();
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.boundary, LLD_BOUNDARY_IN_IMAGE) << "the first chunk is mid-page";

    scanner_->host().SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    const Chunk timedOut = ReadUntilTimedOut();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(timedOut.result, LLD_ERR_TIMEOUT);
    EXPECT_EQ(timedOut.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_LT(took, std::chrono::milliseconds(kTransferTimeoutMs) + kGrace)
        << "the read waited for more than its own time-out";

    // Answering again, the scanner takes the next sheet as a new job.
    scanner_->host().SetSilent(false);
    lld_->WaitLonger();
    EXPECT_EQ(lld_->GetStatus(), LLD_STATUS_LOCKED);
    const Chunk next = ReadToJobEnd();
    EXPECT_EQ(next.result, 0u);
    EXPECT_EQ(next.boundary, LLD_BOUNDARY_JOB_END);
}

// A scanner whose process is stopped answers nothing, not even the pipe controls that the
// in-process host answers while silent: the time-out ends the job once, and the pipes are put
// right when the scanner answers again.
class StoppedScannerTest : public QuickTimeoutTest {
protected:
    void SetUp() override
    {
        QuickTimeoutTest::SetUp();
        server_ = std::make_unique<testing_support::ChildProcess>("serve_two_sheets");
        emulator::ControlClient rig(identity_.instance);
        bool served = false;
        for (int tries = 0; tries < 1000 && !served; ++tries) {
            served = rig.ClearCommandLog();
            if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(served) << "the child does not serve the scanner";
        OpenAndLock(kStoppedTimeoutMs);
    }
    void TearDown() override
    {
        ::kill(server_->pid(), SIGCONT);
        QuickTimeoutTest::TearDown();
        emulator::ControlClient(identity_.instance).Shutdown();
        EXPECT_EQ(server_->Wait(), 0);
    }

    // Long beside the USB layer's own waits on a host that answers nothing (the submit's
    // acknowledgement and the cancel's grace), so that a second wait of it shows.
    static constexpr DWORD kStoppedTimeoutMs = 4000;
    static constexpr auto kLayerWaits = std::chrono::seconds(3);
    static constexpr auto kStoppedGrace = std::chrono::seconds(4);
    // The driver's own time-out for the button thread's end: no longer than the cancel's grace.
    static constexpr DWORD kButtonThreadTimeoutMs = 1000;

    std::unique_ptr<testing_support::ChildProcess> server_;
};

TEST_F(StoppedScannerTest, AStoppedScannerEndsTheJobAfterOneTimeOutAndScansOnceResumed)
{
    const Chunk first = ReadChunk();
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.boundary, LLD_BOUNDARY_IN_IMAGE) << "the first chunk is mid-page";

    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    const auto start = std::chrono::steady_clock::now();
    const Chunk timedOut = ReadUntilTimedOut();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(timedOut.result, LLD_ERR_TIMEOUT);
    EXPECT_EQ(timedOut.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_LT(took, std::chrono::milliseconds(kStoppedTimeoutMs) + kLayerWaits + kStoppedGrace)
        << "the read waited for more than its own time-out";

    ASSERT_EQ(::kill(server_->pid(), SIGCONT), 0);
    lld_->WaitLonger();
    EXPECT_EQ(lld_->GetStatus(), LLD_STATUS_LOCKED);
    const Chunk next = ReadToJobEnd();
    EXPECT_EQ(next.result, 0u) << "the next job met what the stopped scanner answered late";
    EXPECT_EQ(next.boundary, LLD_BOUNDARY_JOB_END);
}

TEST_F(StoppedScannerTest, TheButtonThreadStopsWithinItsTimeOutWhileTheScannerAnswersNothing)
{
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    // Its own wait on the interrupt pipe is cancelled; the scanner never answers the cancel.
    EXPECT_EQ(StopButtonThread(kButtonThreadTimeoutMs), 0u) << "the stop waited for the cancel's grace";
}

} // namespace

// Serves the installed scanner with two sheets in its feeder until the rig asks it to end. It
// leads a process group of its own, kept from being orphaned by the test program, its parent: in
// the test program's group it would be sent SIGHUP by the kernel while stopped, as a stopped
// member of a group that loses its last parent outside it (the shell or runner that started the
// test program ending meanwhile).
Q480_TEST_CHILD(serve_two_sheets)
{
    if (::setpgid(0, 0) != 0) return 2;
    const auto identity = emulator::IdentityFor(0);
    emulator::EmulatedScanner scanner({identity.instance, identity.serialNumber, false});
    scanner.model().LoadSheets(std::vector<emulator::Sheet>(2));
    if (!scanner.Start()) return 1;
    scanner.WaitForShutdownRequest();
    return 0;
}
