// The named-object namespace: name parsing, object files, holder locks and their clean-up.
#include "named_objects.h"

#include "../common/file_locks.h"
#include "../common/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace platform::sync {
namespace {

constexpr std::uint32_t kMagic = 0x4F383451;
constexpr std::size_t kFileSize = 4096;
static_assert(sizeof(NamedObjectRecord) <= kFileSize);
constexpr std::size_t kMaxObjectsPerNamespace = 4096;
constexpr std::size_t kMaxEncodedLength = 200;
// Each retry follows a race with another process creating or removing the same name.
constexpr int kMaxAttempts = 64;
constexpr ACCESS_MASK kOtherUsersAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

using Fd = platform::UniqueFd;

// Owns the mapping of one object file.
class Mapping {
public:
    explicit Mapping(int fd)
    {
        void* address = ::mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address != MAP_FAILED)
            record_ = static_cast<NamedObjectRecord*>(address);
    }
    ~Mapping()
    {
        if (record_)
            ::munmap(record_, kFileSize);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    NamedObjectRecord* get() const { return record_; }
    NamedObjectRecord* release() { return std::exchange(record_, nullptr); }

private:
    NamedObjectRecord* record_ = nullptr;
};

struct ParsedName {
    std::string directory;
    std::u16string_view leaf;
    DWORD error = ERROR_SUCCESS;
};

ParsedName ParseName(std::u16string_view name)
{
    ParsedName parsed;
    if (name.size() > kMaxNameUnits) {
        parsed.error = ERROR_FILENAME_EXCED_RANGE;
        return parsed;
    }
    parsed.directory = "session-" + std::to_string(CurrentSessionId());
    parsed.leaf = name;
    if (auto slash = name.find(u'\\'); slash != std::u16string_view::npos) {
        std::u16string_view prefix = name.substr(0, slash);
        if (EqualsNoCase(prefix, u"Global"))
            parsed.directory = "global";
        else if (!EqualsNoCase(prefix, u"Local")) {
            parsed.error = ERROR_PATH_NOT_FOUND; // no such object directory
            return parsed;
        }
        parsed.leaf = name.substr(slash + 1);
    }
    if (parsed.leaf.empty())
        parsed.error = ERROR_INVALID_NAME;
    else if (parsed.leaf.find(u'\\') != std::u16string_view::npos)
        parsed.error = ERROR_PATH_NOT_FOUND;
    return parsed;
}

// Letters, digits, '-' and '_' stay; every other UTF-16 unit becomes %XXXX, so no name can
// form a path, a dot file or a temporary name. Long results are replaced by a hash; the
// record keeps the full name to tell them apart.
std::string EncodeFileName(std::u16string_view leaf)
{
    std::string out = "o-";
    for (char16_t c : leaf) {
        bool plain = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-' ||
                     c == u'_';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "%%%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    if (out.size() <= kMaxEncodedLength)
        return out;
    std::uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a over the UTF-16 units
    for (char16_t c : leaf) {
        hash = (hash ^ (c & 0xFF)) * 0x100000001b3ull;
        hash = (hash ^ (c >> 8)) * 0x100000001b3ull;
    }
    char hashed[24];
    std::snprintf(hashed, sizeof hashed, "h-%016llx", static_cast<unsigned long long>(hash));
    return hashed;
}

bool IsObjectFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) >= kFileSize;
}

