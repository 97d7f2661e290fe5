// A Control round trip of scanlld.so against the in-process emulated scanner: the status of an
// open scanner (no command), of a locked one (one TEST UNIT READY through the USB stand-in) and
// the current settings. StatusLocked less StatusOpen is the share spent in the transport.
#include <benchmark/benchmark.h>

#include "driver_rig.h"

namespace {

using bench_rig::Rig;

void Status(benchmark::State& state, bool locked)
{
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("the scanner did not open");
    DWORD timeout = 1000;
    if (locked) rig.Call(LLD_CC_LOCK_SCANNER, &timeout, sizeof timeout);
    DWORD status = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rig.Call(LLD_CC_STATUS, nullptr, 0, &status, sizeof status));
}

void StatusOpen(benchmark::State& state) { Status(state, false); }
void StatusLocked(benchmark::State& state) { Status(state, true); }
BENCHMARK(StatusOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(StatusLocked)->Unit(benchmark::kMicrosecond);

void GetCurrentSettings(benchmark::State& state)
{
    Rig rig;
    if (!rig.ok()) return state.SkipWithError("the scanner did not open");
    for (auto _ : state) benchmark::DoNotOptimize(rig.Call(LLD_CC_GET_CURRENT));
}
BENCHMARK(GetCurrentSettings)->Unit(benchmark::kMicrosecond);

} // namespace
