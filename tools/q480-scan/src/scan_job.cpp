// One run of the scan client, from finding the scanner to the last page on disk.
#include "scan_job.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "batch_names.h"
#include "batch_pattern.h"
#include "hal_client.h"
#include "image_files.h"
#include "installed_scanners.h"
#include "page_writer.h"
#include "pipeline/pipeline_host.h"
#include "platform/com/remote.h"
#include "platform/com/runtime.h"
#include "platform/console.h"
#include "platform/error_messages.h"
#include "platform/machine_root.h"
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
// A job refused while the lamp warms up is started again until the lamp is on, for a minute.
constexpr int kLampTries = 120;
constexpr DWORD kLampPauseMs = 500;

// Result codes of the driver that a read can report (scanner codes and the driver's own).
enum DriverCode : LONG {
    kPaperJam = 2,
    kCoverOpen = 4,
    kFeederEmpty = 7,
    kItemJammed = 8,
    kDoubleFeed = 10,
    kCancelledAtScanner = 31, // the scanner's own panel cancelled the job
    kNoPaperAfterDecision = 69,
    kDoubleFeedWait = 70,
    kMisfeed = 78,
    kLampWarmingUp = 0x800B,
    kCannotConnect = 0x8000, // the scanner's connection is gone (unplugged, switched off)
    kNoResponse = 0x8001,    // the driver's time-out passed without the scanner's answer
};

// An HRESULT with the system's words for it: "0x80040154: Class not registered".
std::string Hex(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    std::string words = platform::HResultMessage(hr);
    if (!words.empty() && words.back() == '.')
        words.pop_back();
    return text + (": " + words);
}

// The in-process HAL could not be created: most often its registration is missing.
std::string HalNotLoaded(HRESULT hr)
{
    std::string message = "the in-process HAL cannot be loaded (" + Hex(hr) + ")";
    if (hr == REGDB_E_CLASSNOTREG)
        message += "; q480-machine-setup install registers it, or run q480-regsvr on scanhalinproc.so and "
                   "libznrmemmgr.so of the build";
    return message;
}

// The HAL service went away: its connection is gone, or it answered E_FAIL to a call that was
// still waiting when it was asked to stop (an E_FAIL of a service that runs is the call's own).
bool ServiceLost(HRESULT hr, const Hal& hal)
{
    return hr == RPC_E_CALL_FAILED || hr == RPC_E_SERVER_UNAVAILABLE || hr == RPC_E_DISCONNECTED ||
           hr == CO_E_OBJNOTCONNECTED || (hr == E_FAIL && hal.ServiceStopping());
}

Outcome Failed(int code, std::string message) { return {code, std::move(message)}; }

constexpr char kInUse[] = "the scanner is in use by another application: wait until it is done, or close it, then scan "
                          "again";

// Names the machine root looked in: a PLATFORM_ROOT that names another folder, or none, is the
// most common reason.
std::string NoScannerInstalled()
{
    return "no scanner is installed in the machine root " + platform::MachineRoot().string() +
           " (q480-machine-setup install sets up the emulated scanner, q480-machine-setup install-real a real one)";
}

BatchPattern BatchPatternOf(const ScanOptions& options)
{
    return *BatchPattern::Parse(options.batch.empty() ? DefaultBatch(options.format) : options.batch);
}

int PagesPerSheet(const ScanOptions& options) { return options.duplex ? 2 : 1; }

// The number of the run's first sheet in its batch: a run that goes on with a batch's rest
// numbers its sheets on from the pages before it.
int FirstSheet(const ScanOptions& options) { return (options.batchStart - 1) / PagesPerSheet(options) + 1; }

// The pages a batch takes from a start: those of its count, else as many as the feeder holds.
std::optional<int> BatchPages(const ScanOptions& options, int sheetsDone = 0)
{
    if (!options.sheets)
        return std::nullopt;
    return std::max(1, *options.sheets - sheetsDone) * PagesPerSheet(options);
}

// Whether the batch can start: its first page's folder opened, the page writable there, and the
// names of its count's pages free (of its first sheet's without a count: each later sheet's are
// checked before it is fed). An empty text, else the reason, with a start from which the batch's
// names are free when a name is taken.
std::string CheckBatchNames(const ScanOptions& options, PageFolders& folders)
{
    const BatchPattern pattern = BatchPatternOf(options);
    const int first = options.batchStart;
    std::string problem = CheckPageTarget(folders, pattern.Name(first));
    if (!problem.empty() && folders.Opened(pattern.Name(first)) < 0)
        return problem; // its folder cannot be used
    BatchNames names(folders, pattern, PagesPerSheet(options));
    const auto taken = names.FirstTaken(first, first + BatchPages(options).value_or(PagesPerSheet(options)) - 1);
    if (!taken)
        return problem;
    if (problem.empty() && (problem = PageNameProblem(folders, pattern.Name(*taken))).empty())
        return problem; // removed meanwhile
    return problem + "; --batch-start=" + std::to_string(names.FreeStart(first, BatchPages(options))) +
           " numbers the pages where the batch's names are free";
}

// The image buffers are shared memory, which lives in files: a file-size limit (ulimit -f) below
// their size refuses them. The words for such a limit, else empty.
std::string FileSizeLimitTooSmall()
{
    constexpr rlim_t kBuffersBytes = kBlockSize * kBlockCount;
    constexpr rlim_t kMappingRoom = 1024 * 1024; // a mapping file's header and more, generously
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kBuffersBytes + kMappingRoom)
        return {};
    return "the file-size limit of " + std::to_string(limit.rlim_cur / 1024) + " KiB (ulimit -f) is too small for the "
           "client's image buffers, shared-memory files of more than " + std::to_string(kBuffersBytes / 1024 / 1024) +
           " MiB: raise it (ulimit -f unlimited)";
}

Outcome LostOrFailed(HRESULT hr, const Hal& hal, const std::string& what)
{
    if (ServiceLost(hr, hal))
        return Failed(kExitServiceLost, "the HAL service went away (" + what + ")");
    return Failed(kExitFailure, what + " failed (" + Hex(hr) + ")");
}

