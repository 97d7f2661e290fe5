// The button application's job through the hardware bridge.
#include "buttonhost/button_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/com/runtime.h"
#include "platform/devices.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace buttonhost {

using namespace hwbridge;

namespace {

using RegisterServer = HRESULT (*)();

// The scan-side selection of an event "SIMPLEX:CHANNELID!0": the text before the first ':'.
std::string SelectionOf(const std::string& event) { return event.substr(0, event.find(':')); }

std::int32_t AddressOf(const void* data)
{
    return static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(data));
}

// The data sources that connected scanners' device keys name (TWAIN_DS_PATH) and that are not
// there: the bridge's open fails without one and does not say why.
std::vector<std::u16string> MissingDataSources()
{
    std::vector<std::u16string> missing;
    for (const platform::DeviceEntry& device : platform::ListDevices(true)) {
        const auto path = platform::RegistryReadString(HKEY_LOCAL_MACHINE, platform::DeviceClassKeyPath(device.instance),
                                                       u"TWAIN_DS_PATH");
        const auto file = path ? platform::HostPath(*path) : std::nullopt;
        std::error_code error;
        if (path && (!file || !std::filesystem::is_regular_file(*file, error)))
            missing.push_back(*path);
    }
    return missing;
}

class Job {
public:
    Job(const JobOptions& options, JobResult& result) : options_(options), result_(result) {}
    ~Job()
    {
        if (scanner_)
            scanner_->Release();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    void Run()
    {
        if (options_.registerBridge && !Register())
            return;
        if (!Check("CoCreateInstance", CoCreateInstance(CLSID_Scanner_Q480, nullptr, CLSCTX_INPROC_SERVER,
                                                        IidOf<IHardwareInterface>(), reinterpret_cast<void**>(&scanner_))))
            return;
        BSTR name = nullptr;
        scanner_->get_FriendlyName(&name);
        result_.friendlyName.assign(name ? name : u"");
        SysFreeString(name);
        scanner_->IsInstalled(&result_.installed);
        KPSCANINFO* defaults = nullptr;
        if (!Check("GetDefaults", scanner_->GetDefaults(&defaults)))
            return;
        record_ = *defaults;
        CoTaskMemFree(defaults);
        ScanJob();
        if (SUCCEEDED(result_.result))
            result_.lastError = LastError();
    }

private:
    LONG LastError()
    {
        LONG error = 0;
        BSTR message = nullptr;
        scanner_->GetLastError(&error, &message);
        SysFreeString(message);
        return error;
    }

    // Records the first failure, with the bridge's last status at that moment.
    bool Check(const char* step, HRESULT hr)
    {
        if (SUCCEEDED(hr))
            return true;
        if (result_.failedStep.empty()) {
            result_.result = hr;
            result_.failedStep = step;
            if (scanner_)
                result_.lastError = LastError();
        }
        return false;
    }

    bool Register()
    {
        HMODULE module = LoadLibraryW(options_.bridgePath.c_str());
        auto registerServer = module ? reinterpret_cast<RegisterServer>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
        const bool registered = Check("DllRegisterServer", registerServer ? registerServer() : E_FAIL);
        if (module)
            FreeLibrary(module);
        return registered;
    }

    KPSTATUS Command(KPSCANCOMMAND command)
    {
        KPSTATUS status = 0;
        scanner_->ScanCommand(command, &record_, &status);
        return status;
    }

    void ScanJob()
    {
        const std::string selection = SelectionOf(options_.buttonEvent);
        record_.Value = AddressOf(selection.c_str());
        Command(KPSCAN_CUSTOMIZE_EVENT);
        record_.Value = 0;
        if (!Check("KPSCAN_INITIALIZE", IsErrorStatus(Command(KPSCAN_INITIALIZE)) ? E_FAIL : S_OK)) {
            result_.missingDataSources = MissingDataSources();
            return;
        }
        result_.adfStatus = Command(KPSCAN_GETADFSTATUS);
        std::vector<BYTE> buffer(static_cast<std::size_t>(record_.MaxBufferSize > 0 ? record_.MaxBufferSize : 64000));
        LONG written = 0;
        record_.Value = options_.options.empty() ? 0 : AddressOf(options_.options.c_str());
        const bool configured = Check("KPSCAN_CONFIG", scanner_->Scan(KPSCAN_CONFIG, &record_, 0, nullptr, &written));
        record_.Value = 0;
        for (int page = 0; configured && page < options_.maxPages; ++page) {
            if (!ScanPage(page, buffer))
                break;
            if (record_.Value == 1) // the job is done
                break;
        }
        Command(KPSCAN_UNINITIALIZE);
    }

    bool ScanPage(int number, std::vector<BYTE>& buffer)
    {
        const auto size = static_cast<LONG>(buffer.size());
        LONG written = 0;
        if (!Check("KPSCAN_START", scanner_->Scan(KPSCAN_START, &record_, size, buffer.data(), &written)))
            return false;
        Page page;
        page.file = options_.outputFolder / ("page-" + std::to_string(number + 1) + ".raw");
        page.widthPixels = record_.WidthPixels;
        page.lines = record_.Lines;
        page.widthBytes = record_.WidthBytes;
        page.pixelBits = record_.PixelBits;
        page.xResolution = record_.Xresolution;
        page.yResolution = record_.Yresolution;
        std::ofstream file(page.file, std::ios::binary);
        while (written > 0) {
            file.write(reinterpret_cast<const char*>(buffer.data()), written);
            page.bytes += static_cast<std::size_t>(written);
            if (!Check("KPSCAN_SCAN", scanner_->Scan(KPSCAN_SCAN, &record_, size, buffer.data(), &written)))
                return false;
        }
        result_.pages.push_back(page);
        return Check("KPSCAN_FINISH", scanner_->Scan(KPSCAN_FINISH, &record_, 0, nullptr, &written));
    }

    const JobOptions& options_;
    JobResult& result_;
    IHardwareInterface* scanner_ = nullptr;
    KPSCANINFO record_{};
};

} // namespace

