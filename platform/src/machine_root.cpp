// The machine root: where the registry, drive C, named objects and device list live.
#include "platform/machine_root.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace platform {
namespace {

std::mutex g_rootMutex;
std::filesystem::path g_root; // guarded by g_rootMutex
std::atomic<unsigned> g_generation{0};

std::filesystem::path DefaultRoot()
{
    if (const char* env = std::getenv("PLATFORM_ROOT"); env && *env)
        return std::filesystem::path(env);
    return std::filesystem::temp_directory_path() / "q480-machine";
}

void EnsureExists(const std::filesystem::path& root)
{
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    std::filesystem::permissions(root,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec,
                                 ec);
}

} // namespace

std::filesystem::path MachineRoot()
{
    std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) {
        g_root = DefaultRoot();
        EnsureExists(g_root);
    }
    return g_root;
}

void SetMachineRoot(const std::filesystem::path& root)
{
    std::lock_guard lock(g_rootMutex);
    g_root = root;
    EnsureExists(g_root);
    ++g_generation;
}

unsigned MachineRootGeneration() { return g_generation.load(); }

} // namespace platform
