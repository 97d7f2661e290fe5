// The names a batch's pages take: whether some of them are taken, and the first start from which
// the batch's names are free.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch_pattern.h"
#include "image_files.h"

namespace scan {

// What the folders hold at the time it is made: names of the pattern are looked up in the listing
// of the pages' folder where it can be read (the page number in the file name), else one by one.
class BatchNames {
public:
    // `step` pages to a sheet: a start found keeps the parity of a duplex batch's fronts.
    BatchNames(PageFolders& folders, const BatchPattern& pattern, int step);

    // The first page from `first` to `last` whose name is taken, if any.
    std::optional<int> FirstTaken(int first, int last);
    // The first page number from `start` on, a whole number of sheets after it, from which the
    // names of `pages` pages are free; of every page, as far as the search goes, when no number is
    // given (a batch as long as the feeder). The pages in `freed` count as free (pages the user is
    // told to delete).
    int FreeStart(int start, std::optional<int> pages, const std::vector<std::filesystem::path>& freed = {});

private:
    bool Taken(int page);

    PageFolders& folders_;
    const BatchPattern pattern_;
    const int step_;
    std::optional<std::set<std::string>> listed_; // the file names of the pages' folder
};

} // namespace scan
