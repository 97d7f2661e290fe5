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

// What the folders hold: names of the pattern are looked up one by one in their folder, opened
// once for the batch. A search for a free start, which may look at many names, looks them up in
// a listing of the pages' folder instead where it can be read (the page number in the file name),
// made once, at the search's start.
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
    void ListFolder();

    PageFolders& folders_;
    const BatchPattern pattern_;
    const int step_;
    std::optional<std::set<std::string>> listed_; // the file names of the pages' folder, once listed
};

} // namespace scan
