// A scanner that stops answering mid-job: the driver's read ends with the time-out code within
// its transfer time-out and a short grace, without waiting out the releases' longer time-outs,
// and the scanner, once it answers again, scans the next job.
#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "driver_objects.h"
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
// for kTransferTimeoutMs here.
class QuickTimeoutLld : public CScannerLLD {
public:
    explicit QuickTimeoutLld(std::u16string path) : CScannerLLD(std::move(path)) { m_ulReadTimeout = kReleaseTimeoutMs; }

    DWORD Read(BYTE* buffer, std::size_t* size, BSTR* meta, DWORD* boundary) override
    {
        m_ulTransferTimeout = kTransferTimeoutMs;
        return CZNREngineLLD::Read(buffer, size, meta, boundary);
    }
};

struct Chunk {
    DWORD result = 0;
    DWORD boundary = LLD_BOUNDARY_IN_IMAGE;
};

class SilentScannerTest : public testing_support::MachineRootTest {
protected:
    void SetUp() override
    {
        const auto identity = emulator::IdentityFor(0);
        ASSERT_TRUE(emulator::InstallScanner(identity));
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        ASSERT_TRUE(scanner_->Start());
        lld_ = std::make_unique<QuickTimeoutLld>(identity.interfacePath);
        ASSERT_EQ(lld_->OpenScanner(), 0u);
        const DWORD lockTimeout = 0;
        ASSERT_EQ(lld_->LockScanner(&lockTimeout, sizeof lockTimeout), 0u);
    }
    void TearDown() override
    {
        if (lld_) lld_->CloseScanner();
        lld_.reset();
        scanner_.reset();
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

    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    std::unique_ptr<QuickTimeoutLld> lld_;
};

TEST_F(SilentScannerTest, ATimeOutMidPageEndsTheJobWithinTheTimeOutAndTheNextJobScans)
{
    scanner_->model().LoadSheets(std::vector<emulator::Sheet>(2));
    const Chunk first = ReadChunk();
    ASSERT_EQ(first.result, 0u);
    ASSERT_EQ(first.boundary, LLD_BOUNDARY_IN_IMAGE) << "the first chunk is mid-page";

    scanner_->host().SetSilent(true);
    const auto start = std::chrono::steady_clock::now();
    Chunk timedOut; // what the scanner sent before falling silent may still come
    for (int chunks = 0; chunks < 1000 && timedOut.result == 0 && timedOut.boundary == LLD_BOUNDARY_IN_IMAGE; ++chunks)
        timedOut = ReadChunk();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(timedOut.result, LLD_ERR_TIMEOUT);
    EXPECT_EQ(timedOut.boundary, LLD_BOUNDARY_JOB_END);
    EXPECT_LT(took, std::chrono::milliseconds(kTransferTimeoutMs) + kGrace)
        << "the read waited for more than its own time-out";

    // Answering again, the scanner takes the next sheet as a new job.
    scanner_->host().SetSilent(false);
    EXPECT_EQ(lld_->GetStatus(), LLD_STATUS_LOCKED);
    Chunk next;
    for (int chunks = 0; chunks < 1000 && next.result == 0 && next.boundary != LLD_BOUNDARY_JOB_END; ++chunks)
        next = ReadChunk();
    EXPECT_EQ(next.result, 0u);
    EXPECT_EQ(next.boundary, LLD_BOUNDARY_JOB_END);
}

} // namespace
