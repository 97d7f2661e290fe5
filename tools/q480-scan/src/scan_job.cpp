// One run of the scan client, from finding the scanner to the last page on disk.
#include "scan_job.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "batch_pattern.h"
#include "hal_client.h"
#include "image_files.h"
#include "installed_scanners.h"
#include "page_writer.h"
#include "pipeline/pipeline_host.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/console.h"
#include "platform/process_identity.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/xml/dom.h"
#include "settings_request.h"
#include "znr/znr_hal.h"
#include "znr/znr_hal_codes.h"

namespace scan {
namespace {

// Blocks of the payload: a chunk of the driver is at most 256 KiB, so one fits a block.
constexpr ULONGLONG kBlockSize = 256 * 1024;
constexpr LONG kBlockCount = 64;
constexpr DWORD kLockTimeoutMs = 5000;
// An open answered "in use" met another call in the driver (the service serves one driver call at
// a time); it is tried again for a while before the scanner counts as taken.
constexpr int kBusyOpenTries = 20;
constexpr DWORD kBusyOpenPauseMs = 100;

// Result codes of the driver that a read can report (scanner codes and the driver's own).
enum DriverCode : LONG {
    kPaperJam = 2,
    kCoverOpen = 4,
    kFeederEmpty = 7,
    kItemJammed = 8,
    kDoubleFeed = 10,
    kNoPaperAfterDecision = 69,
    kDoubleFeedWait = 70,
    kMisfeed = 78,
};

std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

bool ServiceLost(HRESULT hr)
{
    return hr == RPC_E_CALL_FAILED || hr == RPC_E_SERVER_UNAVAILABLE || hr == RPC_E_DISCONNECTED ||
           hr == CO_E_OBJNOTCONNECTED;
}

Outcome Failed(int code, std::string message) { return {code, std::move(message)}; }

Outcome LostOrFailed(HRESULT hr, const std::string& what)
{
    if (ServiceLost(hr))
        return Failed(kExitServiceLost, "the HAL service went away (" + what + ")");
    return Failed(kExitFailure, what + " failed (" + Hex(hr) + ")");
}

// The host that Ctrl-C cancels.
std::atomic<pipeline::PipelineHost*> g_cancelTarget{nullptr};

BOOL CancelOnInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    if (pipeline::PipelineHost* host = g_cancelTarget.load())
        host->Cancel();
    return TRUE;
}

class CancelScope {
public:
    explicit CancelScope(pipeline::PipelineHost& host)
    {
        g_cancelTarget = &host;
        SetConsoleCtrlHandler(&CancelOnInterrupt, TRUE);
    }
    ~CancelScope()
    {
        SetConsoleCtrlHandler(&CancelOnInterrupt, FALSE);
        g_cancelTarget = nullptr;
    }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
};

// The service class identifiers of the in-process HAL's class list (code 0).
std::vector<std::u16string> ServiceClasses(const std::u16string& classList)
{
    std::vector<std::u16string> classes;
    platform::xml::Document document;
    platform::xml::Node root;
    platform::xml::NodeList entries;
    if (FAILED(platform::xml::Document::Create(document)) || document.LoadXml(classList) != S_OK ||
        document.GetDocumentElement(root) != S_OK || root.SelectNodes(u"HALGUID", entries) != S_OK)
        return classes;
    for (platform::xml::Node entry; entries.NextNode(entry) == S_OK;) {
        std::u16string text;
        entry.GetText(text);
        classes.push_back(platform::ToUpperAscii(text));
    }
    return classes;
}

// The scanners whose service class the in-process HAL lists.
std::vector<InstalledScanner> ListedScanners(Hal& hal, const std::vector<InstalledScanner>& installed)
{
    std::u16string classList;
    std::vector<InstalledScanner> listed;
    if (FAILED(hal.Control(ZNRHAL_CC_GET_SCANNERS, u"", &classList)))
        return listed;
    const auto classes = ServiceClasses(classList);
    for (const auto& scanner : installed)
        for (const auto& serviceClass : classes)
            if (platform::ToUpperAscii(scanner.halClass) == serviceClass)
                listed.push_back(scanner);
    return listed;
}

// The message and exit code of a read that failed with the driver's error.
Outcome ReadFailed(HRESULT hr, const pipeline::ReadError& error)
{
    if (ServiceLost(hr))
        return Failed(kExitServiceLost, "the HAL service went away during the scan");
    if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        return Failed(kExitFailure, "the scanner's image chunks do not fit the client's blocks");
    if (hr == E_NOTIMPL)
        return Failed(kExitFailure, "the HAL service does not serve image reads");
    switch (error.code) {
    case kPaperJam:
    case kItemJammed: return Failed(kExitPaperProblem, "paper jam: clear the feeder and scan the rest again");
    case kDoubleFeed:
    case kDoubleFeedWait: return Failed(kExitPaperProblem, "double feed: more than one sheet was fed at once");
    case kMisfeed: return Failed(kExitPaperProblem, "misfeed: a sheet was not fed");
    case kFeederEmpty:
    case kNoPaperAfterDecision: return Failed(kExitFeederEmpty, "the feeder is empty");
    case kCoverOpen: return Failed(kExitFailure, "the feeder cover is open");
    default: break;
    }
    if (error.code != 0)
        return Failed(kExitFailure, "the scanner reported error " + std::to_string(error.code) + ": " +
                                        platform::ToUtf8(error.description));
    return Failed(kExitFailure, "the scan failed (" + Hex(hr) + ")");
}

// Bound, locked and configured: reads the sheets and hands their pages to the writer, which
// writes them while the next sheet is read.
class SheetWriter {
public:
    SheetWriter(const ScanOptions& options, const PageFormat& format, std::ostream& out)
        : options_(options), format_(format), out_(out),
          pattern_(*BatchPattern::Parse(options.batch.empty() ? DefaultBatch(options.format) : options.batch))
    {
    }

