// Writing a whole buffer to a descriptor, for the platform's files.
#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace platform {

// Writes all `size` bytes, retrying short writes and EINTR; false (errno set) on failure.
inline bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace platform
