// What an idle service copy costs: the processor time of a copy serving the emulated scanner with
// no client, over 20 s once it has settled (its button poll's passes, every half second).
#include <chrono>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/processes.h"
#include "stack_machine.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(3); // the poll's start: device key values, the panel
constexpr auto kIdle = std::chrono::seconds(20);

void IdleServiceCopy(benchmark::State& state)
{
    bench_rig::Machine machine;
    if (!machine.ready())
        return state.SkipWithError("the stack did not start");
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const auto before = platform::ProcessResourceUsage(machine.serviceId());
        std::this_thread::sleep_for(kIdle);
        const auto after = platform::ProcessResourceUsage(machine.serviceId());
        if (!before || !after)
            return state.SkipWithError("the service copy ended");
        const double seconds = after->cpuSeconds - before->cpuSeconds;
        state.counters["service_cpu_s"] = seconds;
        state.counters["service_cpu_%"] = 100.0 * seconds / std::chrono::duration<double>(kIdle).count();
    }
}
BENCHMARK(IdleServiceCopy)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
