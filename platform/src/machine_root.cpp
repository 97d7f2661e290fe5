// The machine root: where the registry, drive C, named objects and device list live.
#include "platform/machine_root.h"
#include "common/unique_fd.h"
#include "default_machine_root.h"
#include "files/files_internal.h"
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
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kRefusedExitCode = 78; // EX_CONFIG: the machine's configuration is unusable

std::mutex g_rootMutex;
std::filesystem::path g_root; // guarded by g_rootMutex
// The root's folder, opened once when the root is chosen; guarded by g_rootMutex. Never closed
// at exit: a thread may still make a folder of the root then.
int g_rootFd = -1;
std::atomic<unsigned> g_generation{0};

// What every installation makes in its root: the registry's file.
constexpr char kInstallationMark[] = "registry.db";

bool HoldsInstallation(const std::filesystem::path& root)
{
    struct stat folder {}, mark {};
    return ::lstat(root.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() &&
           ::lstat((root / kInstallationMark).c_str(), &mark) == 0 && S_ISREG(mark.st_mode);
}

// A line for a user whose installation is where an earlier version put the default root, and no
// longer where it is now: where it is, and how to use it.
std::string EarlierInstallationNote(const std::optional<std::filesystem::path>& root,
                                    const std::filesystem::path& earlier)
{
    if (root == earlier || !HoldsInstallation(earlier) || (root && HoldsInstallation(*root)))
        return {};
    return "platform: an installation is in " + earlier.string() +
           ", the default machine root of earlier versions: set PLATFORM_ROOT=" + earlier.string() +
           " to use it, or install again\n";
}

std::filesystem::path DefaultRoot()
{
    std::error_code ec;
    if (const char* env = std::getenv("PLATFORM_ROOT"); env && *env) {
        std::filesystem::path root = std::filesystem::absolute(env, ec);
        return ec ? std::filesystem::path(env) : root.lexically_normal();
    }
    const EnvironmentLookup variable = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const std::optional<std::filesystem::path> root = DefaultMachineRoot(::geteuid(), variable);
    std::fputs(EarlierInstallationNote(root, EarlierDefaultMachineRoot(::geteuid(), variable)).c_str(), stderr);
    if (root)
        return *root;
    std::fprintf(stderr, "platform: no default machine root: neither XDG_RUNTIME_DIR, HOME nor the account's home "
                         "is a folder of this user's that no other user may write; set PLATFORM_ROOT to a folder "
                         "of its own\n");
    std::fflush(stderr);
    std::_Exit(kRefusedExitCode);
}

// The home folder of `user`'s account in the password database, nullopt when it has none.
std::optional<std::string> AccountHome(uid_t user)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

// A folder named by a variable that `user` alone may write in: absolute, reached by the walk
// the root's folder is opened by (so one that walk refuses is passed over, not the end of the
// program), the user's, and with `closedToAll` not even readable by anyone else.
bool IsFolderOnlyUserWrites(const std::optional<std::string>& folder, uid_t user, bool closedToAll)
{
    if (!folder || folder->empty() || folder->front() != '/')
        return false;
    std::string problem;
    const UniqueFd opened = files::OpenFolderOnlyItsOwnersChange(*folder, problem, files::MissingFolders::Refuse);
    struct stat st {};
    const mode_t othersMay = closedToAll ? 077 : 022;
    return opened.valid() && ::fstat(opened.get(), &st) == 0 && st.st_uid == user && (st.st_mode & othersMay) == 0;
}

// Why a folder of the root with these attributes (its lstat) cannot be trusted, or an empty
// text. A folder of root's is trusted as the system's (other users then use what its modes give
// them).
std::string DistrustReason(const struct stat& st, bool needOwnerOnlyWrite)
{
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (needOwnerOnlyWrite && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it is writable by group or others";
    constexpr mode_t kOwnerMayWrite = S_IWUSR | S_IXUSR;
    if (st.st_uid == ::geteuid() && ::geteuid() != 0 && (st.st_mode & kOwnerMayWrite) != kOwnerMayWrite)
        return "it is not writable by this user";
    return {};
}

// The folder `name` of `parentFd` (a folder no other user can change), made with exactly `mode`
// when missing (the umask is not consulted) and opened without following a link, for reaching
// what is in it (a root's other users may not read it); invalid with `problem` set when it
// cannot be made or opened, or cannot be trusted.
UniqueFd OpenRootFolderIn(int parentFd, const std::string& name, mode_t mode, bool needOwnerOnlyWrite,
                          std::string& problem)
{
    if (::mkdirat(parentFd, name.c_str(), mode) == 0 ? ::fchmodat(parentFd, name.c_str(), mode, 0) != 0
                                                      : errno != EEXIST) {
        problem = std::strerror(errno);
        return UniqueFd();
    }
    UniqueFd folder(::openat(parentFd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int openError = errno;
    struct stat st {};
    if (folder.valid() ? ::fstat(folder.get(), &st) != 0 : ::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        problem = std::strerror(errno);
        return UniqueFd();
    }
    problem = DistrustReason(st, needOwnerOnlyWrite);
    if (problem.empty() && !folder.valid())
        problem = std::strerror(openError);
    if (!problem.empty())
        folder.Reset();
    return folder;
}

[[noreturn]] void Refuse(const std::filesystem::path& root, const std::string& reason)
{
    std::fprintf(stderr, "platform: cannot use the machine root %s: %s\n", root.c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(kRefusedExitCode);
}

// The root, opened once: its folder is reached from "/" one name at a time, following no link
// and entering no folder that another user could change (who may rename what is in a folder on
// the way may move the root away), the missing folders made in the folder that holds them once
// that passed; then the root is made or opened there and checked. The process ends (exit code
// 78, the reason on stderr) when the root cannot be used.
UniqueFd OpenUsableRoot(const std::filesystem::path& root)
{
    if (!root.has_parent_path() || root == root.root_path())
        Refuse(root, "it is not a folder of its own");
    std::string problem;
    const UniqueFd parent = files::OpenFolderOnlyItsOwnersChange(root.parent_path(), problem);
    if (!parent.valid())
        Refuse(root, problem);
    UniqueFd folder = OpenRootFolderIn(parent.get(), root.filename().string(), 0700, true, problem);
    if (!folder.valid())
        Refuse(root, problem);
    return folder;
}

// Points the process at `root`, opened and checked (see OpenUsableRoot). Called with
// g_rootMutex held.
void ChooseRoot(std::filesystem::path root)
{
    if (root.filename().empty() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path(); // "/a/b/" is the folder b
    UniqueFd opened = OpenUsableRoot(root);
    if (g_rootFd >= 0)
        ::close(g_rootFd);
    g_rootFd = opened.Release();
    g_root = std::move(root);
}

void ChooseDefaultRootOnce()
{
    if (g_root.empty())
        ChooseRoot(DefaultRoot());
}

} // namespace

std::filesystem::path MachineRoot()
{
    std::lock_guard lock(g_rootMutex);
    ChooseDefaultRootOnce();
    return g_root;
}

void SetMachineRoot(const std::filesystem::path& root)
{
    std::lock_guard lock(g_rootMutex);
    std::error_code ec;
    ChooseRoot(std::filesystem::absolute(root, ec).lexically_normal());
    ++g_generation;
}

unsigned MachineRootGeneration() { return g_generation.load(); }

std::optional<std::filesystem::path> DefaultMachineRoot(uid_t user, const EnvironmentLookup& variable)
{
    if (std::optional<std::string> runtime = variable("XDG_RUNTIME_DIR"); IsFolderOnlyUserWrites(runtime, user, true))
        return std::filesystem::path(*runtime).lexically_normal() / "q480-machine";
    if (std::optional<std::string> home = variable("HOME"); IsFolderOnlyUserWrites(home, user, false))
        return std::filesystem::path(*home).lexically_normal() / ".q480-machine";
    // The password database only when HOME will not do: every process listed asks for its root.
    if (std::optional<std::string> home = AccountHome(user); IsFolderOnlyUserWrites(home, user, false))
        return std::filesystem::path(*home).lexically_normal() / ".q480-machine";
    return std::nullopt;
}

std::filesystem::path EarlierDefaultMachineRoot(uid_t user, const EnvironmentLookup& variable)
{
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
    std::lock_guard lock(g_rootMutex);
    ChooseDefaultRootOnce();
    std::filesystem::path folder = g_root / name;
    std::string reason;
    if (OpenRootFolderIn(g_rootFd, name, mode, false, reason).valid())
        return folder;
    std::fprintf(stderr, "platform: cannot use %s: %s\n", folder.c_str(), reason.c_str());
    return std::nullopt;
}

} // namespace platform
