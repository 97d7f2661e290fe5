// Whole-file locks and name checks shared by the platform's file-backed objects.
#pragma once

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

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

// Whether `name` in the folder still is the file open as `fd` (not removed or replaced meanwhile).
inline bool NameStillRefersTo(int folderFd, const std::string& name, int fd)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

} // namespace platform
