// The pages of a job encoded on worker threads while the next sheets are read, and put in place in
// the order they were handed over, a sheet's pages together: at most a few pages held, the first
// failure kept and nothing after it put in place. Threading: one thread hands pages over and finishes; the workers encode
// and, in page order, put the files in place and report them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_files.h"

namespace scan {

// One side to write: its image, its file and where it came from.
struct Page {
    pipeline::SideImage image;
    std::filesystem::path file;
    int sheet = 0;
    bool lastOfSheet = false;
};

class PageWriter {
public:
    // Each worker holds a page of up to some tens of megabytes; beyond four the encoding outruns
    // the scanner.
    static constexpr unsigned kMaxWorkers = 4;
    // Pages that may wait beside those being encoded: a duplex sheet, so the reading goes on while
    // pages are encoded and the memory held stays bounded.
    static constexpr std::size_t kMaxWaiting = 2;
    // Pages handed over and not yet in place, at most, however slowly the workers go.
    static constexpr std::size_t kMaxHeld = kMaxWorkers + kMaxWaiting;

    // Pages go to their folders in `folders`; progress lines to `progress` when it is given (in
    // page order, after each page is in place). `workers` pages are encoded at a time (one to
    // kMaxWorkers).
    PageWriter(const PageFormat& format, PageFolders& folders, std::ostream* progress, unsigned workers);
    // Writes what was handed over, then ends the workers.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Hands a page over; waits while as many pages as the writer holds (one a worker and
    // kMaxWaiting) are in hand. False (the page dropped) once a page has failed.
    bool Write(Page page);
    // Counts sheet `sheet`, which gave no image, as done once the pages before it are in place.
    // False once a page has failed.
    bool SheetWithoutImage(int sheet);
    // The first failure so far ("sheet N side: reason"), without waiting.
    std::optional<std::string> Failure() const;
    // Waits until every page handed over is in place or dropped; the first failure, if any.
    std::optional<std::string> Finish();
    // Sheets done in order from the first, without waiting: every page in place (a page kept under
    // its temporary name by a failed rename counts), or none for a sheet that gave no image. A
    // sheet's pages are put in place together: of a sheet not done, none is left in place.
    int SheetsWritten() const;
    // Pages of a sheet that failed that were in place and could not be removed (named in the
    // failure as pages to delete). Thread-safe, also while a stop holds the writer.
    std::vector<std::filesystem::path> PagesToDelete() const;
    // For a client about to end at once, from any thread: no page is put in place after it (a
    // sheet being put in place is waited for a moment, then the writer is held for good). The
    // sheets whose every page is in place.
    int StopPuttingInPlace();
    // The images of written pages, their data emptied but its room kept: handed to the next
    // sheet's read, they hold its sides without fresh memory.
    std::vector<pipeline::SideImage> TakeRoom();

    // Workers for this process: one a processor it may run on, up to a few (each holds a page).
    static unsigned DefaultWorkers();

private:
    // A page handed over, from waiting to encoded; the front is the next to put in place.
    struct Entry {
        Page page;
        bool taken = false;   // a worker encodes it
        bool encoded = false; // done, with `file` or `problem`
        bool noImage = false; // no page: the sheet gave no image
        PendingFile file;
        std::pair<long, long> size; // pixels x lines
        std::string problem;
    };

    void Work();
    void Encode(Entry& entry) const;
    // With the lock held:
    void PutInPlace();
    void PutSheetInPlace(std::deque<Entry>::iterator first, std::deque<Entry>::iterator last);
    void Withdraw(Entry& entry);
    void Drop(Entry& entry);
    void Report(const Entry& entry) const;

    bool Hand(Entry entry); // Write's waiting and taking
    const PageFormat format_;
    PageFolders& folders_;
    std::ostream* const progress_;
    const std::size_t maxHeld_; // pages handed over and not yet in place
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_; // references stay valid as entries come and go at the ends
    bool ending_ = false;
    std::optional<std::string> failure_;
    std::atomic<int> sheetsWritten_ = 0; // changed with mutex_ held
    std::atomic<bool> stopped_ = false;  // no page is put in place any more
    // Apart from mutex_, so they can be read while a stop holds that.
    mutable std::mutex toDeleteMutex_;
    std::vector<std::filesystem::path> toDelete_;
    std::vector<pipeline::SideImage> room_;
    std::vector<std::thread> workers_; // last: they start when everything they use is made
};

} // namespace scan
