// Speed of a named object's create and close in a namespace of its own and beside another
// user's entries (folders and files that look abandoned), which a create must neither open nor
// sweep at every call.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "platform/sync.h"

namespace {

namespace fs = std::filesystem;

// A machine root of its own for each case, removed after it.
class BenchMachineRoot {
public:
    BenchMachineRoot() : path_(fs::temp_directory_path() / ("q480-names-bench-" + std::to_string(std::random_device{}())))
    {
        platform::SetMachineRoot(path_);
    }
    ~BenchMachineRoot()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Fills the global namespace with `count` entries of another user (uid 65534, when this runs as
// root): every tenth a file no process holds, the rest folders.
void FillWithOtherUsersEntries(const fs::path& root, int count)
{
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"Global\\bench-first"); // makes the folder
    const fs::path folder = root / "objects" / "global";
    for (int i = 0; i < count; ++i) {
        const fs::path entry = folder / ("x-" + std::to_string(i));
        if (i % 10 == 0)
            std::ofstream(entry).put('x');
        else
            fs::create_directory(entry);
        if (::geteuid() == 0)
            ::lchown(entry.c_str(), 65534, 65534);
    }
    CloseHandle(first);
}

void BM_CreateAndClose(benchmark::State& state)
{
    BenchMachineRoot root;
    FillWithOtherUsersEntries(root.path(), static_cast<int>(state.range(0)));
    for (auto _ : state) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\bench-event");
        benchmark::DoNotOptimize(event);
        CloseHandle(event);
    }
}
BENCHMARK(BM_CreateAndClose)->Arg(0)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace
