// The named-object namespace: name parsing, object files, holder locks and their clean-up.
#include "named_objects.h"

#include "../common/file_locks.h"
#include "../common/own_names.h"
#include "../common/random_names.h"
#include "../common/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/machine_root.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace platform::sync {
namespace {

constexpr std::uint32_t kMagic = 0x4F383452;
constexpr std::size_t kFileSize = 4096; // of a record and of a state page
static_assert(sizeof(NamedObjectRecord) <= kFileSize);
constexpr std::size_t kMaxObjectsPerNamespace = 4096;
constexpr std::size_t kFilesPerObject = 2;
constexpr std::size_t kMaxEncodedLength = 200;
constexpr ACCESS_MASK kModifyState = EVENT_MODIFY_STATE; // SEMAPHORE_MODIFY_STATE as well

using Fd = platform::UniqueFd;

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

// A namespace folder opened before, kept for the next opens of the same folder (a service's
// poll opens its names every pass). It is used again only while its path still names it and it
// still passes the checks it was opened with.
struct KeptFolder {
    std::string root;
    std::string path;
    Fd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

// Never destroyed: a thread may still open a name while the process exits.
std::mutex& KeptFoldersLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<KeptFolder>& KeptFolders()
{
    static auto* folders = new std::vector<KeptFolder>; // the current root's namespaces: a handful
    return *folders;
}

// A descriptor of its own for the kept folder at `path`, invalid when none is kept or the path
// no longer names that folder.
Fd KeptFolderAt(const std::string& path)
{
    std::lock_guard lock(KeptFoldersLock());
    for (const KeptFolder& kept : KeptFolders()) {
        if (kept.path != path)
            continue;
        struct stat st {};
        if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != kept.device ||
            st.st_ino != kept.inode || !IsUsableSharedFolder(st))
            return Fd();
        return Fd(::fcntl(kept.fd.get(), F_DUPFD_CLOEXEC, 0));
    }
    return Fd();
}

// Keeps the folder for the next opens, in place of the same path's and of other roots' folders.
void KeepFolder(const std::string& root, const std::string& path, int fd)
{
    struct stat st {};
    Fd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.valid() || ::fstat(fd, &st) != 0)
        return;
    std::lock_guard lock(KeptFoldersLock());
    auto& folders = KeptFolders();
    std::erase_if(folders, [&](const KeptFolder& kept) { return kept.path == path || kept.root != root; });
    folders.push_back({root, path, std::move(copy), st.st_dev, st.st_ino});
}

Fd OpenNamespaceFolder(const std::string& directory, DWORD& error)
{
    const std::string rootPath = MachineRoot().string();
    const std::string path = rootPath + "/objects/" + directory;
    if (Fd kept = KeptFolderAt(path); kept.valid())
        return kept;
    Fd root(::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd objects = root.valid() ? OpenSharedFolder(root.get(), "objects") : Fd();
    Fd folder = objects.valid() ? OpenSharedFolder(objects.get(), directory.c_str()) : Fd();
    if (!folder.valid())
        error = Win32ErrorFromErrno(errno);
    else
        KeepFolder(rootPath, path, folder.get());
    return folder;
}

bool IsWholeFile(int fd, uid_t owner)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
           static_cast<std::size_t>(st.st_size) >= kFileSize;
}

// A state page cut short (by a user who may change the state) is made whole again by anyone
// who may: the lost bytes come back as zeros, an unsignalled state.
void RepairShortPage(int fd, uid_t owner)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == owner &&
        static_cast<std::size_t>(st.st_size) < kFileSize)
        ::ftruncate(fd, kFileSize);
}

// A named object's record: its size and magic.
bool HasRecordMarks(int fd, const struct stat& st)
{
    std::uint32_t magic = 0;
    return static_cast<std::size_t>(st.st_size) == kFileSize && ::pread(fd, &magic, sizeof magic, 0) == sizeof magic &&
           magic == kMagic;
}

uid_t OwnerOf(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}


std::string StateFileName(std::uint64_t id)
{
    char name[24];
    std::snprintf(name, sizeof name, "st-%016llx", static_cast<unsigned long long>(id));
    return name;
}

// Removes the record `fileName` (open as `fd`) of an object no process holds, and the state
// page it names when that is the same user's and abandoned too. True when the record went.
bool RemoveAbandonedObject(int dirFd, const std::string& fileName, int fd)
{
    NamedObjectRecord record{};
    const bool named = ::pread(fd, &record, sizeof record, 0) == sizeof record && record.magic == kMagic;
    if (!RemoveIfAbandoned(dirFd, fileName))
        return false;
    struct stat state {};
    const std::string stateName = StateFileName(record.stateId);
    if (named && ::fstatat(dirFd, stateName.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0 && state.st_uid == OwnerOf(fd))
        RemoveIfAbandoned(dirFd, stateName);
    return true;
}

bool IsStatePageName(const std::string& name) { return name.starts_with("st-"); }

// The state page the open record file names; empty when the file holds no record.
std::string NamedStatePage(int recordFd)
{
    NamedObjectRecord record{};
    if (::pread(recordFd, &record, sizeof record, 0) != sizeof record || record.magic != kMagic)
        return std::string();
    return StateFileName(record.stateId);
}

// Removes the user's objects that no process holds, each record with its state page, and the
// state pages that no record names (a creator ended between its two files). A page is taken
// only with its record while one names it: a joiner may hold that record and have yet to lock
// the page. A record linked after the listing has a creator holding its page. The number of the
// user's files left.
std::size_t SweepOwnAbandonedObjects(int dirFd, const std::vector<std::string>& names, SweepPace& pace)
{
    std::set<std::string> namedPages;
    std::size_t left = 0;
    for (const std::string& name : names) {
        if (IsStatePageName(name))
            continue;
        pace.Step();
        Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid() || RemoveAbandonedObject(dirFd, name, fd.get()))
            continue;
        ++left;
        namedPages.insert(NamedStatePage(fd.get()));
    }
    for (const std::string& name : names) {
        if (!IsStatePageName(name))
            continue;
        pace.Step();
        struct stat st {};
        const bool present = ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; // not gone with its record
        left += present && (namedPages.contains(name) || !RemoveIfAbandoned(dirFd, name));
    }
    return left;
}

bool NamespaceHasRoom(int dirFd, const Namespace& place)
{
    return MayMakeOwnFiles(dirFd, place, kFilesPerObject, kMaxObjectsPerNamespace * kFilesPerObject,
                           SweepOwnAbandonedObjects);
}

NamedObjectRecord MakeRecord(const NamedCreateParams& params, std::u16string_view leaf, std::uint64_t stateId)
{
    NamedObjectRecord record{};
    record.magic = kMagic;
    record.kind = static_cast<std::uint32_t>(params.kind);
    record.manualReset = params.manualReset ? 1 : 0;
    record.maximumCount = params.maximumCount;
    record.stateId = stateId;
    record.nameUnits = static_cast<std::uint32_t>(leaf.size());
    record.otherUsersAccess = params.otherUsersAccess;
    record.grantedUser = params.grantedUser.user;
    record.grantedUserAccess = params.grantedUser.access;
    std::memcpy(record.name, leaf.data(), leaf.size() * sizeof(char16_t));
    return record;
}

DWORD CheckExisting(const NamedObjectRecord& record, NamedKind kind, std::u16string_view leaf)
{
    if (record.magic != kMagic || record.kind != static_cast<std::uint32_t>(kind))
        return ERROR_INVALID_HANDLE; // Windows' answer for a name taken by another type
    if (record.nameUnits != leaf.size() || std::memcmp(record.name, leaf.data(), leaf.size() * sizeof(char16_t)) != 0)
        return ERROR_INVALID_NAME; // two long names with the same hash
    return ERROR_SUCCESS;
}

bool IsOwnerOrRoot(uid_t owner)
{
    const uid_t caller = ::geteuid();
    return caller == 0 || caller == owner;
}

