// Whole-file locks and name checks shared by the platform's file-backed objects.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>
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

// Removes every abandoned file of the folder that this user may remove; the number of this
// user's files left in it (what the folder's limit counts: other users' files cannot fill it
// for this user). Entries that are no regular files are left alone and not counted.
inline std::size_t SweepAbandonedFiles(int folderFd)
{
    DIR* listing = ::fdopendir(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return 0;
    std::size_t left = 0;
    while (dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat st {};
        if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!RemoveIfAbandoned(folderFd, entry->d_name) && st.st_uid == ::geteuid())
            ++left;
    }
    ::closedir(listing);
    return left;
}

} // namespace platform
