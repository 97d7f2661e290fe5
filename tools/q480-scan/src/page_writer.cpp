// The job's page writer: pages in hand in the order given, workers that encode them side by side,
// and the files put in place from the front as they are done.
#include "page_writer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "platform/processes.h"
#include "platform/threads.h"

namespace scan {
namespace {

// Written pages' buffers kept for the next sheet: one a side.
constexpr std::size_t kSides = 2;
// How long StopPuttingInPlace waits for the page being put in place: a second at most.
constexpr int kStopTries = 100;
constexpr std::chrono::milliseconds kStopPause{10};

std::string SideName(LONG side) { return side == ZNR_SIDE_BACK ? "back" : "front"; }

std::string Where(const Page& page) { return "sheet " + std::to_string(page.sheet) + " " + SideName(page.image.side); }

} // namespace

// The processors the client may run on, not the machine's: on two of sixteen, four workers would
// hold twice the pages and take the processors from the thread that reads the next sheet.
unsigned PageWriter::DefaultWorkers() { return std::clamp(platform::ProcessorsToRunOn(), 1u, kMaxWorkers); }

PageWriter::PageWriter(const PageFormat& format, PageFolders& folders, std::ostream* progress, unsigned workers)
    : format_(format), folders_(folders), progress_(progress),
      maxHeld_(std::clamp(workers, 1u, kMaxWorkers) + kMaxWaiting)
{
    for (unsigned i = 0; i < std::clamp(workers, 1u, kMaxWorkers); ++i)
        workers_.emplace_back([this] { Work(); });
}

PageWriter::~PageWriter()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool PageWriter::Write(Page page)
{
    Entry entry;
    entry.page = std::move(page);
    return Hand(std::move(entry));
}

bool PageWriter::SheetWithoutImage(int sheet)
{
    Entry entry;
    entry.page.sheet = sheet;
    entry.page.lastOfSheet = true;
    entry.noImage = true;
    return Hand(std::move(entry));
}

bool PageWriter::Hand(Entry entry)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || entries_.size() < maxHeld_; });
    if (failure_)
        return false;
    entries_.push_back(std::move(entry));
    changed_.notify_all();
    return true;
}

std::optional<std::string> PageWriter::Failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

std::optional<std::string> PageWriter::Finish()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entries_.empty(); });
    return failure_;
}

int PageWriter::SheetsWritten() const { return sheetsWritten_; }

std::vector<std::filesystem::path> PageWriter::PagesToDelete() const
{
    std::lock_guard lock(toDeleteMutex_);
    return toDelete_;
}

int PageWriter::StopPuttingInPlace()
{
    // Sheets are put in place with the lock held, each whole and counted before its progress
    // lines, and none after the stop: holding the lock waits for the one being put in place. A
    // worker may hold it while its progress line waits for a full pipe, its sheet counted.
    stopped_ = true;
    for (int tried = 0; tried < kStopTries; ++tried) {
        if (mutex_.try_lock())
            return sheetsWritten_; // the lock stays held: the process ends with it
        std::this_thread::sleep_for(kStopPause);
    }
    return sheetsWritten_;
}

std::vector<pipeline::SideImage> PageWriter::TakeRoom()
{
    std::lock_guard lock(mutex_);
    return std::exchange(room_, {});
}

void PageWriter::Work()
{
    // The thread reading the next sheet, the service and the scanner pass its lines along in
    // turn: encoding beside them on the same processors goes after them, else they wait and the
    // processors go idle once the encoding is done. Encoding at normal priority is no failure.
    platform::LowerThreadPriority();
    std::unique_lock lock(mutex_);
    for (;;) {
        Entry* entry = nullptr;
        changed_.wait(lock, [&] {
            const auto waiting = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.taken; });
            entry = waiting == entries_.end() ? nullptr : &*waiting;
            return entry || ending_;
        });
        if (!entry)
            return;
        entry->taken = true;
        const bool dropped = failure_.has_value(); // the job stops at the first failure
        lock.unlock();
        if (!dropped && !entry->noImage)
            Encode(*entry);
        entry->page.image.data.clear();
        lock.lock();
        entry->encoded = true;
        PutInPlace();
        changed_.notify_all();
    }
}

