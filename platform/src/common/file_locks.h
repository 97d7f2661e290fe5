// Whole-file locks and name checks shared by the platform's file-backed objects.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Removes a file of the folder that no process holds (no lock on it: its holders ended, also
// when killed), where this user may remove it (its own, or any as root: the folders are
// sticky). True when removed.
inline bool RemoveIfAbandoned(int folderFd, const std::string& name)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && LockWholeFile(fd.get(), F_WRLCK, false) && NameStillRefersTo(folderFd, name, fd.get()) &&
           ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

// Removes every abandoned file of the folder; the number of files left in it.
inline std::size_t SweepAbandonedFiles(int folderFd)
{
    DIR* listing = ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return 0;
    std::size_t left = 0;
    while (dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !RemoveIfAbandoned(folderFd, name))
            ++left;
    }
    ::closedir(listing);
    return left;
}

} // namespace platform
