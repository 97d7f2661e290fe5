// Files and folders by Windows path: attributes, create/remove, copy, move, delete, streams.
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/random_names.h"
#include "../common/write_all.h"
#include "files_internal.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using platform::files::HostPathOf;
using platform::files::OpenRegularFile;
using platform::files::SetLastErrorFromErrno;
using platform::files::UniqueFd;

namespace {

// Carries out Windows-style file calls on the host file system. A call turns its Windows path into
// a host path with HostPathOf, does the POSIX work, and on failure leaves a Win32 code as the last
// error. The later part works by host path, and its writers of new files return the problem as
// text, empty on success: OpenTrustedFolder walks to a folder while checking who controls it, and
// WriteNewFileAt puts a file there under a temporary name and renames it. Local descriptors sit in
// UniqueFd, so early returns close them.
BOOL FailWith(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

BOOL FailFromErrno(int error, const fs::path& host)
{
    SetLastErrorFromErrno(error, host);
    return FALSE;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

BOOL CopyHostFile(const fs::path& source, const fs::path& target, bool failIfExists)
{
    struct stat sourceInfo {};
    UniqueFd in = OpenRegularFile(source, O_RDONLY, 0, sourceInfo);
    if (!in.valid())
        return FALSE;
    // There is no O_TRUNC here: an existing target keeps its content until SameFile has shown that
    // it is not the source.
    const int flags = O_WRONLY | O_CREAT | (failIfExists ? O_EXCL : 0);
    struct stat targetInfo {};
    UniqueFd out = OpenRegularFile(target, flags, sourceInfo.st_mode & 0777, targetInfo);
    if (!out.valid())
        return GetLastError() == ERROR_ALREADY_EXISTS ? FailWith(ERROR_FILE_EXISTS) : FALSE;
    if (SameFile(sourceInfo, targetInfo))
        return FailWith(ERROR_SHARING_VIOLATION); // truncating the target would destroy the source
    if (::ftruncate(out.get(), 0) != 0)
        return FailFromErrno(errno, target);
    char block[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FailFromErrno(errno, source);
        if (got == 0)
            break;
        if (!platform::WriteAll(out.get(), block, static_cast<std::size_t>(got)))
            return FailFromErrno(errno, target);
    }
    // The mode given at creation is cut by the umask and does not touch an existing target, so it
    // is set again: 0775 under umask 022 is created as 0755 and ends as 0775.
    if (::fchmod(out.get(), sourceInfo.st_mode & 0777) != 0)
        return FailFromErrno(errno, target);
    return TRUE;
}

// The host path a rename should create: when the new name resolves to the source itself
// (the same entry spelled in another case), the new spelling of the last component.
fs::path RenameTarget(const fs::path& source, const fs::path& target, const char16_t* newPath)
{
    struct stat sourceInfo {}, targetInfo {};
    if (::lstat(source.c_str(), &sourceInfo) != 0 || ::lstat(target.c_str(), &targetInfo) != 0 ||
        !SameFile(sourceInfo, targetInfo))
        return target;
    std::optional<std::u16string> full = platform::FullWindowsPath(newPath);
    if (!full)
        return target;
    const std::size_t lastSeparator = full->find_last_of(u'\\');
    return target.parent_path() / platform::ToUtf8(std::u16string_view(*full).substr(lastSeparator + 1));
}

// The two fields must agree: fdopen wants a stream mode the descriptor's flags allow, and it does
// not truncate for "w", so O_TRUNC has to be in the flags.
struct OpenMode {
    int flags = 0;
    const char* streamMode = nullptr;
};

// The open flags and fdopen mode of a C-runtime mode string; nullopt when it is not one.
std::optional<OpenMode> ParseOpenMode(std::u16string_view mode)
{
    if (mode.empty())
        return std::nullopt;
    bool plus = false;
    // Order does not matter after the first letter: "rb+" and "r+b" both give O_RDWR with "r+".
    // 'b', 't' and 'N' change nothing, and another letter such as 'x' rejects the mode.
    for (char16_t c : mode.substr(1)) {
        if (c == u'+')
            plus = true;
        else if (c != u'b' && c != u't' && c != u'N')
            return std::nullopt;
    }
    switch (mode[0]) {
    case u'r': return OpenMode{plus ? O_RDWR : O_RDONLY, plus ? "r+" : "r"};
    case u'w': return OpenMode{(plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, plus ? "w+" : "w"};
    case u'a': return OpenMode{(plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND, plus ? "a+" : "a"};
    default: return std::nullopt;
    }
}

} // namespace

DWORD GetFileAttributesW(const char16_t* path)
{
    std::optional<fs::path> host = HostPathOf(path);
    if (!host)
        return INVALID_FILE_ATTRIBUTES;
    struct stat info {};
    // lstat looks at the entry itself, so a link whose target is gone still has attributes, and
    // PathFileExistsW answers TRUE for it.
    if (::lstat(host->c_str(), &info) != 0) {
        SetLastErrorFromErrno(errno, *host);
        return INVALID_FILE_ATTRIBUTES;
    }
    return platform::files::AttributesOf(*host, info);
}

BOOL PathFileExistsW(const char16_t* path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

BOOL CreateDirectoryW(const char16_t* path, const void* /*securityAttributes*/)
{
    std::optional<fs::path> host = HostPathOf(path);
    if (!host)
        return FALSE;
    // mkdir gives ENOENT when a parent is missing, which is answered as ERROR_PATH_NOT_FOUND; the
    // shared mapping would say ERROR_FILE_NOT_FOUND.
    if (::mkdir(host->c_str(), 0755) != 0)
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* path)
{
    std::optional<fs::path> host = HostPathOf(path);
    if (!host)
        return FALSE;
    struct stat info {};
    if (::lstat(host->c_str(), &info) != 0)
        return FailFromErrno(errno, *host);
    if (!S_ISDIR(info.st_mode))
        return FailWith(ERROR_DIRECTORY);
    // POSIX lets rmdir report a folder with entries as either errno, and the shared mapping would
    // turn EEXIST into ERROR_ALREADY_EXISTS.
    if (::rmdir(host->c_str()) != 0)
        return FailWith(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : platform::Win32ErrorFromErrno(errno));
    return TRUE;
}

BOOL DeleteFileW(const char16_t* path)
{
    std::optional<fs::path> host = HostPathOf(path);
    if (!host)
        return FALSE;
    struct stat info {};
    if (::lstat(host->c_str(), &info) != 0)
        return FailFromErrno(errno, *host);
    // A link to a folder passes this test, since lstat describes the link; unlink then removes the
    // link and leaves the folder alone.
    if (S_ISDIR(info.st_mode))
        return FailWith(ERROR_ACCESS_DENIED);
    if (::unlink(host->c_str()) != 0)
        return FailFromErrno(errno, *host);
    return TRUE;
}

BOOL CopyFileW(const char16_t* existingPath, const char16_t* newPath, BOOL failIfExists)
{
    std::optional<fs::path> source = HostPathOf(existingPath);
    if (!source)
        return FALSE;
    std::optional<fs::path> target = HostPathOf(newPath);
    if (!target)
        return FALSE;
    return CopyHostFile(*source, *target, failIfExists != FALSE);
}

BOOL MoveFileExW(const char16_t* existingPath, const char16_t* newPath, DWORD flags)
{
    if (!newPath)
        return FailWith(ERROR_NOT_SUPPORTED);
    std::optional<fs::path> source = HostPathOf(existingPath);
    if (!source)
        return FALSE;
    std::optional<fs::path> resolved = HostPathOf(newPath);
    if (!resolved)
        return FALSE;
    struct stat sourceInfo {};
    if (::lstat(source->c_str(), &sourceInfo) != 0)
        return FailFromErrno(errno, *source);
    const fs::path target = RenameTarget(*source, *resolved, newPath);
    // Nothing is left to rename, and without this return RENAME_NOREPLACE would fail with EEXIST
    // on the source's own name.
    if (target == *source)
        return TRUE;

    const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    // RENAME_NOREPLACE makes the test for an existing target and the rename one step in the
    // kernel, so a file that appears in between is not overwritten.
    const int result = replace ? ::rename(source->c_str(), target.c_str())
                               : ::renameat2(AT_FDCWD, source->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (result == 0)
        return TRUE;
    switch (errno) {
    case EEXIST:
        return FailWith(replace ? ERROR_ACCESS_DENIED : ERROR_ALREADY_EXISTS);
    case EISDIR:
    case ENOTEMPTY:
        return FailWith(ERROR_ACCESS_DENIED);
    case EXDEV:
        // A rename cannot cross file systems. The fallback is copy and delete, and CopyHostFile
        // handles regular files, so folders and links get ERROR_NOT_SAME_DEVICE even with
        // MOVEFILE_COPY_ALLOWED.
        if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sourceInfo.st_mode))
            return FailWith(ERROR_NOT_SAME_DEVICE);
        if (!CopyHostFile(*source, target, !replace))
            return GetLastError() == ERROR_FILE_EXISTS ? FailWith(ERROR_ALREADY_EXISTS) : FALSE;
        // The source goes last, after the whole copy has succeeded; if this step fails, both files
        // exist and the call reports failure.
        if (::unlink(source->c_str()) != 0)
            return FailFromErrno(errno, *source);
        return TRUE;
    default:
        return FailFromErrno(errno, target);
    }
}

namespace platform {

std::FILE* OpenFileW(const char16_t* path, const char16_t* mode)
{
    std::optional<OpenMode> parsed = mode ? ParseOpenMode(std::u16string_view(mode, WideLength(mode))) : std::nullopt;
    if (!parsed) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::optional<fs::path> host = HostPathOf(path);
    if (!host)
        return nullptr;
    struct stat info {};
    UniqueFd fd = OpenRegularFile(*host, parsed->flags, 0666, info);
    if (!fd.valid())
        return nullptr;
    std::FILE* stream = ::fdopen(fd.get(), parsed->streamMode);
    if (!stream) {
        SetLastErrorFromErrno(errno, *host);
        return nullptr;
    }
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; without Release it
    // would be closed twice. On the failure path above, `fd` still owns it.
    fd.Release();
    return stream;
}

namespace {

// Writes `bytes` as the new file `name` of the folder `folderFd` (see WriteNewFile); `shown`
// names it in the problem told.
std::string WriteNewFileAt(int folderFd, const std::string& name, const std::string& shown,
                           std::span<const std::uint8_t> bytes, mode_t mode)
{
    const std::string temporary = name + UnguessableName(".") + ".part";
    // The file starts as 0600 under its temporary name, so other users cannot open it half
    // written. O_EXCL refuses a name already present, even a dangling link.
    UniqueFd fd(::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return "cannot write " + shown + ": " + std::strerror(errno);
    // The steps stop at the first failure. fchmod sets the final mode regardless of the umask, and
    // Close is part of the chain so that the rename waits for its result.
    const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), bytes.data(), bytes.size()) && fd.Close();
    // Renaming within one folder is atomic and replaces an existing `name`: a reader finds the old
    // file or the complete new one.
    if (written && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) == 0)
        return {};
    // The text is built before unlinkat, which may change errno.
    const std::string problem = "cannot write " + shown + ": " + std::strerror(errno);
    ::unlinkat(folderFd, temporary.c_str(), 0);
    return problem;
}

bool IsOwnOrRoots(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// Whether this user may rely on what a folder with these attributes holds: this user's or root's,
// and sticky if those `sharedWrite` names (S_IWOTH, with S_IWGRP the group too) may write it
// (else they could replace what is in it). Empty when it may, else why not, for a line that
// names the folder.
std::string UntrustedFolder(const struct stat& st, mode_t sharedWrite = S_IWOTH)
{
    if (!IsOwnOrRoots(st.st_uid))
        return "is uid " + std::to_string(st.st_uid) + "'s";
    // With the default mask 0775 passes and 0777 is refused; with S_IWGRP added, 0775 is refused
    // too. 01777 passes both, since the sticky bit keeps other users from replacing entries that
    // are not theirs.
    if ((st.st_mode & sharedWrite) && !(st.st_mode & S_ISVTX))
        return (sharedWrite & S_IWGRP) ? "is writable by group or others and not sticky"
                                       : "is writable by others and not sticky";
    return {};
}

// This budget covers a whole walk, nested links included, because OpenTrustedFolder hands the
// remaining count on by reference; a loop of links therefore ends.
constexpr int kMaxLinksFollowed = 40;

// "the folder a/b", or "the folder b on the way to a/b/c" for a folder short of the last.
std::string Named(const char* what, const fs::path& walked, const fs::path& path)
{
    std::string text = std::string("the ") + what + " " + walked.string();
    if (walked != path)
        text += " on the way to " + path.string();
    return text;
}

// Folders on the way are opened for search only: a folder this user may enter and not list
// (mode 0711) is as good a way as any.
constexpr int kFolderWay = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Opens (making what is missing, unless `missing` refuses it) the folder `path` from the folder
// `from`, component by component: a link is followed only when this user or root made it, and a
// folder is entered only when it is one this user may rely on (UntrustedFolder, with
// `sharedWrite`). Invalid with the problem told otherwise. The descriptor serves for the calls
// relative to it (O_PATH).
UniqueFd OpenTrustedFolder(UniqueFd from, const fs::path& path, int& linksLeft, std::string& problem,
                           mode_t sharedWrite = S_IWOTH, files::MissingFolders missing = files::MissingFolders::Make)
{
    UniqueFd folder = std::move(from);
    fs::path walked;
    if (path.is_absolute()) {
        // Each folder entered is checked below; "/" the walk starts from is checked here.
        folder = UniqueFd(::open("/", kFolderWay));
        walked = "/";
        struct stat st {};
        if (!folder.valid() || ::fstat(folder.get(), &st) != 0) {
            problem = std::string("cannot open the folder /: ") + std::strerror(errno);
            return UniqueFd();
        }
        if (const std::string untrusted = UntrustedFolder(st, sharedWrite); !untrusted.empty()) {
            problem = Named("folder", walked, path) + " " + untrusted;
            return UniqueFd();
        }
    }
    for (const fs::path& part : path.relative_path()) {
        const std::string name = part.string();
        // A trailing slash yields an empty part. ".." is not skipped: it is opened from the held
        // descriptor like another name, so after a link it means the real parent, and that folder
        // is checked too.
        if (name.empty() || name == ".")
            continue;
        walked /= part;
        struct stat st {};
        if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
            if (missing == files::MissingFolders::Refuse) {
                problem = Named("folder", walked, path) + " does not exist";
                return UniqueFd();
            }
            // EEXIST means the entry was made in the meantime; the second fstatat then reads what
            // is there, and it goes through the same checks as an older entry.
            if (::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
                problem = "cannot make " + Named("folder", walked, path) + ": " + std::strerror(errno);
                return UniqueFd();
            }
            ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        }
        if (S_ISLNK(st.st_mode)) {
            if (!IsOwnOrRoots(st.st_uid) || --linksLeft < 0) {
                problem = Named("link", walked, path) + " is uid " + std::to_string(st.st_uid) + "'s";
                return UniqueFd();
            }
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
            // readlinkat adds no terminator and cuts a long target silently, so a result that
            // fills the buffer counts as unreadable.
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) {
                problem = "cannot read " + Named("link", walked, path);
                return UniqueFd();
            }
            target.resize(static_cast<std::size_t>(length));
            // A relative target is walked from the folder that holds the link, an absolute one
            // starts over at "/". For a/l/c with l pointing to ../x, the nested walk goes up from
            // a and into x, and this loop goes on with c.
            folder = OpenTrustedFolder(std::move(folder), target, linksLeft, problem, sharedWrite, missing);
            if (!folder.valid())
                return folder;
            continue;
        }
        // O_NOFOLLOW makes this fail if the entry was swapped for a link after fstatat, and fstat
        // reads the opened folder itself, so the check below covers exactly what is entered.
        UniqueFd next(::openat(folder.get(), name.c_str(), kFolderWay | O_NOFOLLOW));
        if (!next.valid() || ::fstat(next.get(), &st) != 0) {
            problem = "cannot open " + Named("folder", walked, path) + ": " + std::strerror(errno);
            return UniqueFd();
        }
        if (const std::string untrusted = UntrustedFolder(st, sharedWrite); !untrusted.empty()) {
            problem = Named("folder", walked, path) + " " + untrusted;
            return UniqueFd();
        }
        folder = std::move(next);
    }
    return folder;
}

} // namespace

std::string WriteNewFile(const fs::path& path, std::span<const std::uint8_t> bytes, mode_t mode)
{
    UniqueFd here(::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here.valid())
        return "cannot write " + path.string() + ": " + std::strerror(errno);
    return WriteNewFileAt(here.get(), path.filename().string(), path.string(), bytes, mode);
}

int OpenFolderForNewFiles(const fs::path& folder, std::string& problem)
{
    int linksLeft = kMaxLinksFollowed;
    UniqueFd opened = OpenTrustedFolder(UniqueFd(::open(".", kFolderWay)), folder, linksLeft, problem);
    // The walk checks the folders it enters, not the one it starts in: the current folder, which
    // is the folder itself for "" or ".".
    struct stat st {};
    if (opened.valid() && ::fstat(opened.get(), &st) == 0)
        if (const std::string untrusted = UntrustedFolder(st); !untrusted.empty()) {
            std::error_code ignored;
            const bool current = folder.empty() || folder == ".";
            problem = "the folder " + (current ? fs::current_path(ignored) : folder).string() + " " + untrusted;
            opened.Reset();
        }
    // Ownership passes to the caller, who must close the descriptor; a negative value means
    // `problem` holds the reason.
    return opened.Release();
}

UniqueFd files::OpenFolderOnlyItsOwnersChange(const fs::path& folder, std::string& problem, MissingFolders missing)
{
    int linksLeft = kMaxLinksFollowed;
    // S_IWGRP makes this stricter than OpenFolderForNewFiles: a 0775 folder on the way passes
    // there and stops the walk here.
    return OpenTrustedFolder(UniqueFd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), folder, linksLeft, problem,
                             S_IWGRP | S_IWOTH, missing);
}

std::string WriteNewFileInTrustedFolder(const fs::path& folder, const std::string& name,
                                        std::span<const std::uint8_t> bytes, mode_t mode)
{
    std::string problem;
    UniqueFd opened(OpenFolderForNewFiles(folder, problem));
    if (!opened.valid())
        return "cannot write " + (folder / name).string() + ": " + problem;
    return WriteNewFileAt(opened.get(), name, (folder / name).string(), bytes, mode);
}

// Members are initialised in declaration order and the fd_ initialiser writes into problem_, so
// problem_ must be declared before fd_. A failed open does not throw: Write returns the stored
// text and Read gives nullopt.
FolderOpenedOnce::FolderOpenedOnce(const fs::path& folder)
    : path_(folder), fd_(OpenFolderForNewFiles(folder, problem_))
{
}

FolderOpenedOnce::~FolderOpenedOnce()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string FolderOpenedOnce::Write(const std::string& name, std::span<const std::uint8_t> bytes, mode_t mode) const
{
    if (fd_ < 0)
        return "cannot write " + (path_ / name).string() + ": " + problem_;
    return WriteNewFileAt(fd_, name, (path_ / name).string(), bytes, mode);
}

std::optional<std::vector<std::uint8_t>> FolderOpenedOnce::Read(const std::string& name, std::size_t size) const
{
    UniqueFd fd(fd_ < 0 ? -1 : ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    const ssize_t read = ::pread(fd.get(), bytes.data(), size, 0);
    // The file must hold at least `size` bytes: for 16, a 10-byte file gives nullopt and a 20-byte
    // file its first 16 bytes.
    return read == static_cast<ssize_t>(size) ? std::optional(std::move(bytes)) : std::nullopt;
}

bool WriteWideText(std::FILE* file, std::u16string_view text)
{
    if (!file)
        return false;
    const std::string bytes = ToUtf8(text);
    // The count is in UTF-8 bytes, not characters, and empty text counts as success. fwrite may
    // just fill the stream's buffer, so a disk error can appear as late as fclose.
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

} // namespace platform
