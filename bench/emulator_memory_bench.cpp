// The emulator daemon's memory over a long batch: 500 A4 sheets, both sides in colour at 300 dpi
// (about 50 MB a sheet), fed and read through the bare command layer, with the daemon's resident
// memory taken after the first sheets and after the last. Needs Q480_BIN_FOLDER.
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bare_link.h"
#include "emulator/control.h"
#include "stack_machine.h"

namespace {

constexpr int kSheets = 500;
// The memory the batch settles at within its first sheets: the images of the sheets the scanner
// keeps for its rig, the sheet being read and the blocks the allocator keeps for reuse.
constexpr int kFirstSheets = 50;
// A daemon past this keeps what it delivered: the run stops before it takes the machine's memory.
constexpr double kMemoryLimitMiB = 4096;

// The resident memory of a process in MiB, from /proc; 0 when it cannot be read.
double ResidentMiB(DWORD processId)
{
    std::ifstream status("/proc/" + std::to_string(processId) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
    return 0;
}

// A machine root of its own with the emulated scanner installed and the daemon serving it with the
// batch in its feeder.
class DaemonMachine {
public:
    DaemonMachine()
        : root_(std::filesystem::temp_directory_path() / ("q480-emulator-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
        setenv("PLATFORM_ROOT", root_.c_str(), 1);
        platform::SetMachineRoot(root_);
        if (!emulator::InstallScanner(emulator::IdentityFor(0))) return;
        daemon_ = platform::SpawnProcess(bench_rig::Tool("q480-emulator"),
                                         {u"--sheets", platform::FromUtf8(std::to_string(kSheets))});
        for (int i = 0; daemon_ && i < 200 && !serving_; ++i) {
            serving_ = control_.ClearCommandLog();
            if (!serving_) Sleep(50);
        }
    }
    ~DaemonMachine()
    {
        if (daemon_) {
            control_.Shutdown();
            if (WaitForSingleObject(daemon_, bench_rig::kWaitMs) != WAIT_OBJECT_0) TerminateProcess(daemon_, 1);
            CloseHandle(daemon_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool ready() const { return serving_; }
    DWORD processId() const { return GetProcessId(daemon_); }

private:
    std::filesystem::path root_;
    emulator::ControlClient control_{emulator::IdentityFor(0).instance};
    HANDLE daemon_ = nullptr;
    bool serving_ = false;
};

void BM_DaemonMemoryOverALongBatch(benchmark::State& state)
{
    for (auto _ : state) {
        DaemonMachine machine;
        if (!machine.ready()) {
            state.SkipWithError("the emulator daemon does not serve");
            return;
        }
        bench_rig::BareLink link(emulator::IdentityFor(0).interfacePath);
        if (!link.ok() || !link.SetWindow(false)) {
            state.SkipWithError("the scanner refused the link or the window");
            return;
        }
        std::vector<BYTE> buffer(256 * 1024);
        double first = 0, last = 0, peak = 0;
        for (int sheet = 1; sheet <= kSheets; ++sheet) {
            if (!link.ReadSheet(buffer)) {
                state.SkipWithError(("sheet " + std::to_string(sheet) + " could not be read").c_str());
                return;
            }
            last = ResidentMiB(machine.processId());
            peak = std::max(peak, last);
            if (sheet == kFirstSheets) first = last;
            if (last > kMemoryLimitMiB) {
                state.SkipWithError(("the daemon's memory grows with the sheets: " + std::to_string(last) +
                                     " MiB after sheet " + std::to_string(sheet))
                                        .c_str());
                return;
            }
        }
        state.counters["rss_after_first_sheets_MiB"] = first;
        state.counters["rss_after_last_sheet_MiB"] = last;
        state.counters["rss_peak_MiB"] = peak;
        state.counters["growth_KiB_per_sheet"] = (last - first) * 1024 / (kSheets - kFirstSheets);
    }
}
BENCHMARK(BM_DaemonMemoryOverALongBatch)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