std::optional<JobOptions> OptionsFromCommandLine(const std::vector<std::string>& arguments, std::string& error)
{
    static const std::string kChannelEvents[] = {"SIMPLEX:CHANNELID!0", "DUPLEX:CHANNELID!1"};
    JobOptions options;
    std::vector<std::string> positional;
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        if (*argument != "--event") {
            positional.push_back(*argument);
            continue;
        }
        if (++argument == arguments.end() || std::find(std::begin(kChannelEvents), std::end(kChannelEvents),
                                                       *argument) == std::end(kChannelEvents)) {
            error = "the event is " + kChannelEvents[0] + " or " + kChannelEvents[1];
            return std::nullopt;
        }
        options.buttonEvent = *argument;
    }
    if (positional.size() < 2 || positional.size() > 3) {
        error = "a bridge and an output folder, and at most an option text";
        return std::nullopt;
    }
    options.bridgePath = platform::WindowsPath(positional[0]);
    options.outputFolder = positional[1];
    if (positional.size() > 2)
        options.options = positional[2];
    return options;
}

std::string FailureLine(const JobResult& result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(result.result));
    std::string line = result.failedStep + " failed: " + code;
    if (result.failedStep == "KPSCAN_INITIALIZE" && result.installed == 0)
        return line + "; no connected scanner";
    for (const std::u16string& path : result.missingDataSources)
        line += "; the TWAIN data source " + platform::ToUtf8(path) + " that the device key names is missing";
    return line;
}

JobResult RunJob(const JobOptions& options)
{
    JobResult result;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        result.failedStep = "CoInitializeEx";
        return result;
    }
    result.result = S_OK;
    {
        Job job(options, result);
        job.Run();
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return result;
}

} // namespace buttonhost
