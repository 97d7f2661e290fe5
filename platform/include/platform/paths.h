// Windows paths of the emulated machine and the host paths they stand for.
//
// Drive C: is the folder "<machine root>/c"; drive Z: is the host's file-system root "/", so
// programs and modules outside the machine root have Windows paths too. Other drives and UNC
// names do not exist. Both '\' and '/' separate components.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/types.h"

namespace platform {

// The host path of a Windows path. Relative paths resolve against the process's current
// directory; "." and ".." are folded first, and a ".." that would climb above the drive root
// is refused. Each existing component is matched without regard to case (the existing name's
// spelling wins); from the first missing component on, the given spelling is kept.
// On failure: nullopt, and the last error is ERROR_PATH_NOT_FOUND (no such drive, UNC name),
// ERROR_BAD_PATHNAME (".." above the root) or ERROR_INVALID_NAME (a character Windows
// forbids in names: < > : " | ? * or a control character). Never creates anything but the
// drive's own folder. Thread-safe.
std::optional<std::filesystem::path> HostPath(std::u16string_view windowsPath);

// The Windows path of a host path (made absolute against the host's working folder and
// folded lexically): "C:\..." under the machine's drive C, "Z:\..." elsewhere.
std::u16string WindowsPath(const std::filesystem::path& hostPath);

// The full Windows path of a (possibly relative) Windows path, "." and ".." folded, with '\'
// separators and no trailing separator except at a drive root. nullopt with the last error
// set as HostPath sets it.
std::optional<std::u16string> FullWindowsPath(std::u16string_view windowsPath);

// Limits of the parts SplitPathW yields, in characters including the terminator.
inline constexpr std::size_t kMaxDrive = 3;
inline constexpr std::size_t kMaxDir = 256;
inline constexpr std::size_t kMaxFname = 256;
inline constexpr std::size_t kMaxExt = 256;

// Splits a path into drive ("C:"), folder (up to and including the last separator), file name
// and extension (from the last '.' of the final component on), as _wsplitpath_s does. Any
// output may be null with size 0 to skip it. Returns 0; EINVAL (outputs emptied) for a null
// path or a null output with a non-zero size or a non-null output with size 0; ERANGE
// (outputs emptied) when a part does not fit its buffer.
int SplitPathW(const char16_t* path, char16_t* drive, std::size_t driveSize, char16_t* dir, std::size_t dirSize,
               char16_t* fname, std::size_t fnameSize, char16_t* ext, std::size_t extSize);

} // namespace platform

// The process's current directory (a Windows path; C:\Windows\system32 at start).
// Returns the length without terminator, or, when the buffer is too small, the size needed
// including the terminator (buffer untouched). Thread-safe.
DWORD GetCurrentDirectoryW(DWORD bufferLength, char16_t* buffer);

// Makes an existing folder the current directory. FALSE with ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND when it is missing, ERROR_DIRECTORY when it names a file.
BOOL SetCurrentDirectoryW(const char16_t* path);

