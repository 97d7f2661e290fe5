// The time the driver spends building each chunk's metadata document, measured inside a real
// A4 colour duplex job at 300 dpi (raw and JPEG) by a driver object that times its own calls.
#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "driver_objects.h"
#include "driver_rig.h"

namespace {

// The product's driver object with its metadata builder timed.
class TimedMetadataLLD : public CScannerLLD {
public:
    using CScannerLLD::CScannerLLD;
    std::chrono::nanoseconds spent{0};
    std::int64_t chunks = 0;

protected:
    BOOL GenerateMetaData(EngineWindow window, DWORD dwLines, DWORD dwBytes, BYTE bEndOfImage, BSTR* pstrMetaData,
                          std::u16string strDocumentSource, DWORD dwImageWidth, DWORD dwImageLength,
                          DWORD dwImageExtra, BYTE bPageWasBlank, DWORD dwJpgMcu) override
    {
        const auto start = std::chrono::steady_clock::now();
        const BOOL result =
            CScannerLLD::GenerateMetaData(window, dwLines, dwBytes, bEndOfImage, pstrMetaData,
                                          std::move(strDocumentSource), dwImageWidth, dwImageLength, dwImageExtra,
                                          bPageWasBlank, dwJpgMcu);
        spent += std::chrono::steady_clock::now() - start;
        ++chunks;
        return result;
    }
};

void MetadataPerChunk(benchmark::State& state)
{
    const bool jpeg = state.range(0) != 0;
    bench_rig::Rig rig(false);
    TimedMetadataLLD driver(rig.devicePath());
    DWORD timeout = 1000;
    if (driver.OpenScanner() != 0 || driver.LockScanner(&timeout, sizeof timeout) != 0)
        return state.SkipWithError("the scanner did not open");
    driver.SetScannerCurrentString(bench_rig::A4Request(jpeg).c_str());
    std::vector<BYTE> buffer(256 * 1024);
    for (auto _ : state) {
        rig.model().LoadSheets(std::vector<emulator::Sheet>(1));
        driver.spent = {};
        driver.chunks = 0;
        DWORD boundary = 0;
        do {
            std::size_t size = buffer.size();
            BSTR meta = nullptr;
            const DWORD result = driver.Read(buffer.data(), &size, &meta, &boundary);
            SysFreeString(meta);
            if (result != 0) return state.SkipWithError("a read failed");
        } while (boundary != LLD_BOUNDARY_JOB_END);
        // The job's metadata time stands for this iteration.
        state.SetIterationTime(std::chrono::duration<double>(driver.spent).count() /
                               static_cast<double>(std::max<std::int64_t>(driver.chunks, 1)));
    }
    state.counters["chunks/job"] = static_cast<double>(driver.chunks);
    driver.UnlockScanner();
    driver.CloseScanner();
}
// A few whole jobs: each counts as the mean time of one of its chunks.
BENCHMARK(MetadataPerChunk)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMicrosecond)->UseManualTime();

} // namespace