// Whether the batch was asked to end. The sheet being read is read to its end (the pipeline is
// not cancelled: a job cancelled in the middle of a sheet drops that sheet) and no further job is
// started.
std::atomic<bool> g_cancelAsked{false};
// The error of the progress lines' write that asked the batch to end; 0 when none did.
std::atomic<int> g_progressError{0};

// The words a cancel's message gives for its cause, when it has one the user did not give.
std::string CancelCause()
{
    const int error = g_progressError;
    return error != 0 ? ": its progress output cannot be written (" + std::string(std::strerror(error)) + ")" : "";
}

// "sheet 4", "sheets 4 and 5", "sheets 4 to 6".
std::string Sheets(int first, int last)
{
    if (last <= first)
        return "sheet " + std::to_string(first);
    return "sheets " + std::to_string(first) + (last == first + 1 ? " and " : " to ") + std::to_string(last);
}

// The sheets from `first` to `last` left the feeder and are not on disk: they go back in it.
std::string NotSaved(int first, int last)
{
    return Sheets(first, last) + (last <= first ? " was fed and not saved: put it" : " were fed and not saved: put them") +
           " back in the feeder";
}

void WriteToStderr(const std::string& text)
{
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

// The command that scans a batch none of whose sheets was fed.
std::string NothingFed(const ScanOptions& options)
{
    return "to scan the rest: " + CommandForTheRest(options, options.batchStart, 0);
}

// A signal before the batch: the client lets the scanner go without feeding a sheet.
Outcome CancelledBeforeTheFirstSheet(const ScanOptions& options)
{
    return Failed(kExitCancelled,
                  "scan cancelled before the first sheet; the sheets are still in the feeder; " + NothingFed(options));
}

// Where the scan is (setting up, the batch, letting the scanner go) and the sheets out of the
// feeder and the pages on disk of the running batch, for the answers to a signal, which run on
// the console handler thread while the scan goes on. Thread-safe; no call waits for the batch (a
// read that does not end, a page stuck in a full pipe).
class FeederAccount {
public:
    // The client starts a scan of `options`: it opens and locks the scanner and sends the
    // settings before the batch.
    void Start(const ScanOptions& options)
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::kStarting;
        nothingFed_ = NothingFed(options);
    }
    // The running batch's page writer, options and pages' folders.
    void Attach(PageWriter& writer, const ScanOptions& options, PageFolders& folders)
    {
        std::lock_guard lock(mutex_);
        phase_ = Phase::kBatch;
        writer_ = &writer;
        options_ = &options;
        folders_ = &folders;
        firstSheet_ = FirstSheet(options);
        nextPage_ = options.batchStart;
        firstPages_.clear();
        lastFed_ = firstSheet_ - 1;
        reading_ = 0;
    }
    // The batch has ended with `outcome` (none: it was left by an exception); the client lets
    // the scanner go.
    void Ended(std::optional<Outcome> outcome)
    {
        std::thread watcher;
        {
            std::lock_guard lock(mutex_);
            phase_ = Phase::kEnded;
            writer_ = nullptr;
            options_ = nullptr;
            outcome_ = std::move(outcome);
            watcher = std::move(watcher_);
        }
        changed_.notify_all();
        if (watcher.joinable())
            watcher.join();
    }
    // Tells the run's outcome, once: the client that stops at once after the batch tells it.
    int Tell(const Outcome& outcome)
    {
        std::lock_guard lock(mutex_);
        if (!told_ && !outcome.message.empty())
            WriteToStderr("q480-scan: " + outcome.message + "\n");
        told_ = true;
        return outcome.exitCode;
    }
    // The pages of `sheet` are named from `firstPage` on, the next sheet's from `nextPage`.
    void SheetNamed(int sheet, int firstPage, int nextPage)
    {
        std::lock_guard lock(mutex_);
        firstPages_.emplace(sheet, firstPage);
        nextPage_ = nextPage;
    }
    // The command that scans the sheets after the `done` saved, its first page named as it would
    // have been in this batch, or from where the names it takes are free: the last words of every
    // message that ends a batch early.
    std::string ScanTheRest(int done) const { return "to scan the rest: " + CommandForTheRest(done); }
    // The command alone.
    std::string CommandForTheRest(int done) const
    {
        std::lock_guard lock(mutex_);
        return CommandForTheRestLocked(done);
    }
    // The read of `sheet` begins: its job's start feeds it, unless the scanner falls silent first.
    void ReadBegins(int sheet)
    {
        std::lock_guard lock(mutex_);
        reading_ = sheet;
        readBegan_ = std::chrono::steady_clock::now();
    }
    // No read is under way; `lastFed` is the last sheet that left the feeder.
    void ReadEnded(int lastFed)
    {
        {
            std::lock_guard lock(mutex_);
            lastFed_ = lastFed;
            reading_ = 0;
            warming_ = false;
        }
        changed_.notify_all();
    }
    // The read under way waits for the lamp: its job starts are refused, no sheet is fed.
    void LampWarming()
    {
        std::lock_guard lock(mutex_);
        warming_ = true;
    }
    // After the first signal: a read that goes on kSilentAfter from its start may be one the
    // scanner does not answer, which only a second signal (`again`) ends before the driver gives
    // up; the client says so then.
    void WatchTheRead(const std::string& again)
    {
        std::lock_guard lock(mutex_);
        if (phase_ != Phase::kBatch || reading_ == 0 || watcher_.joinable())
            return;
        watcher_ = std::thread([this, again] {
            std::unique_lock lock(mutex_);
            const int sheet = reading_;
            const bool over = changed_.wait_until(lock, readBegan_ + kSilentAfter, [&] {
                return reading_ != sheet || phase_ != Phase::kBatch;
            });
            if (over)
                return;
            const int firstUnsaved = firstSheet_ + writer_->SheetsWritten();
            const std::string told = "q480-scan: the scanner has not finished sheet " + std::to_string(sheet) +
                                     " in " + std::to_string(kSilentAfter.count()) + " s: if it is not answering, " +
                                     again + " stops at once and loses " + Sheets(firstUnsaved, sheet) + "\n";
            lock.unlock(); // a standard error nobody reads must not hold up the batch
            WriteToStderr(told);
        });
    }
    // What the first signal does, and what `again` (a second one) would lose.
    std::string Ending(const std::string& again) const
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::kStarting)
            return "the scan ends before the first sheet is fed (" + again + " stops at once)";
        if (phase_ == Phase::kEnded)
            return "the batch is over; the scanner is being let go (" + again + " stops at once)";
        const int firstUnsaved = firstSheet_ + (writer_ ? writer_->SheetsWritten() : 0);
        if (reading_ != 0 && warming_)
            return "the scanner's lamp is warming up: the batch ends before sheet " + std::to_string(reading_) +
                   " is fed (" + again + " stops at once)";
        if (reading_ != 0)
            return "waiting for the scanner to finish sheet " + std::to_string(reading_) + ", then the batch ends (" +
                   again + " stops at once and loses " + Sheets(firstUnsaved, reading_) + ")";
        if (firstUnsaved <= lastFed_)
            return "the batch ends once " + Sheets(firstUnsaved, lastFed_) +
                   (firstUnsaved == lastFed_ ? " is" : " are") + " saved (" + again + " stops at once and loses " +
                   (firstUnsaved == lastFed_ ? "it)" : "them)");
        return "the batch ends: no further sheet is fed";
    }
    // For the client that ends at once: no page is put in place after it (the account stays held
    // too); what became of the sheets fed, and of the one being read, which the client cannot
    // know to have left the feeder.
    Outcome StopAtOnce()
    {
        mutex_.lock();
        if (phase_ == Phase::kStarting)
            return Failed(kExitInterrupted, "stopped at once; no sheet was fed; " + nothingFed_);
        if (phase_ == Phase::kEnded) { // the batch's outcome stands
            if (!outcome_)
                return Failed(kExitInterrupted, "stopped at once");
            return Failed(outcome_->exitCode, std::exchange(told_, true) ? "" : outcome_->message);
        }
        const int written = writer_ ? writer_->StopPuttingInPlace() : 0;
        const int lastSaved = firstSheet_ - 1 + written;
        std::string fate;
        if (lastSaved < lastFed_)
            fate = NotSaved(lastSaved + 1, lastFed_);
        if (reading_ != 0 && !warming_)
            fate += (fate.empty() ? "if sheet " : "; if sheet ") + std::to_string(reading_) +
                    " left the feeder, put it back";
        if (fate.empty())
            fate = written == 0 ? "no sheet was fed"
                                : "the sheets after sheet " + std::to_string(lastSaved) + " are still in the feeder";
        return Failed(kExitInterrupted, "stopped at once; " + fate + "; " + ScanTheRestLocked(written));
    }

