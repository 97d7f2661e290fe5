// Whole-file locks and name checks shared by the platform's file-backed objects.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "random_names.h"
#include "unique_fd.h"

namespace platform {

// Takes (or with F_UNLCK drops) an open-file-description lock on the whole file; `wait`
// blocks until it is granted. Retries on EINTR; false when the lock cannot be had.
inline bool LockWholeFile(int fd, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Whether a file of the platform's folders made by `owner` may stand for this process's own:
// made by this user or by root.
inline bool IsOwnOrRootsFile(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Whether `name` in the folder still is the file open as `fd` (not removed or replaced meanwhile).
inline bool NameStillRefersTo(int folderFd, const std::string& name, int fd)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Gives a file made with O_TMPFILE its name in the folder: until then no listing of the folder
// shows it, so no sweep can take it half made. False (errno EEXIST when the name is taken) when
// it could not be linked.
inline bool LinkUnnamedFile(int fd, int folderFd, const std::string& name)
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether this process has not yet told of refusing this entry (the folder `name` made by its
// maker): a folder planted once must not fill the log with a line at every use.
inline bool FirstRefusalOf(const char* name, const struct stat& entry)
{
    static std::mutex mutex;
    static std::set<std::tuple<std::string, dev_t, ino_t>> told;
    std::lock_guard lock(mutex);
    return told.emplace(name, entry.st_dev, entry.st_ino).second;
}

// Opens the folder `name` of `parentFd` in which every user makes files and removes only its
// own, making it (01777) when missing. An existing one is used only when it is a real folder
// of root's or this user's, and sticky if a group or others may write it: in another user's
// folder that user could remove or replace anyone's files. Invalid (errno EACCES, logged) when
// refused.
inline UniqueFd OpenSharedFolder(int parentFd, const char* name)
{
    if (::mkdirat(parentFd, name, 01777) == 0) {
        UniqueFd made(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid())
            ::fchmod(made.get(), 01777);
        return made;
    }
    UniqueFd folder(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
        return UniqueFd();
    const bool sharedWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (IsOwnOrRootsFile(st.st_uid) && (!sharedWrite || (st.st_mode & S_ISVTX) != 0))
        return folder;
    if (FirstRefusalOf(name, st))
        std::fprintf(stderr, "platform: refused the folder %s of the machine root: made by uid %u, mode %04o\n", name,
                     static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    errno = EACCES;
    return UniqueFd();
}

// Removes a file of the folder that no process holds (no lock on it: its holders ended, also
// when killed), where this user may remove it (its own, or any as root: the folders are
// sticky). True when removed.
inline bool RemoveIfAbandoned(int folderFd, const std::string& name)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && LockWholeFile(fd.get(), F_WRLCK, false) && NameStillRefersTo(folderFd, name, fd.get()) &&
           ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

// The names of this user's regular files in the folder. Other users' entries are neither
// opened nor counted: they cannot fill the folder for this user, nor make its sweeps slow.
inline std::vector<std::string> OwnFileNames(int folderFd)
{
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_uid == ::geteuid())
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    return names;
}

// Removes this user's abandoned files of the folder; the number of this user's files left in it.
inline std::size_t SweepOwnAbandonedFiles(int folderFd)
{
    std::size_t left = 0;
    for (const std::string& name : OwnFileNames(folderFd))
        left += !RemoveIfAbandoned(folderFd, name);
    return left;
}

// Removes what ended holders left in a folder of this user's; the number of its files left.
using OwnFolderSweep = std::size_t (*)(int folderFd);

// Whether this user may make `count` more files in the namespace folder without passing
// `limit` files of its own there. A process sweeps a folder (with `sweep`) once
// per kSweepInterval, and at every create while its count nears the limit; in between it
// counts the files it made since. A leftover costs nothing meanwhile: a create meeting one at
// its name removes it. Thread-safe.
inline bool MayMakeOwnFiles(int folderFd, std::size_t count, std::size_t limit,
                            OwnFolderSweep sweep = SweepOwnAbandonedFiles)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kSweepInterval = std::chrono::seconds(10);
    struct Known {
        Clock::time_point swept;
        std::size_t ownFiles = 0;
    };
    static std::mutex mutex;
    static std::map<std::pair<dev_t, ino_t>, Known> folders;
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return false;
    std::lock_guard lock(mutex);
    const Clock::time_point now = Clock::now();
    auto [it, first] = folders.try_emplace({st.st_dev, st.st_ino}, Known{now, 0});
    Known& known = it->second;
    if (now - known.swept >= kSweepInterval || known.ownFiles + count > limit / 4 * 3) {
        known.ownFiles = sweep(folderFd);
        known.swept = now;
    }
    if (known.ownFiles + count > limit)
        return false;
    known.ownFiles += count;
    return true;
}

// The sweep of MayMakeOwnFiles, when due, for a folder whose files are not counted.
inline void SweepOwnAbandonedFilesWhenDue(int folderFd) { MayMakeOwnFiles(folderFd, 0, SIZE_MAX); }

// Takes back a name of a namespace folder that another user made first, for the user who owns
// the machine root (the owner's create of its own name wins there): whatever is at the name
// is moved aside (root may, in the sticky folder) and removed when it is a file; the other
// user's handles keep what they hold, which no name reaches any more. Logged with the maker.
// False when the name is not another user's or stays taken.
inline bool TakeNameBack(int folderFd, const std::string& name, const char* what, const std::string& shownName)
{
    struct stat root {}, st {};
    if (::stat(MachineRoot().c_str(), &root) != 0 || root.st_uid != ::geteuid() ||
        ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || IsOwnOrRootsFile(st.st_uid))
        return false;
    const std::string aside = UnguessableName(".aside-");
    if (::renameat(folderFd, name.c_str(), folderFd, aside.c_str()) != 0)
        return false;
    // What was moved is looked at again: another of the owner's processes may have taken the
    // name back and made its own meanwhile, which goes back in place.
    if (::fstatat(folderFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnOrRootsFile(st.st_uid)) {
        ::renameat2(folderFd, aside.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE);
        return true;
    }
    if (!S_ISDIR(st.st_mode))
        ::unlinkat(folderFd, aside.c_str(), 0);
    std::fprintf(stderr, "platform: took back the %s \"%s\": made first by uid %u\n", what, shownName.c_str(),
                 static_cast<unsigned>(st.st_uid));
    return true;
}

// The line telling why a create of `shownName` was refused, when another user's entry holds
// the name: who made it.
inline void LogNameTaken(int folderFd, const std::string& name, const char* what, const std::string& shownName)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !IsOwnOrRootsFile(st.st_uid))
        std::fprintf(stderr, "platform: refused the %s \"%s\": made by uid %u\n", what, shownName.c_str(),
                     static_cast<unsigned>(st.st_uid));
}

} // namespace platform