    Outcome Run(pipeline::PipelineHost& host, Hal& hal)
    {
        PageWriter writer(format_, options_.progress ? &out_ : nullptr, PageWriter::DefaultWorkers());
        const Outcome read = ReadSheets(host, hal, writer);
        // A page that failed came before whatever ended the reading.
        if (const auto failure = writer.Finish())
            return Failed(kExitFailure, *failure + "; " + NotSaved(writer.SheetsWritten() + 1, fed_));
        if (!cancelled_)
            return read;
        const int written = writer.SheetsWritten();
        return Failed(kExitFailure, written == 0 ? "scan cancelled before the first sheet"
                                                 : "scan cancelled after sheet " + std::to_string(written));
    }

private:
    Outcome ReadSheets(pipeline::PipelineHost& host, Hal& hal, PageWriter& writer)
    {
        CancelScope cancel(host);
        for (int number = 1;; ++number) {
            pipeline::Sheet sheet;
            sheet.sides = writer.TakeRoom(); // the read keeps their buffers for this sheet's sides
            pipeline::ReadError error;
            const HRESULT hr = host.ReadSheet(sheet, error);
            if (hr == S_FALSE)
                return number == 1 ? Failed(kExitFeederEmpty, "the feeder is empty") : Outcome{};
            if (hr != S_OK && hr != E_ABORT)
                return ReadFailed(hr, error);
            if (!sheet.sides.empty())
                fed_ = number;
            const bool queued = Queue(sheet, number, writer);
            if (hr == E_ABORT) {
                cancelled_ = true;
                return {};
            }
            if (sheet.boundary >= ZNR_BOUNDARY_JOB)
                return {};
            // A page that could not be written stops the job; the sheets left stay in the feeder.
            if (!queued || writer.Failure() || (options_.sheets && number >= *options_.sheets)) {
                hal.Control(ZNRHAL_CC_CANCEL_OPERATION, u"");
                return {};
            }
        }
    }

    // Hands the sheet's sides to the writer; false when an earlier page failed.
    bool Queue(pipeline::Sheet& sheet, int number, PageWriter& writer)
    {
        for (std::size_t i = 0; i < sheet.sides.size(); ++i) {
            Page page{std::move(sheet.sides[i]), pattern_.Name(++page_), number, i + 1 == sheet.sides.size()};
            if (!writer.Write(std::move(page)))
                return false;
        }
        return true;
    }

    // The sheets from `first` to `last` left the feeder and are not on disk.
    static std::string NotSaved(int first, int last)
    {
        if (last <= first)
            return "sheet " + std::to_string(first) + " was fed and not saved";
        return "sheets " + std::to_string(first) + (last == first + 1 ? " and " : " to ") + std::to_string(last) +
               " were fed and not saved";
    }