private:
    std::string ScanTheRestLocked(int done) const { return "to scan the rest: " + CommandForTheRestLocked(done); }
    std::string CommandForTheRestLocked(int done) const
    {
        const auto first = firstPages_.find(firstSheet_ + done);
        const int firstPage = first != firstPages_.end() ? first->second : nextPage_;
        BatchNames names(*folders_, BatchPatternOf(*options_), PagesPerSheet(*options_));
        const int start = names.FreeStart(firstPage, BatchPages(*options_, done), writer_->PagesToDelete());
        return scan::CommandForTheRest(*options_, start, done);
    }

    enum class Phase { kStarting, kBatch, kEnded };
    static constexpr std::chrono::seconds kSilentAfter{5};

    mutable std::mutex mutex_;
    Phase phase_ = Phase::kStarting;
    std::string nothingFed_; // the command for a batch cut before its first sheet
    std::optional<Outcome> outcome_;
    bool told_ = false;
    PageWriter* writer_ = nullptr;
    const ScanOptions* options_ = nullptr;
    PageFolders* folders_ = nullptr;
    int firstSheet_ = 1;
    int nextPage_ = 1;
    std::map<int, int> firstPages_; // sheet -> the number of its first page
    int lastFed_ = 0;
    int reading_ = 0; // the sheet whose read is under way, 0 between reads
    bool warming_ = false; // that read waits for the lamp
    std::chrono::steady_clock::time_point readBegan_;
    std::condition_variable changed_; // a read ended, or the batch
    std::thread watcher_; // after the first signal, of the read under way
};

// Never destroyed: a signal may still be answered on the console handler thread as the client exits.
FeederAccount& g_feeder = *new FeederAccount;

// Ctrl-C, the terminal's hang-up and SIGTERM end the batch, which says so at once; a second one
// ends the client at once, for a scanner that does not let the first one through, naming the
// sheets it fed and did not save. Runs on the console handler thread, not in a signal handler.
BOOL CancelOnInterrupt(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT)
        return FALSE;
    if (g_cancelAsked.exchange(true)) {
        const Outcome stopped = g_feeder.StopAtOnce();
        RemoveTemporaries(); // the pages being encoded
        if (!stopped.message.empty())
            WriteToStderr("q480-scan: " + stopped.message + "\n");
        ::_exit(stopped.exitCode);
    }
    const std::string again = event == CTRL_C_EVENT ? "Ctrl-C again" : "a second signal";
    WriteToStderr("q480-scan: " + g_feeder.Ending(again) + "\n");
    g_feeder.WatchTheRead(again);
    return TRUE;
}

// The batch's account of its sheets, for the signals' handler, while the batch runs.
class CancelScope {
public:
    CancelScope(PageWriter& writer, const ScanOptions& options, PageFolders& folders)
    {
        g_feeder.Attach(writer, options, folders);
    }
    // The batch ended with `outcome`.
    Outcome End(Outcome outcome)
    {
        g_feeder.Ended(outcome); // waits for a handler that still reads the writer
        ended_ = true;
        return outcome;
    }
    ~CancelScope()
    {
        if (!ended_)
            g_feeder.Ended(std::nullopt);
    }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    bool ended_ = false;
};

