// Shared helpers of the files area: case-insensitive entry lookup, error mapping, buffers.
#include "files_internal.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace platform::files {

namespace fs = std::filesystem;

// Gives the other file code its common groundwork: finding an entry whatever its case, turning
// errno into the thread's last error, opening regular files and filling caller buffers.
// SetLastErrorFromErrno refines ENOENT by looking for the parent folder. FindEntryNoCase tries the
// exact spelling before it lists the folder, so a scan is paid for when that misses.
std::optional<std::string> FindEntryNoCase(const fs::path& folder, std::string_view name)
{
    std::error_code ec;
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found && !ec)
        return std::string(name);
    const std::u16string wanted = FromUtf8(name);
    std::optional<std::string> best;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        // A folder is listed in no fixed order, so taking the smallest match keeps the answer
        // stable: with "README" and "Readme" present, "readme" finds "README", as 'E' sorts before
        // 'e'.
        if (EqualsNoCase(FromUtf8(candidate), wanted) && (!best || candidate < *best))
            best = std::move(candidate);
    }
    return best;
}

DWORD MissingPathError(const fs::path& hostPath)
{
    std::error_code ec;
    return fs::is_directory(hostPath.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD SetLastErrorFromErrno(int error, const fs::path& hostPath)
{
    DWORD code = 0;
    switch (error) {
    case ENOENT: code = MissingPathError(hostPath); break;
    case EISDIR: code = ERROR_ACCESS_DENIED; break; // a folder opened as a file
    default: code = Win32ErrorFromErrno(error); break;
    }
    SetLastError(code);
    return code;
}

std::optional<fs::path> HostPathOf(const char16_t* windowsPath)
{
    if (!windowsPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    return HostPath(std::u16string_view(windowsPath, WideLength(windowsPath)));
}

DWORD CreateHostFolderTree(const fs::path& folder)
{
    fs::path current;
    for (const fs::path& component : folder) {
        current /= component;
        // EEXIST is passed over because leading prefixes such as "/" and "/a" usually exist
        // already; it also covers a plain file in that place, which the closing is_directory test
        // catches.
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST)
            return Win32ErrorFromErrno(errno);
    }
    std::error_code ec;
    return fs::is_directory(folder, ec) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// Opens a file without following a final link and without blocking on FIFOs or devices;
// the result must be a regular file. Invalid with the last error set.
UniqueFd OpenRegularFile(const fs::path& host, int flags, unsigned mode, struct stat& info)
{
    UniqueFd fd(::open(host.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode));
    if (!fd.valid()) {
        SetLastErrorFromErrno(errno, host);
        return fd;
    }
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return UniqueFd();
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK served the open alone; clearing it gives callers ordinary blocking I/O, and the
    // mask keeps other flags such as O_APPEND.
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        SetLastErrorFromErrno(errno, host);
        return UniqueFd();
    }
    return fd;
}

DWORD AttributesOf(const fs::path& host, const struct stat& info)
{
    DWORD attributes = 0;
    if (S_ISLNK(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        struct stat target {};
        // stat follows the link, so a link to a folder carries both bits, while a dangling one
        // gets the reparse bit without an error.
        if (::stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
            attributes |= FILE_ATTRIBUTE_DIRECTORY;
    } else {
        attributes |= S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    }
    if (!(info.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

DWORD CopyToCallerBuffer(std::u16string_view text, char16_t* buffer, DWORD size)
{
    // "C:\Windows" has 10 characters: with size 10 the buffer stays untouched and 11 is returned,
    // with size 11 the text fits and 10 is returned. For a non-null buffer, a result below `size`
    // thus means success.
    if (!buffer || text.size() + 1 > size)
        return static_cast<DWORD>(text.size() + 1);
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

std::u16string CurrentUserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char storage[4096];
    // getpwuid_r returns 0 with a null `found` when the uid has no entry, hence both tests.
    if (getpwuid_r(geteuid(), &entry, storage, sizeof storage, &found) == 0 && found && found->pw_name[0])
        return FromUtf8(found->pw_name);
    return u"User";
}


} // namespace platform::files
