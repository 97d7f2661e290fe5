// The settings model where the driver meets it most: the whole supported document written back
// (what the plug-in and the service send with code 8), the read of the supported document with
// its current values, and a small write of one value.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "settings/q480_scanner_settings.h"

namespace {

// Answers that no imprinter is there, so the settings object needs no real driver behind it.
class NoImprinter : public ISettingsDriver {
public:
    bool FindImprinter() override { return false; }
};

// A settings object of the Q480 with the device data of an open scanner, in a machine root of its own.
class SettingsRig {
public:
    // The process id does not change during a run, so successive rigs use the same folder, each
    // removing it at its end. Two rigs must not live at the same time, or the first to go would
    // delete the other's root.
    SettingsRig()
        : root_(std::filesystem::temp_directory_path() / ("q480-settings-bench-" + std::to_string(::getpid())))
    {
        platform::SetMachineRoot(root_);
        SettingsCoreInputs inputs;
        inputs.loadSupportedSettings = LoadEmbeddedSupportedSettings;
        inputs.newCommandSet = true;
        inputs.sleepRange = {5, 120, 15};
        // The inputs are moved into the settings object and must not be used after this line.
        settings_ = std::make_unique<CQ480ScannerSettings>(std::move(inputs));
        settings_->m_strProductName = u"Norvy Q480 Scanner";
        settings_->m_strModelName = u"Q480";
        settings_->m_ulModelID = 0x0507;
        settings_->m_ulVendorParamLength = 29;
        settings_->m_aulLineAlign = {16, 16, 8, 8};

        // The braces zero the whole structure, so the fields not named below reach Init as zero.
        EngineInq inquiry{};
        inquiry.ProductQualifier = 6;
        // Copies the four characters without the literal's closing zero, as the serial number
        // below is copied with five.
        std::memcpy(inquiry.ProductReversion, "1.23", 4);
        inquiry.ColorPixelBound = inquiry.GrayPixelBound = inquiry.LineartPixelBound = 8;
        inquiry.ADFMaxWidth = 2550;
        inquiry.ADFMaxWidthWithOverscan = 3648;
        inquiry.ASICShadingTableType = 0x80;
        inquiry.AbilityEx8 = 0x80;
        EngineNVMData nvm{};
        nvm.BornYear = 2015;
        nvm.BornMonth = 3;
        nvm.BornDay = 7;
        std::memcpy(nvm.SerialNumber, "SN123", 5);
        nvm.PowerSavingTime = 30;
        // Init gets the address of a member, so the driver has to outlive the settings object. The
        // result is kept for ok(), which each case checks before it measures.
        ok_ = settings_->Init(inquiry, nvm, u"2.0.0.1", u"3.0.0.7", &driver_);
    }
    ~SettingsRig()
    {
        // The settings object goes first, while its folder and driver_ still exist; only then is
        // the folder removed.
        settings_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool ok() const { return ok_; }
    CQ480ScannerSettings& settings() { return *settings_; }

    std::u16string Supported()
    {
        CComBSTR text;
        // Attach takes over the string without copying it, so text frees it on return; the caller
        // gets a copy of its own.
        text.Attach(settings_->GetSupported());
        return std::u16string(text.View());
    }

private:
    std::filesystem::path root_;
    NoImprinter driver_;
    // Declared after driver_, so it would be destroyed before it even without the explicit reset.
    std::unique_ptr<CQ480ScannerSettings> settings_;
    bool ok_ = false;
};

void WholeDocumentWrite(benchmark::State& state)
{
    SettingsRig rig;
    if (!rig.ok()) return state.SkipWithError("no device data");
    // Read once, outside the timing, and sent back unchanged at each iteration, so the loop
    // measures the write alone.
    const std::u16string request = rig.Supported();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.settings().SetCurrent(request.c_str()));
    // Counts UTF-16 units, not bytes; the document takes twice as many bytes in memory.
    state.counters["request_chars"] = static_cast<double>(request.size());
}
BENCHMARK(WholeDocumentWrite)->Unit(benchmark::kMillisecond);

void SupportedRead(benchmark::State& state)
{
    SettingsRig rig;
    if (!rig.ok()) return state.SkipWithError("no device data");
    for (auto _ : state) {
        // Declared inside the loop so that each document is freed before the next is read. The
        // time therefore includes the release, but not the extra copy that Supported() makes.
        CComBSTR text;
        text.Attach(rig.settings().GetSupported());
        benchmark::DoNotOptimize(text.m_str);
    }
}
BENCHMARK(SupportedRead)->Unit(benchmark::kMicrosecond);

void SingleValueWrite(benchmark::State& state)
{
    SettingsRig rig;
    if (!rig.ok()) return state.SkipWithError("no device data");
    // The two literals join into one document that names a single setting. Its value, 30, is the
    // PowerSavingTime the rig gave to Init, and every iteration sends the same text.
    const char16_t* request = u"<Scanner><HardwareSettings><SleepTimeout><Range><Value>30</Value></Range>"
                              u"</SleepTimeout></HardwareSettings></Scanner>";
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.settings().SetCurrent(request));
}
BENCHMARK(SingleValueWrite)->Unit(benchmark::kMillisecond);

} // namespace