// Called without the lock, on an entry only this worker touches until it is marked encoded.
void PageWriter::Encode(Entry& entry) const
{
    try {
        entry.problem = EncodeImage(entry.page.image, folders_, entry.page.file, format_, entry.file);
        entry.size = ImageSize(entry.page.image); // of the header as written, for JPEG data
    } catch (const std::exception& error) { // out of memory: a failure of this page like any other
        entry.problem = error.what();
    }
}

void PageWriter::PutInPlace()
{
    while (!entries_.empty() && !stopped_) {
        if (failure_) { // the job stops at the first failure: what is encoded after it goes
            if (!entries_.front().encoded)
                return;
            Drop(entries_.front());
            entries_.pop_front();
            continue;
        }
        const auto end = std::find_if(entries_.begin(), entries_.end(), [](const Entry& e) { return e.page.lastOfSheet; });
        if (end == entries_.end() || !std::all_of(entries_.begin(), end + 1, [](const Entry& e) { return e.encoded; }))
            return;
        PutSheetInPlace(entries_.begin(), end + 1);
        entries_.erase(entries_.begin(), end + 1);
    }
}

// All the sheet's pages or none: a page that could not be encoded puts none in place, and one
// whose rename failed without keeping it whole takes away those put in place before it.
void PageWriter::PutSheetInPlace(std::deque<Entry>::iterator first, std::deque<Entry>::iterator last)
{
    const auto unencoded = std::find_if(first, last, [](const Entry& e) { return !e.problem.empty(); });
    bool whole = unencoded == last;
    if (!whole)
        failure_ = Where(unencoded->page) + ": " + unencoded->problem;
    auto committed = first; // the pages before it are in place, or kept under their temporary names
    for (; whole && committed != last; ++committed) {
        if (committed->noImage || (committed->problem = committed->file.Commit()).empty())
            continue;
        failure_ = failure_.value_or(Where(committed->page) + ": " + committed->problem);
        whole = !committed->file.keptAs().empty();
        if (!whole)
            break;
    }
    const auto inPlace = [](const Entry& e) { return !e.noImage && e.problem.empty(); };
    if (whole) {
        ++sheetsWritten_; // before the progress lines, which may wait for their reader
        for (auto entry = first; entry != last; ++entry)
            if (inPlace(*entry))
                Report(*entry);
    } else {
        for (auto entry = first; entry != committed; ++entry)
            if (inPlace(*entry))
                Withdraw(*entry);
    }
    for (auto entry = first; entry != last; ++entry)
        Drop(*entry);
}

// A page of a sheet that is not saved whole, put in place before its sheet failed.
void PageWriter::Withdraw(Entry& entry)
{
    const std::string problem = entry.file.Withdraw();
    if (problem.empty())
        return;
    *failure_ += "; " + entry.page.file.string() + ", " + Where(entry.page) + ", cannot be removed (" + problem +
                 "): delete it before scanning the rest";
    std::lock_guard lock(toDeleteMutex_);
    toDelete_.push_back(entry.page.file);
}

// Done with the entry: its temporary removed, if any is left, its image's room kept.
void PageWriter::Drop(Entry& entry)
{
    entry.file.Discard();
    if (room_.size() < kSides && !entry.noImage)
        room_.push_back(std::move(entry.page.image));
}

void PageWriter::Report(const Entry& entry) const
{
    if (!progress_)
        return;
    const auto [width, lines] = entry.size;
    *progress_ << Where(entry.page) << ": " << width << "x" << lines << ", " << entry.file.size() << " bytes, "
               << entry.page.file.string() << std::endl;
}

} // namespace scan