// The progress lines' stream: once its reader has gone (a pipe closed early, so the write
// fails with EPIPE), the batch ends as Ctrl-C ends it and nothing more is written.
class CancellingOutput : public std::streambuf {
public:
    explicit CancellingOutput(std::streambuf& target) : target_(target) {}

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override
    {
        if (lost_ || target_.sputn(text, count) != count)
            Lose();
        return count;
    }
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()) && !lost_ &&
            traits_type::eq_int_type(target_.sputc(traits_type::to_char_type(c)), traits_type::eof()))
            Lose();
        return traits_type::not_eof(c);
    }
    int sync() override
    {
        if (!lost_ && target_.pubsync() != 0)
            Lose();
        return 0;
    }

private:
    void Lose()
    {
        const int error = errno != 0 ? errno : EIO;
        if (!lost_ && !g_cancelAsked.exchange(true))
            g_progressError = error;
        lost_ = true;
    }

    std::streambuf& target_;
    bool lost_ = false;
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

// The text of the driver's error without its closing full stop, to go on in the message.
std::string Description(const std::u16string& description)
{
    std::string words = platform::ToUtf8(description);
    if (!words.empty() && words.back() == '.')
        words.pop_back();
    return words;
}

// A code of the scanner (a command it refused) or of the driver, with the driver's text for it.
std::string ScannerReported(LONG code, const std::u16string& description)
{
    return "the scanner reported error " + std::to_string(code) + ": " + Description(description);
}

// The text of one element of the driver's result document ("<Result><ErrorCode>32768</ErrorCode>
// <Description>...</Description></Result>"); empty when it has none.
std::u16string ResultField(const std::u16string& resultXml, const char16_t* path)
{
    platform::xml::Document document;
    platform::xml::Node root;
    platform::xml::Node field;
    std::u16string text;
    if (resultXml.empty() || FAILED(platform::xml::Document::Create(document)) || document.LoadXml(resultXml) != S_OK ||
        document.GetDocumentElement(root) != S_OK || root.SelectSingleNode(path, field) != S_OK ||
        field.GetText(text) != S_OK)
        return {};
    return text;
}

// An open that the service refused: the driver's result tells a scanner whose connection failed
// from one that is there and silent, and a command the scanner refused by its code, in the words
// a job uses.
Outcome OpenFailed(HRESULT hr, const std::u16string& resultXml, const InstalledScanner& scanner)
{
    const LONG code = platform::ParseIntW(ResultField(resultXml, u"/Result/ErrorCode"));
    switch (code) {
    case kCannotConnect:
        return Failed(kExitScannerLost, "the connection to the scanner failed: check that it is plugged in and "
                                        "switched on");
    case kNoResponse:
        return Failed(kExitNoResponse, "the scanner did not respond in time: check that it is on and connected");
    case 0:
        return Failed(kExitNoScanner, platform::ToUtf8(scanner.friendlyName) + " cannot be reached (" + Hex(hr) + ")");
    default:
        return Failed(kExitFailure, ScannerReported(code, ResultField(resultXml, u"/Result/Description")) +
                                        " (opening the scanner)");
    }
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

// Why the scanner -d names cannot scan: no listed scanner has the name (the names there are are
// told), or it is not connected; nothing for no name or a connected scanner.
std::optional<Outcome> NamedScannerUnusable(const std::string& name, const std::vector<InstalledScanner>& listed)
{
    if (name.empty())
        return std::nullopt;
    std::string names;
    for (const auto& scanner : listed) {
        const std::string instance = platform::ToUtf8(scanner.instance);
        if (instance == name && scanner.present)
            return std::nullopt;
        if (instance == name)
            return Failed(kExitNoScanner, "device " + name + ": " + platform::ToUtf8(scanner.friendlyName) +
                                              " is not connected (q480-scan -L lists the scanners)");
        names += (names.empty() ? "" : ", ") + instance;
    }
    return Failed(kExitBadOption, "no scanner is named '" + name + "' (the names q480-scan -L lists: " + names + ")");
}

std::string FedAndNotScanned(int number)
{
    return "sheet " + std::to_string(number) + " was fed and not scanned: put it back in the feeder";
}

bool IsJamOrDoubleFeed(LONG code)
{
    return code == kPaperJam || code == kItemJammed || code == kDoubleFeed || code == kDoubleFeedWait;
}

// What became of sheet `number`, whose read broke off, as the last words of the message.
class SheetFate {
public:
    // `first`: the run's first sheet.
    SheetFate(int number, bool first, const pipeline::Sheet& sheet)
        : number_(number), first_(first),
          someCame_(std::any_of(sheet.sides.begin(), sheet.sides.end(), [](const auto& s) { return !s.data.empty(); }))
    {
    }
    // The fault is of a sheet out of the feeder (the image that came before it is not handed out).
    std::string Fed() const { return "; " + FedAndNotScanned(number_); }
    // Out of the feeder when some of its image came.
    std::string FedIfSomeCame() const { return someCame_ ? Fed() : ""; }
    // The scanner or the service went: the sheet may have left the feeder without any of it coming.
    std::string MaybeFed() const
    {
        return someCame_ ? Fed() : "; if sheet " + std::to_string(number_) + " left the feeder, put it back";
    }
    // A paper fault with nothing of the sheet come, after a sheet of the batch: a fault the scanner
    // found as the sheet before ended is raised by the next job before it feeds, so the sheet
    // cannot be told to have left the feeder.
    bool FoundAfterTheSheetBefore() const { return !someCame_ && !first_; }
    // The read ended before the sheet left the feeder: a paper fault found after the sheet before,
    // or the cover found open before any of it came.
    bool NotFed(LONG code) const
    {
        return (IsJamOrDoubleFeed(code) && FoundAfterTheSheetBefore()) || (code == kCoverOpen && !someCame_);
    }
    int number() const { return number_; }

private:
    int number_;
    bool first_;
    bool someCame_;
};

// A paper fault found after sheet `sheet`, whose image came whole: the sheet left in the paper
// path, if any, is that one or one after it. With the feeder empty there is no rest to put it
// before: the caller tells how to scan such a sheet.
std::string FoundAfterSheet(const std::string& fault, int sheet, bool feederEmpty)
{
    const std::string number = std::to_string(sheet);
    if (feederEmpty)
        return fault + " found after sheet " + number + ": clear the paper path";
    return fault + " found after sheet " + number + ": clear the paper path and put a sheet left in it back in the "
           "feeder, unless it is sheet " + number;
}

// The message and exit code of the read that failed with the driver's error; `fate` is of the
// sheet it was to read, `feederEmpty` whether the paper sensor found no sheet after it.
Outcome ReadFailed(HRESULT hr, const Hal& hal, const pipeline::ReadError& error, const SheetFate& fate,
                   bool feederEmpty)
{
    if (ServiceLost(hr, hal))
        return Failed(kExitServiceLost, "the HAL service went away during the scan" + fate.MaybeFed());
    if (hr == HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER))
        return Failed(kExitFailure, "the scanner's image chunks do not fit the client's blocks" + fate.FedIfSomeCame());
    if (hr == E_NOTIMPL)
        return Failed(kExitFailure, "the HAL service does not serve image reads");
    switch (error.code) {
    case kPaperJam:
    case kItemJammed:
        if (fate.FoundAfterTheSheetBefore())
            return Failed(kExitPaperProblem, FoundAfterSheet("paper jam", fate.number() - 1, feederEmpty));
        return Failed(kExitPaperProblem, "paper jam: clear the feeder and scan the rest again" + fate.Fed());
    case kDoubleFeed:
    case kDoubleFeedWait:
        if (fate.FoundAfterTheSheetBefore())
            return Failed(kExitPaperProblem, FoundAfterSheet("double feed", fate.number() - 1, feederEmpty));
        return Failed(kExitPaperProblem, "double feed: more than one sheet was fed at once" + fate.Fed());
    case kMisfeed: return Failed(kExitPaperProblem, "misfeed: a sheet was not fed");
    case kFeederEmpty:
    case kNoPaperAfterDecision: return Failed(kExitFeederEmpty, "the feeder is empty");
    case kCoverOpen:
        return Failed(kExitPaperProblem, "the feeder cover is open: close it" + fate.FedIfSomeCame());
    case kLampWarmingUp: return Failed(kExitFailure, "the scanner's lamp did not warm up within a minute");
    case kCannotConnect:
        return Failed(kExitScannerLost, "the connection to the scanner was lost: check that it is plugged in and "
                                        "switched on" + fate.MaybeFed());
    case kNoResponse:
        return Failed(kExitNoResponse,
                      "the scanner did not respond in time: check that it is on and connected" + fate.MaybeFed());
    default: break;
    }
    if (error.code != 0)
        return Failed(kExitFailure, ScannerReported(error.code, error.description) + fate.MaybeFed());
    const std::string why = error.description.empty() ? "" : ": " + Description(error.description);
    return Failed(kExitFailure, "the scan failed (" + Hex(hr) + ")" + why + fate.MaybeFed());
}

