// Hostile steps of another local user, for tests of a machine root shared by several users.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace testing_support {

// Makes the rest of this (child) process run as the unprivileged user `uid` (its group too).
inline bool BecomeUser(uid_t uid) { return setgid(uid) == 0 && setuid(uid) == 0; }

// Makes the rest of this (child) process run as the unprivileged user "nobody" (uid 65534).
inline bool BecomeNobody() { return BecomeUser(65534); }

// Takes a read lock on every regular file of the folder this user can open, as a reader that
// wants to stall the files' owner would; the descriptors stay open (and the locks held) until
// the process ends.
inline std::vector<int> HoldReadLocksOnFilesIn(const std::filesystem::path& folder)
{
    std::vector<int> held;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_RDLCK;
        if (fd >= 0 && entry.is_regular_file() && ::fcntl(fd, F_OFD_SETLK, &lock) == 0)
            held.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    return held;
}

// Makes the file `path` (`count` bytes of `bytes` at its start, `size` bytes long) and holds a
// write lock on it, as a user that wants to stall whoever opens or locks the file would: the
// descriptor (kept open, the lock held, until the process ends), or -1.
inline int PlantWriteLockedFile(const std::filesystem::path& path, const void* bytes, std::size_t count, off_t size)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    const bool planted = fd >= 0 && ::ftruncate(fd, size) == 0 &&
                         ::pwrite(fd, bytes, count, 0) == static_cast<ssize_t>(count) &&
                         ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    return planted ? fd : -1;
}

// Makes in `folder` a tree, a folder of `links` links of a few files beside a chain of folders
// deeper than any walk of it goes, and renames it onto `name`, as a user would who wants the
// one who takes the name back to pay for removing it. False when a step failed.
inline bool PlantTree(const std::filesystem::path& folder, const std::string& name, int links)
{
    constexpr int kLinksPerFile = 50000; // within a file system's bound
    const std::filesystem::path tree = folder / (".tree-" + name);
    if (::mkdir(tree.c_str(), 0755) != 0)
        return false;
    const int treeFd = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool planted = treeFd >= 0;
    for (int i = 0; planted && i < links; ++i) {
        char file[32], link[32];
        std::snprintf(file, sizeof file, "file-%d", i / kLinksPerFile);
        std::snprintf(link, sizeof link, "link-%d", i);
        if (i % kLinksPerFile == 0)
            planted = ::close(::openat(treeFd, file, O_WRONLY | O_CREAT | O_CLOEXEC, 0644)) == 0;
        planted = planted && ::linkat(treeFd, file, treeFd, link, 0) == 0;
    }
    ::close(treeFd);
    std::filesystem::path deep = tree / "deep";
    for (int level = 0; planted && level < 40; ++level, deep /= "deeper")
        planted = ::mkdir(deep.c_str(), 0755) == 0;
    return planted && ::rename(tree.c_str(), (folder / name).c_str()) == 0;
}

// A child's body: as "nobody", makes the event `name` first (manual reset, signalled, open to
// all), as if it were the one a program of root's expects; signals `ready` and holds the event
// until `done` is signalled. The child's exit code: 0, or 20 and more on a failed step.
inline int MakeEventFirstAsNobody(const std::string& name, const char16_t* ready, const char16_t* done)
{
    if (!BecomeNobody())
        return 20;
    platform::EveryoneMaySignal everyone;
    HANDLE event = CreateEventW(everyone.get(), TRUE, TRUE, platform::FromUtf8(name).c_str());
    HANDLE readyEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE doneEvent = OpenEventW(SYNCHRONIZE, FALSE, done);
    if (!event || !readyEvent || !doneEvent || !SetEvent(readyEvent))
        return 21;
    return WaitForSingleObject(doneEvent, 30000) == WAIT_OBJECT_0 ? 0 : 22;
}

} // namespace testing_support
