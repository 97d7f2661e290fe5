// Whole-file locks and name checks shared by the platform's file-backed objects.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine_root.h"
#include "platform/text.h"
#include "later_removals.h"
#include "random_names.h"
#include "told_once.h"
#include "unique_fd.h"

namespace platform {

// Takes (or with F_UNLCK drops) an open-file-description lock on the whole file; `wait`
// blocks until it is granted. Retries on EINTR; false when the lock cannot be had.
inline bool LockWholeFile(int fd, short type, bool wait)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Takes a lock on a file that a user other than this one may lock as well, and hold as long as
// it likes: tries again for a moment (the owner's processes hold a write lock only while they
// remove a file), then gives up. False (errno EAGAIN) when the lock was not granted.
inline bool LockWithinMoment(int fd, short type)
{
    constexpr int kTries = 250; // 1 ms apart: a remover's lock, even on a loaded machine
    for (int tried = 0;; ++tried) {
        if (LockWholeFile(fd, type, false))
            return true;
        if (errno != EAGAIN && errno != EACCES)
            return false;
        if (tried == kTries) {
            errno = EAGAIN;
            return false;
        }
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

// Takes a read lock on another user's record, which its maker may lock as long as it likes:
// within a moment the first time the file is met, and at once or not at all once this process
// found it held, so that a record kept locked costs the moment once, not at every open. The file
// itself is known (its device and inode), not its status, which its maker may change at will.
// False (errno EAGAIN) when the lock was not granted.
inline bool LockOthersRecord(int fd)
{
    struct Met {
        dev_t device;
        ino_t inode;
    };
    constexpr std::size_t kRemembered = 256; // the latest; an older one costs its moment again
    static std::mutex mutex;
    static auto& held = *new std::vector<Met>; // never destroyed: a thread may open a name at exit
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    const auto same = [&](const Met& met) { return met.device == st.st_dev && met.inode == st.st_ino; };
    bool foundHeld = false;
    {
        std::lock_guard lock(mutex);
        foundHeld = std::any_of(held.begin(), held.end(), same);
    }
    if (foundHeld ? LockWholeFile(fd, F_RDLCK, false) : LockWithinMoment(fd, F_RDLCK))
        return true;
    if (errno != EAGAIN && errno != EACCES)
        return false;
    std::lock_guard lock(mutex);
    if (!std::any_of(held.begin(), held.end(), same)) {
        if (held.size() == kRemembered)
            held.erase(held.begin());
        held.push_back({st.st_dev, st.st_ino});
    }
    errno = EAGAIN;
    return false;
}

// Whether a file of the platform's folders made by `owner` may stand for this process's own:
// made by this user or by root.
inline bool IsOwnOrRootsFile(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A folder in which every user makes files that this user may use: root's or this user's, and
// sticky if a group or others may write it (in another user's folder that user could remove or
// replace anyone's files).
inline bool IsUsableSharedFolder(const struct stat& st)
{
    const bool sharedWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return S_ISDIR(st.st_mode) && IsOwnOrRootsFile(st.st_uid) && (!sharedWrite || (st.st_mode & S_ISVTX) != 0);
}

// Whether `name` in the folder still is the file open as `fd` (not removed or replaced meanwhile).
inline bool NameStillRefersTo(int folderFd, const std::string& name, int fd)
{
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::fstatat(folderFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Gives a file made with O_TMPFILE its name in the folder: until then no listing of the folder
// shows it, so no sweep can take it half made. False (errno EEXIST when the name is taken) when
// it could not be linked.
inline bool LinkUnnamedFile(int fd, int folderFd, const std::string& name)
{
    const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, procPath.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Whether this process runs as the user who owns the machine root, whose creates of its own
// names win over entries other users made there first.
inline bool OwnsMachineRoot()
{
    struct stat root {};
    return ::stat(MachineRoot().c_str(), &root) == 0 && root.st_uid == ::geteuid();
}

// What an entry that is no record of this user's is, for a line about it.
inline std::string DescribeEntry(const struct stat& st)
{
    const char* type = S_ISDIR(st.st_mode)   ? "a folder"
                       : S_ISLNK(st.st_mode) ? "a link"
                       : S_ISREG(st.st_mode) ? "a file"
                                             : "an entry";
    std::string text = std::string(type) + " of uid " + std::to_string(st.st_uid);
    if (S_ISREG(st.st_mode) && st.st_nlink != 1)
        text += " with " + std::to_string(st.st_nlink) + " links";
    else if (S_ISREG(st.st_mode) && IsOwnOrRootsFile(st.st_uid))
        text += " that is no record";
    return text;
}

// Makes the folder `name` of `parentFd` with exactly `mode`, whatever the umask; invalid when it
// could not be made.
inline UniqueFd MakeFolderWithMode(int parentFd, const char* name, mode_t mode)
{
    if (::mkdirat(parentFd, name, mode) != 0)
        return UniqueFd();
    UniqueFd made(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (made.valid())
        ::fchmod(made.get(), mode);
    return made;
}

// Whether a folder is this user's own and closed to everyone else.
inline bool IsOwnPrivateFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The owner of the machine root takes back the name of a folder that another user made first (or
// holds with a link or a file): a new folder with `mode`, made under a name nobody can guess, is
// exchanged onto the name in one step, so the name is never free in between, and what came out
// is removed later. When what came out is `usable` after all (another process of the owner's took
// the name back first), it goes back in place and is the one opened.
inline UniqueFd TakeBackFolder(int parentFd, const char* name, const struct stat& found, mode_t mode,
                               bool (*usable)(const struct stat&))
{
    const std::string made = UnguessableName(".folder-");
    UniqueFd fresh = MakeFolderWithMode(parentFd, made.c_str(), mode);
    if (!fresh.valid())
        return UniqueFd();
    if (::renameat2(parentFd, made.c_str(), parentFd, name, RENAME_EXCHANGE) != 0) {
        if (errno == ENOENT && ::renameat2(parentFd, made.c_str(), parentFd, name, RENAME_NOREPLACE) == 0)
            return fresh; // the name was freed meanwhile
        ::unlinkat(parentFd, made.c_str(), AT_REMOVEDIR);
        errno = EACCES;
        return UniqueFd();
    }
    struct stat out {};
    if (::fstatat(parentFd, made.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && usable(out) &&
        ::renameat2(parentFd, made.c_str(), parentFd, name, RENAME_EXCHANGE) == 0) {
        ::unlinkat(parentFd, made.c_str(), AT_REMOVEDIR);
        return UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    RemoveLater(parentFd, made);
    TellOnce(std::string("took back folder ") + name,
             "platform: took back the folder %s of the machine root: made first as %s\n", name,
             DescribeEntry(found).c_str());
    return fresh;
}

// Opens the folder `name` of `parentFd` (a folder every user makes entries in), made with `mode`
// when missing. An existing one is used only when it is `usable`; any other entry at the name the
// owner of the machine root (and root, for a folder of its own) takes back, and anyone else is
// refused. Invalid (errno EACCES, logged) when refused.
inline UniqueFd OpenFolderOfMode(int parentFd, const char* name, mode_t mode, bool (*usable)(const struct stat&))
{
    if (UniqueFd made = MakeFolderWithMode(parentFd, name, mode); made.valid())
        return made;
    UniqueFd folder(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.valid() ? ::fstat(folder.get(), &st) != 0 : ::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return UniqueFd();
    if (folder.valid() && usable(st))
        return folder;
    if (OwnsMachineRoot() || (::geteuid() == 0 && usable == IsOwnPrivateFolder))
        return TakeBackFolder(parentFd, name, st, mode, usable);
    TellOnce(std::string("folder ") + name,
             "platform: refused the folder %s of the machine root: made by uid %u, mode %04o\n", name,
             static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
    errno = EACCES;
    return UniqueFd();
}

// Opens the folder `name` of `parentFd` in which every user makes files and removes only its
// own, making it (01777) when missing (see OpenFolderOfMode).
inline UniqueFd OpenSharedFolder(int parentFd, const char* name)
{
    return OpenFolderOfMode(parentFd, name, 01777, IsUsableSharedFolder);
}

// Opens this user's own folder `name` of `parentFd` (a folder every user makes entries in),
// closed to everyone else, making it (0700) when missing (see OpenFolderOfMode).
inline UniqueFd OpenOwnFolder(int parentFd, const char* name)
{
    return OpenFolderOfMode(parentFd, name, 0700, IsOwnPrivateFolder);
}

// Removes a file of the folder that no process holds (no lock on it: its holders ended, also
// when killed), where this user may remove it (its own, or any as root: the folders are
// sticky). True when removed.
inline bool RemoveIfAbandoned(int folderFd, const std::string& name)
{
    UniqueFd fd(::openat(folderFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() && LockWholeFile(fd.get(), F_WRLCK, false) && NameStillRefersTo(folderFd, name, fd.get()) &&
           ::unlinkat(folderFd, name.c_str(), 0) == 0;
}

// What the entry at a name of a namespace folder is, judged on its open descriptor before any
// lock is waited for.
enum class EntryIs {
    OwnRecord,    // this user's or root's, and no other user may write it: safe to wait on
    OthersRecord, // another user's: its maker may lock it as long as it likes
    NoRecord,     // no record of the kind: a folder, a link, a file with more links or others may write
    Gone,         // removed or replaced since it was opened
};
// Whether the regular file `fd` carries the marks of its kind of record (size, header).
using RecordMarks = bool (*)(int fd, const struct stat& st);

// A record is a regular file with one link and the marks of its kind; one's own also is no
// other user's to write (a page of root's that others may write, linked at the name, is none).
inline EntryIs JudgeEntry(int folderFd, const std::string& name, int fd, RecordMarks marks)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return EntryIs::NoRecord;
    if (st.st_nlink == 0 || !NameStillRefersTo(folderFd, name, fd))
        return EntryIs::Gone;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !marks(fd, st))
        return EntryIs::NoRecord;
    if (!IsOwnOrRootsFile(st.st_uid))
        return EntryIs::OthersRecord;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 ? EntryIs::OwnRecord : EntryIs::NoRecord;
}

// This process's lock for a name of the namespace folders (one of a fixed set, by the name's
// hash): held around a call's attempts at the name and around a holder's removal of it, so that
// the process's own threads never change a name under each other's attempts.
inline std::mutex& NameLock(const std::string& name)
{
    constexpr std::size_t kLocks = 64;
    static std::mutex locks[kLocks];
    return locks[std::hash<std::string>{}(name) % kLocks];
}

// The names of the namespace folders whose attempts other users' changes used up, the latest
// of them. Thread-safe.
class KeptChangingNames {
public:
    static bool Contains(int folderFd, const std::string& name)
    {
        const auto key = KeyOf(folderFd, name);
        std::lock_guard lock(Mutex());
        return key && std::find(Names().begin(), Names().end(), *key) != Names().end();
    }

    static void Add(int folderFd, const std::string& name)
    {
        constexpr std::size_t kRemembered = 256; // an older one costs its full attempts again
        const auto key = KeyOf(folderFd, name);
        std::lock_guard lock(Mutex());
        std::vector<Key>& names = Names();
        if (!key || std::find(names.begin(), names.end(), *key) != names.end())
            return;
        if (names.size() == kRemembered)
            names.erase(names.begin());
        names.push_back(*key);
    }

private:
    struct Key {
        dev_t device;
        ino_t folder;
        std::string name;
        bool operator==(const Key&) const = default;
    };

    static std::optional<Key> KeyOf(int folderFd, const std::string& name)
    {
        struct stat st {};
        if (::fstat(folderFd, &st) != 0)
            return std::nullopt;
        return Key{st.st_dev, st.st_ino, name};
    }

    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    static std::vector<Key>& Names()
    {
        static auto& names = *new std::vector<Key>; // never destroyed: a thread may open a name at exit
        return names;
    }
};

// The attempts of one open or create of a namespace folder's name. A retry after a change made
// by this user's own processes or root's (the entry met, or the one now at the name, is theirs)
// is their progress and costs no attempt, however often they remove and make the name
// meanwhile; only other users' entries use up the attempts, so that none can hold the call. A
// name whose attempts they used up is told once, and later calls make only a few attempts at
// it: a user who keeps changing the name costs each call a few of its entries, and the log one
// line.
class NameAttempts {
public:
    // `what` and `shownName` name the object in the line telling that the attempts were used up.
    NameAttempts(const char* what, std::u16string_view shownName) : what_(what), shownName_(shownName) {}

    // Whether to make an attempt: the first, or a retry after the one that met `met` (the entry
    // it opened at the name, or none).
    bool Next(int folderFd, const std::string& name, const UniqueFd& met)
    {
        if (started_ && !ChangedByOwnUser(folderFd, name, met) && ++othersChanges_ == 1)
            limit_ = KeptChangingNames::Contains(folderFd, name) ? kFewOthersChanges : kMaxOthersChanges;
        started_ = true;
        if (othersChanges_ < limit_)
            return true;
        KeptChangingNames::Add(folderFd, name);
        TellOnce(std::string("kept changing ") + what_ + " " + name,
                 "platform: gave up the %s \"%s\": other users kept changing its entry\n", what_,
                 ToUtf8(shownName_).c_str());
        return false;
    }

private:
    static constexpr int kMaxOthersChanges = 64;
    static constexpr int kFewOthersChanges = 4;

    static bool ChangedByOwnUser(int folderFd, const std::string& name, const UniqueFd& met)
    {
        struct stat st {};
        return (met.valid() && ::fstat(met.get(), &st) == 0 && IsOwnOrRootsFile(st.st_uid)) ||
               (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && IsOwnOrRootsFile(st.st_uid));
    }

    const char* what_;
    std::u16string_view shownName_;
    bool started_ = false;
    int othersChanges_ = 0;
    int limit_ = kMaxOthersChanges;
};

enum class Placed { Done, Retry, Failed };

// Takes back a name of a namespace folder for the owner of the machine root: the complete,
// unnamed file `fd` (made with O_TMPFILE) is put at `name` in place of the entry there in one
// step (an exchange), so the name is never free for another user to take again; what came out
// is removed later, off this call's path, however large a tree it is. Another user's handles
// keep what they hold, which no name reaches any more. When the entry that came out is a record
// of the owner's (one of its processes took the name back first), it goes back in place: Retry,
// and `fd` is unnamed again for good (no longer linkable).
// Logged once per name with what was there. Failed (errno) when `fd` could not be named.
inline Placed PutInPlace(int folderFd, int fd, const std::string& name, RecordMarks marks, const char* what,
                         const std::string& shownName)
{
    const std::string aside = UnguessableName(".aside-");
    if (!LinkUnnamedFile(fd, folderFd, aside))
        return Placed::Failed;
    if (::renameat2(folderFd, aside.c_str(), folderFd, name.c_str(), RENAME_EXCHANGE) != 0) {
        // The name was freed meanwhile: it is taken only if still free.
        const bool placed =
            errno == ENOENT && ::renameat2(folderFd, aside.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0;
        if (!placed)
            ::unlinkat(folderFd, aside.c_str(), 0);
        return placed ? Placed::Done : Placed::Retry;
    }
    struct stat st {};
    const bool known = ::fstatat(folderFd, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    UniqueFd out(known && S_ISREG(st.st_mode)
                     ? ::openat(folderFd, aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                     : -1);
    if (out.valid() && JudgeEntry(folderFd, aside, out.get(), marks) == EntryIs::OwnRecord &&
        ::renameat2(folderFd, aside.c_str(), folderFd, name.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlinkat(folderFd, aside.c_str(), 0);
        return Placed::Retry;
    }
    RemoveLater(folderFd, aside);
    if (known)
        TellOnce(std::string("took back ") + what + " " + name, "platform: took back the %s \"%s\": made first as %s\n",
                 what, shownName.c_str(), DescribeEntry(st).c_str());
    return Placed::Done;
}

// The line telling why a create of `shownName` was refused: what holds the name. Once per name.
inline void TellNameTaken(int folderFd, const std::string& name, const char* what, const std::string& shownName)
{
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (IsOwnOrRootsFile(st.st_uid))
        TellOnce(std::string("refused ") + what + " " + name, "platform: refused the %s \"%s\": held by %s\n", what,
                 shownName.c_str(), DescribeEntry(st).c_str());
    else
        TellOnce(std::string("refused ") + what + " " + name, "platform: refused the %s \"%s\": made by uid %u\n", what,
                 shownName.c_str(), static_cast<unsigned>(st.st_uid));
}

} // namespace platform
