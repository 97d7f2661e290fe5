// Image files of scanned sides: PNG (1-bit line art, 8-bit grey, 24-bit colour) from raw or JPEG
// data, and JPEG as the scanner delivered it, each with the page's resolution. Each file is
// written beside its final name and renamed into place when complete, so a file under its final
// name is always whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "pipeline/pipeline_host.h"
#include "scan_options.h"

namespace scan {

// How the pages of a job are written.
struct PageFormat {
    FileFormat file = FileFormat::Png;
    bool lineart = false; // a 1-bit PNG: grey levels from the threshold up are white
    int threshold = 128;
    int resolution = 0;   // dots per inch where the image names none
};

// The image's pixels and how they were laid out, checked for the format: an empty text when it
// can be written, else what is wrong with it.
std::string CheckImage(const pipeline::SideImage& image, const PageFormat& format);

// Lines of an uncompressed image (whole lines only).
long ImageLines(const pipeline::SideImage& image);

// Width and height in pixels: of the JPEG frame for JPEG data (0 x 0 when it names none).
std::pair<long, long> ImageSize(const pipeline::SideImage& image);

// A page encoded under a temporary name beside its final one: a new file of this user (never a
// name someone else made or linked), put in place by Commit. Removed unless committed.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Renames the file to its final name: an empty text on success, else the reason (the
    // temporary removed).
    std::string Commit();
    // Removes the temporary, if any.
    void Discard();
    const std::filesystem::path& path() const { return path_; }
    std::uintmax_t size() const { return size_; }

private:
    friend std::string EncodeImage(pipeline::SideImage&, const std::filesystem::path&, const PageFormat&,
                                   PendingFile&);
    std::filesystem::path path_, temporary_;
    std::uintmax_t size_ = 0; // bytes of the file
};

// Encodes the image for path into `file`. JPEG data gets its header's line count (when the page
// ended before the length it was written for) and density set in place. An empty text on
// success, else the reason; nothing is left on disk on failure. A missing folder on the way is
// made.
std::string EncodeImage(pipeline::SideImage& image, const std::filesystem::path& path, const PageFormat& format,
                        PendingFile& file);

// Whether a page can be written at path: its folder made when missing, a temporary file created
// there and removed. An empty text, else the reason, as the page's own write would give it.
std::string CheckPageTarget(const std::filesystem::path& path);

// Removes the temporaries of the pages not yet in place, for a client that ends at once (they
// stay removed: no page is created after it). Thread-safe; the process is to end right after.
void RemoveTemporaries();

// EncodeImage and Commit in one: the file under path, or the reason it is not.
std::string WriteImage(pipeline::SideImage& image, const std::filesystem::path& path, const PageFormat& format);

} // namespace scan
