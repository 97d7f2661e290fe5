// Helpers shared by the files, folders, profile and module code of the platform layer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

#include "../common/unique_fd.h"

struct stat;

namespace platform::files {

// A Windows path split into its drive letter (upper case) and folded components.
struct WindowsPathParts {
    char16_t drive = u'C';
    std::vector<std::u16string> components;
};

// Parses a Windows path against the current directory; nullopt with the last error set.
std::optional<WindowsPathParts> ParseWindowsPath(std::u16string_view path);

// "C:\a\b" from parts.
std::u16string JoinWindowsPath(const WindowsPathParts& parts);

// The host folder of a drive (C: or Z:), created for C: on demand; nullopt for other drives.
std::optional<std::filesystem::path> DriveRoot(char16_t drive);

// The name of an entry of `folder` equal to `name` without regard to case (an exact match
// first, else the smallest matching name), or nullopt.
std::optional<std::string> FindEntryNoCase(const std::filesystem::path& folder, std::string_view name);

// The Win32 error for a host path that does not exist: ERROR_FILE_NOT_FOUND when its folder
// exists, else ERROR_PATH_NOT_FOUND.
DWORD MissingPathError(const std::filesystem::path& hostPath);

// Sets the last error from errno (ENOENT refined by MissingPathError) and returns it.
DWORD SetLastErrorFromErrno(int error, const std::filesystem::path& hostPath);

// The host path of a caller's NUL-terminated Windows path; nullopt with the last error set
// (ERROR_INVALID_PARAMETER for null).
std::optional<std::filesystem::path> HostPathOf(const char16_t* windowsPath);

// Creates a host folder and its missing parents, each writable by its owner only.
// ERROR_SUCCESS or the Win32 error.
DWORD CreateHostFolderTree(const std::filesystem::path& folder);

// Copies text into a caller's buffer with the GetWindowsDirectoryW contract: the length
// without terminator, or the size needed including the terminator when it does not fit.
DWORD CopyToCallerBuffer(std::u16string_view text, char16_t* buffer, DWORD size);

// The user this process runs as (the emulated machine's user name).
std::u16string CurrentUserName();

using platform::UniqueFd;

// Opens a host file without following a final link and without blocking on FIFOs or devices
// (close-on-exec); it must be a regular file, described in `info`. Invalid with the last
// error set (ERROR_ACCESS_DENIED for a link or a non-file).
UniqueFd OpenRegularFile(const std::filesystem::path& host, int flags, unsigned mode, struct stat& info);

// What a walk to a folder does with a folder missing on the way: makes it, or fails.
enum class MissingFolders { Make, Refuse };

// Opens the folder `folder` as OpenFolderForNewFiles reaches it (made where missing unless
// `missing` refuses it, following only links of this user's or root's), entering only folders
// of this user's or root's that neither group nor others may write unless sticky: for a folder
// whose entries must stay where they are for this user (the machine root's). Invalid with
// `problem` set to what stands in the way (naming the link or folder).
UniqueFd OpenFolderOnlyItsOwnersChange(const std::filesystem::path& folder, std::string& problem,
                                       MissingFolders missing = MissingFolders::Make);

// The Windows attributes of a host entry whose lstat is `info` (see GetFileAttributesW).
DWORD AttributesOf(const std::filesystem::path& host, const struct stat& info);

// The file a module name denotes, found as LoadLibraryW finds it (a bare name beside the caller,
// the program and along the emulated Path).
std::optional<std::filesystem::path> ModuleFileByName(const std::u16string& name, const void* callerAddress);

} // namespace platform::files
