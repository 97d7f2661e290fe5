// Speed of the panel display: a full update drawing 20 profile screens, the default screens,
// and the check an update makes between triggers.
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "emulator/installation.h"
#include "panel_display.h"
#include "platform/machine_root.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// The same SID names the HKEY_USERS subkey that receives the profiles and the user CountingHost
// reports, so the two must stay equal for an update to find the profiles.
constexpr char16_t kSid[] = u"S-1-5-21-7-7-7-1001";

class BenchMachineRoot {
public:
    BenchMachineRoot()
        : path_(std::filesystem::temp_directory_path() / ("q480-panel-bench-" + std::to_string(std::random_device{}())))
    {
        // The root is set before the fonts and the registry writes, so that they go into this
        // temporary folder.
        platform::SetMachineRoot(path_);
        emulator::InstallPanelFonts();
        const std::u16string base = std::u16string(kSid) + u"\\Software\\Corvane\\Pushlet 4.0\\Norvy Q480 Scanner";
        platform::RegistryWriteDword(HKEY_USERS, base + u"\\ScanProfiles\\Colour", u"DataType", 4);
        platform::RegistryWriteDword(HKEY_USERS, base + u"\\ScanProfiles\\Colour", u"PageWidth", 8500);
        platform::RegistryWriteDword(HKEY_USERS, base + u"\\ScanProfiles\\Colour", u"PageHeight", 11000);
        // F1 to F20 each name "Colour" as their ScanConfig, so twenty event profiles share the one
        // scan profile written above.
        for (int function = 1; function <= 20; ++function) {
            const std::u16string key = base + u"\\EventProfiles\\F" + platform::FromUtf8(std::to_string(function));
            platform::RegistryWriteString(HKEY_USERS, key, u"Name", u"Scan to PDF");
            platform::RegistryWriteDword(HKEY_USERS, key, u"Transfer", 0x10008);
            platform::RegistryWriteString(HKEY_USERS, key, u"ScanConfig", u"Colour");
        }
    }
    ~BenchMachineRoot()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

// Built before main and shared by the three cases, so the fonts and profiles are set up once and
// outside the timed loops.
BenchMachineRoot g_root;

// Takes the place of the panel: it adds up the size of each image and drops the data, so no time
// goes into storing screens.
class CountingHost : public halsvc::PanelHost {
public:
    explicit CountingHost(std::u16string sid) : sid_(std::move(sid)) {}
    std::optional<std::u16string> CurrentUserSid() override { return sid_; }
    std::u16string PanelFriendlyName() override { return u"Norvy Q480 Scanner"; }
    void WriteScreen(const std::u16string&, std::vector<BYTE>& image) override { bytes += image.size(); }
    // Never reset between iterations: SetBytesProcessed wants the total of the whole run.
    std::size_t bytes = 0;

private:
    std::u16string sid_;
};

void BM_TwentyProfileScreens(benchmark::State& state)
{
    CountingHost host(kSid);
    for (auto _ : state) {
        // Declared inside the loop, so each call starts from true whatever the previous one left
        // behind, unlike the single variable in BM_UpdateBetweenTriggers.
        bool pending = true;
        halsvc::UpdateLCDProfiles(host, pending);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(host.bytes));
}
BENCHMARK(BM_TwentyProfileScreens)->Unit(benchmark::kMillisecond);

void BM_DefaultScreens(benchmark::State& state)
{
    CountingHost host(u"");
    for (auto _ : state) {
        // No trigger is pending here; clearing the signature before each call is what sets this
        // case apart from a repeated idle update. The clearing is part of the measured time.
        halsvc::ClearPanelSignature();
        bool pending = false;
        halsvc::UpdateLCDProfiles(host, pending);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(host.bytes));
}
BENCHMARK(BM_DefaultScreens)->Unit(benchmark::kMillisecond);

// Between triggers: one event test and one registry open while profiles are shown.
void BM_UpdateBetweenTriggers(benchmark::State& state)
{
    CountingHost host(kSid);
    bool pending = true;
    // This untimed call takes the first trigger, and the loop goes on with the same variable and
    // host.
    halsvc::UpdateLCDProfiles(host, pending);
    for (auto _ : state) {
        halsvc::UpdateLCDProfiles(host, pending);
    }
}
BENCHMARK(BM_UpdateBetweenTriggers)->Unit(benchmark::kMicrosecond);

} // namespace
