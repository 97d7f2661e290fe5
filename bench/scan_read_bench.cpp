// Read throughput of an A4 colour duplex job at 300 dpi, raw and JPEG: scanlld's Read export
// against the same sheets read with the bare command layer over the same USB stand-in link
// (window, feed, image reads, eject). Pages are sides; the ratio of the two is the driver's cost.
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_link.h"
#include "driver_rig.h"

namespace {

using bench_rig::A4Request;
using bench_rig::BareLink;
using bench_rig::Rig;

constexpr std::size_t kCapacity = 256 * 1024;

void DriverRead(benchmark::State& state)
{
    const bool jpeg = state.range(0) != 0;
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("the scanner did not open");
    DWORD timeout = 1000;
    rig.Call(LLD_CC_LOCK_SCANNER, &timeout, sizeof timeout);
    rig.SetCurrent(A4Request(jpeg));
    std::vector<BYTE> buffer(kCapacity);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.model().LoadSheets(std::vector<emulator::Sheet>(1));
        state.ResumeTiming();
        DWORD boundary = 0;
        BOOL ok = TRUE;
        do bytes += rig.Read(buffer.data(), buffer.size(), boundary, ok);
        while (ok && boundary != LLD_BOUNDARY_JOB_END);
        if (!ok) return state.SkipWithError("a read failed");
    }
    state.counters["pages/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(DriverRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same sheet through the command layer alone: the transport's share.
void BareTransportRead(benchmark::State& state)
{
    const bool jpeg = state.range(0) != 0;
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("the scanner did not open");
    BareLink link(rig.devicePath());
    if (!link.ok()) return state.SkipWithError("no transport");
    if (!link.SetWindow(jpeg)) return state.SkipWithError("the window was refused");
    std::vector<BYTE> buffer(kCapacity);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.model().LoadSheets(std::vector<emulator::Sheet>(1));
        state.ResumeTiming();
        const auto read = link.ReadSheet(buffer);
        if (!read) return state.SkipWithError("an image read failed");
        bytes += *read;
    }
    state.counters["pages/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BareTransportRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
