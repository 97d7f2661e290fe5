// The job's page writer: a queue of pages and one worker that encodes and writes them in order.
#include "page_writer.h"

#include <exception>
#include <utility>

namespace scan {
namespace {

// Pages that may wait beside the one being written: a duplex sheet, so the reading goes on while
// a sheet is written and the memory held stays bounded.
constexpr std::size_t kMaxWaiting = 2;
// Written pages' buffers kept for the next sheet: one a side.
constexpr std::size_t kSides = 2;

std::string SideName(LONG side) { return side == ZNR_SIDE_BACK ? "back" : "front"; }

} // namespace

PageWriter::PageWriter(const PageFormat& format, std::ostream* progress)
    : format_(format), progress_(progress), worker_([this] { Work(); })
{
}

PageWriter::~PageWriter()
{
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

bool PageWriter::Write(Page page)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return failure_ || queue_.size() < kMaxWaiting; });
    if (failure_)
        return false;
    queue_.push_back(std::move(page));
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
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return failure_;
}

int PageWriter::SheetsWritten() const
{
    std::lock_guard lock(mutex_);
    return sheetsWritten_;
}

std::vector<pipeline::SideImage> PageWriter::TakeRoom()
{
    std::lock_guard lock(mutex_);
    return std::exchange(room_, {});
}

void PageWriter::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        Page page = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        changed_.notify_all(); // room in the queue
        lock.unlock();
        WriteOne(page);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// Called without the lock; takes it to record what happened.
void PageWriter::WriteOne(Page& page)
{
    {
        std::lock_guard lock(mutex_);
        if (failure_)
            return; // the job stops at the first failure: nothing after it is written
    }
    const std::string where = "sheet " + std::to_string(page.sheet) + " " + SideName(page.image.side);
    const std::size_t bytes = page.image.data.size();
    std::string problem;
    try {
        problem = WriteImage(page.image, page.file, format_);
    } catch (const std::exception& error) { // out of memory: a failure of this page like any other
        problem = error.what();
    }
    if (problem.empty() && progress_) {
        const auto [width, lines] = ImageSize(page.image);
        *progress_ << where << ": " << width << "x" << lines << ", " << bytes << " bytes, " << page.file.string()
                   << std::endl;
    }
    page.image.data.clear();
    std::lock_guard lock(mutex_);
    if (!problem.empty())
        failure_ = where + ": " + problem;
    else if (page.lastOfSheet)
        ++sheetsWritten_;
    if (room_.size() < kSides)
        room_.push_back(std::move(page.image));
}

} // namespace scan
