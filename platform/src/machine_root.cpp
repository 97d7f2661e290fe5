// The machine root: where the registry, drive C, named objects and device list live.
#include "platform/machine_root.h"
#include "common/file_locks.h"
#include "default_machine_root.h"
#include "root_folders.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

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
    return DefaultMachineRoot(::geteuid(), [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

// A folder named by a variable that `user` alone may write in: absolute, a folder, the user's,
// and with `closedToAll` not even readable by anyone else.
bool IsFolderOnlyUserWrites(const std::optional<std::string>& folder, uid_t user, bool closedToAll)
{
    struct stat st {};
    const mode_t othersMay = closedToAll ? 077 : 022;
    return folder && !folder->empty() && folder->front() == '/' && ::stat(folder->c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_uid == user && (st.st_mode & othersMay) == 0;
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

// Makes the missing folders above the root, writable by this user alone (whatever the umask
// would have allowed others), so that they pass the check of the root's folders.
void MakeParents(const std::filesystem::path& folder)
{
    struct stat st {};
    if (folder == folder.parent_path() || ::lstat(folder.c_str(), &st) == 0)
        return;
    MakeParents(folder.parent_path());
    ::mkdir(folder.c_str(), 0755);
}

// Why another user could move the root away or put another folder in its place, or an empty
// text: a folder on its way that is another user's, or that a group or others may write without
// the sticky bit. Each folder the path passes through is checked: every folder above the root
// as written (links followed) and every folder above where it leads.
std::string AncestorsDistrustReason(const std::filesystem::path& root)
{
    std::vector<std::filesystem::path> folders;
    const auto addChain = [&](std::filesystem::path folder) {
        for (;; folder = folder.parent_path()) {
            folders.push_back(folder);
            if (folder == folder.parent_path())
                return;
        }
    };
    addChain(root.parent_path());
    std::error_code ec;
    if (const std::filesystem::path real = std::filesystem::canonical(root.parent_path(), ec); !ec)
        addChain(real);
    for (const std::filesystem::path& folder : folders) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0)
            return "its folder " + folder.string() + ": " + std::strerror(errno);
        if (IsUsableSharedFolder(st))
            continue;
        if (!S_ISDIR(st.st_mode))
            return "its folder " + folder.string() + " is not a folder";
        if (!IsOwnOrRootsFile(st.st_uid))
            return "its folder " + folder.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
        return "its folder " + folder.string() + " is writable by group or others without the sticky bit";
    }
    return {};
}

[[noreturn]] void Refuse(const std::filesystem::path& root, const std::string& reason)
{
    std::fprintf(stderr, "platform: cannot use the machine root %s: %s\n", root.c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(kRefusedExitCode);
}

void EnsureUsable(const std::filesystem::path& root)
{
    if (!root.has_parent_path() || root == root.root_path())
        Refuse(root, "it is not a folder of its own");
    MakeParents(root.parent_path());
    if (std::string reason = AncestorsDistrustReason(root); !reason.empty())
        Refuse(root, reason);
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

std::filesystem::path DefaultMachineRoot(uid_t user, const EnvironmentLookup& variable)
{
    if (std::optional<std::string> runtime = variable("XDG_RUNTIME_DIR"); IsFolderOnlyUserWrites(runtime, user, true))
        return std::filesystem::path(*runtime).lexically_normal() / "q480-machine";
    if (std::optional<std::string> home = variable("HOME"); IsFolderOnlyUserWrites(home, user, false))
        return std::filesystem::path(*home).lexically_normal() / ".q480-machine";
    std::filesystem::path temp = "/tmp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (std::optional<std::string> value = variable(name); value && !value->empty()) {
            temp = *value;
            break;
        }
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(temp, ec);
    return (ec ? temp : absolute.lexically_normal()) / ("q480-machine-" + std::to_string(user));
}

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