// Bound, locked and configured: reads the sheets and hands their pages to the writer, which
// writes them while the next sheet is read.
class SheetWriter {
public:
    SheetWriter(const ScanOptions& options, const PageFormat& format, PageFolders& folders, std::ostream& out)
        : options_(options), format_(format), folders_(folders), out_(out), pattern_(BatchPatternOf(options)),
          page_(options.batchStart - 1), firstSheet_(FirstSheet(options)), fed_(firstSheet_ - 1)
    {
    }

    Outcome Run(pipeline::PipelineHost& host, Hal& hal)
    {
        CancellingOutput progressBuffer(*out_.rdbuf());
        std::ostream progress(&progressBuffer);
        PageWriter writer(format_, folders_, options_.progress ? &progress : nullptr, PageWriter::DefaultWorkers());
        // Held until the pages read are in place: a signal once the reading is over must not end
        // the client with pages unwritten.
        CancelScope cancel(writer, options_, folders_);
        return cancel.End(Account(ReadSheets(host, hal, writer), writer));
    }

    static std::string ScanTheRest(const PageWriter& writer) { return g_feeder.ScanTheRest(writer.SheetsWritten()); }
    // The number of the last sheet saved, in the batch's numbering.
    int LastSaved(const PageWriter& writer) const { return firstSheet_ - 1 + writer.SheetsWritten(); }

private:
    // The batch's outcome, once the reading has ended with `read`: the pages read are in place.
    Outcome Account(const Outcome& read, PageWriter& writer)
    {
        // A page that failed came before whatever ended the reading, which is told after it.
        if (const auto failure = writer.Finish()) {
            std::string message = *failure;
            if (LastSaved(writer) < fed_) // not when the failed page was kept under its temporary name
                message += "; " + NotSaved(LastSaved(writer) + 1, fed_);
            if (nextFed_)
                message += "; " + FedAndNotScanned(fed_ + 1);
            if (read.exitCode != kExitDone)
                message += "; " + read.message;
            return Failed(kExitCannotWrite, message + "; " + ScanTheRest(writer));
        }
        if (!nameTaken_.empty()) {
            if (!nextFed_ && paperLeft_ == false)
                return Complete();
            const std::string next = nextFed_ ? FedAndNotScanned(fed_ + 1)
                                              : "the batch ends before sheet " + std::to_string(fed_ + 1) +
                                                    (paperLeft_ ? ", which stays in the feeder"
                                                                : ", which stays in the feeder if there is one");
            return Failed(kExitCannotWrite, nameTaken_ + "; " + next + "; " + ScanTheRest(writer));
        }
        // The progress lines of the last sheets may fail once the reading is over: every page is
        // saved, but the run does not end as a success.
        if (!cancelled_ && read.exitCode == kExitDone && g_progressError != 0)
            return Failed(kExitCancelled,
                          "the batch ended" + AfterTheLastSheet(writer) + CancelCause() + "; every page is saved");
        if (!cancelled_) {
            const bool endedEarly = read.exitCode != kExitDone && read.exitCode != kExitFeederEmpty;
            if (!endedEarly)
                return read;
            if (paperLeft_ == false)
                return Failed(read.exitCode, read.message + "; the feeder is empty; " + PagesSaved() +
                                                 (faultFoundAfterSheet_ ? SheetInThePaperPath(writer) : ""));
            const std::string saved = faultFoundAfterSheet_ ? "; " + PagesSaved() : "";
            return Failed(read.exitCode, read.message + saved + "; " + ScanTheRest(writer));
        }
        const int written = writer.SheetsWritten();
        const std::string cancelled = cancelledAtScanner_ ? "scan cancelled at the scanner" : "scan cancelled";
        const std::string before = firstSheet_ == 1 ? " before the first sheet"
                                                    : " before sheet " + std::to_string(firstSheet_);
        std::string message = written == 0 ? cancelled + before : cancelled + AfterTheLastSheet(writer);
        message += CancelCause();
        // The scanner's cancel broke off the sheet being read; a job that went on past the last
        // sheet read had fed the next one: the client's cancel sent it out.
        if (cancelledAtScanner_)
            message += *cancelledAtScanner_;
        else if (nextFed_)
            message += "; " + FedAndNotScanned(fed_ + 1);
        else if (paperLeft_ == false)
            return Failed(kExitCancelled, message + "; the feeder is empty");
        else
            message += std::string(written == 0 ? "; the sheets" : "; the sheets after it") +
                       (paperLeft_ ? "" : ", if any,") + " are still in the feeder";
        return Failed(kExitCancelled, message + "; " + ScanTheRest(writer));
    }

