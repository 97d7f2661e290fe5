// The names a batch's pages take.
#include "batch_names.h"

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace scan {
namespace {

// How far from its start the search for a free start looks.
constexpr int kMostNamesLooked = 100000;

// The names in the open folder, or nullopt when it cannot be read (none open, or a folder this
// user may search and not list).
std::optional<std::set<std::string>> Listing(int folder)
{
    const int fd = folder >= 0 ? ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    std::set<std::string> names;
    while (const dirent* entry = ::readdir(listing))
        names.emplace(entry->d_name);
    ::closedir(listing);
    return names;
}

} // namespace

BatchNames::BatchNames(PageFolders& folders, const BatchPattern& pattern, int step)
    : folders_(folders), pattern_(pattern), step_(step)
{
}

void BatchNames::ListFolder()
{
    if (!listed_ && pattern_.NumberInFileName())
        listed_ = Listing(folders_.Opened(pattern_.Name(1)));
}

bool BatchNames::Taken(int page)
{
    const std::filesystem::path path = pattern_.Name(page);
    if (listed_)
        return listed_->contains(path.filename().string());
    // In its folder opened with the owner checks, where it is open (else the number is in a
    // folder's name, and the path is all there is).
    const int folder = folders_.Opened(path);
    struct stat st {};
    return folder >= 0 ? ::fstatat(folder, path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                       : ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<int> BatchNames::FirstTaken(int first, int last)
{
    for (int page = first; page <= last; ++page)
        if (Taken(page))
            return page;
    return std::nullopt;
}

int BatchNames::FreeStart(int start, std::optional<int> pages, const std::vector<std::filesystem::path>& freed)
{
    ListFolder();
    const auto end = [&](int from) { return pages ? from + *pages : start + kMostNamesLooked; };
    int from = start;
    for (int page = from; page < end(from) && from - start < kMostNamesLooked; ++page) {
        if (!Taken(page) || std::find(freed.begin(), freed.end(), pattern_.Name(page)) != freed.end())
            continue;
        from = start + (page - start) / step_ * step_ + step_; // the first sheet's start past it
        page = from - 1;
    }
    return from;
}

} // namespace scan
