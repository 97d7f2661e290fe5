// What an idle service copy costs: the processor time of a copy serving the emulated scanner with
// no client, over 60 s once it has settled (its button poll's passes, every half second); with
// the defaults on the panel, and with the user's profiles there, when the passes ask the session
// class who sits at the console: then the session class's server counts too, with how many times
// one was started meanwhile.
//
// Figures (Release, 16 cores shared with other builds, 60 s windows; the clock counts 10 ms):
// defaults shown, the copy 0.05-0.07%. Profiles shown, before the session object was kept and its
// server stayed after its last object: the copy 0.32%, and a new server started about twice a
// second (the sampling sees a few of them; each start's own cost comes on top). With the user
// looked up at every pass (two registry reads and one call, the profiles key opened by its path
// once more): the copy 0.13-0.18%, the one server 0.03-0.07%, together 0.17-0.25%. Now, with the
// user looked up every sixth pass, the passes between asking only whether the profiles key kept
// open is still there, and the poll's unchanged answer not parsed again: the copy 0.08-0.10%, the
// server 0-0.02%, together 0.10-0.12%, in runs side by side with the former build (at once, on
// the same machine). The clock's 10 ms steps make these coarse: the processes' exact processor
// time over 45 s of the same runs gives 0.08-0.09% against 0.17-0.21% before. The figures grow
// when the machine is otherwise idle, as each wake-up then costs more.
#include <chrono>
#include <set>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/processes.h"
#include "platform/registry.h"
#include "stack_machine.h"

namespace {

constexpr auto kSettle = std::chrono::seconds(3); // the poll's start: device key values, the panel
constexpr auto kIdle = std::chrono::seconds(60);
constexpr auto kLook = std::chrono::milliseconds(100);

// The ids of this machine root's session-class servers that run now.
std::set<DWORD> SessionServers()
{
    std::set<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (std::u16string_view(entry.szExeFile) == u"q480-sessionhost") found.insert(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// Writes the stand-in application's profiles for this process's user (the console's) and asks
// the copy to draw them.
bool ShowProfiles()
{
    const std::u16string device = u"Norvy Q480 Scanner";
    if (!bench_rig::RunTool(bench_rig::Tool("q480-buttonapp"), {u"profiles", u"--device", device})) return false;
    HANDLE update = CreateEventW(nullptr, FALSE, FALSE, (u"Global\\LCDProfilesUpdate " + device).c_str());
    const bool asked = update && SetEvent(update);
    std::this_thread::sleep_for(kSettle); // the next pass draws them; the event stays open meanwhile
    CloseHandle(update);
    return asked;
}

double Seconds(const std::optional<platform::ProcessUsage>& before, const std::optional<platform::ProcessUsage>& after)
{
    return before && after ? after->cpuSeconds - before->cpuSeconds : 0.0;
}

void IdleServiceCopy(benchmark::State& state)
{
    const bool profiles = state.range(0) != 0;
    bench_rig::Machine machine;
    if (!machine.ready())
        return state.SkipWithError("the stack did not start");
    if (profiles && !ShowProfiles())
        return state.SkipWithError("the profiles could not be shown");
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const auto before = platform::ProcessResourceUsage(machine.serviceId());
        std::set<DWORD> servers = SessionServers();
        const DWORD firstServer = servers.empty() ? 0 : *servers.begin();
        const auto serverBefore = platform::ProcessResourceUsage(firstServer);
        for (auto end = std::chrono::steady_clock::now() + kIdle; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(kLook);
            const std::set<DWORD> running = SessionServers();
            servers.insert(running.begin(), running.end());
        }
        const auto after = platform::ProcessResourceUsage(machine.serviceId());
        if (!before || !after)
            return state.SkipWithError("the service copy ended");
        const double idle = std::chrono::duration<double>(kIdle).count();
        const double seconds = Seconds(before, after);
        state.counters["service_cpu_s"] = seconds;
        state.counters["service_cpu_%"] = 100.0 * seconds / idle;
        if (profiles) {
            // One server through the window: its own time; more: they were started meanwhile.
            const double serverSeconds =
                servers.size() == 1 ? Seconds(serverBefore, platform::ProcessResourceUsage(firstServer)) : 0.0;
            state.counters["session_server_starts"] = static_cast<double>(servers.size() - (firstServer ? 1 : 0));
            state.counters["session_server_cpu_%"] = 100.0 * serverSeconds / idle;
            state.counters["both_cpu_%"] = 100.0 * (seconds + serverSeconds) / idle;
        }
    }
}
BENCHMARK(IdleServiceCopy)->ArgName("profiles")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