    // " after sheet 3 (3 sheets scanned)"
    std::string AfterTheLastSheet(const PageWriter& writer) const
    {
        const int written = writer.SheetsWritten();
        return " after sheet " + std::to_string(LastSaved(writer)) + " (" + std::to_string(written) +
               (written == 1 ? " sheet" : " sheets") + " scanned)";
    }

    // A paper fault found after the last sheet fed may have come with a sheet that left the empty
    // feeder and gave no image: how to scan it, should the paper path hold one.
    std::string SheetInThePaperPath(const PageWriter& writer) const
    {
        return "; to scan a sheet other than sheet " + std::to_string(fed_) +
               " found in the paper path, put it in the feeder: " + g_feeder.CommandForTheRest(writer.SheetsWritten());
    }

    // "the pages of sheets 1 to 3 are saved", or that none is.
    std::string PagesSaved() const
    {
        return fed_ < firstSheet_ ? "nothing was scanned" : "the pages of " + Sheets(firstSheet_, fed_) + " are saved";
    }

    // Every sheet is saved, the next one's names taken and the feeder empty: the batch is done,
    // and the start of the names free after it is told for the next one.
    Outcome Complete()
    {
        const int next = BatchNames(folders_, pattern_, PagesPerSheet(options_)).FreeStart(page_ + 1, std::nullopt);
        return {kExitDone, "the batch is complete: the feeder is empty; the next free page is " +
                               pattern_.Name(next) + " (--batch-start=" + std::to_string(next) + ")"};
    }

    // Each sheet is a job of its own where the scanner offers it (see the settings request), so a
    // cancel or a count ends the batch between two jobs with no sheet out of the feeder.
    Outcome ReadSheets(pipeline::PipelineHost& host, Hal& hal, PageWriter& writer)
    {
        for (int number = firstSheet_;; ++number) {
            if (g_cancelAsked) { // no further job
                cancelled_ = true;
                paperLeft_ = PaperInFeeder(hal);
                return {};
            }
            pipeline::Sheet sheet;
            sheet.sides = writer.TakeRoom(); // the read keeps their buffers for this sheet's sides
            pipeline::ReadError error;
            g_feeder.ReadBegins(number);
            const HRESULT hr = ReadSheetOnceLampIsOn(host, sheet, error);
            g_feeder.ReadEnded(FedNothing(hr, error) ? fed_ : number);
            if (FAILED(hr) && error.code == kLampWarmingUp && g_cancelAsked) {
                cancelled_ = true;
                return {};
            }
            // A job that ended without an image fed a sheet that gave none (one shorter than a line).
            const bool noImage = hr == S_FALSE;
            // A job starts for every sheet: the feeder may run out after any of them.
            if (FAILED(hr) && hr != E_ABORT && number > firstSheet_ && error.code == kFeederEmpty)
                return {};
            if (FAILED(hr) && hr != E_ABORT && error.code == kCancelledAtScanner) {
                cancelled_ = true;
                cancelledAtScanner_ = SheetFate(number, number == firstSheet_, sheet).MaybeFed();
                return {};
            }
            if (hr != S_OK && hr != E_ABORT && !noImage) {
                const SheetFate fate(number, number == firstSheet_, sheet);
                faultFoundAfterSheet_ = IsJamOrDoubleFeed(error.code) && fate.FoundAfterTheSheetBefore();
                // A rest is offered only while paper is left.
                if (fate.NotFed(error.code) && !ServiceLost(hr, hal))
                    paperLeft_ = PaperInFeeder(hal);
                return ReadFailed(hr, hal, error, fate, paperLeft_ == false);
            }
            if (!sheet.sides.empty() || noImage)
                fed_ = number;
            const bool queued = noImage ? NoPage(number, writer) : Queue(sheet, number, writer);
            if (hr == E_ABORT) {
                cancelled_ = true;
                return {};
            }
            const bool jobEnded = sheet.boundary >= ZNR_BOUNDARY_JOB;
            const bool counted = options_.sheets && number - firstSheet_ + 1 >= *options_.sheets;
            // No sheet is fed for a name that is taken.
            if (queued && !writer.Failure() && !counted && !g_cancelAsked)
                nameTaken_ = SheetNamesProblem(page_ + 1);
            // A page that could not be written stops the job. A sheet is read only once the
            // writer took the pages before it, and it holds at most PageWriter::kMaxHeld pages not
            // yet in place, so no more sheets than that were read past the failed one; the sheets
            // left stay in the feeder.
            if (!queued || writer.Failure() || counted || g_cancelAsked || !nameTaken_.empty()) {
                cancelled_ = queued && !writer.Failure() && !counted && nameTaken_.empty();
                nextFed_ = !jobEnded;
                if (!jobEnded) {
                    g_feeder.ReadEnded(fed_ + 1);
                    hal.Control(ZNRHAL_CC_CANCEL_OPERATION, u"");
                } else if (cancelled_ || !nameTaken_.empty()) {
                    paperLeft_ = PaperInFeeder(hal);
                }
                return {};
            }
        }
    }

