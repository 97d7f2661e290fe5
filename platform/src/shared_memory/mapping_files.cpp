// Mapping files: name checks, creation, joining, holder locks and removal by the last holder.
#include "mapping_files.h"

#include "../common/file_locks.h"
#include "../common/own_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/sync.h" // platform::CurrentSessionId
#include "platform/text.h"

namespace platform::shared_memory {
namespace {

constexpr std::uint32_t kMagic = 0x4D383451;

struct Header {
    std::uint32_t magic;
    std::uint32_t readOnly;
    std::uint64_t size;
    std::uint32_t nameUnits;
    char16_t name[MAX_PATH];
};
static_assert(sizeof(Header) <= kHeaderSize);

struct ParsedName {
    std::string folder;
    std::u16string_view leaf;
    DWORD error = ERROR_SUCCESS;
};

ParsedName ParseMappingName(std::u16string_view name)
{
    ParsedName parsed;
    if (name.size() > MAX_PATH) {
        parsed.error = ERROR_FILENAME_EXCED_RANGE;
        return parsed;
    }
    parsed.folder = "session-" + std::to_string(CurrentSessionId());
    parsed.leaf = name;
    if (std::size_t slash = name.find(u'\\'); slash != std::u16string_view::npos) {
        std::u16string_view prefix = name.substr(0, slash);
        if (EqualsNoCase(prefix, u"Global"))
            parsed.folder = "global";
        else if (!EqualsNoCase(prefix, u"Local")) {
            parsed.error = ERROR_PATH_NOT_FOUND;
            return parsed;
        }
        parsed.leaf = name.substr(slash + 1);
    }
    if (parsed.leaf.empty() || parsed.leaf.find_first_of(u"\\/") != std::u16string_view::npos)
        parsed.error = ERROR_INVALID_NAME;
    return parsed;
}

// The file's name is a hash of the mapping's name (so no name can form a path); the header
// keeps the full name to tell two names of one hash apart.
std::string FileNameOf(std::u16string_view leaf)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : ToUtf8(leaf))
        hash = (hash ^ byte) * 0x100000001b3ull;
    char text[24];
    std::snprintf(text, sizeof text, "m-%016llx", static_cast<unsigned long long>(hash));
    return text;
}

UniqueFd OpenNamespace(const std::string& folder, DWORD& error)
{
    UniqueFd root(::open(MachineRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd mappings = root.valid() ? OpenSharedFolder(root.get(), "mappings") : UniqueFd();
    UniqueFd result = mappings.valid() ? OpenSharedFolder(mappings.get(), folder.c_str()) : UniqueFd();
    if (!result.valid())
        error = Win32ErrorFromErrno(errno);
    return result;
}

DWORD WriteHeader(int fd, std::u16string_view leaf, std::uint64_t size, bool readOnly)
{
    if (::ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) != 0)
        return errno == EFBIG || errno == ENOSPC ? ERROR_NOT_ENOUGH_MEMORY : Win32ErrorFromErrno(errno);
    Header header{};
    header.magic = kMagic;
    header.readOnly = readOnly ? 1 : 0;
    header.size = size;
    header.nameUnits = static_cast<std::uint32_t>(leaf.size());
    if (!leaf.empty())
        std::memcpy(header.name, leaf.data(), leaf.size() * sizeof(char16_t));
    if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return Win32ErrorFromErrno(errno);
    return ERROR_SUCCESS;
}

MappingResult CreateUnnamed(const MappingRequest& request)
{
    MappingResult result;
    UniqueFd fd(::memfd_create("q480-mapping", MFD_CLOEXEC));
    if (!fd.valid()) {
        result.error = Win32ErrorFromErrno(errno);
        return result;
    }
    result.error = WriteHeader(fd.get(), {}, request.size, request.readOnly);
    if (result.error == ERROR_SUCCESS)
        result.mapping = std::make_shared<MappingObject>(std::move(fd), UniqueFd(), std::string(), request.size,
                                                         request.readOnly);
    return result;
}

// A mapping file: its header's magic, and the size the header tells.
bool HasMappingMarks(int fd, const struct stat& st)
{
    Header header{};
    return ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) && header.magic == kMagic &&
           static_cast<std::uint64_t>(st.st_size) == kHeaderSize + header.size;
}

