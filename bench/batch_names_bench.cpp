// The scan client's look at its pages' names, in a folder that holds 200,000 other files: the
// check of a batch's first names, which it makes before the scanner is locked and again once it
// holds it, and the search for a free start that a message ending a batch early names. Figures
// (release build, a loaded sixteen-processor machine): the check took 315 ms while the folder was
// listed for it, 3.5 us with each name looked up in the folder opened once; the search, which
// lists the folder once, 310-320 ms. A 20-sheet batch into such a folder took 1.03-1.13 s through
// the whole stack before, 0.25-0.31 s after, as into an empty folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "batch_names.h"
#include "batch_pattern.h"
#include "image_files.h"

namespace {

constexpr int kOtherFiles = 200000;

// A folder of pages 1 to 10 and many other files, made once.
const std::filesystem::path& CrowdedFolder()
{
    static const std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("q480-batch-names-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        for (int i = 0; i < kOtherFiles; ++i)
            std::ofstream(made / ("other-" + std::to_string(i)));
        for (int page = 1; page <= 10; ++page)
            std::ofstream(made / ("page-" + std::to_string(page) + ".png"));
        std::atexit([] { std::filesystem::remove_all(CrowdedFolder()); });
        return made;
    }();
    return folder;
}

struct Names {
    scan::PageFolders folders;
    scan::BatchPattern pattern = *scan::BatchPattern::Parse((CrowdedFolder() / "page-%d.png").string());
    Names()
    {
        std::string problem;
        folders.Open(pattern.Name(1), problem);
    }
};

// Before the batch: are the names of its first sheet's two sides free?
void BM_BatchNamesCheck(benchmark::State& state)
{
    Names names;
    for (auto _ : state)
        benchmark::DoNotOptimize(scan::BatchNames(names.folders, names.pattern, 2).FirstTaken(11, 12));
}
BENCHMARK(BM_BatchNamesCheck)->Unit(benchmark::kMicrosecond);

// A batch ended early: where do the names of a rest as long as the feeder holds become free?
void BM_FreeStartSearch(benchmark::State& state)
{
    Names names;
    for (auto _ : state)
        benchmark::DoNotOptimize(scan::BatchNames(names.folders, names.pattern, 2).FreeStart(1, std::nullopt));
}
BENCHMARK(BM_FreeStartSearch)->Unit(benchmark::kMillisecond);

} // namespace
