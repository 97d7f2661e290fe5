// Internal: the named-object namespace in the machine root, shared between processes.
//
// Each named object is two files in <root>/objects/global or <root>/objects/session-<id>:
// its record, "o-<name>", written once by the creator and read-only for every other user who
// has a right on the object (mode 0644; 0600 when they have none), and its state page,
// "st-<random id>" named by the record. The creator of a file
// is its owner for the access check, as the kernel keeps it. The record says what other users
// may do, and the state page's mode lets the kernel enforce it: writable by them only when they
// may change the state (mode 0666), readable when they may only wait (0644), else closed to
// them (0600). So no other user can change an object's kind, owner, rights, maximum count or
// name, nor its state beyond its rights; a state page that a user given the right to change it
// shrinks cannot fault a holder (its mapping is guarded and turns into private zeros, which
// only leaves that holder's copy unsignalled), and the next opener who may change the state
// makes it whole again. Values written into the state word are read as no more than the
// object allows.
//
// A holder keeps an open-file-description read lock on both files for as long as it holds the
// object, so the kernel drops a crashed holder's claim by itself. The holder that finds itself
// last removes the names; files left without holders (the remover lacked the right to unlink
// them in the sticky folder) are stale and removed by a later create of the name or a sweep of
// the user's own files. A joiner locks the record before the state page, so the sweep leaves
// the page of a record that is held. A namespace holds at most 4096 objects of each user, so no user can fill it
// for another. New files are written in full unnamed and then linked into place, so a visible
// object file is always complete. What holds a name is checked on its descriptor before any
// lock on it is waited for: a record is a regular file with one link, a record's size and
// magic, and, as one's own, no other user's to write; a lock another user may hold (on its own
// record, on a state page open to writers) is only tried for a moment. The owner of the machine
// root takes a name holding anything else back by putting a record of its own in place in one
// step (an exchange), so the name is never free for another user to take again meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../common/fault_guard.h"
#include "object_access.h"
#include "platform/handles.h"

namespace platform::sync {

enum class NamedKind : std::uint32_t { Event = 1, Semaphore = 2 };

inline constexpr std::size_t kMaxNameUnits = MAX_PATH;

// The record file's layout (the same in every process of the machine).
struct NamedObjectRecord {
    std::uint32_t magic;
    std::uint32_t kind; // NamedKind
    std::uint32_t manualReset;
    std::int32_t maximumCount;
    std::uint64_t stateId; // names the state page, "st-<16 hex digits>"
    std::uint32_t nameUnits;
    std::uint32_t otherUsersAccess; // what users other than the owner and root may do
    std::uint32_t grantedUser;       // one more user with rights of its own, or kNoUser
    std::uint32_t grantedUserAccess; // what that user may do
    char16_t name[kMaxNameUnits]; // the full leaf name (file names of long names are hashed)
};

struct NamedCreateParams {
    NamedKind kind;
    bool manualReset;
    std::int32_t maximumCount;
    std::uint32_t initialState;
    ACCESS_MASK otherUsersAccess;
    UserGrant grantedUser;
};

// One process's hold on a named object. Thread-safe (the state is used through atomics, the
// record is a copy read at open).
class NamedObjectFile {
public:
    NamedObjectFile(int recordFd, int stateFd, int dirFd, std::string fileName, const NamedObjectRecord& record,
                    GuardedMapping statePage);
    ~NamedObjectFile(); // gives up the hold; the last holder of the machine removes the names
    NamedObjectFile(const NamedObjectFile&) = delete;
    NamedObjectFile& operator=(const NamedObjectFile&) = delete;

    const NamedObjectRecord& record() const { return record_; }
    // The user who made the object.
    std::uint32_t maker() const;
    std::atomic<std::uint32_t>& state() const { return *static_cast<std::atomic<std::uint32_t>*>(statePage_.get()); }

private:
    int recordFd_;
    int stateFd_;
    int dirFd_;
    std::string fileName_;
    NamedObjectRecord record_;
    GuardedMapping statePage_;
};

struct NamedOpenResult {
    std::unique_ptr<NamedObjectFile> file; // null on failure
    ACCESS_MASK granted = 0;
    bool existed = false;
    DWORD error = 0;
};

// Opens the object called `name` (with its optional Global\ or Local\ prefix), which must be of
// `kind`, with `desiredAccess` (a subset of `allAccess`); when it does not exist and `create`
// is given, creates it (the creator's handle gets desiredAccess). With `create`, an existing
// object made by another user who is not root is refused (ERROR_ACCESS_DENIED, logged): an
// open-or-create is for the caller's own objects.
NamedOpenResult OpenNamedObject(std::u16string_view name, NamedKind kind, ACCESS_MASK desiredAccess,
                                ACCESS_MASK allAccess, const NamedCreateParams* create);

} // namespace platform::sync