Fd OpenOrMakeFolder(int parentFd, const char* name)
{
    // World-writable with the sticky bit, as any user may create objects but remove only its own.
    if (::mkdirat(parentFd, name, 01777) == 0) {
        Fd made(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made.valid())
            ::fchmod(made.get(), 01777);
        return made;
    }
    return Fd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd OpenNamespaceFolder(const std::string& directory, DWORD& error)
{
    Fd root(::open(MachineRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd objects = root.valid() ? OpenOrMakeFolder(root.get(), "objects") : Fd();
    Fd folder = objects.valid() ? OpenOrMakeFolder(objects.get(), directory.c_str()) : Fd();
    if (!folder.valid())
        error = Win32ErrorFromErrno(errno);
    return folder;
}

// Removes a file of the folder that no process holds (a crashed creator's temporary file, or
// an object whose last holder could not unlink it).
bool RemoveIfAbandoned(int dirFd, const std::string& name)
{
    Fd fd(::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && LockWholeFile(fd.get(), F_WRLCK, false) && NameStillRefersTo(dirFd, name, fd.get()) &&
           ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

bool NamespaceHasRoom(int dirFd)
{
    DIR* listing = ::fdopendir(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return false;
    std::size_t count = 0;
    while (dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || RemoveIfAbandoned(dirFd, name))
            continue;
        ++count;
    }
    ::closedir(listing);
    return count < kMaxObjectsPerNamespace;
}

std::string TemporaryName()
{
    static std::atomic<unsigned> counter{0};
    return ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

void Initialise(NamedObjectRecord& record, const NamedCreateParams& params, std::u16string_view leaf)
{
    record.magic = kMagic;
    record.kind = static_cast<std::uint32_t>(params.kind);
    record.ownerUid = ::geteuid();
    record.manualReset = params.manualReset ? 1 : 0;
    record.maximumCount = params.maximumCount;
    record.state.store(params.initialState, std::memory_order_release);
    record.nameUnits = static_cast<std::uint32_t>(leaf.size());
    std::memcpy(record.name, leaf.data(), leaf.size() * sizeof(char16_t));
}

DWORD CheckExisting(const NamedObjectRecord& record, NamedKind kind, std::u16string_view leaf)
{
    if (record.magic != kMagic || record.kind != static_cast<std::uint32_t>(kind))
        return ERROR_INVALID_HANDLE; // Windows' answer for a name taken by another type
    if (record.nameUnits != leaf.size() || std::memcmp(record.name, leaf.data(), leaf.size() * sizeof(char16_t)) != 0)
        return ERROR_INVALID_NAME; // two long names with the same hash
    return ERROR_SUCCESS;
}

DWORD GrantAccess(const NamedObjectRecord& record, ACCESS_MASK desired, ACCESS_MASK& granted)
{
    uid_t caller = ::geteuid();
    if (caller != 0 && caller != record.ownerUid && (desired & ~kOtherUsersAccess) != 0)
        return ERROR_ACCESS_DENIED;
    granted = desired;
    return ERROR_SUCCESS;
}

enum class Step { Done, Retry };

void Succeed(NamedOpenResult& result, Fd& fd, Fd& dir, const std::string& fileName, Mapping& mapping,
             ACCESS_MASK granted, bool existed)
{
    result.file = std::make_unique<NamedObjectFile>(fd.Release(), dir.Release(), fileName, mapping.release());
    result.granted = granted;
    result.existed = existed;
}

// The name is free: write a new object under a temporary name, then link it into place.
Step CreateFresh(Fd& dir, const std::string& fileName, std::u16string_view leaf, const NamedCreateParams& params,
                 ACCESS_MASK desired, NamedOpenResult& result)
{
    if (!NamespaceHasRoom(dir.get())) {
        result.error = ERROR_NOT_ENOUGH_QUOTA;
        return Step::Done;
    }
    std::string temporary = TemporaryName();
    Fd fd(::openat(dir.get(), temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        result.error = Win32ErrorFromErrno(errno);
        return Step::Done;
    }
    ::fchmod(fd.get(), 0666); // other users may open it, with the limited rights
    if (!LockWholeFile(fd.get(), F_RDLCK, false)) { // a sweep is removing it
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return Step::Retry;
    }
    if (::ftruncate(fd.get(), kFileSize) != 0) {
        result.error = Win32ErrorFromErrno(errno);
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return Step::Done;
    }
    Mapping mapping(fd.get());
    if (!mapping.get()) {
        result.error = Win32ErrorFromErrno(errno);
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return Step::Done;
    }
    Initialise(*mapping.get(), params, leaf);
    int linked = ::linkat(dir.get(), temporary.c_str(), dir.get(), fileName.c_str(), 0);
    int linkError = errno;
    ::unlinkat(dir.get(), temporary.c_str(), 0);
    if (linked != 0) {
        if (linkError == EEXIST || linkError == ENOENT) // another creator won, or a sweep took it
            return Step::Retry;
        result.error = Win32ErrorFromErrno(linkError);
        return Step::Done;
    }
    Succeed(result, fd, dir, fileName, mapping, desired, false);
    return Step::Done;
}

// The file exists but nobody holds it (fd carries the write lock): it is ours to reuse.
void TakeOver(Fd& fd, Fd& dir, const std::string& fileName, std::u16string_view leaf,
              const NamedCreateParams& params, ACCESS_MASK desired, NamedOpenResult& result)
{
    if (::ftruncate(fd.get(), kFileSize) != 0) {
        result.error = Win32ErrorFromErrno(errno);
        return;
    }
    Mapping mapping(fd.get());
    if (!mapping.get()) {
        result.error = Win32ErrorFromErrno(errno);
        return;
    }
    Initialise(*mapping.get(), params, leaf);
    if (!LockWholeFile(fd.get(), F_RDLCK, false)) { // an atomic downgrade; not expected to fail
        result.error = Win32ErrorFromErrno(errno);
        return;
    }
    Succeed(result, fd, dir, fileName, mapping, desired, false);
}

// The file exists and fd holds the read lock on it.
void JoinExisting(Fd& fd, Fd& dir, const std::string& fileName, std::u16string_view leaf, NamedKind kind,
                  ACCESS_MASK desired, NamedOpenResult& result)
{
    if (!IsObjectFile(fd.get())) {
        result.error = ERROR_INVALID_HANDLE;
        return;
    }
    Mapping mapping(fd.get());
    if (!mapping.get()) {
        result.error = Win32ErrorFromErrno(errno);
        return;
    }
    ACCESS_MASK granted = 0;
    result.error = CheckExisting(*mapping.get(), kind, leaf);
    if (result.error == ERROR_SUCCESS)
        result.error = GrantAccess(*mapping.get(), desired, granted);
    if (result.error == ERROR_SUCCESS)
        Succeed(result, fd, dir, fileName, mapping, granted, true);
}

} // namespace

NamedObjectFile::NamedObjectFile(int fileFd, int dirFd, std::string fileName, NamedObjectRecord* record)
    : fileFd_(fileFd), dirFd_(dirFd), fileName_(std::move(fileName)), record_(record)
{
}

NamedObjectFile::~NamedObjectFile()
{
    ::munmap(record_, kFileSize);
    // The write lock is granted only when no other process (or handle) still holds the object.
    if (LockWholeFile(fileFd_, F_WRLCK, false) && NameStillRefersTo(dirFd_, fileName_, fileFd_))
        ::unlinkat(dirFd_, fileName_.c_str(), 0); // may fail in the sticky folder: then stale
    ::close(fileFd_);
    ::close(dirFd_);
}

NamedOpenResult OpenNamedObject(std::u16string_view name, NamedKind kind, ACCESS_MASK desiredAccess,
                                ACCESS_MASK allAccess, const NamedCreateParams* create)
{
    NamedOpenResult result;
    ParsedName parsed = ParseName(name);
    if (parsed.error != ERROR_SUCCESS) {
        result.error = parsed.error;
        return result;
    }
    Fd dir = OpenNamespaceFolder(parsed.directory, result.error);
    if (!dir.valid())
        return result;
    desiredAccess &= allAccess;
    std::string fileName = EncodeFileName(parsed.leaf);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        Fd fd(::openat(dir.get(), fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            if (errno != ENOENT) {
                result.error = Win32ErrorFromErrno(errno);
                return result;
            }
            if (!create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            if (CreateFresh(dir, fileName, parsed.leaf, *create, desiredAccess, result) == Step::Retry)
                continue;
            return result;
        }
        if (LockWholeFile(fd.get(), F_WRLCK, false)) { // no holder: the object no longer exists
            if (!NameStillRefersTo(dir.get(), fileName, fd.get()))
                continue;
            if (!create) {
                ::unlinkat(dir.get(), fileName.c_str(), 0);
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            TakeOver(fd, dir, fileName, parsed.leaf, *create, desiredAccess, result);
            return result;
        }
        if (!LockWholeFile(fd.get(), F_RDLCK, true)) {
            result.error = Win32ErrorFromErrno(errno);
            return result;
        }
        if (!NameStillRefersTo(dir.get(), fileName, fd.get()))
            continue;
        JoinExisting(fd, dir, fileName, parsed.leaf, kind, desiredAccess, result);
        return result;
    }
    std::fprintf(stderr, "platform: named object kept changing while being opened\n");
    result.error = ERROR_GEN_FAILURE;
    return result;
}

} // namespace platform::sync
