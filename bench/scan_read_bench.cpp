// Read throughput of an A4 colour duplex job at 300 dpi, raw and JPEG: scanlld's Read export
// against the same sheets read with the bare command layer over the same USB stand-in link
// (window, feed, image reads, eject). Pages are sides; the ratio of the two is the driver's cost.
#include <vector>

#include <benchmark/benchmark.h>

#include "driver_rig.h"
#include "lld/device/avision_interface.h"

namespace {

using bench_rig::A4Request;
using bench_rig::kLengthMils;
using bench_rig::kWidthMils;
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
    CUSBDevice device;
    device.SetUniqueName(rig.devicePath());
    CAvisionInterface scanner;
    scanner.m_bNewCommandSet = true;
    if (!device.Open(TRUE) || !scanner.SetDevice(&device, nullptr, 0)) return state.SkipWithError("no transport");
    AvisionWindowParameterList list{};
    list.Length = 62;
    AvisionWindow& w = list.Desc;
    w.XRes = 300;
    w.YRes = 300;
    w.Width = kWidthMils * 1200 / 1000;
    w.Length = kLengthMils * 1200 / 1000;
    w.ImageComp = 5;
    w.PixelNum = static_cast<WORD>(kWidthMils * 300 / 1000 * 3);
    const DWORD lines = kLengthMils * 300 / 1000 * 2;
    w.LineNum = static_cast<WORD>(lines & 0xFFFF);
    w.HiByteLineNum = static_cast<BYTE>(lines >> 16);
    w.SetCapEx1 = 0x10;
    w.ADF = 0x80;
    w.CompressType = jpeg ? 3 : 0;
    w.CompressArg = 2;
    if (!scanner.SetWindowNew(list)) return state.SkipWithError("the window was refused");
    std::vector<BYTE> buffer(kCapacity);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.model().LoadSheets(std::vector<emulator::Sheet>(1));
        state.ResumeTiming();
        scanner.ReserveUnitNew(0);
        for (int ended = 0; ended < 2;) {
            DWORD count = 0, width = 0, length = 0, extra = 0, moved = 0;
            BOOL end = FALSE;
            if (!scanner.ReadImageData(buffer.data(), kCapacity, count, end, width, length, extra, moved))
                return state.SkipWithError("an image read failed");
            bytes += count;
            ended += end ? 1 : 0;
        }
        scanner.ReleaseUnitNew(0);
    }
    state.counters["pages/s"] = benchmark::Counter(2.0 * state.iterations(), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BareTransportRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