// What this process's user may do with another user's object: what every other user may, and
// more when the creator granted this user rights of its own.
ACCESS_MASK AccessOfThisUser(const NamedObjectRecord& record)
{
    const bool granted = record.grantedUser != kNoUser && record.grantedUser == ::geteuid();
    return record.otherUsersAccess | (granted ? record.grantedUserAccess : 0);
}

DWORD GrantAccess(uid_t owner, const NamedObjectRecord& record, ACCESS_MASK desired, ACCESS_MASK& granted)
{
    if (!IsOwnerOrRoot(owner) && (desired & ~AccessOfThisUser(record)) != 0)
        return ERROR_ACCESS_DENIED;
    granted = desired;
    return ERROR_SUCCESS;
}

// The state page's mode: what other users may do with the object, enforced by the kernel.
mode_t StatePageMode(ACCESS_MASK otherUsersAccess)
{
    if (otherUsersAccess & kModifyState)
        return 0666;
    return (otherUsersAccess & SYNCHRONIZE) ? 0644 : 0600;
}

// The record's mode: readable by other users only when they have a right on the object, so a
// user given nothing cannot open it and hold it (a lock on it marks a live holder).
mode_t RecordMode(ACCESS_MASK otherUsersAccess) { return otherUsersAccess != 0 ? 0644 : 0600; }

// One user's own permissions on a file (an access list beside its mode), enforced by the kernel.
struct FileGrant {
    uid_t user = static_cast<uid_t>(kNoUser);
    mode_t permissions = 0; // S_IROTH, S_IWOTH
};

// The grant the object's rights for its granted user need on its record (read) and state page
// (read, and write to change the state); none for a user who needs none (the creator, root).
FileGrant GrantFor(const UserGrant& grant, bool statePage)
{
    if (grant.user == kNoUser || grant.access == 0 || grant.user == 0 || grant.user == ::geteuid())
        return {};
    const bool writes = statePage && (grant.access & kModifyState) != 0;
    return {static_cast<uid_t>(grant.user), static_cast<mode_t>(writes ? S_IROTH | S_IWOTH : S_IROTH)};
}

// Sets the file's POSIX access list: its mode's owner, group and other entries and one named user.
bool ApplyGrant(int fd, mode_t mode, const FileGrant& grant)
{
    if (grant.user == static_cast<uid_t>(kNoUser))
        return true;
    struct Entry {
        std::uint16_t tag;
        std::uint16_t permissions;
        std::uint32_t id;
    };
    constexpr std::uint32_t kVersion = 2, kAnyId = 0xFFFFFFFF;
    const auto bits = [](mode_t shifted) { return static_cast<std::uint16_t>(shifted & 07); };
    const std::uint16_t group = bits(mode >> 3);
    const Entry entries[] = {
        {0x01, bits(mode >> 6), kAnyId},                          // the owner
        {0x02, bits(grant.permissions), grant.user},              // the granted user
        {0x04, group, kAnyId},                                    // the owning group
        {0x10, static_cast<std::uint16_t>(group | bits(grant.permissions)), kAnyId}, // the mask
        {0x20, bits(mode), kAnyId},                               // everyone else
    };
    std::uint8_t list[sizeof kVersion + sizeof entries];
    std::memcpy(list, &kVersion, sizeof kVersion);
    std::memcpy(list + sizeof kVersion, entries, sizeof entries);
    return ::fsetxattr(fd, "system.posix_acl_access", list, sizeof list, 0) == 0;
}

