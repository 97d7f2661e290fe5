// The machine root: where the registry, drive C, named objects and device list live.
#include "platform/machine_root.h"
#include "root_folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kRefusedExitCode = 78; // EX_CONFIG: the machine's configuration is unusable

std::mutex g_rootMutex;
std::filesystem::path g_root; // guarded by g_rootMutex
std::atomic<unsigned> g_generation{0};

std::filesystem::path DefaultRoot()
{
    std::error_code ec;
    if (const char* env = std::getenv("PLATFORM_ROOT"); env && *env) {
        std::filesystem::path root = std::filesystem::absolute(env, ec);
        return ec ? std::filesystem::path(env) : root.lexically_normal();
    }
    return std::filesystem::temp_directory_path(ec) / ("q480-machine-" + std::to_string(::geteuid()));
}

// Why `folder` (already there) cannot be trusted, or an empty text. A folder of root's is
// trusted as the system's (other users then use what its modes give them).
std::string DistrustReason(const std::filesystem::path& folder, bool needOwnerOnlyWrite)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (needOwnerOnlyWrite && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it is writable by group or others";
    if (st.st_uid == ::geteuid() && ::access(folder.c_str(), W_OK | X_OK) != 0)
        return "it is not writable by this user";
    return {};
}

// Creates the folder with exactly `mode` (the umask is not consulted: fchmod after mkdir).
std::string MakeFolder(const std::filesystem::path& folder, mode_t mode)
{
    if (::mkdir(folder.c_str(), mode) != 0)
        return errno == EEXIST ? std::string() : std::strerror(errno);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool set = fd >= 0 && ::fchmod(fd, mode) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    return set ? std::string() : "cannot set its permissions: " + std::string(std::strerror(error));
}

[[noreturn]] void Refuse(const std::filesystem::path& root, const std::string& reason)
{
    std::fprintf(stderr, "platform: cannot use the machine root %s: %s\n", root.c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(kRefusedExitCode);
}

void EnsureUsable(const std::filesystem::path& root)
{
    std::error_code ec;
    if (!root.has_parent_path() || root == root.root_path())
        Refuse(root, "it is not a folder of its own");
    std::filesystem::create_directories(root.parent_path(), ec);
    if (std::string failure = MakeFolder(root, 0700); !failure.empty())
        Refuse(root, failure);
    if (std::string reason = DistrustReason(root, true); !reason.empty())
        Refuse(root, reason);
}

} // namespace

std::filesystem::path MachineRoot()
{
    std::lock_guard lock(g_rootMutex);
    if (g_root.empty()) {
        g_root = DefaultRoot();
        EnsureUsable(g_root);
    }
    return g_root;
}

void SetMachineRoot(const std::filesystem::path& root)
{
    std::lock_guard lock(g_rootMutex);
    std::error_code ec;
    g_root = std::filesystem::absolute(root, ec).lexically_normal();
    EnsureUsable(g_root);
    ++g_generation;
}

unsigned MachineRootGeneration() { return g_generation.load(); }

std::optional<std::filesystem::path> RootFolder(const char* name, mode_t mode)
{
    std::filesystem::path folder = MachineRoot() / name;
    std::string reason = MakeFolder(folder, mode);
    if (reason.empty())
        reason = DistrustReason(folder, false);
    if (reason.empty())
        return folder;
    std::fprintf(stderr, "platform: cannot use %s: %s\n", folder.c_str(), reason.c_str());
    return std::nullopt;
}

} // namespace platform
