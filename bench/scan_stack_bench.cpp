// The main job through the whole stack: A4 colour duplex sheets at 300 dpi from the emulator
// daemon over the USB stand-in link, through scanlld's Read in a HAL service copy, the service's
// shared blocks and the in-process HAL's pipeline source, into this client. Set up as `./run scan`
// sets it up, with the project's own tools. Beside it the same sheets read over the bare command
// layer on the same link, as a ratio of throughputs; the stack's processor time per page; and
// the resident memory of client and service over a hundred pages.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bare_link.h"
#include "driver_rig.h"
#include "emulator/control.h"
#include "hal_client.h"
#include "installed_scanners.h"
#include "pipeline/pipeline_host.h"
#include "platform/processes.h"
#include "stack_machine.h"
#include "znr/znr_hal_codes.h"

namespace {

using bench_rig::BareLink;
using bench_rig::Machine;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 256 * 1024; // the driver's largest colour chunk
constexpr LONG kBlocks = 64;
constexpr double kMiB = 1024.0 * 1024.0;

// This thread in the multithreaded apartment for the object's lifetime.
struct Apartment {
    Apartment() : entered(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK) {}
    ~Apartment()
    {
        if (entered) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    const bool entered;
};

// This process as the scan client: the in-process HAL bound to the service copy, the scanner
// locked and set to the A4 request, the pipeline's payload announced.
class Client {
public:
    Client()
    {
        if (!apartment_.entered) return;
        const auto scanners = scan::FindInstalledScanners();
        if (scanners.empty() || FAILED(hal_.Create(scanners.front().inProcClass))) return;
        if (hal_.Control(ZNRHAL_CC_OPEN_SCANNER, u"<HAL_CLSID>" + scanners.front().halClass + u"</HAL_CLSID>") != S_OK)
            return;
        LONG status = 0;
        locked_ = hal_->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, 5000) == S_OK;
        ready_ = locked_ && SUCCEEDED(pipeline::PipelineHost::Create(hal_.Unknown(), kChunk, kBlocks, host_)) &&
                 host_->Configure(bench_rig::A4Request(false)) == S_OK;
    }
    ~Client()
    {
        host_.reset();
        LONG status = 0;
        if (locked_) hal_->raw_UnlockScanner(&status);
        if (hal_.Unknown()) hal_.Control(ZNRHAL_CC_CLOSE_SCANNER, u"");
    }

    bool ready() const { return ready_; }

