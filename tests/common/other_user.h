// Hostile steps of another local user, for tests of a machine root shared by several users.
#pragma once

#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace testing_support {

// Makes the rest of this (child) process run as the unprivileged user "nobody" (uid 65534).
inline bool BecomeNobody() { return setgid(65534) == 0 && setuid(65534) == 0; }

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

} // namespace testing_support