    const ScanOptions& options_;
    const PageFormat format_;
    std::ostream& out_;
    BatchPattern pattern_;
    int page_ = 0;
    int fed_ = 0; // the last sheet read from the feeder
    bool cancelled_ = false;
};

// Locked: sends the settings, runs the pipeline.
Outcome ScanLocked(const ScanOptions& options, std::ostream& out, Hal& hal)
{
    std::u16string supported;
    HRESULT hr = hal.Control(ZNRHAL_CC_GET_SUPPORTED, u"", &supported);
    if (hr != S_OK)
        return LostOrFailed(hr, "reading the scanner's settings");
    auto request = BuildSettingsRequest(supported, options);
    if (auto* error = std::get_if<SettingsError>(&request))
        return Failed(kExitBadOption, error->message);
    std::unique_ptr<pipeline::PipelineHost> host;
    if (FAILED(hr = pipeline::PipelineHost::Create(hal.Unknown(), kBlockSize, kBlockCount, host)))
        return LostOrFailed(hr, "preparing the image buffers");
    hr = host->Configure(std::get<SettingsRequest>(request).xml);
    if (hr == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, "the scanner is in use by another application");
    if (hr != S_OK)
        return ServiceLost(hr) ? LostOrFailed(hr, "sending the settings")
                               : Failed(kExitFailure, "the scanner refused the settings (" + Hex(hr) + ")");
    const SettingsRequest& chosen = std::get<SettingsRequest>(request);
    const PageFormat format{options.format, options.mode == ColourMode::Lineart, chosen.threshold, chosen.resolution};
    return SheetWriter(options, format, out).Run(*host, hal);
}

// Bound: locks the scanner for this process around the scan.
Outcome ScanBound(const ScanOptions& options, std::ostream& out, Hal& hal)
{
    LONG status = 0;
    HRESULT hr = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, kLockTimeoutMs);
    if (hr == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, "the scanner is in use by another application");
    if (hr != S_OK)
        return LostOrFailed(hr, "locking the scanner");
    Outcome outcome = ScanLocked(options, out, hal);
    hal->raw_UnlockScanner(&status);
    return outcome;
}

} // namespace

Outcome ListScanners(std::ostream& out)
{
    const auto installed = FindInstalledScanners();
    Hal hal;
    if (installed.empty() || FAILED(hal.Create(installed.front().inProcClass))) {
        out << "no scanner is installed" << std::endl;
        return {};
    }
    for (const auto& scanner : ListedScanners(hal, installed))
        out << "device " << platform::ToUtf8(scanner.instance) << ": " << platform::ToUtf8(scanner.friendlyName)
            << " (HAL service class " << platform::ToUtf8(scanner.halClass) << ")" << std::endl;
    return {};
}

Outcome Scan(const ScanOptions& options, std::ostream& out)
{
    const auto installed = FindInstalledScanners();
    if (installed.empty())
        return Failed(kExitNoScanner, "no scanner is installed");
    Hal hal;
    if (HRESULT hr = hal.Create(installed.front().inProcClass); FAILED(hr))
        return Failed(kExitNoScanner, "the in-process HAL cannot be loaded (" + Hex(hr) + ")");
    const auto listed = ListedScanners(hal, installed);
    if (listed.empty())
        return Failed(kExitNoScanner, "no installed scanner is served by the in-process HAL");
    const InstalledScanner& scanner = listed.front();
    const std::u16string binding = u"<HAL_CLSID>" + scanner.halClass + u"</HAL_CLSID>";
    HRESULT bound = hal.Control(ZNRHAL_CC_OPEN_SCANNER, binding);
    if (bound == RPC_E_DISCONNECTED || bound == RPC_E_CALL_FAILED) {
        // A service copy that was shutting down as it was activated, or went while it answered
        // the open: once more, with a fresh in-process HAL (the first may stay bound to the copy
        // that went).
        const HRESULT first = bound;
        hal = Hal();
        bound = SUCCEEDED(hal.Create(scanner.inProcClass)) ? hal.Control(ZNRHAL_CC_OPEN_SCANNER, binding) : first;
    }
    for (int tried = 1; bound == ZNRHAL_S_IN_USE && tried < kBusyOpenTries; ++tried) {
        Sleep(kBusyOpenPauseMs);
        bound = hal.Control(ZNRHAL_CC_OPEN_SCANNER, binding);
    }
    if (bound == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, "the scanner is in use by another application");
    if (bound != S_OK)
        return Failed(kExitNoScanner, platform::ToUtf8(scanner.friendlyName) + " cannot be reached (" + Hex(bound) + ")");
    Outcome outcome = ScanBound(options, out, hal);
    hal.Control(ZNRHAL_CC_CLOSE_SCANNER, u"");
    return outcome;
}

} // namespace scan