    // Reads sheets until the job ends: the pages (sides) read, nullopt on a failure.
    std::optional<int> ReadJob(std::size_t& bytes)
    {
        int pages = 0;
        for (;;) {
            pipeline::ReadError error;
            const HRESULT hr = host_->ReadSheet(sheet_, error);
            if (hr == S_FALSE) return pages;
            if (hr != S_OK) return std::nullopt;
            for (const auto& side : sheet_.sides) bytes += side.data.size();
            pages += static_cast<int>(sheet_.sides.size());
            if (sheet_.boundary >= ZNR_BOUNDARY_JOB) return pages;
        }
    }

private:
    Apartment apartment_;
    scan::Hal hal_;
    std::unique_ptr<pipeline::PipelineHost> host_;
    pipeline::Sheet sheet_; // read again and again, as a client keeps its page buffers
    bool locked_ = false;
    bool ready_ = false;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(DWORD processId)
{
    const auto usage = platform::ProcessResourceUsage(processId);
    return usage ? usage->cpuSeconds : 0;
}

double ResidentMiB(DWORD processId)
{
    const auto usage = platform::ProcessResourceUsage(processId);
    return usage ? static_cast<double>(usage->residentBytes) / kMiB : 0;
}

// One job of two sheets over the bare link, then the same through the stack: the times, the
// processor time of client and service, and the pages and bytes the stack read.
struct Round {
    double bare = 0, stack = 0, clientCpu = 0, serviceCpu = 0;
    int pages = 0;
    std::size_t bytes = 0;
};

std::optional<std::string> RunRound(Machine& machine, BareLink& link, Client& client, std::vector<BYTE>& buffer,
                                    Round& round)
{
    constexpr int kSheets = 2;
    round = Round{};
    if (!machine.control().LoadSheets(std::vector<emulator::Sheet>(kSheets)) || !link.SetWindow(false))
        return "the bare link's job was refused";
    const auto bareStart = Clock::now();
    for (int sheet = 0; sheet < kSheets; ++sheet)
        if (!link.ReadSheet(buffer)) return "a read over the bare link failed";
    round.bare = Seconds(Clock::now() - bareStart);

    if (!machine.control().LoadSheets(std::vector<emulator::Sheet>(kSheets))) return "the sheets were refused";
    const double clientBefore = CpuSeconds(GetCurrentProcessId());
    const double serviceBefore = CpuSeconds(machine.serviceId());
    const auto stackStart = Clock::now();
    const auto read = client.ReadJob(round.bytes);
    round.stack = Seconds(Clock::now() - stackStart);
    if (!read || *read != 2 * kSheets) return "the job through the stack failed";
    round.clientCpu = CpuSeconds(GetCurrentProcessId()) - clientBefore;
    round.serviceCpu = CpuSeconds(machine.serviceId()) - serviceBefore;
    round.pages = *read;
    return std::nullopt;
}

// Each iteration: a round of two sheets over the bare link and two through the stack. The
// iteration time is the stack's; "ratio" is the stack's throughput over the bare link's. The
// first round, where both sides first touch their buffers, is left out of both.
void WholeStackScan(benchmark::State& state)
{
    Machine machine;
    if (!machine.ready()) return state.SkipWithError("the stack did not start");
    BareLink link(machine.devicePath());
    Client client;
    if (!link.ok() || !client.ready()) return state.SkipWithError("the scanner cannot be reached");
    std::vector<BYTE> buffer(kChunk);
    Round round, total;
    if (const auto failure = RunRound(machine, link, client, buffer, round))
        return state.SkipWithError(failure->c_str());
    for (auto _ : state) {
        if (const auto failure = RunRound(machine, link, client, buffer, round))
            return state.SkipWithError(failure->c_str());
        total.bare += round.bare;
        total.stack += round.stack;
        total.clientCpu += round.clientCpu;
        total.serviceCpu += round.serviceCpu;
        total.pages += round.pages;
        total.bytes += round.bytes;
        state.SetIterationTime(round.stack);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(total.bytes));
    state.counters["pages/s"] = total.pages / total.stack;
    state.counters["ratio"] = total.bare / total.stack;
    state.counters["client_cpu_ms/page"] = 1000 * total.clientCpu / total.pages;
    state.counters["service_cpu_ms/page"] = 1000 * total.serviceCpu / total.pages;
}
BENCHMARK(WholeStackScan)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A hundred pages in jobs of five sheets: resident memory of client and service after the
// first sheet and after the hundredth page, and its growth per page between the two.
void WholeStackMemory(benchmark::State& state)
{
    constexpr int kSheetsPerJob = 5;
    constexpr int kPages = 100;
    Machine machine;
    if (!machine.ready()) return state.SkipWithError("the stack did not start");
    Client client;
    if (!client.ready()) return state.SkipWithError("the scanner cannot be reached");
    for (auto _ : state) {
        std::size_t bytes = 0;
        if (!machine.control().LoadSheets(std::vector<emulator::Sheet>(1)) || client.ReadJob(bytes) != 2)
            return state.SkipWithError("the first sheet failed");
        const double clientFirst = ResidentMiB(GetCurrentProcessId());
        const double serviceFirst = ResidentMiB(machine.serviceId());
        for (int pages = 2; pages < kPages;) {
            const int sheets = std::min(kSheetsPerJob, (kPages - pages) / 2);
            const auto read = machine.control().LoadSheets(std::vector<emulator::Sheet>(static_cast<std::size_t>(sheets)))
                                  ? client.ReadJob(bytes)
                                  : std::nullopt;
            if (read != 2 * sheets) return state.SkipWithError("a job through the stack failed");
            pages += *read;
        }
        const double clientLast = ResidentMiB(GetCurrentProcessId());
        const double serviceLast = ResidentMiB(machine.serviceId());
        state.counters["client_MiB_first_sheet"] = clientFirst;
        state.counters["client_MiB_100_pages"] = clientLast;
        state.counters["client_KiB/page"] = (clientLast - clientFirst) * 1024 / (kPages - 2);
        state.counters["service_MiB_first_sheet"] = serviceFirst;
        state.counters["service_MiB_100_pages"] = serviceLast;
        state.counters["service_KiB/page"] = (serviceLast - serviceFirst) * 1024 / (kPages - 2);
    }
}
BENCHMARK(WholeStackMemory)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
