// Files and folders of the emulated machine by Windows path: attributes, folder creation and
// removal, copy, move, delete, and C-runtime file streams.
//
// Paths are mapped with platform::HostPath (case-insensitive lookup of existing names).
// Files are never opened through a symbolic link as their last component.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "platform/handles.h"
#include "platform/time.h"
#include "platform/errors.h"
#include "platform/types.h"

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x00000001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x00000002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x00000004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x00000010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x00000020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x00000400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x00000002;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;


// Attributes of a file or folder: FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_ARCHIVE
// for files, plus READONLY when the owner may not write and REPARSE_POINT for a link.
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (the folder exists, the name not) or
// ERROR_PATH_NOT_FOUND (a folder on the way is missing).
DWORD GetFileAttributesW(const char16_t* path);

// TRUE when the path names an existing file or folder (last error as GetFileAttributesW).
BOOL PathFileExistsW(const char16_t* path);

// Creates one folder, writable by its owner only (the security attributes are accepted and
// ignored). FALSE with ERROR_ALREADY_EXISTS when the name exists (a drive root included),
// ERROR_PATH_NOT_FOUND when its parent folder is missing, ERROR_ACCESS_DENIED without permission.
BOOL CreateDirectoryW(const char16_t* path, const void* securityAttributes);

// Removes an empty folder. FALSE with ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (a file),
// ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND.
BOOL RemoveDirectoryW(const char16_t* path);

// Deletes a file (a link itself, never its target). FALSE with ERROR_FILE_NOT_FOUND /
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED for a folder.
BOOL DeleteFileW(const char16_t* path);

// Copies a regular file's bytes and mode. With failIfExists an existing target gives
// ERROR_FILE_EXISTS; a copy onto the source itself gives ERROR_SHARING_VIOLATION; a source that
// is a link or not a regular file gives ERROR_ACCESS_DENIED.
BOOL CopyFileW(const char16_t* existingPath, const char16_t* newPath, BOOL failIfExists);

// Renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing target gives
// ERROR_ALREADY_EXISTS (checked atomically); across file systems a file is copied and the
// source deleted only with MOVEFILE_COPY_ALLOWED, else ERROR_NOT_SAME_DEVICE. A null new path
// (delete at reboot) is not supported: ERROR_NOT_SUPPORTED.
BOOL MoveFileExW(const char16_t* existingPath, const char16_t* newPath, DWORD flags);

// One entry found by FindFirstFileW / FindNextFileW. Times are UTC in 100 ns since 1601
// (creation = the host's status-change time); there are no short names.
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// Starts listing the entries of a folder whose names match the last component of `pattern`
// without regard to case ('*' any run of characters, '?' one character, "*.*" everything).
// The names are taken when the search starts and come in case-insensitive order; a
// folder other than a drive root also lists "." and "..". Returns a search handle for
// FindNextFileW and FindClose (not CloseHandle) with the first entry in `data`;
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no match), ERROR_PATH_NOT_FOUND (no such
// folder) or ERROR_INVALID_NAME.
HANDLE FindFirstFileW(const char16_t* pattern, WIN32_FIND_DATAW* data);

// The next entry; FALSE with ERROR_NO_MORE_FILES at the end, ERROR_INVALID_HANDLE for a
// handle that is not an open search.
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* data);

// Ends a search; FALSE with ERROR_INVALID_HANDLE for a handle that is not an open search.
BOOL FindClose(HANDLE search);

namespace platform {

// _wfopen: opens a file stream. Modes "r", "w", "a", with "+" and "b"/"t" as the C runtime
// takes them; text and binary mode are the same here (no line-end translation). Never
// follows a link as the last component, refuses anything but a regular file without
// blocking (a FIFO, a device), and the descriptor is close-on-exec. nullptr with the last
// error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_INVALID_PARAMETER for an unknown mode). The caller closes the stream with fclose.
std::FILE* OpenFileW(const char16_t* path, const char16_t* mode);

// What fputws of UTF-16 text to a text-mode stream does here: the text is written as UTF-8
// (not in a code page), without line-end translation. True when every byte was written.
bool WriteWideText(std::FILE* file, std::u16string_view text);

// A folder of this user's opened once, as OpenFolderForNewFiles opens it (made where missing),
// for files kept in it: a link or folder put on its path later steers none of them. Each file
// is read without following a link and written as WriteNewFile writes it, relative to the folder.
class FolderOpenedOnce {
public:
    explicit FolderOpenedOnce(const std::filesystem::path& folder);
    ~FolderOpenedOnce();
    FolderOpenedOnce(const FolderOpenedOnce&) = delete;
    FolderOpenedOnce& operator=(const FolderOpenedOnce&) = delete;

    // What kept the folder from being opened; empty when it is open.
    const std::string& problem() const { return problem_; }
    // Writes `bytes` as the new file `name` (a file of this user's at the name is replaced, a
    // link there is not followed); the problem, or empty when the file is in place.
    std::string Write(const std::string& name, std::span<const std::uint8_t> bytes, mode_t mode) const;
    // The first `size` bytes of the regular file `name`, or nullopt when there is no such file
    // (a link is none) or it is shorter.
    std::optional<std::vector<std::uint8_t>> Read(const std::string& name, std::size_t size) const;

private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::string problem_;
};

// Writes `bytes` as a new file of this user's at the host path `path` with `mode`: made under
// a name nobody can foresee beside it and renamed into place when whole, so that nothing
// another user planted at the name (a link, a file of theirs) is written through. The problem,
// or empty when the file is in place.
std::string WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, mode_t mode);

// Opens the folder `folder` ("" or "." the current one), made where missing (0755 less the
// umask), for new files of this user's made relative to it: it is reached component by
// component, following only links of this user's or root's and entering only folders of this
// user's or root's that others cannot write unless sticky, and the folder itself is such a
// folder, so no link or folder another user planted on the way steers a file elsewhere, and no
// folder swapped in later takes one made after. The folders on the way need only be searchable
// (mode 0711 will do). The descriptor (O_PATH, for the calls relative to it, close-on-exec; the
// caller closes it), or -1 with `problem` set to what stands in the way.
int OpenFolderForNewFiles(const std::filesystem::path& folder, std::string& problem);

// WriteNewFile of `name` in `folder` (made where missing), for a folder another user may have
// a hand in, reached as OpenFolderForNewFiles reaches it.
std::string WriteNewFileInTrustedFolder(const std::filesystem::path& folder, const std::string& name,
                                        std::span<const std::uint8_t> bytes, mode_t mode);

} // namespace platform