    // Whether paper lies in the feeder, between two jobs; none when the scanner does not say.
    static std::optional<bool> PaperInFeeder(Hal& hal)
    {
        DWORD state = 0;
        if (hal.Poll(ZNRHAL_CC_POLL_SENSOR,
                     u"//DocumentSources/List/Item[@Type='ADF']/Sensors/List/Item[@Type='Media'][@Usage='Poll']",
                     state) != S_OK)
            return std::nullopt;
        return state != 0;
    }

    // A read that ended without feeding a sheet: the feeder was empty, the lamp was not on or the
    // pick-up failed.
    static bool FedNothing(HRESULT hr, const pipeline::ReadError& error)
    {
        return hr == S_FALSE || error.code == kFeederEmpty || error.code == kNoPaperAfterDecision ||
               error.code == kLampWarmingUp || error.code == kMisfeed;
    }

    // A job that the warming lamp refused is started again once the lamp is on (the refusal feeds
    // no sheet); a Ctrl-C ends the wait.
    HRESULT ReadSheetOnceLampIsOn(pipeline::PipelineHost& host, pipeline::Sheet& sheet, pipeline::ReadError& error)
    {
        HRESULT hr = host.ReadSheet(sheet, error);
        for (int tried = 1; FAILED(hr) && error.code == kLampWarmingUp && tried < kLampTries && !g_cancelAsked;
             ++tried) {
            if (tried == 1) {
                g_feeder.LampWarming();
                out_ << "waiting for the scanner's lamp to warm up" << std::endl;
            }
            Sleep(kLampPauseMs);
            hr = host.ReadSheet(sheet, error);
        }
        return hr;
    }

    // Why a sheet whose pages are named from `firstPage` on cannot take its names; empty when it can.
    std::string SheetNamesProblem(int firstPage)
    {
        for (int page = firstPage; page < firstPage + PagesPerSheet(options_); ++page)
            if (std::string problem = PageNameProblem(folders_, pattern_.Name(page)); !problem.empty())
                return problem;
        return {};
    }

    // Hands the sheet's sides to the writer; false when an earlier page failed.
    bool Queue(pipeline::Sheet& sheet, int number, PageWriter& writer)
    {
        g_feeder.SheetNamed(number, page_ + 1, page_ + 1 + static_cast<int>(sheet.sides.size()));
        for (std::size_t i = 0; i < sheet.sides.size(); ++i) {
            Page page{std::move(sheet.sides[i]), pattern_.Name(++page_), number, i + 1 == sheet.sides.size()};
            if (!writer.Write(std::move(page)))
                return false;
        }
        return true;
    }

    // Tells of sheet `number`, which gave no image, and has the writer count it done: it has no
    // page, and the batch goes on. False when an earlier page failed.
    bool NoPage(int number, PageWriter& writer)
    {
        std::fprintf(stderr, "q480-scan: sheet %d came out without an image (a sheet shorter than a line?): it has no "
                             "page, the batch goes on\n", number);
        g_feeder.SheetNamed(number, page_ + 1, page_ + 1);
        return writer.SheetWithoutImage(number);
    }

    const ScanOptions& options_;
    const PageFormat format_;
    PageFolders& folders_;
    std::ostream& out_;
    BatchPattern pattern_;
    int page_; // the number of the last page named
    const int firstSheet_; // sheets are numbered in the batch, from this one in this run
    int fed_; // the last sheet read from the feeder
    bool cancelled_ = false;
    bool nextFed_ = false; // the driver had fed the sheet after fed_ when the client cancelled the job
    std::optional<bool> paperLeft_; // whether paper lay in the feeder as a cancel ended the batch
    bool faultFoundAfterSheet_ = false; // the read ended with a paper fault found after sheet fed_
    std::string nameTaken_; // why the sheet after fed_ could not take its pages' names
    // Set when the scanner's panel cancelled the job: what became of the sheet it broke off.
    std::optional<std::string> cancelledAtScanner_;
};

// The room a page of the job may take on disk: a side as the scanner sends it in PNG (which
// a page that does not compress nearly keeps), an eighth of it in line art, a tenth in JPEG.
std::uint64_t PageRoom(const ScanOptions& options, std::uint64_t sideBytes)
{
    constexpr std::uint64_t kJpegRatio = 10;
    if (options.format == FileFormat::Jpeg)
        return sideBytes / kJpegRatio;
    return options.mode == ColourMode::Lineart ? sideBytes / 8 : sideBytes;
}

// Locked: sends the settings, runs the pipeline.
Outcome ScanLocked(const ScanOptions& options, PageFolders& folders, std::ostream& out, Hal& hal)
{
    std::u16string supported;
    HRESULT hr = hal.Control(ZNRHAL_CC_GET_SUPPORTED, u"", &supported);
    if (hr != S_OK)
        return LostOrFailed(hr, hal, "reading the scanner's settings");
    auto request = BuildSettingsRequest(supported, options);
    if (auto* error = std::get_if<SettingsError>(&request))
        return Failed(kExitBadOption, error->message);
    const SettingsRequest& chosen = std::get<SettingsRequest>(request);
    // A full disk takes an empty file: its room is found before a sheet is fed.
    if (const std::string full = CheckRoomForPage(folders, BatchPatternOf(options).Name(options.batchStart),
                                                  PageRoom(options, chosen.sideBytes));
        !full.empty())
        return Failed(kExitCannotWrite, full + "; nothing was scanned");
    std::unique_ptr<pipeline::PipelineHost> host;
    if (FAILED(hr = pipeline::PipelineHost::Create(hal.Unknown(), kBlockSize, kBlockCount, host))) {
        if (const std::string limit = FileSizeLimitTooSmall(); !limit.empty() && !ServiceLost(hr, hal))
            return Failed(kExitFailure, limit);
        return LostOrFailed(hr, hal, "preparing the image buffers");
    }
    hr = host->Configure(chosen.xml);
    if (hr == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, kInUse);
    if (hr != S_OK)
        return ServiceLost(hr, hal) ? LostOrFailed(hr, hal, "sending the settings")
                               : Failed(kExitFailure, "the scanner refused the settings (" + Hex(hr) + ")");
    if (g_cancelAsked)
        return CancelledBeforeTheFirstSheet(options);
    const PageFormat format{options.format, options.mode == ColourMode::Lineart, chosen.threshold, chosen.resolution};
    return SheetWriter(options, format, folders, out).Run(*host, hal);
}

