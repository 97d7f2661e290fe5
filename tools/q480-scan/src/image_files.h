// Image files of scanned sides: PNG (1-bit line art, 8-bit grey, 24-bit colour) from raw or JPEG
// data, and JPEG as the scanner delivered it, each with the page's resolution. Each file is
// written beside its final name and renamed into place when complete, so a file under its final
// name is always whole, and only onto a name still free, so no page replaces a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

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

// The folders a batch's pages go to, each opened once when its first page needs it (made where
// missing), and refused when a link or folder another user has a hand in is on the way to it or
// it is such a folder (platform::OpenFolderForNewFiles). Every page is made and renamed relative
// to its folder's descriptor, so no folder swapped in between two pages takes one. The folders
// it made that are still empty at its end (made for a sheet's names checked before the feeder
// turned out empty) are removed then. Thread-safe.
class PageFolders {
public:
    PageFolders() = default;
    ~PageFolders();
    PageFolders(const PageFolders&) = delete;
    PageFolders& operator=(const PageFolders&) = delete;

    // The open folder of the page at `page` (the current folder for a bare name), or -1 with
    // `problem` set ("cannot write <page>: ...").
    int Open(const std::filesystem::path& page, std::string& problem);
    // The folder of the page at `page` when it is open already, else -1.
    int Opened(const std::filesystem::path& page);

private:
    std::mutex mutex_;
    std::map<std::filesystem::path, int> folders_;
    std::vector<std::filesystem::path> made_; // each folder's missing ones, the innermost first
};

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

    // Gives the file its final name where that name is still free (an existing file is never
    // replaced): an empty text on success, else the reason. The temporary, the whole page, is kept
    // then under its own name and named in the reason (keptAs).
    std::string Commit();
    // Removes the temporary, if any.
    void Discard();
    // Removes the page Commit put in place, when its name still holds it: an empty text on
    // success, else the reason.
    std::string Withdraw();
    std::uintmax_t size() const { return size_; }
    // The whole page under its temporary name, after a Commit that failed.
    const std::filesystem::path& keptAs() const { return keptAs_; }

private:
    friend std::string EncodeImage(pipeline::SideImage&, PageFolders&, const std::filesystem::path&, const PageFormat&,
                                   PendingFile&);
    std::filesystem::path path_, keptAs_;
    int folder_ = -1;       // the page's folder, held by its PageFolders
    std::string temporary_; // the file's name in it until it is committed or removed
    std::uintmax_t size_ = 0; // bytes of the file
    dev_t device_ = 0;        // the file's identity, for Withdraw
    ino_t inode_ = 0;
};

// Encodes the image for path into `file`, in the folder `folders` opened for it. JPEG data gets
// its header's line count (when the page ended before the length it was written for) and density
// set in place. An empty text on success, else the reason; nothing is left on disk on failure.
std::string EncodeImage(pipeline::SideImage& image, PageFolders& folders, const std::filesystem::path& path,
                        const PageFormat& format, PendingFile& file);

// Whether a page can be written at path: its folder opened (made when missing), its name free,
// a temporary file created there and removed. An empty text, else the reason, as the page's own
// write would give it.
std::string CheckPageTarget(PageFolders& folders, const std::filesystem::path& path);

// Whether the file system of the page at `path` has room for a file of `bytes`: an empty text,
// else the reason ("cannot write <page>: its file system has ... free").
std::string CheckRoomForPage(PageFolders& folders, const std::filesystem::path& path, std::uint64_t bytes);

// Whether the page at `path` can take its name: its folder opened (made when missing) and its
// name free. An empty text, else the reason ("cannot write <page>: a file of that name exists ...").
std::string PageNameProblem(PageFolders& folders, const std::filesystem::path& path);

// Removes the temporaries of the pages not yet in place, for a client that ends at once (they
// stay removed: no page is created after it). Thread-safe; the process is to end right after.
void RemoveTemporaries();

// EncodeImage and Commit in one: the file under path, or the reason it is not.
std::string WriteImage(pipeline::SideImage& image, PageFolders& folders, const std::filesystem::path& path,
                       const PageFormat& format);

} // namespace scan