// Writes a whole new file of kFileSize bytes (`bytes` first, zeros after) unnamed, read-locked,
// with exactly `mode` and the user's grant. Invalid (errno) when it could not be made.
Fd WriteUnnamed(int dirFd, const void* bytes, std::size_t count, mode_t mode, const FileGrant& grant = {})
{
    Fd fd(::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    const bool written = fd.valid() && ::fchmod(fd.get(), mode) == 0 && ApplyGrant(fd.get(), mode, grant) &&
                         LockWholeFile(fd.get(), F_RDLCK, false) &&
                         ::ftruncate(fd.get(), kFileSize) == 0 &&
                         ::pwrite(fd.get(), bytes, count, 0) == static_cast<ssize_t>(count);
    return written ? std::move(fd) : Fd();
}

// WriteUnnamed, then links the file as `name`, so no sweep of the folder ever meets it half
// made. EEXIST when the name is taken; the descriptor (still locked) on success.
Fd WriteAndLink(int dirFd, const std::string& name, const void* bytes, std::size_t count, mode_t mode,
                const FileGrant& grant, int& error)
{
    Fd fd = WriteUnnamed(dirFd, bytes, count, mode, grant);
    if (!fd.valid() || !LinkUnnamedFile(fd.get(), dirFd, name)) {
        error = errno;
        return Fd();
    }
    return fd;
}

enum class Step { Done, Retry };

// How a new object's record takes its name: linked where the name is free, or put in place of
// what holds it (the owner of the machine root taking its name back).
enum class Naming { Link, InPlace };

// Opens and locks the state page the record names; checks that it is the owner's. Users who
// may only wait map it read-only (the handle they get has no right to change the state).
DWORD OpenStatePage(int dirFd, const NamedObjectRecord& record, uid_t owner, Fd& stateFd, GuardedMapping& page)
{
    const bool writer = IsOwnerOrRoot(owner) || (AccessOfThisUser(record) & kModifyState) != 0;
    stateFd = Fd(::openat(dirFd, StateFileName(record.stateId).c_str(),
                          (writer ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!stateFd.valid())
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno);
    if (writer)
        RepairShortPage(stateFd.get(), owner);
    if (!IsWholeFile(stateFd.get(), owner))
        return ERROR_INVALID_HANDLE;
    // A page other users may write (or another user's) they may lock as well, for as long as
    // they like: its lock is only tried. The record's lock, held already, keeps the page: no
    // sweep or last holder removes the page of a record that is held.
    struct stat st {};
    const bool othersMayLock = ::fstat(stateFd.get(), &st) != 0 || !IsOwnOrRootsFile(st.st_uid) ||
                               (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersMayLock)
        LockWholeFile(stateFd.get(), F_RDLCK, false);
    else if (!LockWholeFile(stateFd.get(), F_RDLCK, true))
        return ERROR_INVALID_HANDLE;
    page = GuardedMapping(stateFd.get(), kFileSize, writer ? PROT_READ | PROT_WRITE : PROT_READ);
    return page.valid() ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// Writes the state page and then the record, each complete before it is named; the record
// takes the name as `naming` says.
Step CreateFresh(Fd& dir, const Namespace& place, const std::string& fileName, std::u16string_view leaf,
                 const NamedCreateParams& params, ACCESS_MASK desired, NamedOpenResult& result,
                 Naming naming = Naming::Link)
{
    if (!NamespaceHasRoom(dir.get(), place)) {
        result.error = ERROR_NOT_ENOUGH_QUOTA;
        return Step::Done;
    }
    const NamedObjectRecord record = MakeRecord(params, leaf, UnguessableNumber());
    const std::string stateName = StateFileName(record.stateId);
    ListOwnNames(place, {stateName, fileName});
    int error = 0;
    Fd stateFd = WriteAndLink(dir.get(), stateName, &params.initialState, sizeof params.initialState,
                              StatePageMode(params.otherUsersAccess), GrantFor(params.grantedUser, true), error);
    if (!stateFd.valid()) {
        if (error == EEXIST)
            return Step::Retry; // another object drew the same id
        result.error = Win32ErrorFromErrno(error);
        return Step::Done;
    }
    const mode_t recordMode = RecordMode(params.otherUsersAccess);
    const FileGrant recordGrant = GrantFor(params.grantedUser, false);
    Fd recordFd;
    if (naming == Naming::Link) {
        recordFd = WriteAndLink(dir.get(), fileName, &record, sizeof record, recordMode, recordGrant, error);
    } else if ((recordFd = WriteUnnamed(dir.get(), &record, sizeof record, recordMode, recordGrant)).valid()) {
        const Placed placed =
            PutInPlace(dir.get(), recordFd.get(), fileName, HasRecordMarks, "named object", ToUtf8(leaf));
        error = placed == Placed::Retry ? EEXIST : errno;
        if (placed != Placed::Done)
            recordFd = Fd();
    } else {
        error = errno;
    }
    if (!recordFd.valid()) {
        ::unlinkat(dir.get(), stateName.c_str(), 0);
        if (error == EEXIST || error == ENOENT) // another creator won, or a sweep took it
            return Step::Retry;
        result.error = Win32ErrorFromErrno(error);
        return Step::Done;
    }
    GuardedMapping page(stateFd.get(), kFileSize, PROT_READ | PROT_WRITE);
    if (!page.valid()) {
        result.error = Win32ErrorFromErrno(errno);
        ::unlinkat(dir.get(), fileName.c_str(), 0);
        ::unlinkat(dir.get(), stateName.c_str(), 0);
        return Step::Done;
    }
    result.file = std::make_unique<NamedObjectFile>(recordFd.Release(), stateFd.Release(), dir.Release(), fileName,
                                                    record, std::move(page));
    result.granted = desired;
    return Step::Done;
}

// The record exists and fd holds the read lock on it.
void JoinExisting(Fd& fd, Fd& dir, const std::string& fileName, std::u16string_view leaf, NamedKind kind,
                  ACCESS_MASK desired, NamedOpenResult& result)
{
    const uid_t owner = OwnerOf(fd.get());
    NamedObjectRecord record{};
    if (!IsWholeFile(fd.get(), owner) || ::pread(fd.get(), &record, sizeof record, 0) != sizeof record) {
        result.error = ERROR_INVALID_HANDLE;
        return;
    }
    ACCESS_MASK granted = 0;
    result.error = CheckExisting(record, kind, leaf);
    if (result.error == ERROR_SUCCESS)
        result.error = GrantAccess(owner, record, desired, granted);
    Fd stateFd;
    GuardedMapping page;
    if (result.error == ERROR_SUCCESS)
        result.error = OpenStatePage(dir.get(), record, owner, stateFd, page);
    if (result.error != ERROR_SUCCESS)
        return;
    result.file = std::make_unique<NamedObjectFile>(fd.Release(), stateFd.Release(), dir.Release(), fileName, record,
                                                    std::move(page));
    result.granted = granted;
    result.existed = true;
}

// Whether any other open file description holds a lock on the file (a live holder). Works on
// descriptors opened read-only, which cannot take the write lock.
bool HasOtherHolders(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type != F_UNLCK;
}

// A create that finds at the name another user's object (not root's, which may stand in for
// the caller's) or an entry that is no record: the owner of the machine root takes the name
// back with an object of its own put in place; anyone else is refused with the maker told.
Step CreateInPlaceOfEntry(Fd& dir, const Namespace& place, const std::string& fileName, std::u16string_view leaf,
                          const NamedCreateParams& params, ACCESS_MASK desired, NamedOpenResult& result)
{
    if (OwnsMachineRoot())
        return CreateFresh(dir, place, fileName, leaf, params, desired, result, Naming::InPlace);
    TellNameTaken(dir.get(), fileName, "named object", ToUtf8(leaf));
    result.error = ERROR_ACCESS_DENIED;
    return Step::Done;
}

// Opens the record file for writing where this user may (its owner, root), else read-only.
Fd OpenRecord(int dirFd, const std::string& fileName)
{
    Fd fd(::openat(dirFd, fileName.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == EACCES)
        fd = Fd(::openat(dirFd, fileName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd;
}

} // namespace

NamedObjectFile::NamedObjectFile(int recordFd, int stateFd, int dirFd, std::string fileName,
                                 const NamedObjectRecord& record, GuardedMapping statePage)
    : recordFd_(recordFd), stateFd_(stateFd), dirFd_(dirFd), fileName_(std::move(fileName)), record_(record),
      statePage_(std::move(statePage))
{
}

std::uint32_t NamedObjectFile::maker() const { return OwnerOf(recordFd_); }

NamedObjectFile::~NamedObjectFile()
{
    statePage_ = GuardedMapping();
    // The write lock is granted only when no other process (or handle) still holds the object;
    // the unlinks may fail in the sticky folder (another user's files): then they are stale.
    std::lock_guard nameLock(NameLock(fileName_));
    if (LockWholeFile(recordFd_, F_WRLCK, false) && NameStillRefersTo(dirFd_, fileName_, recordFd_)) {
        ::unlinkat(dirFd_, fileName_.c_str(), 0);
        const std::string stateName = StateFileName(record_.stateId);
        if (LockWholeFile(stateFd_, F_WRLCK, false) && NameStillRefersTo(dirFd_, stateName, stateFd_))
            ::unlinkat(dirFd_, stateName.c_str(), 0);
    }
    ::close(stateFd_);
    ::close(recordFd_);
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
    const Namespace place{"objects", parsed.directory};
    desiredAccess &= allAccess;
    std::string fileName = EncodeFileName(parsed.leaf);
    std::lock_guard nameLock(NameLock(fileName));
    NameAttempts attempts("named object", parsed.leaf);
    for (Fd fd; attempts.Next(dir.get(), fileName, fd);) {
        fd = OpenRecord(dir.get(), fileName);
        const int openError = fd.valid() ? 0 : errno;
        if (openError == ENOENT) {
            if (!create) {
                result.error = ERROR_FILE_NOT_FOUND;
                return result;
            }
            if (CreateFresh(dir, place, fileName, parsed.leaf, *create, desiredAccess, result) == Step::Retry)
                continue;
            return result;
        }
        // What holds the name is checked on its descriptor before any lock is waited for: a
        // folder, a link, a file with more links or another user's record closed to this one
        // cannot hold this user's create, nor any open for long.
        const EntryIs entry =
            fd.valid() ? JudgeEntry(dir.get(), fileName, fd.get(), HasRecordMarks) : EntryIs::NoRecord;
        if (entry == EntryIs::Gone)
            continue;
        if (create && entry != EntryIs::OwnRecord) {
            if (CreateInPlaceOfEntry(dir, place, fileName, parsed.leaf, *create, desiredAccess, result) ==
                Step::Retry)
                continue;
            return result;
        }
        if (entry == EntryIs::NoRecord) {
            result.error = openError == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
            return result;
        }
        if (!HasOtherHolders(fd.get())) { // the object no longer exists; its files are stale
            if (RemoveAbandonedObject(dir.get(), fileName, fd.get()) || !NameStillRefersTo(dir.get(), fileName, fd.get()))
                continue; // now free
            // Someone created or joined it meanwhile, or another remover held it and took it.
            if (HasOtherHolders(fd.get()) || !NameStillRefersTo(dir.get(), fileName, fd.get()))
                continue;
            result.error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND; // another user's stale name
            return result;
        }
        // Only the owner's and root's processes may lock an own record for writing, and only
        // while removing it; another user's record its maker may lock as long as it likes.
        const bool locked = entry == EntryIs::OwnRecord ? LockWholeFile(fd.get(), F_RDLCK, true)
                                                        : LockOthersRecord(fd.get());
        const int lockError = errno;
        if (!locked && !NameStillRefersTo(dir.get(), fileName, fd.get()))
            continue;
        if (!locked) {
            result.error = lockError == EAGAIN ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(lockError);
            return result;
        }
        if (!NameStillRefersTo(dir.get(), fileName, fd.get()))
            continue;
        JoinExisting(fd, dir, fileName, parsed.leaf, kind, desiredAccess, result);
        return result;
    }
    result.error = ERROR_GEN_FAILURE;
    return result;
}

} // namespace platform::sync