// Bound: locks the scanner for this process around the scan.
Outcome ScanBound(const ScanOptions& options, PageFolders& folders, std::ostream& out, Hal& hal)
{
    if (g_cancelAsked)
        return CancelledBeforeTheFirstSheet(options);
    LONG status = 0;
    HRESULT hr = hal->raw_LockScanner(static_cast<LONG>(GetCurrentProcessId()), &status, kLockTimeoutMs);
    if (hr == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, kInUse);
    if (hr != S_OK)
        return LostOrFailed(hr, hal, "locking the scanner");
    // Another client may have written pages while this one waited for the scanner.
    const std::string problem = CheckBatchNames(options, folders);
    Outcome outcome = g_cancelAsked    ? CancelledBeforeTheFirstSheet(options)
                      : problem.empty() ? ScanLocked(options, folders, out, hal)
                                        : Failed(kExitCannotWrite, problem + "; nothing was scanned");
    hal->raw_UnlockScanner(&status);
    return outcome;
}

} // namespace

Outcome ListScanners(std::ostream& out)
{
    const auto installed = FindInstalledScanners();
    Hal hal;
    if (installed.empty()) {
        out << NoScannerInstalled() << std::endl;
        return {};
    }
    if (HRESULT hr = hal.Create(installed.front().inProcClass); FAILED(hr))
        return Failed(kExitNoScanner, HalNotLoaded(hr));
    for (const auto& scanner : ListedScanners(hal, installed))
        out << "device " << platform::ToUtf8(scanner.instance) << ": " << platform::ToUtf8(scanner.friendlyName)
            << " (HAL service class " << platform::ToUtf8(scanner.halClass) << ")"
            << (scanner.present ? "" : ", not connected") << std::endl;
    return {};
}

Outcome Scan(const ScanOptions& options, std::ostream& out)
{
    // Ctrl-C, the terminal's hang-up and SIGTERM are answered from here on, before the batch as
    // in it, and once it is over while the scanner is let go.
    g_feeder.Start(options);
    SetConsoleCtrlHandler(&CancelOnInterrupt, TRUE);
    const auto installed = FindInstalledScanners();
    if (installed.empty())
        return Failed(kExitNoScanner, NoScannerInstalled());
    Hal hal;
    if (HRESULT hr = hal.Create(installed.front().inProcClass); FAILED(hr))
        return Failed(kExitNoScanner, HalNotLoaded(hr));
    const auto listed = ListedScanners(hal, installed);
    if (listed.empty())
        return Failed(kExitNoScanner, "no installed scanner is served by the in-process HAL");
    if (const auto unusable = NamedScannerUnusable(options.deviceName, listed))
        return *unusable;
    // -d names the scanner; without it the first connected one scans.
    const auto connected = std::find_if(listed.begin(), listed.end(), [&options](const auto& s) {
        return options.deviceName.empty() ? s.present : platform::ToUtf8(s.instance) == options.deviceName;
    });
    if (connected == listed.end())
        return Failed(kExitNoScanner, std::any_of(listed.begin(), listed.end(), [](const auto& s) { return s.emulated; })
                                          ? "the emulated scanner is not connected (start q480-emulator if it "
                                            "is not running; q480-scan -L lists the scanners)"
                                          : "no installed scanner is connected (q480-scan -L lists them)");
    // A page that cannot be written is found before a sheet is fed. The pages' folder is opened
    // here, once, for the whole batch.
    PageFolders folders;
    if (const std::string problem = CheckBatchNames(options, folders); !problem.empty())
        return Failed(kExitCannotWrite, problem + "; nothing was scanned");
    const InstalledScanner& scanner = *connected;
    std::u16string openResult; // the driver's, when the open fails
    HRESULT bound = hal.Bind(scanner.halClass, &openResult);
    if ((bound == RPC_E_DISCONNECTED || bound == RPC_E_CALL_FAILED) && !hal.ServiceStopping()) {
        // A service copy that was shutting down as it was activated, or went while it answered
        // the open: once more, with a fresh in-process HAL (the first may stay bound to the copy
        // that went). A service asked to stop is not started again.
        const HRESULT first = bound;
        hal = Hal();
        bound = SUCCEEDED(hal.Create(scanner.inProcClass)) ? hal.Bind(scanner.halClass, &openResult) : first;
    }
    for (int tried = 1; bound == ZNRHAL_S_IN_USE && tried < kBusyOpenTries; ++tried) {
        Sleep(kBusyOpenPauseMs);
        bound = hal.Bind(scanner.halClass, &openResult);
    }
    if (bound == ZNRHAL_S_IN_USE)
        return Failed(kExitInUse, kInUse);
    // An open that met the service's stop: as for any call of the job, or its activation met the
    // service stopping.
    if (ServiceLost(bound, hal) || (bound == CO_E_SERVER_EXEC_FAILURE && hal.ServiceStopping()))
        return Failed(kExitServiceLost, "the HAL service went away (opening the scanner: " + Hex(bound) +
                                            "); scan again once it has stopped");
    if (bound != S_OK)
        return OpenFailed(bound, openResult, scanner);
    Outcome outcome = ScanBound(options, folders, out, hal);
    hal.Control(ZNRHAL_CC_CLOSE_SCANNER, u"");
    return outcome;
}

int TellOutcome(const Outcome& outcome) { return g_feeder.Tell(outcome); }

} // namespace scan
