// Whole-file reads and writes for font and BMP files.
#include "gdi_files.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../files/files_internal.h"
#include "platform/errors.h"

namespace platform::gdi {

// The size reported at open fixes how many bytes are wanted; bytes added to the file after that
// are not read.
bool ReadHostFile(const std::filesystem::path& host, std::size_t maxBytes, std::vector<BYTE>& bytes)
{
    struct stat info {};
    files::UniqueFd fd = files::OpenRegularFile(host, O_RDONLY, 0, info);
    if (!fd.valid())
        return false;
    // Checked before the resize, so an oversized file costs no allocation.
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
        ::SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before its reported size, for instance because it was
        // truncated meanwhile; errno says nothing then, so the data itself is reported as invalid.
        if (got <= 0) {
            ::SetLastError(got == 0 ? ERROR_INVALID_DATA : platform::Win32ErrorFromErrno(errno));
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteHostFile(const std::filesystem::path& host, const std::vector<BYTE>& bytes)
{
    struct stat info {};
    files::UniqueFd fd = files::OpenRegularFile(host, O_WRONLY | O_CREAT | O_TRUNC, 0644, info);
    if (!fd.valid())
        return false;
    std::size_t done = 0;
    // One write may take fewer bytes than asked, so the loop resumes at the first unwritten byte.
    // An empty vector skips it and leaves an empty file.
    while (done < bytes.size()) {
        ssize_t put = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            ::SetLastError(platform::Win32ErrorFromErrno(put < 0 ? errno : EIO));
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace platform::gdi
