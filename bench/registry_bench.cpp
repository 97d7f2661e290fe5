// Speed of the registry's common calls: set, query, open/close and enumeration.
#include <filesystem>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/machine_root.h"
#include "platform/registry.h"

namespace {

// A machine root of its own for the whole run, removed at exit.
class BenchMachineRoot {
public:
    const std::filesystem::path& path() const { return path_; }

    BenchMachineRoot()
        : path_(std::filesystem::temp_directory_path() /
                ("q480-registry-bench-" + std::to_string(std::random_device{}())))
    {
        platform::SetMachineRoot(path_);
    }
    ~BenchMachineRoot()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

// Lives from before main until exit, so keys outlast the case that made them; each case therefore
// works under a key path of its own.
BenchMachineRoot g_root;

// Opens the key if it exists and otherwise creates it with its missing parents, so repeated runs
// of a case are harmless. The caller owns the handle and must close it.
HKEY CreateKey(const std::u16string& path)
{
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                    &key, nullptr);
    return key;
}

void SetDword(benchmark::State& state)
{
    HKEY key = CreateKey(u"SYSTEM\\Bench\\Set");
    DWORD value = 0;
    for (auto _ : state) {
        // Successive writes carry 1, 2, 3 and so on, so none of them stores the data the previous
        // one left.
        ++value;
        benchmark::DoNotOptimize(
            RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    }
    RegCloseKey(key);
}
BENCHMARK(SetDword);

// The same in a root other users may enter: each write also publishes the machine's keys for them.
void SetDwordInASharedRoot(benchmark::State& state)
{
    namespace fs = std::filesystem;
    // Only these two bits are added and the others stay as they are. It happens before SetDword
    // starts its loop, so the change itself is not timed.
    fs::permissions(g_root.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    SetDword(state);
    // Taken off again so that later cases do not run in the shared root.
    fs::permissions(g_root.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::remove);
}
BENCHMARK(SetDwordInASharedRoot);

void QueryDword(benchmark::State& state)
{
    HKEY key = CreateKey(u"SYSTEM\\Bench\\Query");
    DWORD value = 7;
    RegSetValueExW(key, u"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    for (auto _ : state) {
        // The size is the buffer's capacity on entry and the data's length on return, so it is set
        // anew for each query.
        DWORD size = sizeof value;
        benchmark::DoNotOptimize(
            RegQueryValueExW(key, u"Counter", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size));
    }
    RegCloseKey(key);
}
BENCHMARK(QueryDword);

void OpenCloseDeepKey(benchmark::State& state)
{
    const std::u16string path =
        u"SYSTEM\\CurrentControlSet\\Control\\Class\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000";
    // Creates the key, six levels below HKEY_LOCAL_MACHINE, and closes it at once: the key stays,
    // and the loop opens one that exists.
    RegCloseKey(CreateKey(path));
    for (auto _ : state) {
        HKEY key = nullptr;
        benchmark::DoNotOptimize(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
        RegCloseKey(key);
    }
}
BENCHMARK(OpenCloseDeepKey);

void EnumerateSubkeys(benchmark::State& state)
{
    std::string width = std::to_string(state.range(0));
    // The width is part of the name, giving Enum10 and Enum100. With a shared parent, the hundred
    // subkeys of one case would also turn up in the case of ten. Digits are ASCII, so widening
    // them char by char is correct.
    HKEY parent = CreateKey(u"SYSTEM\\Bench\\Enum" + std::u16string(width.begin(), width.end()));
    for (int i = 0; i < state.range(0); ++i) {
        std::string name = std::to_string(i);
        HKEY child = nullptr;
        RegCreateKeyExW(parent, std::u16string(name.begin(), name.end()).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ, nullptr, &child, nullptr);
        RegCloseKey(child);
    }
    for (auto _ : state) {
        char16_t name[256];
        for (DWORD index = 0;; ++index) {
            // Room in characters on entry, the name's length on return. Without the reset, the
            // one-character name "0" would leave room for a single character at the next call.
            DWORD length = 256;
            // The first status other than success ends the pass: with 10 subkeys, indexes 0 to 9
            // succeed and the eleventh call stops it. That last call is timed but not counted as
            // an item.
            if (RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
        }
    }
    RegCloseKey(parent);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(EnumerateSubkeys)->Arg(10)->Arg(100);

} // namespace
