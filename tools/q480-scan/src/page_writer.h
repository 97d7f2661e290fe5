// The pages of a job written on a worker thread while the next sheet is read: in the order they
// were handed over, at most a few waiting, the first failure kept and everything after it
// dropped. Threading: one thread hands pages over and finishes; the worker writes.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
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
    // Progress lines go to `progress` when it is given (from the worker, after each page).
    PageWriter(const PageFormat& format, std::ostream* progress);
    // Writes what was handed over, then ends the worker.
    ~PageWriter();
    PageWriter(const PageWriter&) = delete;
    PageWriter& operator=(const PageWriter&) = delete;

    // Hands a page over; waits while the queue is full. False (the page dropped) once a page
    // has failed.
    bool Write(Page page);
    // The first failure so far ("sheet N side: reason"), without waiting.
    std::optional<std::string> Failure() const;
    // Waits until every page handed over is written or dropped; the first failure, if any.
    std::optional<std::string> Finish();
    // Sheets whose every page is on disk.
    int SheetsWritten() const;
    // The images of written pages, their data emptied but its room kept: handed to the next
    // sheet's read, they hold its sides without fresh memory.
    std::vector<pipeline::SideImage> TakeRoom();

private:
    void Work();
    void WriteOne(Page& page);

    const PageFormat format_;
    std::ostream* const progress_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Page> queue_;
    bool busy_ = false; // the worker holds a page
    bool ending_ = false;
    std::optional<std::string> failure_;
    int sheetsWritten_ = 0;
    std::vector<pipeline::SideImage> room_;
    std::thread worker_; // last: starts when everything it uses is made
};

} // namespace scan