// Whether the open file is a mapping file `maker` made: a regular file of one link, theirs.
bool IsRecordOf(int fd, std::uint32_t maker)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == maker;
}

enum class Step { Done, Retry };

// A new file is completed unnamed and locked, then linked where the name is free, or, with
// `inPlace` (the owner of the machine root taking its name back), put in place of what holds it.
Step CreateNamed(UniqueFd& folder, const Namespace& place, const std::string& fileName, std::u16string_view leaf,
                 const MappingRequest& request, MappingResult& result, bool inPlace = false)
{
    ListOwnNames(place, {fileName});
    UniqueFd fd(::openat(folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        result.error = Win32ErrorFromErrno(errno);
        return Step::Done;
    }
    result.error = WriteHeader(fd.get(), leaf, request.size, request.readOnly);
    if (result.error == ERROR_SUCCESS && !LockWholeFile(fd.get(), F_RDLCK, false))
        result.error = Win32ErrorFromErrno(errno);
    if (result.error != ERROR_SUCCESS)
        return Step::Done;
    const Placed placed = !inPlace ? (LinkUnnamedFile(fd.get(), folder.get(), fileName) ? Placed::Done
                                      : errno == EEXIST                                  ? Placed::Retry
                                                                                         : Placed::Failed)
                                   : PutInPlace(folder.get(), fd.get(), fileName, HasMappingMarks, "file mapping",
                                                ToUtf8(leaf));
    if (placed != Placed::Done) {
        if (placed == Placed::Retry) // another creator won
            return Step::Retry;
        result.error = Win32ErrorFromErrno(errno);
        return Step::Done;
    }
    result.mapping = std::make_shared<MappingObject>(std::move(fd), std::move(folder), fileName, request.size,
                                                     request.readOnly);
    return Step::Done;
}

// A create that finds at the name another user's mapping (not root's, which may stand in for
// the caller's) or an entry that is no mapping file: the owner of the machine root takes the
// name back with a file of its own put in place; anyone else is refused with the maker told.
Step CreateInPlaceOfEntry(UniqueFd& folder, const Namespace& place, const std::string& fileName,
                          std::u16string_view leaf, const MappingRequest& request, MappingResult& result)
{
    if (OwnsMachineRoot())
        return CreateNamed(folder, place, fileName, leaf, request, result, true);
    TellNameTaken(folder.get(), fileName, "file mapping", ToUtf8(leaf));
    result.error = ERROR_ACCESS_DENIED;
    return Step::Done;
}

// fd holds the read lock on a mapping file that is still named.
void JoinNamed(UniqueFd& fd, UniqueFd& folder, const std::string& fileName, std::u16string_view leaf,
               MappingResult& result)
{
    Header header{};
    struct stat st {};
    bool whole = ::pread(fd.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                 ::fstat(fd.get(), &st) == 0 && header.magic == kMagic &&
                 static_cast<std::uint64_t>(st.st_size) == kHeaderSize + header.size;
    if (!whole) {
        result.error = ERROR_INVALID_HANDLE;
        return;
    }
    if (header.nameUnits != leaf.size() || std::memcmp(header.name, leaf.data(), leaf.size() * sizeof(char16_t)) != 0) {
        result.error = ERROR_INVALID_NAME; // two names of one hash
        return;
    }
    result.existed = true;
    result.mapping = std::make_shared<MappingObject>(std::move(fd), std::move(folder), fileName, header.size,
                                                     header.readOnly != 0);
}

} // namespace

MappingObject::MappingObject(UniqueFd file, UniqueFd folder, std::string fileName, std::uint64_t size,
                             bool readOnly)
    : file_(std::move(file)), folder_(std::move(folder)), fileName_(std::move(fileName)), size_(size),
      readOnly_(readOnly)
{
}

MappingObject::~MappingObject()
{
    // The write lock is granted only when no other holder is left.
    std::lock_guard nameLock(NameLock(fileName_));
    if (folder_.valid() && LockWholeFile(file_.get(), F_WRLCK, false) && NameStillRefersTo(folder_.get(), fileName_, file_.get()))
        ::unlinkat(folder_.get(), fileName_.c_str(), 0);
}

std::uint32_t MappingObject::owner() const
{
    struct stat st {};
    return ::fstat(file_.get(), &st) == 0 ? st.st_uid : static_cast<std::uint32_t>(-1);
}

MappingResult OpenMapping(const MappingRequest& request)
{
    if (request.name.empty())
        return CreateUnnamed(request);
    MappingResult result;
    ParsedName parsed = ParseMappingName(request.name);
    if (parsed.error != ERROR_SUCCESS) {
        result.error = parsed.error;
        return result;
    }
    std::string fileName = FileNameOf(parsed.leaf);
    const Namespace place{"mappings", parsed.folder};
    std::lock_guard nameLock(NameLock(fileName));
    NameAttempts attempts("file mapping", parsed.leaf);
    bool first = true;
    for (UniqueFd folder, fd; attempts.Next(folder.get(), fileName, fd); first = false) {
        folder = OpenNamespace(parsed.folder, result.error);
        if (!folder.valid())
            return result;
        if (first && request.create)
            SweepOwnAbandonedFilesWhenDue(folder.get(), place); // what killed holders left
        fd = UniqueFd(::openat(folder.get(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const int openError = fd.valid() ? 0 : errno;
        if (openError == ENOENT) {
            if (!request.create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            if (CreateNamed(folder, place, fileName, parsed.leaf, request, result) == Step::Retry)
                continue;
            return result;
        }
        // What holds the name is checked on its descriptor before any lock is waited for: a
        // folder, a link, a file with more links or another user's file closed to this one
        // cannot hold this user's create, nor any open for long.
        const EntryIs entry = fd.valid() ? JudgeEntry(folder.get(), fileName, fd.get(), HasMappingMarks)
                                         : EntryIs::NoRecord;
        if (entry == EntryIs::Gone)
            continue;
        if (request.create && entry != EntryIs::OwnRecord) {
            if (CreateInPlaceOfEntry(folder, place, fileName, parsed.leaf, request, result) == Step::Retry)
                continue;
            return result;
        }
        if (entry == EntryIs::NoRecord) {
            result.error = openError == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            return result;
        }
        if (request.maker && !IsRecordOf(fd.get(), *request.maker)) {
            result.error = ERROR_ACCESS_DENIED;
            return result;
        }
        if (LockWholeFile(fd.get(), F_WRLCK, false)) { // nobody holds it: a crashed holder's leftover
            if (NameStillRefersTo(folder.get(), fileName, fd.get()))
                ::unlinkat(folder.get(), fileName.c_str(), 0);
            continue;
        }
        // A holder keeps a read lock, so no write lock is granted on a mapping in use: one found
        // on a caller's mapping is its removal (or a hostile hold), never waited for. Only the
        // owner's and root's processes may lock an own file, and for writing only while removing
        // it; another user's file its maker may lock as long as it likes.
        const bool locked = request.maker               ? LockWholeFile(fd.get(), F_RDLCK, false)
                            : entry == EntryIs::OwnRecord ? LockWholeFile(fd.get(), F_RDLCK, true)
                                                          : LockOthersRecord(fd.get());
        const int lockError = errno;
        if (!NameStillRefersTo(folder.get(), fileName, fd.get()))
            continue;
        if (!locked) {
            const bool held = lockError == EAGAIN || lockError == EACCES;
            result.error = held ? (request.maker ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED)
                                : Win32ErrorFromErrno(lockError);
            return result;
        }
        JoinNamed(fd, folder, fileName, parsed.leaf, result);
        return result;
    }
    result.error = ERROR_GEN_FAILURE;
    return result;
}

} // namespace platform::shared_memory
