// A Control round trip of scanlld.so against the in-process emulated scanner: the status of an
// open scanner (no command), of a locked one (one TEST UNIT READY through the USB stand-in) and
// the current settings. StatusLocked less StatusOpen is the share spent in the transport.
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "emulator/emulated_scanner.h"
#include "emulator/installation.h"
#include "platform/machine_root.h"
#include "platform/modules.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "scanlld/scanlld.h"

namespace {

class Rig {
public:
    Rig() : root_(std::filesystem::temp_directory_path() / ("q480-control-bench-" + std::to_string(::getpid())))
    {
        platform::SetMachineRoot(root_);
        const auto identity = emulator::IdentityFor(0);
        emulator::InstallScanner(identity);
        scanner_ = std::make_unique<emulator::EmulatedScanner>(
            emulator::ScannerOptions{identity.instance, identity.serialNumber, false});
        scanner_->Start();
        std::u16string id = platform::ToUpperAscii(identity.interfacePath);
        id = id.substr(id.find(u"VID_"), id.find(u"#{") - id.find(u"VID_"));
        for (char16_t& c : id)
            if (c == u'&') c = u'_';
        online_ = CreateEventW(nullptr, TRUE, TRUE, (u"Global\\ZNR_" + id + u"_ON").c_str());
        module_ = LoadLibraryW(kScanLldFileName);
        control_ = reinterpret_cast<ScanLldControlFn>(GetProcAddress(module_, kScanLldControlExport));
        std::size_t size = sizeof handle_;
        BSTR error = nullptr;
        if (control_)
            control_(nullptr, LLD_CC_OPEN_SCANNER, identity.interfacePath.c_str(), nullptr, nullptr, 0, &handle_, &size,
                     &error);
        SysFreeString(error);
    }
    ~Rig()
    {
        if (handle_) Call(LLD_CC_CLOSE_SCANNER);
        if (module_) FreeLibrary(module_);
        CloseHandle(online_);
        scanner_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    bool ok() const { return handle_ != nullptr; }

    BOOL Call(DWORD code, void* in = nullptr, std::size_t inSize = 0, void* out = nullptr, std::size_t capacity = 0)
    {
        BSTR text = nullptr;
        BSTR error = nullptr;
        const BOOL result = control_(handle_, code, nullptr, &text, in, inSize, out, out ? &capacity : nullptr, &error);
        SysFreeString(text);
        SysFreeString(error);
        return result;
    }

private:
    std::filesystem::path root_;
    std::unique_ptr<emulator::EmulatedScanner> scanner_;
    HANDLE online_ = nullptr;
    HMODULE module_ = nullptr;
    ScanLldControlFn control_ = nullptr;
    void* handle_ = nullptr;
};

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
